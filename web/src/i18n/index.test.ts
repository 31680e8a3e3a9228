import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The page's own i18next set-up, started as the main page starts it, with a stored language.
async function start(stored: string | null, browser = "en-US") {
  vi.resetModules();
  const store = new Map<string, string>(stored === null ? [] : [["language", stored]]);
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
  });
  vi.stubGlobal("navigator", { language: browser });
  vi.stubGlobal("document", { documentElement: { lang: "" } });
  const mod = await import("./index");
  await mod.initI18n();
  return { ...mod, store };
}

describe("interface texts", () => {
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("fills placeholders as written: blanks in the braces ignored, no escaping, an unpassed name left standing", async () => {
    const { i18next } = await start("en");
    i18next.addResource("en", "translation", "probe.text", "{{ name }} · {{count}} · {{detail}}");
    expect(i18next.t("probe.text", { name: "<b>A & B</b>", detail: null })).toBe("<b>A & B</b> · {{count}} · ");
    expect(i18next.t("probe.text", { name: 0, count: 3, detail: "x" })).toBe("0 · 3 · x");
  });

  it("resolves a key from the current language, then English, then the default text, then the key", async () => {
    const { i18next } = await start("ja");
    expect(i18next.language).toBe("ja");
    expect(i18next.t("common.cancel")).not.toBe(i18next.t("common.cancel", { lng: "en" }));
    i18next.addResource("en", "translation", "probe.englishOnly", "English only");
    expect(i18next.t("probe.englishOnly")).toBe("English only");
    expect(i18next.t("probe.absent", { defaultValue: "切换官方账号" })).toBe("切换官方账号");
    expect(i18next.t("probe.absent")).toBe("probe.absent");
  });

  it("says which bundle could not be loaded and then shows English, the default text or the key", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.doMock("./locales/tr", () => {
      throw new Error("chunk missing");
    });
    try {
      const { i18next, changeLanguage, store } = await start("en");
      await changeLanguage("tr");
      expect(errors).toHaveBeenCalledWith("Failed to load locale", "tr", expect.anything());
      expect([i18next.language, store.get("language")]).toEqual(["tr", "tr"]);
      expect(i18next.t("common.cancel")).toBe("Cancel");
      expect(i18next.t("probe.absent", { defaultValue: "默认" })).toBe("默认");
      expect(i18next.t("probe.absent")).toBe("probe.absent");
    } finally {
      vi.doUnmock("./locales/tr");
    }
  });

  it("switches and remembers one of the seven codes and ignores any other", async () => {
    const { i18next, changeLanguage, store } = await start(null, "fr-FR");
    expect(i18next.language).toBe("en");
    await changeLanguage("tr");
    expect([i18next.language, store.get("language"), i18next.t("settings.languageOptionTurkish")]).toEqual(["tr", "tr", "Türkçe"]);
    await changeLanguage("fr");
    expect([i18next.language, store.get("language")]).toEqual(["tr", "tr"]);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { toast } from "../components/toast";
import { toastProviderUpdated } from "./savedToast";

afterEach(() => vi.restoreAllMocks());

describe("toastProviderUpdated", () => {
  // The clients left unwritten are listed as the page's language lists things.
  it.each([
    ["zh", "供应商已保存，但 Claude Code、Codex 的配置文件未更新"],
    ["en", "Provider saved, but Claude Code, Codex's config files were not updated"],
  ] as const)("in %s names every client left unwritten", async (lng, said) => {
    const inst = i18next.createInstance();
    await inst.init({ lng, resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false } });
    const warning = vi.spyOn(toast, "warning").mockImplementation(() => undefined as never);
    toastProviderUpdated(inst.t, "claude", { saved: true, notWritten: [{ app: "claude", error: "a" }, { app: "codex", error: "b" }] });
    expect(warning.mock.calls[0][0]).toContain(said);
  });
});

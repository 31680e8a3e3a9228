// The preset chooser's group buttons count the matching rows; the custom tile, always shown, is none of them.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../i18n/locales/en";
import type { AppId } from "../lib/apps";
import { applyPreset, newProviderExtras, PresetChooser } from "./ProviderSheets";
import { presetsFor } from "../lib/providers/presets";
import { UniversalGroupContent } from "./universal/UniversalPresets";

// The page's icon catalogue is loaded on demand; the counts do not depend on it.
vi.mock("../lib/providers/iconCatalogLoader", () => ({
  useIconCatalog: () => null, useIconCatalogState: () => ({ catalog: null, unavailable: false }), loadIconCatalog: async () => null,
}));

async function render(app: AppId): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { enabled: false } } })}>
      <I18nextProvider i18n={inst}><PresetChooser app={app} onPick={() => undefined} /></I18nextProvider>
    </QueryClientProvider>,
  );
}

const count = (html: string, group: string) =>
  new RegExp(`data-testid="preset-group-${group}"[^>]*><span>[^<]*</span><span[^>]*>(\\d+)</span>`).exec(html)?.[1];

describe("the preset chooser's groups", () => {
  it.each([
    ["kimi", { all: "1", login: "1" }],
    ["claude", { all: "0" }],
  ] as const)("%s: each group counts its rows", async (app, expected) => {
    const html = await render(app);
    for (const [group, n] of Object.entries(expected)) expect(count(html, group)).toBe(n);
    expect(html).toContain('data-testid="preset-custom"');
  });
});

describe("the universal group", () => {
  // "No result" means the search found nothing at all: rows of the app's own presets count.
  it.each([
    ["zzz", false, true],
    ["zzz", true, false],
    ["quvix", false, false],
  ] as const)("query %j with app rows %s: no-result panel %s", async (query, rowsMatch, noResult) => {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={inst}>
        <UniversalGroupContent query={query} rowsMatch={rowsMatch} onCustom={() => undefined} offer={{ onSelect: () => undefined, onManage: () => undefined }} />
      </I18nextProvider>,
    );
    expect(html.includes('data-testid="preset-no-results"')).toBe(noResult);
    expect(html).toContain("Manage universal providers");
  });
});

describe("a picked preset", () => {
  it("names the provider as the chooser showed it and keeps the preset's icon and colour as they are", () => {
    const [kimi] = presetsFor("kimi");
    expect(applyPreset("kimi", kimi, undefined, en.kimi.oauth.title).name).toBe("Kimi Code official sign-in");
    const [grok] = presetsFor("grokbuild");
    expect(applyPreset("grokbuild", grok, undefined, grok.preset.name)).toMatchObject({ name: "Grok Official", category: "official", icon: "grok", iconColor: "currentColor", notes: "" });
  });

  // Custom starts from what Claude Code's file holds (the editor view's settings), in the
  // custom template's shape: an empty home still shows the env the key and endpoint go into.
  it.each([
    ["an empty home", {}, { env: {} }],
    ["settings without env", { permissions: { allow: [] } }, { permissions: { allow: [] }, env: {} }],
    ["settings with env", { env: { DISABLE_AUTOUPDATER: "1" }, model: "x" }, { env: { DISABLE_AUTOUPDATER: "1" }, model: "x" }],
    ["no answer from the file", undefined, { env: {} }],
  ])("Custom for Claude Code, from %s", (_, base, expected) => {
    const out = applyPreset("claude", null, base);
    expect(JSON.parse(out.settingsConfig)).toEqual(expected);
    expect(out).toMatchObject({ category: "custom", presetId: "custom", name: "" });
  });

  // The address a Gemini preset is matched by for its key link must not land in the new provider's settings.
  it.each(["gemini", "agy"] as const)("a %s preset puts only its env and settings object into the form, templates filled", (app) => {
    const relay = { id: `${app}-0`, preset: { name: "Relay", category: "third_party", websiteUrl: "https://relay.example",
      templateValues: { region: { label: "Region", defaultValue: "eu" } },
      settingsConfig: { baseURL: "https://relay.example/v1", env: { GOOGLE_GEMINI_BASE_URL: "https://${region}.relay.example" },
        config: { model: { name: "m" } } } } };
    expect(JSON.parse(applyPreset(app, relay).settingsConfig)).toEqual({
      env: { GOOGLE_GEMINI_BASE_URL: "https://eu.relay.example" }, config: { model: { name: "m" } } });
    expect(JSON.parse(applyPreset(app, { id: `${app}-1`, preset: { name: "Bare" } }).settingsConfig)).toEqual({
      env: { GOOGLE_GEMINI_BASE_URL: "", GEMINI_API_KEY: "", GEMINI_MODEL: "gemini-3.6-flash" }, config: {} });
  });

  it("hands on what the new provider needs beside its record: OpenClaw's model suggestions, an official seed", () => {
    const suggested = { model: "relay/gpt", fallbacks: [] };
    const openclaw = { id: "openclaw-0", preset: { name: "Relay", category: "third_party", suggestedDefaults: suggested } };
    expect(newProviderExtras("openclaw", openclaw, "third_party")).toEqual({ suggestedDefaults: suggested });
    expect(newProviderExtras("hermes", openclaw, "third_party")).toEqual({});
    const [grok] = presetsFor("grokbuild");
    expect(newProviderExtras("grokbuild", grok, "official")).toEqual({ ensureGrokBuildOfficialSeed: true });
    expect(newProviderExtras("grokbuild", grok, "custom")).toEqual({});
  });
});

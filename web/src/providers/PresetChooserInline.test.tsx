// The chooser outside the add sheet: the list in a bordered panel, the chosen family's version switch under it.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../i18n/locales/en";
import { PresetChooser } from "./ProviderSheets";

vi.mock("../lib/providers/iconCatalogLoader", () => ({ useIconCatalog: () => null, loadIconCatalog: async () => null }));
vi.mock("../lib/providers/presets", async (load) => {
  const real = await load<typeof import("../lib/providers/presets")>();
  const glm = { category: "cn_official", family: "glm", websiteUrl: "https://open.bigmodel.cn" };
  return {
    ...real,
    presetsFor: () => [
      { id: "claude-0", preset: { name: "GLM", ...glm, planKey: "coding" } },
      { id: "claude-1", preset: { name: "GLM PAYG", ...glm, planKey: "payg" } },
      { id: "claude-2", preset: { name: "Solo", category: "third_party", websiteUrl: "https://solo.example" } },
    ],
  };
});

async function render(props: { selectedId?: string; inline?: boolean }): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { enabled: false } } })}>
      <I18nextProvider i18n={inst}><PresetChooser app="claude" onPick={() => undefined} {...props} /></I18nextProvider>
    </QueryClientProvider>,
  );
}

describe("the inline preset chooser", () => {
  it.each([
    ["a family version chosen", { inline: true, selectedId: "claude-1" }, true, true],
    ["a single preset chosen", { inline: true, selectedId: "claude-2" }, true, false],
    ["nothing chosen", { inline: true }, true, false],
    ["in the add sheet", { selectedId: "claude-1" }, false, false],
  ] as const)("%s", async (_, props, panel, versions) => {
    const html = await render(props);
    expect(html).toContain('data-testid="preset-chooser"');
    expect(/data-testid="preset-chooser-panel"/.test(html)).toBe(panel);
    if (panel) expect(html).toMatch(/class="h-\[420px\][^"]*border[^"]*" data-testid="preset-chooser-panel"/);
    expect(html.includes('data-testid="preset-versions"')).toBe(versions);
    // The switch sits below the panel, not inside the list.
    if (versions) expect(html.indexOf('data-testid="preset-versions"')).toBeGreaterThan(html.lastIndexOf('data-testid="preset-chooser"'));
  });
});

// A preset tile without an icon of its own shows its theme mark (the mark of the client it was
// made for), else the first letter of the name it is shown by.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../i18n/locales/en";
import { PresetChooser } from "./ProviderSheets";

const icons = vi.hoisted(() => ({ catalog: null as unknown }));
vi.mock("../lib/providers/iconCatalogLoader", () => ({
  useIconCatalog: () => icons.catalog, useIconCatalogState: () => ({ catalog: icons.catalog, unavailable: false }),
  loadIconCatalog: async () => icons.catalog,
}));

/** A catalogue that draws the named marks it holds and nothing else. */
const catalogOf = (marks: string[]) => ({
  iconMetadata: () => undefined, isRasterIconName: () => false, canRecolourVectorIcon: () => false, rasterIcon: () => "",
  vectorIcon: (name: string) => (marks.includes(name) ? `<svg data-mark="${name}"></svg>` : null),
});
vi.mock("../lib/providers/presets", async (load) => {
  const real = await load<typeof import("../lib/providers/presets")>();
  return {
    ...real,
    presetsFor: () => [
      { id: "claude-0", preset: { name: "north relay", category: "third_party", websiteUrl: "https://north.example" } },
      { id: "claude-1", preset: { name: "Plain Mark", category: "aggregator", theme: { icon: "generic" as const } } },
      { id: "claude-2", preset: { name: "Codex Relay", category: "third_party", theme: { icon: "codex" as const } } },
      { id: "claude-3", preset: { name: "Gemini Relay", category: "third_party", theme: { icon: "gemini" as const } } },
    ],
  };
});

async function chooserHtml(): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { enabled: false } } })}>
      <I18nextProvider i18n={inst}><PresetChooser app="claude" onPick={() => undefined} /></I18nextProvider>
    </QueryClientProvider>,
  );
}

const tileOf = (html: string, id: string) => new RegExp(`data-testid="preset-${id}"[\\s\\S]*?</button>`).exec(html)?.[0] ?? "";

describe("a preset tile's mark", () => {
  it("is the shown name's first letter, upper-cased, for a preset with neither icon nor theme mark", async () => {
    icons.catalog = catalogOf(["openai", "gemini"]);
    const html = await chooserHtml();
    const letters = [...html.matchAll(/data-testid="preset-letter"[^>]*>([^<]*)</g)].map((m) => m[1]);
    expect(letters.sort()).toEqual(["N", "P"]);
  });

  it("is the client's own mark for a theme mark, Codex's being the catalogue's OpenAI mark", async () => {
    icons.catalog = catalogOf(["openai", "gemini"]);
    const html = await chooserHtml();
    expect(tileOf(html, "claude-2")).toContain('data-mark="openai"');
    expect(tileOf(html, "claude-3")).toContain('data-mark="gemini"');
  });
});

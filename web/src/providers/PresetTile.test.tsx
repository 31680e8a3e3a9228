// A preset tile without an icon of its own shows the first letter of the name it is shown by.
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
  return {
    ...real,
    presetsFor: () => [
      { id: "claude-0", preset: { name: "north relay", category: "third_party", websiteUrl: "https://north.example" } },
      { id: "claude-1", preset: { name: "Plain Mark", category: "aggregator", theme: { icon: "generic" as const } } },
    ],
  };
});

describe("a preset tile's mark", () => {
  it("is the shown name's first letter, upper-cased, for a preset with neither icon nor theme mark", async () => {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const html = renderToStaticMarkup(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { enabled: false } } })}>
        <I18nextProvider i18n={inst}><PresetChooser app="claude" onPick={() => undefined} /></I18nextProvider>
      </QueryClientProvider>,
    );
    const letters = [...html.matchAll(/data-testid="preset-letter"[^>]*>([^<]*)</g)].map((m) => m[1]);
    expect(letters.sort()).toEqual(["N", "P"]);
  });
});

// Pi's entry fields while the JSON beside them does not parse: they stay in view, disabled, with
// the note to mend the JSON first; once it parses they are editable again.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../../i18n/locales/en";
import { emptyForm } from "../../lib/providers/form";
import PiFields from "./PiFields";

vi.mock("./useDarkTheme", () => ({ useDarkTheme: () => false }));

async function render(settingsConfig: string): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const client = new QueryClient({ defaultOptions: { queries: { enabled: false } } });
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <I18nextProvider i18n={inst}>
        <PiFields app="pi" values={{ ...emptyForm("pi"), settingsConfig }} onChange={() => undefined} onCustomUrls={() => undefined} />
      </I18nextProvider>
    </QueryClientProvider>,
  );
}

const fieldset = /<fieldset[^>]*data-testid="pi-entry-fields"[^>]*>/;

describe("Pi entry fields", () => {
  it.each([
    ["JSON that parses", '{ "baseUrl": "https://pi.example.test/v1", "models": [] }', false],
    ["JSON that does not parse", '{ "baseUrl": "https://pi.example.test/v1", "models": [', true],
  ])("%s: disabled %s", async (_, text, broken) => {
    const html = await render(text);
    const tag = fieldset.exec(html)?.[0];
    expect(tag).toBeDefined();
    expect(tag?.includes("disabled")).toBe(broken);
    expect(html.includes(en.pi.form.fixJsonFirst)).toBe(broken);
    // The structured fields are shown either way.
    expect(html).toContain(en.pi.form.models);
  });
});

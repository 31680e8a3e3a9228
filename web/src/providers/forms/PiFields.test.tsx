// Pi's entry fields while the JSON beside them does not parse: they stay in view, disabled, with
// the note to mend the JSON first; once it parses they are editable again.
import { describe, expect, it, vi } from "vitest";
import en from "../../i18n/locales/en";
import { renderInEnglish } from "./renderInEnglish";
import { emptyForm } from "../../lib/providers/form";
import PiFields from "./PiFields";

vi.mock("./useDarkTheme", () => ({ useDarkTheme: () => false }));

async function render(settingsConfig: string): Promise<string> {
  return renderInEnglish(
    <PiFields app="pi" values={{ ...emptyForm("pi"), settingsConfig }} onChange={() => undefined} onCustomUrls={() => undefined} />,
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

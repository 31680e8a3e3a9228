// An error in a row's footer stays on one line; what is cut off is still readable in the tooltip.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import { ErrorNote } from "./ErrorNote";

async function render(oneLine: boolean): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const error = "claude --version exited with 127: command not found while probing the default install";
  return renderToStaticMarkup(<I18nextProvider i18n={inst}><ErrorNote error={error} oneLine={oneLine} /></I18nextProvider>);
}

describe("an error note", () => {
  it("on one line carries its whole text as the tooltip", async () => {
    expect(await render(true)).toMatch(/<span class="block truncate" title="claude --version exited with 127: [^"]*default install">/);
  });

  it("otherwise wraps and needs no tooltip", async () => {
    expect(await render(false)).not.toContain("title=");
  });
});

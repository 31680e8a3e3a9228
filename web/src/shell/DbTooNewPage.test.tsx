// The page a too-new database locks the interface into: its way out is a newer release, so while
// it looks for one it offers the download and its address in the page's language.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { DbTooNewPage } from "./DbTooNewPage";

async function buttons(lng: "en" | "zh"): Promise<string[]> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
  });
  const html = renderToStaticMarkup(
    <I18nextProvider i18n={inst}><DbTooNewPage error={{ kind: "db_version_too_new", path: "/h/.quvix/quvix.db", db_version: 9, supported_version: 8 }} /></I18nextProvider>,
  );
  return [...html.matchAll(/<button[^>]*>(.*?)<\/button>/g)].map((m) => m[1]);
}

describe("the too-new database page", () => {
  it.each([
    ["en", ["Download update in browser", "Copy", "Open config folder", "Quit"]],
    ["zh", [zh.dbUpgrade.openDownload, zh.common.copy, zh.dbUpgrade.openConfigDir, zh.dbUpgrade.quit]],
  ] as const)("offers the download, its address, the data folder and quitting (%s)", async (lng, expected) => {
    expect(await buttons(lng)).toEqual(expected);
  });
});

// A failed request to the remote in the page's words, by the kind the program names with it:
// a full remote (WebDAV's 507 Insufficient Storage) is said as full, not as a server error, in
// each of the page's languages.
import { describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../../i18n/locales/en";
import ja from "../../i18n/locales/ja";
import ko from "../../i18n/locales/ko";
import ru from "../../i18n/locales/ru";
import tr from "../../i18n/locales/tr";
import zh from "../../i18n/locales/zh";
import zhTW from "../../i18n/locales/zh-TW";
import { remoteErrorText } from "./syncSettings";

const bundles = { en, zh, "zh-TW": zhTW, ja, ko, ru, tr } as const;
const full = {
  value: {
    message: "WebDAV PUT 失败: 507 Insufficient Storage (http://127.0.0.1/dav/db.sql) (WebDAV PUT failed: 507 Insufficient Storage (http://127.0.0.1/dav/db.sql))",
    kind: "full",
  },
};

describe("remoteErrorText", () => {
  it.each(Object.keys(bundles) as (keyof typeof bundles)[])("says a full remote is full in %s", async (lng) => {
    await i18next.init({
      lng,
      resources: Object.fromEntries(Object.entries(bundles).map(([code, bundle]) => [code, { translation: bundle }])),
      interpolation: { escapeValue: false },
    });
    await i18next.changeLanguage(lng);
    const texts = bundles[lng].settings.syncFailure;
    expect(remoteErrorText(full)).toBe(texts.full);
    expect(texts.full).not.toBe(texts.server);
    if (lng !== "en") expect(texts.full).not.toBe(bundles.en.settings.syncFailure.full);
  });
});

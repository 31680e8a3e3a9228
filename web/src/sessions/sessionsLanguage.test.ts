// A partly failed batch delete names its first error in the page's language: the service's
// Chinese text is not shown on an English page.
import { beforeAll, describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { batchFailureDetail } from "./listLogic";

beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("the detail of a partly failed batch delete", () => {
  it.each([
    ["a Chinese service error", "删除会话失败", en.appErrors.failedPlain],
    ["an English one", "file is locked", "file is locked"],
    ["no error text", undefined, "Unknown"],
  ])("%s", (_, firstError, shown) => {
    expect(batchFailureDetail(firstError, "Unknown")).toBe(shown);
  });
});

describe("the delete confirmation's lead", () => {
  // One sentence serves one session and many: the dialog's wording does not change with the count.
  it.each([1, 3])("for %i session(s)", (count) => {
    expect(i18next.t("sessionManager.confirm.lead", { count })).toBe("They’ll be permanently deleted from disk, skipping the Trash. This can’t be undone.");
  });
});

// A refused SQL import says why in the page's language: the service's Chinese reason is not
// shown on an English page, and a missing reason gives the page's own text.
import { beforeAll, describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../../i18n/locales/en";
import { sqlAnswerSucceeded, sqlImportFailureText } from "./format";

beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("the reason of a refused SQL import", () => {
  it.each([
    ["a Chinese reason", "SQL 文件格式不正确", en.appErrors.failedPlain],
    ["an English reason", "not a QuvixHub export", "not a QuvixHub export"],
    ["no reason", undefined, en.dataSync.sql.invalid],
  ])("%s", (_, message, shown) => {
    expect(sqlImportFailureText(message, en.dataSync.sql.invalid)).toBe(shown);
  });
});

describe("an SQL import's or export's answer", () => {
  // Only an answer that says it succeeded is one: a missing or other `success` is a failure.
  it.each([
    [{ success: true, backupId: "db_backup_20250101_120000" }, true],
    [{ success: false, message: "bad file" }, false],
    [{ message: "no verdict" }, false],
    [{ success: "true" }, false],
    [null, false],
  ])("%o succeeded: %s", (answer, ok) => {
    expect(sqlAnswerSucceeded(answer)).toBe(ok);
  });
});

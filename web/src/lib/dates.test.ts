import { describe, expect, it } from "vitest";
import { formatDate, formatDateTime, formatDateTimeText, formatMonthDayTime, formatTime, numberLocale } from "./dates";

// 2026-12-31 10:57:05 in the machine's own time zone, as every view writes its times.
const at = new Date(2026, 11, 31, 10, 57, 5).getTime();

describe("dates in the page's language", () => {
  it.each([
    ["zh", "2026/12/31 10:57", "2026/12/31 10:57:05", "2026/12/31"],
    ["en", "12/31/2026, 10:57", "12/31/2026, 10:57:05", "12/31/2026"],
    ["ja", "2026/12/31 10:57", "2026/12/31 10:57:05", "2026/12/31"],
  ])("%s", (lang, dateTime, withSeconds, date) => {
    expect(formatDateTime(at, lang)).toBe(dateTime);
    expect(formatDateTime(new Date(at), lang, { seconds: true })).toBe(withSeconds);
    expect(formatDate(at, lang)).toBe(date);
  });

  // One clock for the whole page: every language, every view reads 24 hours.
  it.each([
    ["en", "13:42", "12/31, 13:42", "12/31/2026, 13:42"],
    ["zh", "13:42", "12/31 13:42", "2026/12/31 13:42"],
    ["en", "01:05", "12/31, 01:05", "12/31/2026, 01:05"],
  ])("the time of day in %s: %s", (lang, time, monthDay, full) => {
    const when = new Date(2026, 11, 31, Number(time.slice(0, 2)), Number(time.slice(3)), 0);
    expect(formatTime(when, lang)).toBe(time);
    expect(formatMonthDayTime(when, lang)).toBe(monthDay);
    expect(formatDateTime(when, lang)).toBe(full);
  });

  it("follows the interface language, not a region the browser would add", () => {
    expect(numberLocale("zh-TW")).toBe("zh-TW");
    expect(numberLocale("zh")).toBe("zh-CN");
    expect(numberLocale("xx")).toBe("en-US");
    expect(formatDateTime(at, "zh")).toBe(formatDateTime(at, "zh-CN"));
  });

  it("leaves a text that is not a time as it is, and an empty one empty", () => {
    expect(formatDateTimeText("not a time", "en")).toBe("not a time");
    expect(formatDateTimeText(undefined, "en")).toBe("");
    expect(formatDateTimeText(new Date(at).toISOString(), "zh")).toBe("2026/12/31 10:57");
    expect(formatDateTime(Number.NaN, "en")).toBe("");
  });
});

// Dates and times as the page writes them: one form per interface language, taken from the
// page's language, never from the browser's (a Chinese page in an English browser reads
// "2026/12/31 10:57", not "12/31/2026, 10:57 AM").
import { useCallback } from "react";
import { useTranslation } from "react-i18next";

/** The Intl locale that writes numbers and dates for an interface language. */
export function numberLocale(lang: string): string {
  const l = lang.toLowerCase();
  if (/^zh-(tw|hant|hk|mo)(-|$)/.test(l)) return "zh-TW";
  if (l.startsWith("zh")) return "zh-CN";
  if (l.startsWith("ja")) return "ja-JP";
  if (l.startsWith("ko")) return "ko-KR";
  if (l.startsWith("tr")) return "tr-TR";
  if (l.startsWith("ru")) return "ru-RU";
  return "en-US";
}

export type When = Date | number;

export interface DateTimeOptions {
  /** Seconds too, where events seconds apart must read apart (the request log). */
  seconds?: boolean;
}

const asDate = (when: When) => (typeof when === "number" ? new Date(when) : when);

// Every time of day on the page reads on a 24-hour clock, in every language, so that one page
// never shows "01:48 PM" beside "13:42".
const CLOCK: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };

/** Date and time: numeric day, month and year, hours and minutes (and seconds when asked). */
export function formatDateTime(when: When, lang: string, options: DateTimeOptions = {}): string {
  const d = asDate(when);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString(numberLocale(lang), {
    year: "numeric", month: "2-digit", day: "2-digit", ...CLOCK,
    ...(options.seconds ? { second: "2-digit" } : {}),
  });
}

/** The time of day alone: hours and minutes. */
export function formatTime(when: When, lang: string): string {
  const d = asDate(when);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleTimeString(numberLocale(lang), CLOCK);
}

/** Month, day and the time of day, for times of the current year's logs. */
export function formatMonthDayTime(when: When, lang: string): string {
  const d = asDate(when);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString(numberLocale(lang), { month: "2-digit", day: "2-digit", ...CLOCK });
}

/** The date alone, in the same form as `formatDateTime`. */
export function formatDate(when: When, lang: string): string {
  const d = asDate(when);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleDateString(numberLocale(lang), { year: "numeric", month: "2-digit", day: "2-digit" });
}

/** An ISO text (or any text `Date` reads) as date and time; a text it cannot read stays as it is. */
export function formatDateTimeText(text: string | undefined, lang: string, options: DateTimeOptions = {}): string {
  if (!text) return "";
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : formatDateTime(d, lang, options);
}

export interface DateFormatters {
  dateTime: (when: When, options?: DateTimeOptions) => string;
  date: (when: When) => string;
  dateTimeText: (text: string | undefined, options?: DateTimeOptions) => string;
}

/** The formatters in the page's current language; a change of language renders the dates again. */
export function useDates(): DateFormatters {
  const { i18n } = useTranslation();
  const lang = i18n.language;
  const dateTime = useCallback((when: When, options?: DateTimeOptions) => formatDateTime(when, lang, options), [lang]);
  const date = useCallback((when: When) => formatDate(when, lang), [lang]);
  const dateTimeText = useCallback((text: string | undefined, options?: DateTimeOptions) => formatDateTimeText(text, lang, options), [lang]);
  return { dateTime, date, dateTimeText };
}

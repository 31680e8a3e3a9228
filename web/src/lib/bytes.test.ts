import { describe, expect, it } from "vitest";
import { formatBytes, sizeUnitTexts, type ByteSizeOptions } from "./bytes";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import ru from "../i18n/locales/ru";
import { LANGUAGES } from "./language";

const bundles = { en, zh, ru } as const;
const unitsOf = (bundle: object) =>
  sizeUnitTexts((key) => key.split(".").reduce<unknown>((n, p) => (n as Record<string, unknown>)[p], bundle) as string);
const MiB = 1024 ** 2;
const GiB = 1024 ** 3;

describe("byte sizes", () => {
  it.each<[keyof typeof bundles, number, ByteSizeOptions, string]>([
    ["en", 0, {}, "0 B"],
    ["en", 1023, {}, "1023 B"],
    ["en", 1024, {}, "1.0 KB"],
    ["en", 1.5 * MiB, {}, "1.5 MB"],
    ["en", 5 * GiB, {}, "5.00 GB"],
    // Past the largest unit the number grows, grouped in the page's way.
    ["en", 12345 * GiB, {}, "12,345.00 GB"],
    ["en", 2.5 * MiB, { largest: "MB" }, "2.5 MB"],
    ["en", 3 * GiB, { largest: "MB" }, "3072.0 MB"],
    ["en", 1.5 * MiB, { largest: "KB" }, "1536.0 KB"],
    ["en", 32 * 1024, { largest: "KB", fractionDigits: 0 }, "32 KB"],
    ["zh", 0, {}, "0 B"],
    ["zh", 1023, {}, "1023 B"],
    ["zh", 1024, {}, "1.0 KB"],
    ["zh", 1.5 * MiB, {}, "1.5 MB"],
    ["zh", 12345 * GiB, {}, "12,345.00 GB"],
    // Russian writes a decimal comma, groups with a no-break space and has units of its own.
    ["ru", 1023, {}, "1023 Б"],
    ["ru", 1.5 * MiB, {}, "1,5 МБ"],
    ["ru", 12345 * GiB, {}, "12\u00a0345,00 ГБ"],
  ])("%s: %d bytes %o read %s", (lang, bytes, options, shown) => {
    expect(formatBytes(bytes, { ...options, language: lang, units: unitsOf(bundles[lang]) })).toBe(shown);
  });

  it("stays readable for a language code the number format does not know", () => {
    expect(formatBytes(1536, { language: "not a language" })).toBe("1.5 KB");
  });

  it("has every unit in every bundle", async () => {
    for (const lang of LANGUAGES) {
      const bundle = ((await import(`../i18n/locales/${lang}.ts`)) as { default: object }).default;
      expect(Object.values(unitsOf(bundle)).every((u) => typeof u === "string" && u.trim() !== ""), lang).toBe(true);
    }
  });
});

import { describe, expect, it } from "vitest";
import en from "./locales/en";
import zh from "./locales/zh";
import zhTW from "./locales/zh-TW";
import ja from "./locales/ja";
import ko from "./locales/ko";
import ru from "./locales/ru";
import tr from "./locales/tr";

function flatten(tree: object, prefix = ""): [string, string][] {
  const out: [string, string][] = [];
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.push([key, v]);
    else out.push(...flatten(v as object, key));
  }
  return out;
}

const placeholders = (s: string) => [...s.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();
const english = flatten(en);

describe("language bundles", () => {
  it.each([["zh", zh], ["zh-TW", zhTW], ["ja", ja], ["ko", ko], ["ru", ru], ["tr", tr]] as const)(
    "%s has exactly the English keys, in the same order, with the same placeholders",
    (_code, bundle) => {
      const entries = flatten(bundle);
      expect(entries.map(([k]) => k)).toEqual(english.map(([k]) => k));
      entries.forEach(([key, text], i) => {
        expect(text.trim(), key).not.toBe("");
        expect(placeholders(text), key).toEqual(placeholders(english[i][1]));
      });
    },
  );

  it("names each language in its own script in every bundle", () => {
    for (const bundle of [en, zh, zhTW, ja, ko, ru, tr]) {
      expect(bundle.settings.languageOptionChinese).toBe("简体中文");
      expect(bundle.settings.languageOptionTurkish).toBe("Türkçe");
      expect(bundle.app.title).toBe("QuvixHub");
    }
  });
});

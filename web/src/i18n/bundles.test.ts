import { describe, expect, it } from "vitest";
import en from "./locales/en";
import zh from "./locales/zh";
import zhTW from "./locales/zh-TW";
import ja from "./locales/ja";
import ko from "./locales/ko";
import ru from "./locales/ru";
import tr from "./locales/tr";
import { DEFAULT_TEXTS } from "./defaultTexts";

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
// Values the code passes beside those the English text names, for languages whose wording needs
// them: a translation of these keys may name them instead.
const EXTRA_VALUES: Record<string, string[]> = {
  "providerPreset.matchedVersions": ["n"],
  "prompts.updatedOn": ["month", "day"],
  "quota.tierLeft": ["labelSp"],
  "quota.tierUsed": ["labelSp"],
  "quota.tierUsedUp": ["labelSp"],
};
const PLURAL = /_(zero|one|two|few|many|other)$/;

/**
 * A bundle's texts with the plural forms of one text folded into one entry: the base key, the
 * forms in bundle order, and the text of the `other` form.
 */
function folded(tree: object) {
  const out: { key: string; forms: string[]; text: string; texts: string[] }[] = [];
  for (const [key, text] of flatten(tree)) {
    const form = PLURAL.exec(key);
    const base = form ? key.slice(0, -form[0].length) : key;
    const last = out[out.length - 1];
    if (form && last?.key === base && last.forms.length) {
      last.forms.push(form[1]);
      last.texts.push(text);
      if (form[1] === "other") last.text = text;
    } else out.push({ key: base, forms: form ? [form[1]] : [], text, texts: [text] });
  }
  return out;
}
const english = folded(en);
const EMPTY = ["providerForm.modelPlaceholder", "providerForm.smallModelPlaceholder", "providerForm.haikuModelPlaceholder"];

describe("language bundles", () => {
  it("spells no English count with \"(s)\" or \"(es)\": a text with a number takes the plural forms", () => {
    expect(english.filter((e) => /[a-z]\(e?s\)/.test(e.text)).map((e) => e.key)).toEqual([]);
  });


  it.each([["en", en], ["zh", zh], ["zh-TW", zhTW], ["ja", ja], ["ko", ko], ["ru", ru], ["tr", tr]] as const)(
    "%s has the English keys in the same order, each plural text in exactly its language's forms",
    (code, bundle) => {
      const entries = folded(bundle);
      expect(entries.map((e) => e.key)).toEqual(english.map((e) => e.key));
      const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
      entries.forEach((entry, i) => {
        for (const text of entry.texts) {
          // The Claude model boxes' placeholders are empty on purpose; no other text is.
          if (EMPTY.includes(entry.key)) expect(text, entry.key).toBe("");
          else expect(text.trim(), entry.key).not.toBe("");
          const extra = EXTRA_VALUES[entry.key];
          if (!extra) expect(placeholders(text), entry.key).toEqual(placeholders(english[i].text));
          else expect([...new Set([...placeholders(english[i].text), ...extra])], entry.key).toEqual(expect.arrayContaining(placeholders(text)));
        }
        if (english[i].forms.length === 0) expect(entry.forms, entry.key).toEqual([]);
        else expect([...entry.forms].sort(), entry.key).toEqual([...categories].sort());
      });
    },
  );

  it("English plural texts name the number they are given", async () => {
    const { default: i18next } = await import("i18next");
    const inst = i18next.createInstance();
    await inst.init({ lng: "en", resources: { en: { translation: en }, ru: { translation: ru }, zh: { translation: zh } } });
    expect(inst.t("sessionManager.selection.delete", { count: 1 })).toBe("Delete 1 session");
    expect(inst.t("sessionManager.selection.delete", { count: 2 })).toBe("Delete 2 sessions");
    expect(inst.t("sessionManager.time.days", { count: 1 })).toBe("1 day ago");
    expect(inst.t("skills.import.done", { count: 1 })).toBe("Successfully imported 1 skill");
    // Languages with other forms never fall back to English for a count English has no form for.
    for (const count of [1, 3, 5, 21]) {
      expect(inst.t("sessionManager.toast.deletedMany", { lng: "ru", count })).toBe(`Удалено сеансов: ${count}`);
      expect(inst.t("sessionManager.toast.deletedMany", { lng: "zh", count })).toMatch(new RegExp(`${count}`));
      expect(inst.t("sessionManager.toast.deletedMany", { lng: "zh", count })).not.toMatch(/Deleted/);
    }
  });

  it("gives the Claude model boxes an empty placeholder in every language, never the English one", async () => {
    const { default: i18next } = await import("i18next");
    const inst = i18next.createInstance();
    const bundles = { en, zh, "zh-TW": zhTW, ja, ko, ru, tr };
    await inst.init({ lng: "ja", fallbackLng: "en", resources: Object.fromEntries(Object.entries(bundles).map(([k, b]) => [k, { translation: b }])) });
    for (const lng of Object.keys(bundles)) for (const key of EMPTY) expect(inst.t(key, { lng }), `${lng} ${key}`).toBe("");
  });

  it("glues a quota label to the Chinese words after it, with a blank only after a Latin letter or digit", async () => {
    const { tierLine } = await import("../lib/providers/quota");
    const { default: i18next } = await import("i18next");
    const inst = i18next.createInstance();
    await inst.init({ lng: "zh", fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh }, "zh-TW": { translation: zhTW } } });
    const line = (lng: string, name: string, utilization: number, display?: "used") =>
      tierLine({ name, utilization }, (key, o) => inst.t(key, { ...o, lng }), display).text;
    expect([
      line("zh", "seven_day", 60), line("zh", "seven_day", 60, "used"), line("zh", "Premium", 100), line("zh", "Premium", 10),
      line("zh-TW", "Premium", 10), line("en", "Premium", 10),
    ]).toEqual(["每周限额剩余 40%", "每周限额已用 60%", "Premium 已用完", "Premium 剩余 90%", "Premium 剩餘 90%", "Premium 90% left"]);
  });

  it("names each language in its own script in every bundle", () => {
    const own = {
      languageOptionChinese: "简体中文", languageOptionTraditionalChinese: "繁體中文", languageOptionEnglish: "English",
      languageOptionJapanese: "日本語", languageOptionKorean: "한국어", languageOptionRussian: "Русский", languageOptionTurkish: "Türkçe",
    };
    for (const bundle of [en, zh, zhTW, ja, ko, ru, tr]) {
      expect(Object.fromEntries(Object.keys(own).map((k) => [k, bundle.settings[k as keyof typeof own]]))).toEqual(own);
      expect(bundle.app.title).toBe("QuvixHub");
    }
  });

  it("hold no key that the page shows through its default text, which then reads the same in every language", async () => {
    const at = (tree: object, key: string) => key.split(".").reduce<unknown>((n, p) => (n as Record<string, unknown> | undefined)?.[p], tree);
    const keys = Object.keys(DEFAULT_TEXTS) as (keyof typeof DEFAULT_TEXTS)[];
    for (const bundle of [en, zh, zhTW, ja, ko, ru, tr]) expect(keys.filter((key) => at(bundle, key) !== undefined)).toEqual([]);
    const { default: i18next } = await import("i18next");
    const inst = i18next.createInstance();
    await inst.init({ lng: "zh", fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } } });
    for (const key of keys) expect(inst.t(key, { defaultValue: DEFAULT_TEXTS[key] })).toBe(DEFAULT_TEXTS[key]);
  });
});

describe("translated bundles", () => {
  // Names of products, plans, services and wire formats read the same in every language;
  // any other English phrase left in a translation is a text nobody translated.
  const NAMES = new Set([
    "Alibaba Cloud OSS", "Tencent Cloud COS", "Access Key ID", "Secret Access Key", "Quvix · Route", "Anthropic Messages",
    "OpenAI Chat Completions", "OpenAI Responses", "Azure OpenAI Chat Completions", "Azure OpenAI Responses", "Enterprise Lite",
    "Enterprise Pro", "Gemini Pro", "Gemini Flash", "Gemini Flash Lite", "Token Plan", "GitHub Enterprise Server", "Enterprise Server",
    "Kimi Code",
  ]);
  const phrase = (s: string) => s.replace(/\{\{[^}]*\}\}/g, "").split(/\s+/).filter((w) => /^[A-Za-z][a-z]{2,}[.,:;!?]?$/.test(w)).length >= 2;
  const englishTexts = new Map(flatten(en));

  it.each([["zh", zh], ["zh-TW", zhTW], ["ja", ja], ["ko", ko], ["ru", ru], ["tr", tr]] as const)("%s repeats no English phrase", (_, bundle) => {
    const left = flatten(bundle).filter(([key, text]) => englishTexts.get(key) === text && phrase(text) && !NAMES.has(text)).map(([key]) => key);
    expect(left).toEqual([]);
  });
});

describe("page components", () => {
  // Words written straight into the markup skip the bundles and read the same in every
  // language; texts in code (a matched error text, a bilingual start-up notice) are strings.
  const sources = import.meta.glob(["../**/*.tsx", "!../**/*.test.tsx"], { query: "?raw", import: "default", eager: true }) as Record<string, string>;
  const markupText = (source: string) => source
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/(^|[^:"'`])\/\/.*$/gm, "$1")
    .replace(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\]|\\.)*`/g, '""');

  it("write no Chinese words into their markup", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const found = Object.entries(sources).flatMap(([file, source]) =>
      markupText(source).split("\n").filter((line) => /\p{Script=Han}/u.test(line)).map((line) => `${file}: ${line.trim()}`));
    expect(found).toEqual([]);
  });
});

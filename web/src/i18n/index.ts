// Text bundles: one lazily loaded module per language, English always beside the current
// one as the fallback.
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { bundleFor, initialLanguage, isLanguage, storedLanguage, type Language } from "../lib/language";

const loaders: Record<Language, () => Promise<{ default: object }>> = {
  zh: () => import("./locales/zh"),
  "zh-TW": () => import("./locales/zh-TW"),
  en: () => import("./locales/en"),
  ja: () => import("./locales/ja"),
  ko: () => import("./locales/ko"),
  ru: () => import("./locales/ru"),
  tr: () => import("./locales/tr"),
};

async function ensureBundle(code: Language): Promise<void> {
  const bundle = bundleFor(code);
  if (i18next.hasResourceBundle(bundle, "translation")) return;
  try {
    const mod = await loaders[bundle]();
    i18next.addResourceBundle(bundle, "translation", mod.default, true, true);
  } catch (e) {
    console.error("Failed to load locale", code, e);
  }
}

async function loadBundle(code: Language): Promise<object | null> {
  try {
    return (await loaders[bundleFor(code)]()).default;
  } catch (e) {
    console.error("Failed to load locale", code, e);
    return null;
  }
}

/** Starts i18next in the start-up language and waits for its bundle. */
export async function initI18n(): Promise<void> {
  const lang = initialLanguage(storedLanguage(), typeof navigator !== "undefined" ? navigator.language : null);
  const [own, english] = await Promise.all([loadBundle(lang), lang === "en" ? null : loadBundle("en")]);
  const resources: Record<string, { translation: object }> = {};
  if (own) resources[bundleFor(lang)] = { translation: own };
  if (english) resources.en = { translation: english };
  await i18next.use(initReactI18next).init({
    lng: lang,
    fallbackLng: "en",
    supportedLngs: ["zh", "zh-TW", "en", "ja", "ko", "ru", "tr"],
    load: "currentOnly",
    interpolation: { escapeValue: false, maxReplaces: 1000 },
    react: { useSuspense: false },
    resources,
    partialBundledLanguages: true,
  });
  document.documentElement.lang = lang;
}

/** Switches the interface language and remembers it; unsupported codes are ignored. */
export async function changeLanguage(code: string): Promise<void> {
  if (!isLanguage(code)) return;
  await ensureBundle(code);
  if (i18next.language !== code) await i18next.changeLanguage(code);
  document.documentElement.lang = code;
  try {
    localStorage.setItem("language", code);
  } catch {
    console.warn("[i18n] Failed to persist language preference");
  }
}

export { i18next };

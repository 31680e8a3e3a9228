// Interface language: the seven codes, the start-up choice and the settings' normalisation.

export const LANGUAGES = ["zh", "zh-TW", "en", "ja", "ko", "ru", "tr"] as const;
export type Language = (typeof LANGUAGES)[number];

export function isLanguage(v: unknown): v is Language {
  return typeof v === "string" && (LANGUAGES as readonly string[]).includes(v);
}

const TRADITIONAL = /^zh-(tw|hk|mo|hant)(-|$)/;

/**
 * The code stored under `language`, shared by the main page and the tray panel; none when the
 * browser refuses its storage, which is only warned about: the detected language serves then.
 */
export function storedLanguage(): string | null {
  try {
    return localStorage.getItem("language");
  } catch {
    console.warn("[i18n] Failed to read stored language preference");
    return null;
  }
}

/** The language the page starts in: a valid stored code, else the browser's, else Simplified Chinese. */
export function initialLanguage(stored: string | null | undefined, browser: string | null | undefined): Language {
  if (isLanguage(stored)) return stored;
  if (!browser) return "zh";
  const b = browser.toLowerCase();
  if (b === "zh") return "zh";
  if (TRADITIONAL.test(b)) return "zh-TW";
  if (b.startsWith("zh-")) return "zh";
  for (const code of ["ja", "ko", "tr", "ru"] as const) if (b === code || b.startsWith(`${code}-`)) return code;
  return "en";
}

/** The bundle that serves a language code. */
export function bundleFor(code: string): Language {
  const c = code.toLowerCase();
  if (c === "zh-tw" || c.startsWith("zh-hant")) return "zh-TW";
  if (c.startsWith("zh")) return "zh";
  if (c.startsWith("ja")) return "ja";
  if (c === "ko" || c.startsWith("ko-")) return "ko";
  if (c === "ru" || c.startsWith("ru-")) return "ru";
  if (c.startsWith("tr")) return "tr";
  return "en";
}

/** The settings record's `language` as the settings form keeps it. */
export function normalizeSettingsLanguage(value: unknown): Language {
  if (typeof value !== "string" || value === "") return "zh";
  const v = value.toLowerCase().replace(/_/g, "-");
  if (v === "zh") return "zh";
  if (TRADITIONAL.test(v)) return "zh-TW";
  if (v === "en" || v === "ja" || v === "tr" || v === "ko" || v === "ru") return v;
  return "zh";
}

// Ready-made provider definitions per app and the chooser's grouping and search.
import type { AppId } from "../apps";

export interface Preset {
  name: string;
  nameKey?: string;
  category?: string;
  websiteUrl?: string;
  apiKeyUrl?: string;
  icon?: string;
  iconColor?: string;
  isOfficial?: boolean;
  requiresOAuth?: boolean;
  providerType?: string;
  providerKey?: string;
  endpointCandidates?: string[];
  /** The vendor's own models address, asked by the model-list fetch instead of one derived from the endpoint. */
  modelsUrl?: string;
  settingsConfig?: Record<string, unknown>;
  auth?: Record<string, unknown>;
  config?: string;
  models?: string[];
  theme?: { icon?: "claude" | "codex" | "gemini" | "generic" };
  isPartner?: boolean;
  partnerPromotionKey?: string;
  /** Variables of the configuration: "${name}" in any of its strings stands for the value. */
  templateValues?: Record<string, PresetTemplateValue>;
  hidden?: boolean;
  family?: string;
  planKey?: string;
  regionKey?: string;
  apiFormat?: string;
  apiKeyField?: string;
  suggestedDefaults?: Record<string, unknown>;
  modelCatalog?: unknown;
  codexChatReasoning?: unknown;
  promptCacheRouting?: string;
}

export interface PresetTemplateValue {
  label: string;
  placeholder?: string;
  defaultValue?: string;
  editorValue?: string;
}

export interface PresetEntry {
  id: string;
  preset: Preset;
}

const PRESETS: Partial<Record<AppId, PresetEntry[]>> = {
  grokbuild: [{
    id: "grokbuild-official",
    preset: { name: "Grok Official", category: "official", isOfficial: true, auth: {}, config: "", icon: "grok",
      iconColor: "currentColor", websiteUrl: "https://x.ai/grok" },
  }],
  kimi: [{
    id: "kimi-official-account",
    preset: { name: "Kimi Official", nameKey: "kimi.oauth.title", providerKey: "kimi-official-account", icon: "kimi",
      category: "official", websiteUrl: "https://www.kimi.com",
      settingsConfig: { provider: { type: "openai", base_url: "", api_key: "" }, models: {} } },
  }],
  dsh: [{
    id: "dsh-official-account",
    preset: { name: "DeepSeek", nameKey: "dsh.account.presetName", providerKey: "dsh-official-account", icon: "deepseek",
      category: "official", websiteUrl: "https://platform.deepseek.com",
      settingsConfig: { name: "DeepSeek", kind: "custom", enabled: true, api: "openai-completions",
        options: { baseURL: "", apiKey: "" }, models: {} } },
  }],
  opencode: [
    { id: "omo", preset: { name: "Oh My OpenCode", category: "omo", settingsConfig: {} } },
    { id: "omo-slim", preset: { name: "Oh My OpenCode Slim", category: "omo-slim", settingsConfig: {} } },
  ],
  copilot: [{
    id: "copilot-official",
    preset: { name: "GitHub Copilot", providerKey: "copilot-official", icon: "githubcopilot", iconColor: "currentColor",
      category: "official", websiteUrl: "https://github.com/features/copilot/cli", settingsConfig: { env: {} },
      models: ["auto", "claude-sonnet-5.5", "claude-opus-5.5", "claude-haiku-5.5", "gpt-6-sol", "gpt-6-luna", "gpt-5.6-terra"] },
  }],
};

const ALIASES: Record<string, string[]> = { "GitHub Copilot": ["copilot"], DeepSeek: ["深度求索"] };

export function presetsFor(app: AppId): PresetEntry[] {
  return PRESETS[app] ?? [];
}

export type PresetGroup = "login" | "vendor" | "thirdparty" | "cloud" | "local" | "plugin";
export const GROUP_ORDER: PresetGroup[] = ["login", "vendor", "thirdparty", "cloud", "local", "plugin"];

export function presetGroup(p: Preset): PresetGroup {
  if (p.category === "official" || p.requiresOAuth || p.providerType) return "login";
  switch (p.category) {
    case "cn_official": return "vendor";
    case "cloud_provider": return "cloud";
    case "local": return "local";
    case "omo":
    case "omo-slim": return "plugin";
    default: return "thirdparty";
  }
}

/** The host of the site without a leading www label. */
export function presetDomain(p: Preset): string {
  try {
    return new URL(p.websiteUrl ?? "").hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

const ENDINGS = "com|cn|ai|io|net|org|dev|app|top|xyz|cc|co|me|tech|site|pro|vip|us|hk|jp";

export function presetStem(p: Preset): string {
  return presetDomain(p)
    .replace(/^(www|api|platform|open|console|cloud|dashboard|app)\./, "")
    .replace(new RegExp(`(\\.(${ENDINGS}))+$`), "");
}

/** Whether an entry matches the query: every word in its search text, a word with a dot also against its domain. */
export function presetMatches(entry: PresetEntry, shownName: string, query: string): boolean {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const p = entry.preset;
  const text = [shownName, p.name, presetStem(p), ...(ALIASES[p.name] ?? [])].join(" ").toLowerCase();
  const domain = presetDomain(p).toLowerCase();
  return words.every((w) => text.includes(w) || (w.includes(".") && domain.includes(w)));
}

/** The vendor whose sign-in a login row names. */
export function loginVendor(app: AppId, p: Preset): string {
  if (p.providerType === "github_copilot") return "github";
  if (p.providerType === "codex_oauth") return "chatgpt";
  if (p.providerType === "xai_oauth") return "xai";
  const byApp: Partial<Record<AppId, string>> = {
    codex: "chatgpt", gemini: "google", agy: "google", grokbuild: "xai", kimi: "kimi", copilot: "github", dsh: "deepseek",
  };
  return byApp[app] ?? "claude";
}

// Boundary characters of the pinyin initials a…z (i, u and v start no syllable): the first
// character at or after a boundary in pinyin order takes that boundary's letter.
const PINYIN_BOUNDS = "阿八嚓哒妸发旮哈讥咔垃痳拏噢妑七呥扨它穵夕丫帀";
const PINYIN_LETTERS = "abcdefghjklmnopqrstwxyz";
const pinyinCollator = new Intl.Collator("zh-Hans-CN-u-co-pinyin", { sensitivity: "base" });
const nameCollator = new Intl.Collator(["zh-Hans-CN-u-co-pinyin", "en"], { sensitivity: "base", numeric: true });

/** The key a row name sorts by: a name starting with a CJK ideograph gets its pinyin initial first. */
export function presetSortKey(name: string): string {
  const first = name.codePointAt(0) ?? 0;
  if (first < 0x3400 || first > 0x9fff) return name.toLowerCase();
  const ch = String.fromCodePoint(first);
  for (let i = PINYIN_BOUNDS.length - 1; i >= 0; i--) {
    if (pinyinCollator.compare(PINYIN_BOUNDS[i], ch) <= 0) return PINYIN_LETTERS[i] + name;
  }
  return `z${name}`;
}

/** Row names in chooser order: pinyin-aware, ignoring case and accents, digit runs as numbers. */
export function comparePresetNames(a: string, b: string): number {
  return nameCollator.compare(presetSortKey(a), presetSortKey(b));
}

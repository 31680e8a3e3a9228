// What a chosen preset puts into the provider form beyond the plain fields: template values,
// the Claude settings laid over the client's own, the "Get API Key" link and the endpoint
// candidates offered for the speed test.
import { APP_NAMES, type AppId, appSet } from "../apps";
import { readBaseUrl, readWireApi } from "./codexToml";
import { needsProtocolConversion } from "./terminal";
import type { Preset, PresetEntry } from "./presets";

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => v !== null && typeof v === "object" && !Array.isArray(v);

/** Each variable's starting value: its editor value, else its default, else empty. */
export function templateStart(p: Preset | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, tv] of Object.entries(p?.templateValues ?? {})) out[name] = tv.editorValue ?? tv.defaultValue ?? "";
  return out;
}

/** The values in force: what the user typed, else the preset's start values. */
export function templateValuesOf(p: Preset | undefined, entered: Record<string, string>): Record<string, string> {
  const start = templateStart(p);
  for (const name of Object.keys(start)) if (name in entered) start[name] = entered[name];
  return start;
}

const PLACEHOLDER = /\$\{([^}]+)\}/g;
const HAS_PLACEHOLDER = /\$\{[^}]+\}/;

function fillText(text: string, vars: Record<string, string>): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => (name in vars ? vars[name] : whole));
}

/** Every "${name}" of a known variable in every string of the value, replaced by its value. */
export function fillTemplates<T>(value: T, vars: Record<string, string>): T {
  if (typeof value === "string") return fillText(value, vars) as T;
  if (Array.isArray(value)) return value.map((v) => fillTemplates(v, vars)) as T;
  if (isObject(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fillTemplates(v, vars)])) as T;
  return value;
}

/**
 * The configuration text after a template field changed: only the places that held a placeholder
 * in the preset are rewritten; everything the user edited elsewhere stays. A text that is not a
 * JSON object is left alone (the editor shows its parse error).
 */
export function rewriteTemplates(presetConfig: unknown, currentText: string, vars: Record<string, string>): string {
  let current: unknown;
  try {
    current = JSON.parse(currentText);
  } catch {
    return currentText;
  }
  if (!isObject(current)) return currentText;
  const walk = (tpl: unknown, target: Json | unknown[]) => {
    const entries: [string | number, unknown][] = Array.isArray(tpl) ? tpl.map((v, i) => [i, v]) : Object.entries(tpl as Json);
    for (const [key, t] of entries) {
      const slot = target as Record<string | number, unknown>;
      if (typeof t === "string") {
        if (HAS_PLACEHOLDER.test(t)) slot[key] = fillText(t, vars);
      } else if ((isObject(t) || Array.isArray(t)) && slot[key] !== null && typeof slot[key] === "object") {
        walk(t, slot[key] as Json);
      }
    }
  };
  if (isObject(presetConfig)) walk(presetConfig, current);
  return JSON.stringify(current, null, 2);
}

/** Blank template variables, each reported with its label before a Claude provider is saved. */
export function templateIssues(p: Preset | undefined, entered: Record<string, string>): { key: string; params: { label: string } }[] {
  const vars = templateValuesOf(p, entered);
  return Object.entries(p?.templateValues ?? {})
    .filter(([name]) => (vars[name] ?? "").trim() === "")
    .map(([, tv]) => ({ key: "providerForm.fillParameter", params: { label: tv.label } }));
}

/**
 * Settings laid over the client's current ones (`base`): every top-level key is replaced
 * except `env`, which is merged key by key.
 */
export function layOverLive(base: unknown, settings: Json): Json {
  const out: Json = isObject(base) ? { ...base } : {};
  for (const [k, v] of Object.entries(settings)) {
    if (k === "env" && isObject(v)) out.env = { ...(isObject(out.env) ? out.env : {}), ...v };
    else out[k] = v;
  }
  return out;
}

/**
 * A Claude preset's settings laid over the client's current ones. Providers that are neither
 * the vendor's own login nor a cloud platform get the auto-mode server switched off unless
 * already set.
 */
export function claudePresetSettings(base: unknown, preset: Preset): Json {
  const vars = templateStart(preset);
  const out = layOverLive(base, fillTemplates(preset.settingsConfig ?? {}, vars));
  if (preset.category !== "official" && preset.category !== "cloud_provider") {
    const env: Json = isObject(out.env) ? { ...out.env } : {};
    if (!("CLAUDE_CODE_AUTO_MODE_SERVER" in env)) env.CLAUDE_CODE_AUTO_MODE_SERVER = "0";
    out.env = env;
  }
  return out;
}

const LINK_APPS: ReadonlySet<AppId> = appSet((f) => f.presetLinks);
const KEY_PAGE_CATEGORIES: ReadonlySet<string> = new Set(["cn_official", "aggregator", "third_party"]);

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** A base address compared or offered: trimmed, without trailing slashes. */
export function normalEndpoint(url: string): string {
  return url.trim().replace(/\/+$/, "");
}

/**
 * Where a client's presets keep their base address and its speed-test candidates, and which
 * API formats it cannot speak to the vendor without routing. A client without a row keeps the
 * address in the common places, offers no candidates and speaks only the Anthropic format.
 */
interface PresetShape {
  baseUrl(s: Json, p: Preset): string;
  /** The candidates of the edited provider's and the preset's settings, beside the form's own; undefined: none are offered. */
  candidates?(edited: unknown, preset: Preset | undefined): string[];
  /** The preset's API format when it names none itself. */
  presetFormat?(p: Preset): string;
  needsRouting?(apiFormat: string): boolean;
  /** The one request format the client speaks itself (named in the direct-mode warning); "Anthropic" when unset. */
  nativeFormat?: string;
}

const envOfSettings = (s: unknown): Json => (isObject(s) && isObject(s.env) ? s.env : {});
const commonBaseUrl = (s: Json): string => {
  const env = envOfSettings(s);
  const options = isObject(s.options) ? s.options : {};
  return str(env.ANTHROPIC_BASE_URL) || str(options.baseURL) || str(s.baseUrl) || str(s.base_url);
};
// Claude Code and Gemini CLI offer both env addresses of the edited provider and of the preset.
const envCandidates = (edited: unknown, preset: Preset | undefined): string[] => {
  const e = envOfSettings(edited), p = envOfSettings(fillTemplates(preset?.settingsConfig, templateStart(preset)));
  return [str(e.ANTHROPIC_BASE_URL), str(e.GOOGLE_GEMINI_BASE_URL), str(p.ANTHROPIC_BASE_URL), str(p.GOOGLE_GEMINI_BASE_URL)];
};
const geminiBaseUrl = (s: Json): string => str(envOfSettings(s).GOOGLE_GEMINI_BASE_URL) || str(s.baseURL);

const PRESET_SHAPES: Partial<Record<AppId, PresetShape>> = {
  claude: { baseUrl: commonBaseUrl, candidates: envCandidates },
  "claude-desktop": { baseUrl: (s) => str(s.baseUrl) },
  codex: {
    baseUrl: (_s, p) => readBaseUrl(p.config ?? ""),
    candidates: (edited, preset) => [readBaseUrl(isObject(edited) ? str(edited.config) : ""), readBaseUrl(preset?.config ?? "")],
    presetFormat: (p) => (readWireApi(p.config ?? "") === "chat" ? "openai_chat" : "openai_responses"),
    needsRouting: (apiFormat) => apiFormat === "openai_chat" || apiFormat === "anthropic",
    nativeFormat: "Responses",
  },
  // A Gemini preset names its address as `baseURL`; its env address is offered in the speed test only.
  gemini: { baseUrl: (s) => str(s.baseURL), candidates: envCandidates },
  agy: { baseUrl: geminiBaseUrl },
};

/** The base address a preset configures, per app. */
export function presetBaseUrl(app: AppId, p: Preset): string {
  const s = isObject(p.settingsConfig) ? p.settingsConfig : {};
  return (PRESET_SHAPES[app]?.baseUrl ?? commonBaseUrl)(s, p);
}

export interface KeyLink {
  url: string;
  isPartner: boolean;
  promotionKey?: string;
}

function linkOf(p: Preset): string {
  return (KEY_PAGE_CATEGORIES.has(p.category ?? "") && p.apiKeyUrl) || p.websiteUrl || "";
}

/**
 * The "Get API Key" link beside the key field, or null when none shows. The chosen preset
 * decides; without one, the presets whose base address is the form's decide when they agree.
 */
export function apiKeyLink(app: AppId, category: string, selectedId: string | null, entries: PresetEntry[],
  websiteUrl: string, baseUrl: string): KeyLink | null {
  if (!LINK_APPS.has(app) || !KEY_PAGE_CATEGORIES.has(category)) return null;
  let deciding: Preset | undefined = entries.find((e) => e.id === selectedId)?.preset;
  if (!deciding && !selectedId) {
    const wanted = normalEndpoint(baseUrl).toLowerCase();
    const same = wanted ? entries.filter((e) => normalEndpoint(presetBaseUrl(app, e.preset)).toLowerCase() === wanted) : [];
    const agree = same.every((e) => linkOf(e.preset) === linkOf(same[0].preset)
      && e.preset.partnerPromotionKey === same[0].preset.partnerPromotionKey);
    if (same.length && agree) deciding = same[0].preset;
  }
  const url = deciding ? linkOf(deciding) : websiteUrl.trim();
  if (!url) return null;
  return { url, isPartner: deciding?.isPartner === true, promotionKey: deciding?.partnerPromotionKey };
}

/**
 * The models address the model-list fetch asks instead of deriving one: that of a preset whose
 * base address (or one of its speed-test addresses) is the form's endpoint; none for an empty
 * endpoint or when no such preset names one.
 */
export function presetModelsUrl(app: AppId, entries: readonly PresetEntry[], baseUrl: string): string | undefined {
  const wanted = normalEndpoint(baseUrl).toLowerCase();
  if (!wanted) return undefined;
  const serves = (p: Preset) => [presetBaseUrl(app, p), ...(p.endpointCandidates ?? [])]
    .some((url) => normalEndpoint(url).toLowerCase() === wanted);
  return entries.find((e) => e.preset.modelsUrl?.trim() && serves(e.preset))?.preset.modelsUrl?.trim();
}

/** The addresses offered in the form's speed test: form, edited provider, then preset. */
export function presetEndpointCandidates(app: AppId, preset: Preset | undefined, formBaseUrl: string,
  edited?: { settingsConfig?: unknown }): string[] {
  const candidates = PRESET_SHAPES[app]?.candidates;
  if (!candidates) return [];
  const raw: string[] = [formBaseUrl, ...candidates(edited?.settingsConfig, preset)];
  raw.push(...(preset?.endpointCandidates ?? []));
  return [...new Set(raw.map(normalEndpoint).filter(Boolean))];
}

/**
 * Whether the app sends its requests straight to the vendor. QuvixHub has no routing service
 * and no command reports another mode, so every app runs direct (the tray and the Claude
 * Desktop strip name the mode "Direct" too).
 */
export function runsDirect(_app: AppId): boolean {
  return true;
}

/**
 * Whether a preset would need the routing service in this app: a Claude or Codex preset that is
 * not the vendor's own login and has a routed account type or an upstream format that is not the
 * client's own (Codex: the preset's, else the `wire_api` of its `config`).
 */
export function presetNeedsRouting(app: AppId, p: Preset): boolean {
  if (!runsDirect(app) || p.isOfficial) return false;
  const presetFormat = PRESET_SHAPES[app]?.presetFormat;
  const apiFormat = presetFormat ? p.apiFormat ?? presetFormat(p) : p.apiFormat;
  return needsProtocolConversion(app, { id: "", name: p.name, category: p.category, meta: { providerType: p.providerType, apiFormat } });
}

/** The "Unsupported connection" chip of a chooser row: every version would need routing. */
export function rowUnsupported(app: AppId, versions: Preset[]): boolean {
  return versions.length > 0 && versions.every((p) => presetNeedsRouting(app, p));
}

/** The warning for a format the client cannot speak to the vendor without routing. */
export function directFormatWarning(app: AppId, apiFormat: string, inUse: boolean): string | null {
  if (!runsDirect(app)) return null;
  const needsRouting = PRESET_SHAPES[app]?.needsRouting ?? ((format: string) => format !== "anthropic");
  if (!needsRouting(apiFormat)) return null;
  return inUse ? "providerForm.directModeFormatInUse" : "providerForm.directModeFormatSwitch";
}

/** What the direct-mode warning names: the client of the form and the one format it speaks itself. */
export function directFormatParams(app: AppId): { app: string; format: string } {
  return { app: APP_NAMES[app], format: PRESET_SHAPES[app]?.nativeFormat ?? "Anthropic" };
}

/** The warning under an empty default model (none for official and cloud providers). */
export function fallbackWarning(app: AppId, fallback: string, haiku: string, officialOrCloud: boolean): string | null {
  if (officialOrCloud || fallback.trim() !== "") return null;
  return runsDirect(app) && haiku.trim() === "" ? "providerForm.fallbackModelHaikuMissing" : "providerForm.fallbackModelMissing";
}

/** A Codex official provider signed in with a ChatGPT account keeps the login in its name. */
export function nameWithLogin(name: string, presetName: string | undefined, login: string | undefined): string {
  if (!login || presetName === undefined || name.trim() !== presetName) return name;
  return `${name.trim()} (${login})`;
}

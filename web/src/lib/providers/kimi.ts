// Kimi Code providers: an entry of `providers` in Kimi Code's config.toml and the `models`
// entries it owns, kept as {"provider": {...}, "models": {<model key>: {...}}}. The form
// edits that object; its raw editor shows it as the TOML Kimi Code itself reads.
import { parse as parseTomlText, stringify as stringifyToml } from "smol-toml";
import type { Check } from "./formValues";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

/** The provider types Kimi Code knows, with their labels; "openai" is the default. */
export const KIMI_TYPES: readonly [string, string][] = [
  ["kimi", "Kimi"],
  ["openai", "OpenAI Chat Completions"],
  ["openai_responses", "OpenAI Responses"],
  ["anthropic", "Anthropic Messages"],
  ["google-genai", "Google Generative AI"],
  ["vertexai", "Google Vertex AI"],
];

/** Variables of the provider's `env` that carry a key Kimi Code accepts. */
export const KIMI_KEY_VARS = ["KIMI_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY", "VERTEXAI_API_KEY"];

export const KIMI_KEY_PATTERN = /^[a-z0-9]+(-[a-z0-9]+)*$/;

export interface KimiSettings {
  provider: Obj;
  models: Record<string, Obj>;
}

/** The settings of a JSON configuration text, with the parts that are missing or of the wrong kind empty. */
export function readKimi(text: string): KimiSettings {
  let v: unknown = {};
  try {
    v = JSON.parse(text);
  } catch {
    // An unreadable text edits as an empty provider; the raw editors say what is wrong.
  }
  const cfg = isObj(v) ? v : {};
  const models: Record<string, Obj> = {};
  if (isObj(cfg.models)) for (const [k, m] of Object.entries(cfg.models)) if (isObj(m)) models[k] = m;
  return { provider: isObj(cfg.provider) ? cfg.provider : { type: "openai" }, models };
}

export const writeKimi = (s: KimiSettings) => JSON.stringify({ provider: s.provider, models: s.models }, null, 2);

/** A signed-in Kimi account's provider: type "kimi" with an OAuth key. */
export function isKimiAccount(s: KimiSettings): boolean {
  const oauth = s.provider.oauth;
  return s.provider.type === "kimi" && isObj(oauth) && typeof oauth.key === "string" && oauth.key.trim() !== "";
}

/** Sets one text field of the provider entry; an empty optional field is removed. */
export function setKimiProviderField(s: KimiSettings, field: string, value: string): KimiSettings {
  const provider = { ...s.provider };
  if (value === "" && field !== "base_url" && field !== "type") delete provider[field];
  else provider[field] = value;
  return { ...s, provider };
}

/** The entry's tables of names and texts that Kimi Code passes on as they are. */
export type KimiTextTable = "env" | "custom_headers";

/** Replaces one of those tables; an empty one is removed. */
export function setKimiProviderTable(s: KimiSettings, field: KimiTextTable, rows: Obj): KimiSettings {
  const provider = { ...s.provider };
  if (Object.keys(rows).length === 0) delete provider[field];
  else provider[field] = rows;
  return { ...s, provider };
}

/** The prefix of new model keys: the provider key, or for a signed-in account its key without "oauth/". */
export function modelKeyPrefix(s: KimiSettings, providerKey: string): string {
  if (isKimiAccount(s)) return String((s.provider.oauth as Obj).key).replace(/^oauth\//, "");
  return providerKey.trim();
}

/** A new model key: prefix "/" model id, with "-2", "-3", … appended while taken. */
export function newModelKey(prefix: string, modelId: string, taken: readonly string[]): string {
  const base = `${prefix}/${modelId.trim()}`;
  if (!taken.includes(base)) return base;
  for (let n = 2; ; n++) if (!taken.includes(`${base}-${n}`)) return `${base}-${n}`;
}

export function addKimiModel(s: KimiSettings, providerKey: string, modelId: string, contextSize: number): KimiSettings {
  const key = newModelKey(modelKeyPrefix(s, providerKey), modelId, Object.keys(s.models));
  return { ...s, models: { ...s.models, [key]: { model: modelId.trim(), max_context_size: contextSize } } };
}

export function setKimiModel(s: KimiSettings, key: string, patch: Obj): KimiSettings {
  const entry = { ...(s.models[key] ?? {}), ...patch };
  return { ...s, models: { ...s.models, [key]: entry } };
}

export function removeKimiModel(s: KimiSettings, key: string): KimiSettings {
  const models = { ...s.models };
  delete models[key];
  return { ...s, models };
}

/** Model keys made from the old provider key follow a new one (the order stays). */
export function renameKimiKeyPrefix(s: KimiSettings, from: string, to: string): KimiSettings {
  if (!from || from === to || isKimiAccount(s)) return s;
  const models: Record<string, Obj> = {};
  for (const [k, m] of Object.entries(s.models)) {
    const renamed = k.startsWith(`${from}/`) && to ? `${to}/${k.slice(from.length + 1)}` : k;
    models[models[renamed] ? k : renamed] = m;
  }
  return { ...s, models };
}

const positiveInt = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v > 0;

/** Whether the entry carries a credential: a key, an account, a key variable or a key in `env`. */
export function kimiHasCredential(provider: Obj): boolean {
  const nonBlank = (v: unknown) => typeof v === "string" && v.trim() !== "";
  const oauth = provider.oauth;
  if (nonBlank(provider.api_key) || nonBlank(provider.api_key_env)) return true;
  if (isObj(oauth) && nonBlank(oauth.key)) return true;
  const env = provider.env;
  return isObj(env) && KIMI_KEY_VARS.some((name) => nonBlank(env[name]));
}

/** The first reason the provider cannot be saved yet; null when it is ready. */
export function kimiCheck(
  s: KimiSettings, ctx: { name: string; providerKey: string; existingIds: readonly string[]; currentId?: string },
): Check | null {
  if (!ctx.name.trim()) return { key: "providerForm.fillSupplierName" };
  const key = ctx.currentId ?? ctx.providerKey.trim();
  if (!key) return { key: "opencode.providerKeyRequired" };
  if (ctx.currentId === undefined) {
    if (!KIMI_KEY_PATTERN.test(key)) return { key: "opencode.providerKeyInvalid" };
    if (ctx.existingIds.includes(key)) return { key: "opencode.providerKeyDuplicate" };
  }
  const baseUrl = typeof s.provider.base_url === "string" ? s.provider.base_url.trim() : "";
  // A signed-in account's provider may come without an endpoint of its own.
  const baseUrlOptional = ctx.currentId !== undefined && isKimiAccount(s) && !baseUrl;
  if (!baseUrlOptional && !/^https?:\/\//.test(baseUrl)) return { key: "kimi.baseUrlInvalid" };
  if (!kimiHasCredential(s.provider)) return { key: "kimi.credentialRequired" };
  for (const [k, m] of Object.entries(s.models)) {
    if (!k.trim() || typeof m.model !== "string" || !m.model.trim() || !positiveInt(m.max_context_size))
      return { key: "kimi.configTomlSchema" };
  }
  return null;
}

/** The settings handed on: every model tied to the provider by its key. */
export function kimiSubmitted(s: KimiSettings, providerId: string): KimiSettings {
  const models: Record<string, Obj> = {};
  for (const [k, m] of Object.entries(s.models)) models[k] = { ...m, provider: providerId };
  // A row still waiting for its name is not a variable or a header.
  const provider = { ...s.provider };
  for (const field of ["env", "custom_headers"] as const) {
    const table = provider[field];
    if (!isObj(table)) continue;
    const named = Object.fromEntries(Object.entries(table).filter(([k]) => k.trim() !== ""));
    if (Object.keys(named).length) provider[field] = named;
    else delete provider[field];
  }
  return { provider, models };
}

/** The provider as Kimi Code's TOML: its table under `providers` and the tables of its models. */
export function kimiToToml(s: KimiSettings, providerKey: string): string {
  const key = providerKey.trim() || "provider";
  const models: Record<string, Obj> = {};
  for (const [k, m] of Object.entries(s.models)) models[k] = { ...m, provider: key };
  return stringifyToml({ providers: { [key]: s.provider }, models });
}

export type KimiTomlResult = { settings: KimiSettings } | { error: Check };

/** Reads the raw editor's TOML back: only this provider's table and models, each complete. */
export function kimiFromToml(text: string, providerKey: string): KimiTomlResult {
  let doc: Obj;
  try {
    doc = parseTomlText(text) as Obj;
  } catch (e) {
    return { error: { key: "providerForm.nativeConfig.invalid", params: { format: "TOML", message: e instanceof Error ? e.message.split("\n")[0] : String(e) } } };
  }
  const key = providerKey.trim() || "provider";
  const scope: Check = { key: "kimi.configTomlScope" };
  const schema: Check = { key: "kimi.configTomlSchema" };
  if (Object.keys(doc).some((k) => k !== "providers" && k !== "models")) return { error: scope };
  const providers = doc.providers;
  if (!isObj(providers) || Object.keys(providers).some((k) => k !== key)) return { error: scope };
  const provider = providers[key];
  if (!isObj(provider) || typeof provider.type !== "string" || !KIMI_TYPES.some(([t]) => t === provider.type)) return { error: schema };
  const models: Record<string, Obj> = {};
  const rawModels = doc.models ?? {};
  if (!isObj(rawModels)) return { error: schema };
  for (const [k, m] of Object.entries(rawModels)) {
    if (!isObj(m)) return { error: schema };
    if (m.provider !== undefined && m.provider !== key) return { error: scope };
    if (typeof m.model !== "string" || !m.model.trim() || !positiveInt(m.max_context_size)) return { error: schema };
    const rest = { ...m };
    delete rest.provider;
    models[k] = rest;
  }
  return { settings: { provider, models } };
}

const sameValue = (a: unknown, b: unknown): boolean => {
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameValue(x, b[i]));
  }
  if (isObj(a) && isObj(b)) {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => k in b && sameValue(a[k], b[k]));
  }
  return a === b;
};

/**
 * The raw editor's text read for the provider being edited. A signed-in account's entry is
 * the accounts centre's to change: here only its models may differ from what it holds.
 */
export function kimiRawEdit(current: KimiSettings, text: string, providerKey: string): KimiTomlResult {
  const read = kimiFromToml(text, providerKey);
  if ("error" in read || !isKimiAccount(current)) return read;
  return sameValue(read.settings.provider, current.provider) ? read : { error: { key: "kimi.oauth.connectionManaged" } };
}

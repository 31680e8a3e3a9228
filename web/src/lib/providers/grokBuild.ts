// The Grok Build form's fields over the configuration text: read from the default model's
// table, and written back as a whole table so that a renamed default model takes its
// settings along.
import { stringify as stringifyToml } from "smol-toml";
import type { Check, FormValues } from "./formValues";
import { canonicalName, parseToml, quote, setTableKey } from "./codexToml";
import { DEFAULT_GROK_MODEL, grokConfigProblem, grokProblemText } from "./grokConfig";
import { storedChatReasoning } from "./routes";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : "");

export const GROK_DEFAULT_CONTEXT = 500000;

export interface GrokFields {
  model: string;
  upstream: string;
  baseUrl: string;
  apiKey: string;
  envKey: string;
  contextWindow: string;
  apiBackend: string;
}

function defaultOf(doc: Obj): { name: string; table: Obj | null } {
  const name = isObj(doc.models) ? str(doc.models.default) : "";
  const tables = isObj(doc.model) ? doc.model : {};
  return { name, table: name && isObj(tables[name]) ? tables[name] as Obj : null };
}

export function readGrokFields(text: string): GrokFields {
  const { name, table } = defaultOf(parseToml(text) ?? {});
  const t = table ?? {};
  const cw = t.context_window;
  return {
    model: name, upstream: str(t.model), baseUrl: str(t.base_url), apiKey: str(t.api_key), envKey: str(t.env_key),
    contextWindow: typeof cw === "number" || typeof cw === "bigint" ? String(cw) : "", apiBackend: str(t.api_backend),
  };
}

/** A new default model; an upstream name that only repeated the old model name follows the new one. */
export const withGrokModel = (f: GrokFields, model: string): GrokFields =>
  ({ ...f, model, upstream: f.upstream === f.model ? "" : f.upstream });

/** The default model the text names (the first row of the model list keeps it). */
export const grokDefaultModel = (text: string): string => readGrokFields(text).model;

/** The text with another default model; the former default's table settings move to it. */
export const setGrokDefaultModel = (text: string, model: string, displayName: string): string =>
  writeGrokFields(text, withGrokModel(readGrokFields(text), model), displayName);

const positiveInt = (s: string) => (/^\d+$/.test(s.trim()) && Number(s) > 0 ? Number(s) : null);

/**
 * Writes the fields: `models.default` names the model ("grok-4.7" when blank); its table starts
 * from the model's own table, else the former default's, and gets the upstream model, endpoint,
 * display name, back end, context window and key. A renamed default's old table goes away.
 * Text that does not parse is returned as it is.
 */
export function writeGrokFields(text: string, f: GrokFields, displayName: string): string {
  const doc = text.trim() === "" ? {} : parseToml(text);
  if (doc === null) return text;
  const former = defaultOf(doc);
  const model = f.model.trim() || DEFAULT_GROK_MODEL;
  const tables: Obj = isObj(doc.model) ? { ...doc.model } : {};
  const base = isObj(tables[model]) ? tables[model] as Obj : former.table ?? {};
  const table: Obj = {
    ...base,
    model: f.upstream.trim() || model,
    base_url: f.baseUrl.trim(),
    name: displayName.trim(),
    api_backend: f.apiBackend.trim() || "responses",
    context_window: positiveInt(f.contextWindow) ?? GROK_DEFAULT_CONTEXT,
  };
  if (f.apiKey.trim()) table.api_key = f.apiKey.trim();
  else delete table.api_key;
  // A key variable is never dropped from a table that already names one: the field only reads
  // the former default's, which a renamed default's own table need not share.
  if (f.envKey.trim()) table.env_key = f.envKey.trim();
  else if (!(typeof base.env_key === "string" && base.env_key.trim())) delete table.env_key;

  if (former.name === model && former.table) {
    // The same table: edited line by line, so the rest of the text keeps its comments and order.
    const name = `model.${canonicalName(quote(model))}`;
    let out = text;
    for (const key of ["model", "base_url", "name", "api_backend", "context_window", "api_key", "env_key"]) {
      const v = table[key];
      const literal = v === undefined ? null : typeof v === "number" ? String(v) : quote(String(v));
      if (literal !== (key in base ? tomlLiteral(base[key]) : null)) out = setTableKey(out, name, key, literal);
    }
    return out;
  }
  if (former.name && former.name !== model) delete tables[former.name];
  tables[model] = table;
  return stringifyToml({ ...doc, models: { ...(isObj(doc.models) ? doc.models : {}), default: model }, model: tables });
}

function tomlLiteral(v: unknown): string | null {
  if (typeof v === "number" || typeof v === "bigint") return String(v);
  if (typeof v === "string") return quote(v);
  return null;
}

/**
 * The save checks of a provider that is not the official sign-in, in order: the required fields,
 * then the context window (a typed one the field refused, which the text does not hold, comes in
 * as the form's problem), then the text.
 */
export function grokBuildCheck(v: FormValues): Check | null {
  if (v.category === "official") return v.formProblem ?? null;
  const f = readGrokFields(v.codexConfig);
  if (!v.name.trim() || !f.baseUrl.trim() || !(f.apiKey.trim() || f.envKey.trim()) || !f.model.trim())
    return { key: "providerForm.requiredFields" };
  if (v.formProblem) return v.formProblem;
  if (f.contextWindow !== "" && positiveInt(f.contextWindow) === null) return { key: "grokBuild.contextWindowInvalid" };
  const err = grokConfigProblem(v.codexConfig);
  return err === null ? null : { key: "grokBuild.invalidToml", params: { error: grokProblemText(err) } };
}

/** Meta of a Grok Build provider beside the Codex-like fields; official providers carry none of them. */
export function grokBuildMeta(meta: Obj, v: FormValues): Obj {
  const out: Obj = { ...meta };
  const set = (k: string, value: unknown) => {
    if (value === undefined || value === "" || value === false) delete out[k];
    else out[k] = value;
  };
  const own = v.category !== "official";
  const tokens = Number(v.maxOutputTokens);
  set("apiFormat", own ? v.apiFormat : undefined);
  set("apiKeyField", own && v.apiFormat === "anthropic" && v.apiKeyField !== "ANTHROPIC_AUTH_TOKEN" ? v.apiKeyField : undefined);
  set("isFullUrl", own && v.isFullUrl);
  set("impersonateClaudeCode", own && v.apiFormat === "anthropic" && v.impersonateClaudeCode);
  set("promptCacheRouting", own && v.apiFormat === "openai_chat" && v.promptCacheRouting !== "auto" ? v.promptCacheRouting : undefined);
  // The same object Codex keeps (the record reads it as such), never a bare choice.
  set("codexChatReasoning", own && v.apiFormat === "openai_chat" ? storedChatReasoning(v.chatReasoning) ?? undefined : undefined);
  set("customUserAgent", own ? v.customUserAgent.trim() : undefined);
  // The manager's switch is kept on or off, as every client with the manager keeps it.
  if (own) out.endpointAutoSelect = v.endpointAutoSelect;
  else delete out.endpointAutoSelect;
  set("maxOutputTokens", own && Number.isInteger(tokens) && tokens > 0 ? tokens : undefined);
  return out;
}

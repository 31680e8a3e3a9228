// Copilot CLI providers come in two shapes. The official one signs in with GitHub and only
// picks a model (`env.COPILOT_MODEL`) and a reasoning effort. One with its own endpoint is an
// entry of the CLI's providers.json: `provider` (endpoint, key, format, headers) and `models`.
import type { Check } from "./formValues";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

export const COPILOT_EFFORTS = ["none", "minimal", "low", "medium", "high", "xhigh", "max"] as const;

export const COPILOT_FORMATS = ["openai-completions", "openai-responses", "anthropic", "azure-completions", "azure-responses"] as const;
export type CopilotFormat = (typeof COPILOT_FORMATS)[number];

export const COPILOT_NUMBER_FIELDS = ["maxContextWindowTokens", "maxPromptTokens", "maxOutputTokens"] as const;

export function parseSettings(text: string): Obj {
  try {
    const v: unknown = JSON.parse(text);
    return isObj(v) ? v : {};
  } catch {
    return {};
  }
}

/**
 * Whether the form edits the official sign-in: the official preset, or a stored provider
 * without an endpoint of its own. A new provider from the custom entry brings its own.
 */
export function isCopilotOfficial(settings: Obj, presetId: string, category: string, isNew: boolean): boolean {
  if (presetId === "copilot-official" || category === "official") return true;
  if ("provider" in settings) return false;
  return !isNew;
}

/** Keeps only letters, digits, ".", "_" and "-", at most 64 characters. */
export const cleanProviderId = (typed: string) => typed.replace(/[^A-Za-z0-9._-]/g, "").slice(0, 64);

/** The format chosen by the entry's type, wire API and Azure settings. */
export function readFormat(provider: Obj): CopilotFormat {
  const responses = provider.wireApi === "responses";
  if (provider.type === "anthropic") return "anthropic";
  if (provider.type === "azure") return responses ? "azure-responses" : "azure-completions";
  return responses ? "openai-responses" : "openai-completions";
}

/** The entry with the format's type and wire API; the Azure API version stays only for Azure. */
export function setFormat(provider: Obj, format: CopilotFormat): Obj {
  const out: Obj = { ...provider };
  delete out.wireApi;
  if (format === "anthropic") out.type = "anthropic";
  else {
    out.type = format.startsWith("azure") ? "azure" : "openai";
    out.wireApi = format.endsWith("responses") ? "responses" : "completions";
  }
  if (out.type !== "azure") delete out.azure;
  return out;
}

/** Header lines "Name: value" as an object (lines without a name are dropped). */
export function parseHeaders(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim();
    if (name) out[name] = line.slice(colon + 1).trim();
  }
  return out;
}

export const headersText = (headers: unknown) =>
  isObj(headers) ? Object.entries(headers).map(([k, v]) => `${k}: ${String(v)}`).join("\n") : "";

/** What a model fetch sends: a "user-agent" header becomes the user agent, the rest go as they are. */
export function fetchHeaders(headers: unknown): { customUserAgent?: string; requestHeaders?: Record<string, string> } {
  if (!isObj(headers)) return {};
  const rest: Record<string, string> = {};
  let customUserAgent: string | undefined;
  for (const [k, v] of Object.entries(headers)) {
    if (typeof v !== "string") continue;
    if (k.toLowerCase() === "user-agent") customUserAgent = v;
    else rest[k] = v;
  }
  return { customUserAgent, requestHeaders: Object.keys(rest).length ? rest : undefined };
}

/** A typed token count: digits become a number, empty removes it, anything else is kept to be refused. */
export function tokenValue(text: string): number | string | undefined {
  const t = text.trim();
  if (t === "") return undefined;
  return /^\d+$/.test(t) ? Number(t) : t;
}

const validCount = (v: unknown) => v === undefined || (typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 4294967295);

export const modelsOf = (settings: Obj): Obj[] => (Array.isArray(settings.models) ? settings.models.filter(isObj) : []);

/** The first reason the provider cannot be saved yet; null when it is ready. */
export function copilotCheck(
  settings: Obj, ctx: { name: string; official: boolean; providerKey: string; existingIds: readonly string[]; currentId?: string },
): Check | null {
  if (!ctx.name.trim()) return { key: "providerForm.fillSupplierName" };
  if (ctx.official) return null;
  const id = ctx.currentId ?? ctx.providerKey;
  if (!id) return { key: "opencode.providerKeyRequired" };
  if (ctx.currentId === undefined) {
    if (cleanProviderId(id) !== id) return { key: "copilot.form.providerIdInvalid" };
    if (ctx.existingIds.includes(id)) return { key: "opencode.providerKeyDuplicate" };
  }
  const provider = isObj(settings.provider) ? settings.provider : {};
  const baseUrl = typeof provider.baseUrl === "string" ? provider.baseUrl.trim() : "";
  if (!/^https?:\/\//.test(baseUrl)) return { key: "copilot.form.baseUrlInvalid" };
  const models = modelsOf(settings);
  if (models.length === 0) return { key: "copilot.form.modelRequired" };
  const seen = new Set<string>();
  for (const m of models) {
    const mid = typeof m.id === "string" ? m.id.trim() : "";
    if (!mid) return { key: "copilot.form.modelIdRequired" };
    if (seen.has(mid)) return { key: "copilot.form.duplicateModelId", params: { id: mid } };
    seen.add(mid);
    if (!COPILOT_NUMBER_FIELDS.every((f) => validCount(m[f]))) return { key: "copilot.form.invalidNumber", params: { id: mid } };
  }
  return null;
}

/**
 * The settings handed on. Official: the env (without an empty model) and the reasoning
 * effort, no endpoint. Own endpoint: trimmed endpoint, one kind of credential, models with
 * trimmed ids and no empty optional texts.
 */
export function copilotSubmitted(settings: Obj, official: boolean): Obj {
  const out: Obj = { ...settings };
  if (typeof out.reasoningEffort === "string" && !out.reasoningEffort.trim()) delete out.reasoningEffort;
  if (official) {
    delete out.provider;
    delete out.models;
    const env: Obj = isObj(out.env) ? { ...out.env } : {};
    if (typeof env.COPILOT_MODEL === "string") env.COPILOT_MODEL = env.COPILOT_MODEL.trim();
    if (env.COPILOT_MODEL === "") delete env.COPILOT_MODEL;
    out.env = env;
    return out;
  }
  delete out.env;
  const provider: Obj = isObj(out.provider) ? { ...out.provider } : {};
  if (typeof provider.baseUrl === "string") provider.baseUrl = provider.baseUrl.trim();
  for (const k of ["apiKey", "bearerToken"]) if (provider[k] === "") delete provider[k];
  if (isObj(provider.headers) && Object.keys(provider.headers).length === 0) delete provider.headers;
  out.provider = provider;
  out.models = modelsOf(out).map((m) => {
    const model: Obj = { ...m, id: typeof m.id === "string" ? m.id.trim() : m.id };
    for (const k of ["name", "wireModel"]) if (model[k] === "") delete model[k];
    return model;
  });
  return out;
}

/**
 * The GitHub account binding of an official provider: the chosen account, or none (the CLI's
 * own default login). A provider with its own endpoint carries no binding.
 */
export function copilotAccountMeta(meta: Obj, official: boolean, accountId: string | null): Obj {
  const out: Obj = { ...meta };
  delete out.authBinding;
  delete out.githubAccountId;
  if (official && accountId) {
    out.authBinding = { source: "managed_account", authProvider: "github_copilot", accountId };
    out.githubAccountId = accountId;
  }
  return out;
}

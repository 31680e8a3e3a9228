// The OpenCode provider entry as its form edits it: the SDK package, the connection options,
// the request headers, further options, and the model map. Also the provider-key rules of the
// keyed apps and the model-fetch rules of entries that carry their own headers.
import { type AppId, APPS } from "../apps";
import { providersApi, type FetchedModel } from "../api/providers";
import { KEY_PATTERN, headerMap, isObj, objAt, parseRowValue, renameKey, setAt, type Obj } from "./entryJson";
import type { KnownModel } from "./catalog";

export const OPENCODE_PACKAGES: readonly [string, string][] = [
  ["@ai-sdk/openai", "OpenAI Responses"],
  ["@ai-sdk/openai-compatible", "OpenAI Compatible"],
  ["@ai-sdk/anthropic", "Anthropic"],
  ["@ai-sdk/amazon-bedrock", "Amazon Bedrock"],
  ["@ai-sdk/google", "Google (Gemini)"],
];

/** The option members the form shows as fields of their own; the rest are "extra options". */
const OWN_OPTIONS = new Set(["baseURL", "apiKey", "headers"]);

export function extraOptions(entry: Obj): [string, unknown][] {
  return Object.entries(objAt(entry, ["options"])).filter(([k]) => !OWN_OPTIONS.has(k));
}

/** Sets one row of a key/value map (headers, extra options, model options): rename and value in one step. */
export function setRow(map: Obj, oldKey: string, newKey: string, value: unknown): Obj {
  const renamed = renameKey(map, oldKey, newKey);
  if (renamed === map && oldKey !== newKey) return map;
  return { ...renamed, [newKey]: value };
}

/** Rows whose texts are read as typed values (numbers, booleans, null, JSON). */
export function typedRows(rows: Obj): Obj {
  return Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, typeof v === "string" ? parseRowValue(v) : v]));
}

export function removeRow(map: Obj, key: string): Obj {
  const out = { ...map };
  delete out[key];
  return out;
}

/** Adds an empty row (an empty name), unless one is already waiting for its name. */
export function addRow(map: Obj): Obj {
  return "" in map ? map : { ...map, "": "" };
}

/** The entry with its extra options replaced by `rows`, keeping the connection options where they are. */
export function setExtraOptions(entry: Obj, rows: Obj): Obj {
  const options: Obj = {};
  for (const [k, v] of Object.entries(objAt(entry, ["options"]))) if (OWN_OPTIONS.has(k)) options[k] = v;
  for (const [k, v] of Object.entries(rows)) options[k] = typeof v === "string" ? parseRowValue(v) : v;
  return setAt(entry, ["options"], options);
}

// ---- models ----

export interface ModelFacts {
  name?: string;
  reasoning?: boolean;
  image?: boolean;
  context?: number;
  output?: number;
}

/** A new model row: a placeholder id made unique by the current time. */
export function addModel(models: Obj, now: number): Obj {
  let id = `model-${now}`;
  for (let i = 1; id in models; i++) id = `model-${now}-${i}`;
  return { ...models, [id]: { name: "" } };
}

export function renameModel(models: Obj, from: string, to: string): Obj {
  return renameKey(models, from, to);
}

/** Whether the model takes images: its input modalities name "image". */
export function takesImages(model: Obj): boolean {
  const input = objAt(model, ["modalities"]).input;
  return Array.isArray(input) && input.includes("image");
}

export function setImageInput(model: Obj, on: boolean): Obj {
  if (on) return setAt(model, ["modalities"], { ...objAt(model, ["modalities"]), input: ["text", "image"], output: ["text"] });
  return setAt(model, ["modalities"], undefined);
}

/** Sets `limit.context` or `limit.output`; an empty limit object goes away. */
export function setLimit(model: Obj, which: "context" | "output", value: number | undefined): Obj {
  const limit = { ...objAt(model, ["limit"]) };
  if (value === undefined) delete limit[which];
  else limit[which] = value;
  return setAt(model, ["limit"], Object.keys(limit).length ? limit : undefined);
}

const MODEL_FIELDS = new Set(["name", "reasoning", "modalities", "limit", "options"]);

/** The members of a model entry that no field of the form shows. */
export function modelExtraFields(model: Obj, shownElsewhere: readonly string[] = []): Obj {
  const out: Obj = {};
  for (const [k, v] of Object.entries(model)) if (!MODEL_FIELDS.has(k) && !shownElsewhere.includes(k)) out[k] = v;
  return out;
}

/** The model with its further fields replaced by `rows` (typed from their text). */
export function setModelExtraFields(model: Obj, rows: Obj, shownElsewhere: readonly string[] = []): Obj {
  const out: Obj = {};
  for (const [k, v] of Object.entries(model)) if (MODEL_FIELDS.has(k) || shownElsewhere.includes(k)) out[k] = v;
  for (const [k, v] of Object.entries(rows)) out[k] = typeof v === "string" ? parseRowValue(v) : v;
  return out;
}

/**
 * What the presets, the model catalogue and the fetched list know of a model, looked up by its
 * exact id first and then without regard to case. The name is left out: a picked model is
 * named by its id until the user names it.
 */
export function knownFacts(known: readonly KnownModel[], id: string): ModelFacts | undefined {
  const model = id.trim();
  const k = known.find((e) => e.model === model) ?? known.find((e) => e.model.toLowerCase() === model.toLowerCase());
  if (!model || !k) return undefined;
  const facts: ModelFacts = {};
  if (k.reasoning === true || (k.reasoningLevels?.length ?? 0) > 0) facts.reasoning = true;
  if (k.inputModalities?.includes("image")) facts.image = true;
  if (k.contextWindow) facts.context = k.contextWindow;
  return facts;
}

/** A model picked from a fetched list: its id as name, and what is known about it. */
export function modelFromFacts(id: string, facts: ModelFacts | undefined): Obj {
  let m: Obj = { name: facts?.name || id };
  if (facts?.reasoning) m.reasoning = true;
  if (facts?.image) m = setImageInput(m, true);
  if (facts?.context) m = setLimit(m, "context", facts.context);
  if (facts?.output) m = setLimit(m, "output", facts.output);
  return m;
}

/** Applies a model-picker choice to a model map: the removed ids go, the added ones are appended. */
export function applyPickedModels(models: Obj, add: readonly string[], remove: readonly string[], facts: (id: string) => ModelFacts | undefined): Obj {
  const out: Obj = {};
  for (const [k, v] of Object.entries(models)) if (!remove.includes(k)) out[k] = v;
  for (const id of add) if (!(id in out)) out[id] = modelFromFacts(id, facts(id));
  return out;
}

// ---- fetching ----

/** The fetched list without repeated ids (the first one wins). */
export function mergeFetched(list: readonly FetchedModel[]): FetchedModel[] {
  const seen = new Set<string>();
  return list.filter((m) => !seen.has(m.id) && (seen.add(m.id), true));
}

/** What stops a fetch of an entry that may authenticate with a header instead of a key. */
export function entryFetchPrecheck(apiKey: string, baseUrl: string, headers: Record<string, string>): string | null {
  const hasAuth = apiKey.trim() !== "" || Object.keys(headers).length > 0;
  if (!baseUrl.trim() && !hasAuth) return "providerForm.fetchModelsNeedConfig";
  if (!hasAuth) return "providerForm.fetchModelsNeedApiKey";
  if (!baseUrl.trim()) return "providerForm.fetchModelsNeedEndpoint";
  return null;
}

/** The OpenCode entry's connection as the model fetch takes it. */
export function openCodeFetchArgs(entry: Obj) {
  const options = objAt(entry, ["options"]);
  const headers = headerMap(options.headers);
  const ua = Object.entries(headers).find(([k]) => k.toLowerCase() === "user-agent")?.[1];
  return {
    baseUrl: typeof options.baseURL === "string" ? options.baseURL.trim() : "",
    apiKey: typeof options.apiKey === "string" ? options.apiKey.trim() : "",
    headers,
    customUserAgent: ua?.trim() || undefined,
  };
}

// ---- the provider key ----

export interface KeyContext {
  /** The stored id when editing. */
  currentId?: string;
  /** Ids of the app's other stored providers. */
  otherIds: readonly string[];
  /** Keys of the client's live configuration; undefined while they load, null when they could not be read. */
  liveKeys?: readonly string[] | null;
}

type Check = { key: string; params?: Record<string, string> };

/**
 * How each client whose form checks a new key against its live configuration reads that
 * configuration's provider keys; a key of such a client is judged only once they are known.
 */
export const LIVE_KEY_READERS: Partial<Record<AppId, () => Promise<string[]>>> = {
  opencode: providersApi.getOpenCodeLiveProviderIds,
  openclaw: providersApi.getOpenClawLiveProviderIds,
  hermes: providersApi.getHermesLiveProviderIds,
};

const LIVE_KEYS_LOADING = "providerForm.providerKeyStatusLoading";
const LIVE_KEYS_FAILED = "providerForm.providerKeyStatusFailed";

/**
 * Why a key cannot be judged against the client's live keys yet: they are still being read, or
 * they could not be read (then an entry the user wrote could be under any key).
 */
function liveKeysUnknown(app: AppId, ctx: KeyContext): Check | null {
  if (ctx.liveKeys === undefined) return { key: LIVE_KEYS_LOADING, params: { app: APPS[app].name } };
  if (ctx.liveKeys === null) return { key: LIVE_KEYS_FAILED, params: { app: APPS[app].name } };
  return null;
}


export const isOmoCategory = (category: string) => category === "omo" || category === "omo-slim";

/** Whether an OpenCode entry is in the newer (native) configuration format. */
export function isNativeOpenCode(entry: Obj, format?: string): boolean {
  if (format === "v2") return true;
  return !("npm" in entry || "options" in entry || "api" in entry) && ("package" in entry || "settings" in entry);
}

/**
 * The OpenCode key checks, in the order the form runs them. The entry is null when its text does
 * not parse: the key is judged first, and the text is refused only where the entry is read.
 */
export function openCodeKeyCheck(key: string, entry: Obj | null, ctx: KeyContext, native = false): Check | null {
  const k = key.trim();
  if (!k) return { key: "opencode.providerKeyRequired" };
  if (k !== ctx.currentId && !KEY_PATTERN.test(k)) return { key: "opencode.providerKeyInvalid" };
  // Whether the key is free, and whether a new one needs its own package and models, is known
  // only from opencode.json's keys: until they are read the save waits, for a new provider too.
  // Unreadable keys leave only the provider's own stored key to save under.
  const unknown = liveKeysUnknown("opencode", ctx);
  if (unknown && (ctx.liveKeys === undefined || k !== ctx.currentId)) return unknown;
  const live = ctx.liveKeys ?? [];
  const ownLive = ctx.currentId !== undefined && k === ctx.currentId && live.includes(k);
  if (ctx.otherIds.some((id) => id === k && id !== ctx.currentId) || (live.includes(k) && !ownLive)) {
    return { key: "opencode.providerKeyDuplicate" };
  }
  if (!entry) return { key: "jsonEditor.invalidJson" };
  if (!live.includes(k)) {
    const pkg = native ? entry.package : entry.npm;
    const models = entry.models;
    const hasModels = isObj(models) ? Object.keys(models).length > 0 : Array.isArray(models) && models.length > 0;
    if (typeof pkg !== "string" || !pkg.trim() || !hasModels) {
      return { key: native ? "opencode.nativeCustomProviderRequired" : "opencode.customProviderRequired" };
    }
  }
  return null;
}

const PLAIN_KEY_TEXTS: Partial<Record<AppId, [string, string, string]>> = {
  openclaw: ["openclaw.providerKeyRequired", "openclaw.providerKeyInvalid", "openclaw.providerKeyDuplicate"],
  hermes: ["hermes.form.providerKeyRequired", "hermes.form.providerKeyInvalid", "hermes.form.providerKeyDuplicate"],
  dsh: ["opencode.providerKeyRequired", "opencode.providerKeyInvalid", "opencode.providerKeyDuplicate"],
  mcode: ["opencode.providerKeyRequired", "opencode.providerKeyInvalid", "opencode.providerKeyDuplicate"],
};

/**
 * The key checks of OpenClaw, Hermes, DeepSeek Harness and MiniMax Code: required, the
 * lower-case pattern always, and free among the stored and live keys. A DeepSeek Harness or
 * MiniMax Code key is fixed once saved, so editing skips the checks.
 */
export function plainKeyCheck(app: AppId, key: string, ctx: KeyContext): Check | null {
  const texts = PLAIN_KEY_TEXTS[app];
  if (!texts) return null;
  if (APPS[app].keyFixedOnceSaved && ctx.currentId !== undefined) return null;
  const k = key.trim();
  if (!k) return { key: texts[0] };
  if (!KEY_PATTERN.test(k)) return { key: texts[1] };
  // Another key may name an entry the user keeps in the client's file: until the file's keys
  // are read it cannot be told free, and the wait is said before any other provider's use of it.
  // The provider's own key waits while they are read, as OpenCode's does; keys that could not
  // be read leave it to save under the key it has.
  const unknown = LIVE_KEY_READERS[app] ? liveKeysUnknown(app, ctx) : null;
  if (unknown && (ctx.liveKeys === undefined || k !== ctx.currentId)) return unknown;
  if (k === ctx.currentId) return null;
  return ctx.otherIds.includes(k) || (ctx.liveKeys ?? []).includes(k) ? { key: texts[2] } : null;
}

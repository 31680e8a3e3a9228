// The provider entry of DeepSeek Harness and MiniMax Code: one custom node of the client's
// configuration (`kind` "custom", `enabled`, `api`, `options`, `models`; DeepSeek Harness
// also `apiKeyEnv`), its raw text (JSON for DeepSeek Harness, the client's YAML node for
// MiniMax Code), when the form is ready to save, and what is saved.
import i18next from "i18next";
import { isObj, objAt, setAt, strAt, withoutNamelessHeaders, type Obj } from "./entryJson";
import { YamlNodeError, readYamlNode, writeYamlNode } from "./yamlNode";

export type NativeApp = "dsh" | "mcode";

export function newNativeEntry(): Obj {
  return { kind: "custom", enabled: true, api: "anthropic-messages", options: { baseURL: "", apiKey: "" }, models: {} };
}

export const THINKING_LEVELS = ["off", "minimal", "low", "medium", "high", "xhigh", "max"] as const;

/** The thinking levels a model offers (the keys of its `reasoningEfforts`). */
export function offeredLevels(model: Obj): string[] {
  return isObj(model.reasoningEfforts) ? Object.keys(model.reasoningEfforts) : [];
}

/**
 * Switches one thinking level of a model. "off" offers no thinking (null), the others pass
 * their own name on. The last level left cannot be switched off.
 */
export function toggleLevel(model: Obj, level: string, on: boolean): Obj {
  const map: Obj = isObj(model.reasoningEfforts) ? { ...model.reasoningEfforts } : {};
  if (on) map[level] = level === "off" ? null : level;
  else {
    if (!(level in map) || Object.keys(map).length <= 1) return model;
    delete map[level];
  }
  const ordered: Obj = {};
  for (const l of THINKING_LEVELS) if (l in map) ordered[l] = map[l];
  for (const [k, v] of Object.entries(map)) if (!(k in ordered)) ordered[k] = v;
  return { ...model, reasoningEfforts: ordered };
}

// ---- the raw text ----

export type RawResult = { entry: Obj } | { error: { key: string; params: Record<string, string> } };

/** How each of the two clients keeps its entry. */
const NATIVE_FORMS: Record<NativeApp, {
  /** The raw editor's language: DeepSeek Harness's profile is JSON, MiniMax Code's file YAML. */
  format: "JSON" | "YAML";
  /** The raw text is the entry under its key rather than the entry alone. */
  scoped: boolean;
  /** A key may also come from the environment variable the entry names. */
  keyFromEnv: boolean;
  /** The entry carries the provider's display name. */
  nameInEntry: boolean;
}> = {
  dsh: { format: "JSON", scoped: false, keyFromEnv: true, nameInEntry: true },
  mcode: { format: "YAML", scoped: true, keyFromEnv: false, nameInEntry: false },
};

export function rawText(app: NativeApp, key: string, entry: Obj): string {
  return NATIVE_FORMS[app].format === "JSON" ? JSON.stringify(entry, null, 2) : writeYamlNode({ [key]: entry });
}

/** The first wrongly typed setting of an entry, as the text key naming the type it needs and the field. */
function schemaError(entry: unknown): { key: string; field?: string } | null {
  if (!isObj(entry)) return { key: "schemaRoot" };
  for (const k of ["options", "models"]) if (k in entry && !isObj(entry[k])) return { key: "schemaMapping", field: k };
  for (const k of ["kind", "api", "apiKeyEnv"]) if (k in entry && typeof entry[k] !== "string") return { key: "schemaText", field: k };
  if ("enabled" in entry && typeof entry.enabled !== "boolean") return { key: "schemaBoolean", field: "enabled" };
  return null;
}

/** The wrong type said in the interface's language (English before the bundles are loaded). */
function schemaMessage(e: { key: string; field?: string }): string {
  const english: Record<string, string> = {
    schemaRoot: "the provider must be a mapping", schemaMapping: "{{field}} must be a mapping", schemaText: "{{field}} must be text",
    schemaBoolean: "{{field}} must be true or false",
  };
  const params = { field: e.field ?? "" };
  return i18next.isInitialized
    ? i18next.t(`providerForm.nativeConfig.${e.key}`, params)
    : english[e.key].replace("{{field}}", params.field);
}

/** Reads the raw editor's text back into an entry, or the message that stops it. */
export function parseRaw(app: NativeApp, key: string, text: string): RawResult {
  const { format, scoped } = NATIVE_FORMS[app];
  let value: unknown;
  try {
    value = format === "JSON" ? JSON.parse(text) : readYamlNode(text);
  } catch (e) {
    const message = e instanceof YamlNodeError || e instanceof Error ? e.message : String(e);
    return { error: { key: "providerForm.nativeConfig.invalid", params: { format, message } } };
  }
  let entry: unknown = value;
  if (scoped) {
    if (!isObj(value) || Object.keys(value).length !== 1 || !(key in value)) {
      return { error: { key: "providerForm.nativeConfig.scope", params: { node: key } } };
    }
    entry = value[key];
  }
  const schema = schemaError(entry);
  if (schema) return { error: { key: "providerForm.nativeConfig.schema", params: { message: schemaMessage(schema) } } };
  return { entry: entry as Obj };
}

// ---- readiness and saving ----

export interface NativeFormState {
  name: string;
  entry: Obj;
  /** An error of the raw text, when one stands. */
  rawError?: { key: string; params: Record<string, string> } | null;
}

/** The first reason the form is not ready to save, or null. */
export function nativeNotReady(app: NativeApp, s: NativeFormState): { key: string; params?: Record<string, string> } | null {
  if (s.rawError) return s.rawError;
  if (!s.name.trim()) return { key: "providerForm.fillSupplierName" };
  if (!strAt(s.entry, ["options", "baseURL"]).trim()) return { key: "providerForm.endpointRequired" };
  const hasKey = strAt(s.entry, ["options", "apiKey"]).trim() !== "" || (NATIVE_FORMS[app].keyFromEnv && strAt(s.entry, ["apiKeyEnv"]).trim() !== "");
  if (!hasKey) return { key: "providerForm.apiKeyRequired" };
  if (Object.keys(objAt(s.entry, ["models"])).length === 0) return { key: "pi.form.modelRequired" };
  return null;
}

/** The entry that is saved: header rows without a name and then empty headers dropped; for DeepSeek Harness the entry carries the trimmed name. */
export function nativeSaved(app: NativeApp, name: string, entry: Obj): Obj {
  let out = withoutNamelessHeaders(entry, ["options", "headers"]);
  const headers = objAt(out, ["options"]).headers;
  if (headers !== undefined && (!isObj(headers) || Object.keys(headers).length === 0)) out = setAt(out, ["options", "headers"], undefined);
  if (NATIVE_FORMS[app].nameInEntry) out = { ...out, name: name.trim() };
  return out;
}

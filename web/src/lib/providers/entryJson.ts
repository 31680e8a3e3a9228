// Small edits of a provider entry held as a JSON object: the keyed-entry forms (OpenCode,
// OpenClaw, Hermes, Pi, DeepSeek Harness, MiniMax Code) change one member at a time and keep
// every member they do not show, in its place.

export type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

/** The object a JSON text holds, or null when it holds something else or does not parse. */
export function parseEntry(text: string): Obj | null {
  try {
    const v: unknown = JSON.parse(text);
    return isObj(v) ? v : null;
  } catch {
    return null;
  }
}

export const entryText = (entry: Obj) => JSON.stringify(entry, null, 2);

/** The object at a path (missing steps read as empty). */
export function objAt(entry: Obj, path: readonly string[]): Obj {
  let cur: unknown = entry;
  for (const k of path) cur = isObj(cur) ? cur[k] : undefined;
  return isObj(cur) ? cur : {};
}

export const strAt = (entry: Obj, path: readonly string[]): string => {
  const v = objAt(entry, path.slice(0, -1))[path[path.length - 1]];
  return typeof v === "string" ? v : "";
};

/**
 * A copy of the entry with the member at `path` set, or removed when `value` is undefined.
 * Objects on the way are copied; a missing step becomes an object; a member that exists keeps its place.
 */
export function setAt(entry: Obj, path: readonly string[], value: unknown): Obj {
  const [head, ...rest] = path;
  const out: Obj = { ...entry };
  if (rest.length === 0) {
    if (value === undefined) delete out[head];
    else out[head] = value;
    return out;
  }
  out[head] = setAt(isObj(entry[head]) ? (entry[head] as Obj) : {}, rest, value);
  return out;
}

/**
 * The entry with the header rows at `path` that have no name yet left out (and the headers with
 * them when no other row is left, as the forms drop an empty list). Such a row is no header: a
 * client sending a header with an empty name fails every request, as no HTTP stack accepts one.
 */
export function withoutNamelessHeaders(entry: Obj, path: readonly string[]): Obj {
  const headers = objAt(entry, path.slice(0, -1))[path[path.length - 1]];
  if (!isObj(headers) || !Object.keys(headers).some((k) => !k.trim())) return entry;
  const named = Object.fromEntries(Object.entries(headers).filter(([k]) => k.trim()));
  return setAt(entry, path, Object.keys(named).length ? named : undefined);
}

/** Renames a member keeping its place; refused (same object back) when the new name is taken. */
export function renameKey(obj: Obj, from: string, to: string): Obj {
  if (from === to || Object.prototype.hasOwnProperty.call(obj, to)) return obj;
  const out: Obj = {};
  for (const [k, v] of Object.entries(obj)) out[k === from ? to : k] = v;
  return out;
}

/** The text shown for a value in a key/value row. */
export const rowText = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v));

/** A typed value: numbers, booleans, null, objects and lists as such; anything else as text. */
export function parseRowValue(text: string): unknown {
  const s = text.trim();
  if (s === "") return "";
  if (/^(true|false|null)$/.test(s) || /^-?\d+(\.\d+)?([eE][+-]?\d+)?$/.test(s) || /^[[{]/.test(s)) {
    try {
      return JSON.parse(s);
    } catch {
      return text;
    }
  }
  return text;
}

/** A number field's value: a positive number, or undefined for an empty or unusable text. */
export function positiveNumber(text: string): number | undefined {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(n) && n > 0 ? n : undefined;
}

export const KEY_PATTERN = /^[a-z0-9]+(-[a-z0-9]+)*$/;

/** Request headers of an entry as name → text, without blank names. */
export function headerMap(headers: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObj(headers)) return out;
  for (const [k, v] of Object.entries(headers)) if (k.trim() && typeof v === "string") out[k] = v;
  return out;
}

/** The user agent a header map names, whatever the case of the header. */
export function userAgentOf(headers: Record<string, string>): string {
  for (const [k, v] of Object.entries(headers)) if (k.toLowerCase() === "user-agent") return v;
  return "";
}

// Where the OpenCode form finds each field in the two entry layouts OpenCode reads. The older
// layout keeps the package in `npm` and the connection (with the headers) in `options`; the
// newer one keeps the package in `package`, the connection in `settings`, the headers at the
// top of the entry, and describes a model's inputs under `capabilities` and its options under
// `settings`. Members the form does not show are kept as they are in both.
import { headerMap, isObj, objAt, parseRowValue, setAt, type Obj } from "./entryJson";
import { modelExtraFields, setImageInput, setModelExtraFields, takesImages } from "./opencode";

export interface OpenCodeLayout {
  native: boolean;
  /** The member naming the SDK package. */
  pkg: "npm" | "package";
  /** The object holding `baseURL`, `apiKey` and the further options. */
  conn: "options" | "settings";
  headers: readonly string[];
  /** A model's own options. */
  modelOptions: "options" | "settings";
}

const LEGACY: OpenCodeLayout = { native: false, pkg: "npm", conn: "options", headers: ["options", "headers"], modelOptions: "options" };
const NATIVE: OpenCodeLayout = { native: true, pkg: "package", conn: "settings", headers: ["headers"], modelOptions: "settings" };

export const openCodeLayout = (native: boolean): OpenCodeLayout => (native ? NATIVE : LEGACY);

/** The members of the connection object that have fields of their own. */
const ownConnMembers = (l: OpenCodeLayout) => (l.native ? ["baseURL", "apiKey"] : ["baseURL", "apiKey", "headers"]);

/** The entry's connection as the form and the model fetch take it. */
export function layoutConnection(entry: Obj, l: OpenCodeLayout) {
  const conn = objAt(entry, [l.conn]);
  const headers = headerMap(objAt(entry, l.headers.slice(0, -1))[l.headers[l.headers.length - 1]]);
  const ua = Object.entries(headers).find(([k]) => k.toLowerCase() === "user-agent")?.[1];
  return {
    baseUrl: typeof conn.baseURL === "string" ? conn.baseURL.trim() : "",
    apiKey: typeof conn.apiKey === "string" ? conn.apiKey.trim() : "",
    headers,
    customUserAgent: ua?.trim() || undefined,
  };
}

export function layoutExtraOptions(entry: Obj, l: OpenCodeLayout): Obj {
  const own = ownConnMembers(l);
  return Object.fromEntries(Object.entries(objAt(entry, [l.conn])).filter(([k]) => !own.includes(k)));
}

/** The entry with its further options replaced by `rows` (typed from their text); an emptied connection object goes away. */
export function setLayoutExtraOptions(entry: Obj, l: OpenCodeLayout, rows: Obj): Obj {
  const own = ownConnMembers(l);
  const conn: Obj = {};
  for (const [k, v] of Object.entries(objAt(entry, [l.conn]))) if (own.includes(k)) conn[k] = v;
  for (const [k, v] of Object.entries(rows)) conn[k] = typeof v === "string" ? parseRowValue(v) : v;
  return setAt(entry, [l.conn], Object.keys(conn).length || l.conn in entry ? conn : undefined);
}

/** Sets the request headers; an empty header map is removed. */
export function setLayoutHeaders(entry: Obj, l: OpenCodeLayout, headers: Obj): Obj {
  return setAt(entry, [...l.headers], Object.keys(headers).length ? headers : undefined);
}

// ---- models ----

/** Whether a model takes images: its input modalities (older layout) or input capabilities (newer layout) name "image". */
export function modelTakesImages(model: Obj, l: OpenCodeLayout): boolean {
  if (!l.native) return takesImages(model);
  const input = objAt(model, ["capabilities"]).input;
  return Array.isArray(input) && input.includes("image");
}

/**
 * Switches image input. The newer layout's capabilities need tools, input and output together,
 * so switching on fills what is missing, and switching off keeps the other inputs (text at least).
 */
export function setModelImageInput(model: Obj, l: OpenCodeLayout, on: boolean): Obj {
  if (!l.native) return setImageInput(model, on);
  const caps = objAt(model, ["capabilities"]);
  const input = Array.isArray(caps.input) ? caps.input.filter((x) => x !== "image") : [];
  if (!on && !isObj(model.capabilities)) return model;
  return setAt(model, ["capabilities"], {
    ...caps,
    tools: typeof caps.tools === "boolean" ? caps.tools : true,
    input: on ? [...(input.length ? input : ["text"]), "image"] : input.length ? input : ["text"],
    output: Array.isArray(caps.output) ? caps.output : ["text"],
  });
}

/** The members of the newer layout's model that have fields of their own (besides name and limits). */
const NATIVE_MODEL_FIELDS = ["settings", "capabilities"];

export function layoutModelExtraFields(model: Obj, l: OpenCodeLayout, shownElsewhere: readonly string[] = []): Obj {
  if (!l.native) return modelExtraFields(model, shownElsewhere);
  // The older layout's own members are plain further fields here.
  const extra = modelExtraFields(model, [...shownElsewhere, ...NATIVE_MODEL_FIELDS]);
  for (const k of ["reasoning", "modalities", "options"]) if (k in model) extra[k] = model[k];
  return extra;
}

export function setLayoutModelExtraFields(model: Obj, l: OpenCodeLayout, rows: Obj, shownElsewhere: readonly string[] = []): Obj {
  if (!l.native) return setModelExtraFields(model, rows, shownElsewhere);
  const out: Obj = {};
  for (const [k, v] of Object.entries(model)) if (["name", "limit", ...NATIVE_MODEL_FIELDS, ...shownElsewhere].includes(k)) out[k] = v;
  for (const [k, v] of Object.entries(rows)) out[k] = typeof v === "string" ? parseRowValue(v) : v;
  return out;
}

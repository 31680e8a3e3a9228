// Line-based editing of a Codex `config.toml` kept as text: single settings are read and
// written by their lines so every other line, comment and layout the user wrote stays as it
// was. The TOML parser only reads values and checks results.
import { parse } from "smol-toml";

export const BUILT_IN_CODEX_PROVIDERS: ReadonlySet<string> = new Set([
  "amazon-bedrock", "amazon-bedrock-runtime", "openai", "ollama", "lmstudio",
]);

export const DEFAULT_CODEX_CONFIG = [
  'model_provider = "custom"',
  'model = "gpt-5.6-sol"',
  'model_reasoning_effort = "high"',
  "",
  "[model_providers.custom]",
  'name = "custom"',
  'wire_api = "responses"',
  "requires_openai_auth = true",
].join("\n");

/** The parsed table, or null when the text is not valid TOML. */
export function parseToml(text: string): Record<string, unknown> | null {
  try {
    return parse(text) as Record<string, unknown>;
  } catch {
    return null;
  }
}

/** The parser's message for text that is not valid TOML; null when it parses. */
export function tomlError(text: string): string | null {
  try {
    parse(text);
    return null;
  } catch (e) {
    return e instanceof Error ? e.message.split("\n")[0] : String(e);
  }
}

// A comment runs to the line feed: on a line ending in CR LF its carriage return is the comment's
// last character, which "." would not take, and the line would be no header or key line at all.
const HEADER = /^\s*\[\[?([^\]\r\n]+)\]\]?\s*(#[^\n]*)?$/;

/**
 * The text a quoted TOML string stands for, as the parser reads it: TOML's escapes are not
 * JSON's (an eight-digit \U, a literal tab beside an escape), and a value shown with its
 * escapes unresolved would be written back with its backslashes doubled. Null when it is no
 * string TOML accepts.
 */
function stringValue(quoted: string): string | null {
  const v = parseToml(`v = ${quoted}`)?.v;
  return typeof v === "string" ? v : null;
}

/** One segment of a dotted name, unquoted. */
function unquoteSegment(seg: string): string {
  const s = seg.trim();
  const quoted = s.length >= 2 && ((s.startsWith('"') && s.endsWith('"')) || (s.startsWith("'") && s.endsWith("'")));
  return quoted ? stringValue(s) ?? s.slice(1, -1) : s;
}

function splitDotted(name: string): string[] {
  const out: string[] = [];
  let cur = "";
  let quote: string | null = null;
  for (let i = 0; i < name.length; i++) {
    const c = name[i];
    if (quote) {
      cur += c;
      if (c === "\\" && quote === '"') {
        cur += name[++i] ?? "";
      } else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
      cur += c;
    } else if (c === ".") {
      out.push(cur);
      cur = "";
    } else cur += c;
  }
  out.push(cur);
  return out;
}

function writeSegment(seg: string): string {
  return /^[A-Za-z0-9_-]+$/.test(seg) ? seg : quote(seg);
}

/** A dotted name in canonical form: segments unquoted, then written bare or double-quoted. */
export function canonicalName(name: string): string {
  return splitDotted(name).map((s) => writeSegment(unquoteSegment(s))).join(".");
}

/** A value as a TOML basic string with its short escapes. */
export function quote(value: string): string {
  let out = '"';
  for (const ch of value) {
    const code = ch.codePointAt(0) ?? 0;
    if (ch === '"') out += '\\"';
    else if (ch === "\\") out += "\\\\";
    else if (ch === "\b") out += "\\b";
    else if (ch === "\t") out += "\\t";
    else if (ch === "\n") out += "\\n";
    else if (ch === "\f") out += "\\f";
    else if (ch === "\r") out += "\\r";
    // Every other control character (C0, DEL and C1) as a four-digit escape: a pasted one stays visible.
    else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) out += `\\u${code.toString(16).padStart(4, "0")}`;
    else out += ch;
  }
  return out + '"';
}

interface LineInfo {
  /** Canonical name of the table the line belongs to; "" at top level. */
  table: string;
  /** Canonical table name when the line is a header. */
  header: string | null;
  /** Inside a multi-line string: never a key or a header. */
  inString: boolean;
}

/** Classifies every line: its table, whether it is a header, whether it is inside a multi-line string. */
function analyse(lines: string[]): LineInfo[] {
  const out: LineInfo[] = [];
  let table = "";
  let open: '"""' | "'''" | null = null;
  for (const line of lines) {
    if (open) {
      out.push({ table, header: null, inString: true });
      open = scanLine(line, open);
      continue;
    }
    const m = HEADER.exec(line);
    if (m) {
      table = canonicalName(m[1]);
      out.push({ table, header: table, inString: false });
      continue;
    }
    out.push({ table, header: null, inString: false });
    open = scanLine(line, null);
  }
  return out;
}

/** Walks one line and tells whether a multi-line string is still open at its end. */
function scanLine(line: string, open: '"""' | "'''" | null): '"""' | "'''" | null {
  let i = 0;
  let state = open;
  while (i < line.length) {
    if (state) {
      if (state === '"""' && line[i] === "\\") {
        i += 2;
        continue;
      }
      if (line.startsWith(state, i)) {
        i += 3;
        while (line[i] === state[0]) i++;
        state = null;
        continue;
      }
      i++;
      continue;
    }
    const c = line[i];
    if (c === "#") return null;
    if (line.startsWith('"""', i) || line.startsWith("'''", i)) {
      state = line.slice(i, i + 3) as '"""' | "'''";
      i += 3;
      continue;
    }
    if (c === '"' || c === "'") {
      // A single-line string: skip to its end.
      i++;
      while (i < line.length && line[i] !== c) i += c === '"' && line[i] === "\\" ? 2 : 1;
      i++;
      continue;
    }
    i++;
  }
  return state;
}

function keyLine(key: string): RegExp {
  return new RegExp(`^(\\s*)${key}(\\s*=\\s*)("(?:[^"\\\\]|\\\\.)*"|'[^']*')(\\s*(?:#[^\\n]*)?)$`);
}

function lineValue(raw: string): string {
  return stringValue(raw) ?? raw.slice(1, -1);
}

/**
 * Joins the lines with line feeds, at most one empty line in a row and none at the start. The
 * line feeds inside a multi-line string are its value: a run of them there is kept as written.
 */
function tidy(lines: string[]): string {
  const info = analyse(lines);
  let out = lines[0] ?? "";
  // Line feeds outside strings not yet written: those of a run of empty lines.
  let run = 0;
  const flush = () => {
    out += out === "" ? "" : "\n".repeat(run >= 3 ? 2 : run);
    run = 0;
  };
  for (let i = 1; i < lines.length; i++) {
    if (info[i].inString) {
      flush();
      out += "\n" + lines[i];
      continue;
    }
    run++;
    if (lines[i] === "") continue;
    flush();
    out += lines[i];
  }
  flush();
  return out;
}

const providerTable = (id: string) => canonicalName(`model_providers.${quote(id)}`);

/** The current provider id: `model_provider` of the parsed text, else of its first top-level line. */
export function currentProviderId(text: string): string | null {
  const parsed = parseToml(text);
  if (parsed) {
    const v = parsed.model_provider;
    return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
  }
  const lines = text.split("\n");
  const info = analyse(lines);
  const re = keyLine("model_provider");
  for (let i = 0; i < lines.length; i++) {
    if (info[i].table !== "" || info[i].inString) continue;
    const m = re.exec(lines[i]);
    if (m) return lineValue(m[3]).trim() || null;
  }
  return null;
}

interface Found {
  index: number;
  match: RegExpExecArray;
}

function findKeyLines(lines: string[], info: LineInfo[], key: string, where: (table: string) => boolean): Found[] {
  const re = keyLine(key);
  const out: Found[] = [];
  lines.forEach((line, index) => {
    if (info[index].inString || info[index].header !== null || !where(info[index].table)) return;
    const match = re.exec(line);
    if (match) out.push({ index, match });
  });
  return out;
}

/** Lines elsewhere: not top level, not the given provider's table, not under `mcp_servers`, not another provider's table. */
function strayKeyLines(lines: string[], info: LineInfo[], key: string, own: string | null): Found[] {
  return findKeyLines(lines, info, key, (table) =>
    table !== "" && table !== own && table !== "mcp_servers" && !table.startsWith("mcp_servers.") &&
    !table.startsWith("model_providers."));
}

function readProviderKey(text: string, key: string): string {
  const lines = text.split("\n");
  const info = analyse(lines);
  const id = currentProviderId(text);
  const own = id ? providerTable(id) : null;
  if (own) {
    const inTable = findKeyLines(lines, info, key, (t) => t === own);
    if (inTable.length) return lineValue(inTable[0].match[3]);
  }
  const top = findKeyLines(lines, info, key, (t) => t === "");
  if (top.length) return lineValue(top[0].match[3]);
  const stray = strayKeyLines(lines, info, key, own);
  return stray.length === 1 ? lineValue(stray[0].match[3]) : "";
}

export const readBaseUrl = (text: string) => readProviderKey(text, "base_url");
export const readWireApi = (text: string) => readProviderKey(text, "wire_api");

export function readModel(text: string): string {
  const lines = text.split("\n");
  const found = findKeyLines(lines, analyse(lines), "model", (t) => t === "");
  return found.length ? lineValue(found[0].match[3]) : "";
}

/** The end of a table's lines, before its trailing empty lines. */
function tableEnd(lines: string[], info: LineInfo[], table: string): number {
  const start = info.findIndex((l) => l.header === table);
  if (start < 0) return -1;
  let end = start + 1;
  while (end < lines.length && info[end].header === null) end++;
  while (end > start + 1 && lines[end - 1].trim() === "") end--;
  return end;
}

/** Inserts a top-level line after `model_provider`, else before the first table, else at the end. */
function insertTopLevel(lines: string[], info: LineInfo[], line: string): void {
  const mp = findKeyLines(lines, info, "model_provider", (t) => t === "");
  if (mp.length) {
    lines.splice(mp[0].index + 1, 0, line);
    return;
  }
  insertBeforeFirstTable(lines, info, line);
}

/**
 * Just the line, right above the first table's header: the blank lines around it are the
 * user's. Without a table it follows the text's last line, before the empty lines that end the
 * text, so a text ending in a line feed still ends in one and gains no empty line; an empty text
 * becomes the line alone.
 */
function insertBeforeFirstTable(lines: string[], info: LineInfo[], line: string): void {
  const firstTable = info.findIndex((l) => l.header !== null);
  if (firstTable >= 0) {
    lines.splice(firstTable, 0, line);
    return;
  }
  if (lines.length === 1 && lines[0] === "") {
    lines[0] = line;
    return;
  }
  let end = lines.length;
  while (end > 0 && lines[end - 1].trim() === "" && !info[end - 1].inString) end--;
  lines.splice(end, 0, line);
}

function setProviderKey(text: string, key: string, rawValue: string): string {
  const lines = text.split("\n");
  const info = analyse(lines);
  const id = currentProviderId(text);
  const own = id ? providerTable(id) : null;
  const line = `${key} = ${quote(rawValue)}`;
  if (own) {
    const inTable = findKeyLines(lines, info, key, (t) => t === own);
    const stray = strayKeyLines(lines, info, key, own);
    const drop = new Set<number>();
    if (inTable.length) {
      inTable.slice(1).forEach((f) => drop.add(f.index));
      if (rawValue === "") drop.add(inTable[0].index);
      else lines[inTable[0].index] = line;
    } else if (stray.length === 1) drop.add(stray[0].index);
    if (inTable.length || rawValue === "") return tidy(lines.filter((_, i) => !drop.has(i)));
    const kept = lines.filter((_, i) => !drop.has(i));
    const keptInfo = analyse(kept);
    const end = tableEnd(kept, keptInfo, own);
    if (end >= 0) kept.splice(end, 0, line);
    // A text ending in a line feed still ends in one after the table it gains.
    else if (kept.length > 1 && kept[kept.length - 1] === "") kept.splice(kept.length - 1, 0, "", `[${own}]`, line);
    else kept.push("", `[${own}]`, line);
    return tidy(kept);
  }
  if (key === "base_url" && rawValue !== "") {
    const converted = convertToCustom(text, rawValue);
    if (converted !== null) return converted;
  }
  const top = findKeyLines(lines, info, key, (t) => t === "");
  if (top.length) {
    const drop = new Set(top.slice(1).map((f) => f.index));
    if (rawValue === "") drop.add(top[0].index);
    else lines[top[0].index] = line;
    return tidy(lines.filter((_, i) => !drop.has(i)));
  }
  if (rawValue === "") {
    const stray = strayKeyLines(lines, info, key, null);
    return stray.length === 1 ? tidy(lines.filter((_, i) => i !== stray[0].index)) : text;
  }
  insertTopLevel(lines, info, line);
  return tidy(lines);
}

/** Without a current provider: moves the endpoint into a `custom` provider table, kept only when nothing else changes. */
function convertToCustom(text: string, baseUrl: string): string | null {
  const before = parseToml(text);
  if (!before) return null;
  const lines = text.split("\n");
  const info = analyse(lines);
  const topWire = findKeyLines(lines, info, "wire_api", (t) => t === "");
  const drop = new Set<number>();
  for (const key of ["base_url", "wire_api", "model_provider"])
    findKeyLines(lines, info, key, (t) => t === "").forEach((f) => drop.add(f.index));
  const kept = lines.filter((_, i) => !drop.has(i));
  const hadTable = info.some((l) => l.header === "model_providers.custom");
  const out = ['model_provider = "custom"', ...kept];
  if (!hadTable) {
    const wire = topWire.length ? lineValue(topWire[0].match[3]) : "responses";
    while (out.length && out[out.length - 1].trim() === "") out.pop();
    out.push("", "[model_providers.custom]", 'name = "custom"', `wire_api = ${quote(wire)}`);
    if (text.endsWith("\n")) out.push("");
  }
  const draft = tidy(out);
  const result = setProviderKey(draft, "base_url", baseUrl);
  const after = parseToml(result);
  if (!after) return null;
  // The conversion stands only when the parsed result is the old one with exactly these changes.
  const expected = structuredClone(before) as Record<string, unknown>;
  const wire = expected.wire_api;
  delete expected.base_url;
  delete expected.wire_api;
  expected.model_provider = "custom";
  const providers = (expected.model_providers ?? {}) as Record<string, Record<string, unknown>>;
  const custom = providers.custom ?? { name: "custom", wire_api: typeof wire === "string" ? wire : "responses" };
  providers.custom = { ...custom, base_url: baseUrl };
  expected.model_providers = providers;
  return sameValue(after, expected) ? result : null;
}

function sameValue(a: unknown, b: unknown): boolean {
  // A `nan` the text keeps is the same value after the change as before it.
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/** Sets the endpoint (white space removed); an empty value removes it. */
export function setBaseUrl(text: string, url: string): string {
  return setProviderKey(text, "base_url", url.replace(/\s+/g, ""));
}

export function setWireApi(text: string, wire: string): string {
  return setProviderKey(text, "wire_api", wire);
}

// eslint-disable-next-line no-control-regex -- control characters (C0, DEL and C1) are what this refuses
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

/** Sets the top-level model (control characters removed, trimmed); empty removes the line. */
export function setModel(text: string, model: string): string {
  const value = model.replace(CONTROL, "").trim();
  const lines = text.split("\n");
  const info = analyse(lines);
  const found = findKeyLines(lines, info, "model", (t) => t === "");
  if (found.length) {
    if (value === "") lines.splice(found[0].index, 1);
    else lines[found[0].index] = `model = ${quote(value)}`;
    return tidy(lines);
  }
  if (value === "") return text;
  insertTopLevel(lines, info, `model = ${quote(value)}`);
  return tidy(lines);
}

function bearerLine(text: string): { lines: string[]; found: Found | null } {
  const lines = text.split("\n");
  const info = analyse(lines);
  const id = currentProviderId(text);
  if (id && !BUILT_IN_CODEX_PROVIDERS.has(id)) {
    const own = providerTable(id);
    const f = findKeyLines(lines, info, "experimental_bearer_token", (t) => t === own);
    if (f.length) return { lines, found: f[0] };
  }
  const top = findKeyLines(lines, info, "experimental_bearer_token", (t) => t === "");
  return { lines, found: top[0] ?? null };
}

/**
 * Sets the sub-agent model of the `agents` table as typed, control characters (C0, DEL and C1)
 * removed like the main model's: a pasted next-line is no part of a model name there either.
 * Empty removes the key.
 */
export function setSubagentModel(text: string, typed: string): string {
  return setAgentsKey(text, "default_subagent_model", typed.replace(CONTROL, ""));
}

/** The current (non-built-in) provider's bearer token, else the top-level one; read by line only when the text does not parse. */
export function readBearerToken(text: string): string {
  const parsed = parseToml(text);
  if (parsed) {
    const id = currentProviderId(text);
    const providers = parsed.model_providers as Record<string, Record<string, unknown>> | undefined;
    const own = id && !BUILT_IN_CODEX_PROVIDERS.has(id) ? providers?.[id]?.experimental_bearer_token : undefined;
    if (typeof own === "string") return own;
    const top = parsed.experimental_bearer_token;
    return typeof top === "string" ? top : "";
  }
  const { found } = bearerLine(text);
  return found ? lineValue(found.match[3]) : "";
}

/** Changes only an existing bearer-token line (comment kept); empty removes it; never adds one. */
export function setBearerToken(text: string, token: string): string {
  const { lines, found } = bearerLine(text);
  if (!found) return text;
  if (token === "") lines.splice(found.index, 1);
  else lines[found.index] = `${found.match[1]}experimental_bearer_token${found.match[2]}${quote(token)}${found.match[4]}`;
  return tidy(lines);
}

const DOUBLE_QUOTES = '"“”„‟＂';
const SINGLE_QUOTES = "'‘’＇";
const TYPOGRAPHIC = /[“”„‟＂‘’＇]/;

// Past the end of the text there is no character at all: `includes("")` would call that a quote,
// so a text ending in `""` grew a third one and a multi-line string closing at the very end never
// stopped taking "quotes".
const isQuoteOf = (family: string, ch: string | undefined) => ch !== undefined && ch !== "" && family.includes(ch);

function repairPass(text: string, lenient: boolean): string {
  let out = "";
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "#") {
      const end = text.indexOf("\n", i);
      const stop = end < 0 ? text.length : end;
      out += text.slice(i, stop);
      i = stop;
      continue;
    }
    const kind = DOUBLE_QUOTES.includes(c) ? '"' : SINGLE_QUOTES.includes(c) ? "'" : null;
    if (!kind) {
      out += c;
      i++;
      continue;
    }
    const family = kind === '"' ? DOUBLE_QUOTES : SINGLE_QUOTES;
    const typographicOpen = c !== kind;
    const triple = isQuoteOf(family, text[i + 1]) && isQuoteOf(family, text[i + 2]);
    if (triple) {
      // A multi-line string: copied up to three or more closing characters of its kind.
      out += kind.repeat(3);
      i += 3;
      while (i < text.length) {
        if (kind === '"' && text[i] === "\\") {
          const next = text[i + 1] ?? "";
          out += "\\" + (isQuoteOf(DOUBLE_QUOTES, next) ? '"' : next);
          i += 2;
          continue;
        }
        if (isQuoteOf(family, text[i]) && isQuoteOf(family, text[i + 1]) && isQuoteOf(family, text[i + 2])) {
          while (isQuoteOf(family, text[i])) {
            out += kind;
            i++;
          }
          break;
        }
        out += text[i++];
      }
      continue;
    }
    // A single-line string.
    let j = i + 1;
    let body = "";
    let closed = false;
    while (j < text.length && text[j] !== "\n") {
      const d = text[j];
      if (kind === '"' && d === "\\") {
        const next = text[j + 1] ?? "";
        // A one-line string cannot be carried over its line break by a backslash: it stays unclosed.
        if (next === "\n") break;
        body += "\\" + (isQuoteOf(DOUBLE_QUOTES, next) ? '"' : next);
        j += 2;
        continue;
      }
      if (d === kind || ((lenient || typographicOpen) && isQuoteOf(family, d))) {
        closed = true;
        j++;
        break;
      }
      body += d;
      j++;
    }
    if (!closed) {
      // A line break inside means there was no string: the rest of the line stays as it is.
      const end = text.indexOf("\n", i);
      const stop = end < 0 ? text.length : end;
      out += text.slice(i, stop);
      i = stop;
      continue;
    }
    out += kind + body + kind;
    i = j;
  }
  return out;
}

/**
 * Straightens typographic quotes around strings (strictly, else leniently when that parses);
 * comments stay as written. A text that parses as written is what Codex reads and is kept:
 * its typographic quotes all sit inside strings or comments, where a repair could only change
 * values ("“" has three quote characters and would open a multi-line string; a multi-line
 * string ending in ” would lose it to its closing quotes).
 */
export function repairQuotes(text: string): string {
  if (!TYPOGRAPHIC.test(text) || parseToml(text)) return text;
  const strict = repairPass(text, false);
  if (parseToml(strict)) return strict;
  const lenient = repairPass(text, true);
  return lenient !== strict && parseToml(lenient) ? lenient : strict;
}

function anyKeyLine(key: string): RegExp {
  const quoted = `(?:${key}|"${key}"|'${key}')`;
  // A quoted value is taken whole: a "#" inside it is part of the value, not a comment.
  const value = `("(?:[^"\\\\]|\\\\.)*"|'[^']*'|[^#]*?)`;
  return new RegExp(`^\\s*${quoted}\\s*=\\s*${value}\\s*(#[^\\n]*)?$`);
}

/** Replaces, inserts (at the end of the table, created when missing) or removes one key of a table. */
export function setTableKey(text: string, table: string, key: string, valueToml: string | null): string {
  const lines = text.split("\n");
  const info = analyse(lines);
  const re = anyKeyLine(key);
  const at = lines.findIndex((l, i) => info[i].table === table && info[i].header === null && !info[i].inString && re.test(l));
  if (valueToml === null) {
    if (at < 0) return text;
    lines.splice(at, 1);
    const left = analyse(lines);
    const start = left.findIndex((l) => l.header === table);
    if (start >= 0) {
      let end = start + 1;
      while (end < lines.length && left[end].header === null) end++;
      if (lines.slice(start + 1, end).every((l) => l.trim() === "")) lines.splice(start, end - start);
    }
    return tidy(lines);
  }
  const line = `${key} = ${valueToml}`;
  if (at >= 0) lines[at] = line;
  else {
    const end = tableEnd(lines, info, table);
    if (end >= 0) lines.splice(end, 0, line);
    else {
      while (lines.length && lines[lines.length - 1].trim() === "") lines.pop();
      lines.push("", `[${table}]`, line, "");
    }
  }
  return tidy(lines);
}

/** Writes a key of the `agents` table; kept only when the result parses (unless the text did not parse before). */
export function setAgentsKey(text: string, key: string, value: string | number | null): string {
  const v = value === null || value === "" ? null : typeof value === "number" ? String(value) : quote(value);
  const out = setTableKey(text, "agents", key, v);
  return parseToml(out) || !parseToml(text) ? out : text;
}

/** A key of the `agents` table: from the parsed text, else by its line (key bare or quoted) when the text does not parse. */
export function readAgentsKey(text: string, key: string): string {
  const parsed = parseToml(text);
  if (parsed) {
    const agents = parsed.agents as Record<string, unknown> | undefined;
    const v = agents?.[key];
    return v === undefined || v === null ? "" : String(v);
  }
  const raw = agentsKeyLine(text, key);
  if (raw === null) return "";
  return /^(".*"|'.*')$/.test(raw) ? lineValue(raw) : raw;
}

/** The raw value of a key's line in the `agents` table of a text that does not parse; null without one. */
function agentsKeyLine(text: string, key: string): string | null {
  const lines = text.split("\n");
  const info = analyse(lines);
  const re = anyKeyLine(key);
  for (let i = 0; i < lines.length; i++) {
    if (info[i].table !== "agents" || info[i].header !== null || info[i].inString) continue;
    const m = re.exec(lines[i]);
    if (m) return m[1];
  }
  return null;
}

const positiveInteger = (v: string) => (/^\d+$/.test(v) && Number(v) > 0 ? v : "");

/**
 * A positive integer of the `agents` table, as text; "" for anything else. Codex reads the
 * limit as an integer: a quoted "4" is a text it refuses, so it is no limit here either.
 */
function agentsInteger(text: string, key: string): string {
  const parsed = parseToml(text);
  if (parsed) {
    const v = (parsed.agents as Record<string, unknown> | undefined)?.[key];
    return (typeof v === "number" && Number.isInteger(v) && v > 0) || (typeof v === "bigint" && v > 0n) ? String(v) : "";
  }
  const raw = agentsKeyLine(text, key);
  return raw === null ? "" : positiveInteger(raw);
}

/** The thread limit: `max_concurrent_threads_per_session`, else `max_threads`, each only as a positive integer. */
export function readThreadLimit(text: string): string {
  return agentsInteger(text, "max_concurrent_threads_per_session") || agentsInteger(text, "max_threads");
}

/** The thread limit field: digits only, at most four. */
export const threadLimitInput = (typed: string) => typed.replace(/\D/g, "").slice(0, 4);

/** Writes the thread limit under whichever name `agents` already uses; empty removes it. */
export function setThreadLimit(text: string, typed: string): string {
  const digits = threadLimitInput(typed);
  const n = digits ? Number(digits) : 0;
  const usesOld = readAgentsKey(text, "max_threads") !== "" && readAgentsKey(text, "max_concurrent_threads_per_session") === "";
  const name = usesOld ? "max_threads" : "max_concurrent_threads_per_session";
  const other = usesOld ? "max_concurrent_threads_per_session" : "max_threads";
  return setAgentsKey(setAgentsKey(text, other, null), name, n > 0 ? n : null);
}

/** Replaces a top-level integer key in place, or inserts it before the first table; null removes it. */
export function setTopLevelInteger(text: string, key: string, value: number | null): string {
  const lines = text.split("\n");
  const info = analyse(lines);
  const re = anyKeyLine(key);
  const at = lines.findIndex((l, i) => info[i].table === "" && !info[i].inString && info[i].header === null && re.test(l));
  if (value === null) {
    if (at >= 0) lines.splice(at, 1);
    return at >= 0 ? tidy(lines) : text;
  }
  if (at >= 0) lines[at] = `${key} = ${value}`;
  else insertBeforeFirstTable(lines, info, `${key} = ${value}`);
  return tidy(lines);
}

/** The 1M context switch: on sets the window and, when absent, the compaction limit; off removes both. */
export function setContextWindow1M(text: string, on: boolean): string {
  if (!on) return setTopLevelInteger(setTopLevelInteger(text, "model_context_window", null), "model_auto_compact_token_limit", null);
  const out = setTopLevelInteger(text, "model_context_window", 1000000);
  const parsed = parseToml(out);
  return parsed && parsed.model_auto_compact_token_limit !== undefined ? out : setTopLevelInteger(out, "model_auto_compact_token_limit", 900000);
}

export function contextWindow1M(text: string): boolean {
  return parseToml(text)?.model_context_window === 1000000;
}

/** The current provider's display name: "OpenAI" for remote compaction, else the given name, the id or "custom". */
export function setProviderDisplayName(text: string, openAi: boolean, name = ""): string {
  const id = currentProviderId(text);
  if (!id || BUILT_IN_CODEX_PROVIDERS.has(id)) return text;
  const table = providerTable(id);
  const lines = text.split("\n");
  if (!openAi && !analyse(lines).some((l) => l.header === table)) return text;
  return setTableKey(text, table, "name", quote(openAi ? "OpenAI" : name.trim() || id || "custom"));
}

export function remoteCompaction(text: string): boolean {
  const id = currentProviderId(text);
  const providers = parseToml(text)?.model_providers as Record<string, Record<string, unknown>> | undefined;
  return !!id && providers?.[id]?.name === "OpenAI";
}

/** The multi-agent total (`features.multi_agent_v2`), which overrides the thread limit; null when not set. */
export function multiAgentTotal(text: string): number | null {
  const features = parseToml(text)?.features as Record<string, unknown> | undefined;
  const v2 = features?.multi_agent_v2 as Record<string, unknown> | undefined;
  const n = v2?.max_concurrent_threads_per_session;
  return typeof n === "number" && Number.isInteger(n) && n > 0 ? n : null;
}

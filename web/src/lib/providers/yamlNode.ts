// The YAML text of one configuration node, as MiniMax Code keeps its providers: written in
// block style, and read back from the common subset a person types (block mappings and
// lists, flow collections, quoted and plain scalars, comments). Anchors, tags, multi-line
// scalars and documents markers are refused with a message rather than misread.

export class YamlNodeError extends Error {
  constructor(message: string, readonly line: number) {
    super(`line ${line}: ${message}`);
  }
}

const MAX_DEPTH = 64;

// ---- writing ----

const PLAIN_OK = /^[A-Za-z0-9_./@+~()-][A-Za-z0-9_ ./@+~()=,'-]*$/;

function scalar(v: unknown): string {
  if (v === null || v === undefined) return "null";
  if (typeof v === "boolean" || typeof v === "number") return String(v);
  const s = String(v);
  const ambiguous = /^(true|false|null|yes|no|on|off|~)$/i.test(s) || /^[-+]?(\d|\.\d)/.test(s) || s !== s.trim();
  return !ambiguous && PLAIN_OK.test(s) && !s.includes(": ") && !s.includes(" #") ? s : JSON.stringify(s);
}

const keyText = (k: string) => scalar(k);

function emit(v: unknown, indent: number, out: string[]) {
  const pad = " ".repeat(indent);
  if (Array.isArray(v)) {
    for (const item of v) {
      if (typeof item === "object" && item !== null && (Array.isArray(item) ? item.length : Object.keys(item).length)) {
        const sub: string[] = [];
        emit(item, indent + 2, sub);
        out.push(`${pad}- ${sub[0].trimStart()}`, ...sub.slice(1));
      } else out.push(`${pad}- ${inline(item)}`);
    }
    return;
  }
  for (const [k, item] of Object.entries(v as Record<string, unknown>)) {
    if (typeof item === "object" && item !== null && (Array.isArray(item) ? item.length : Object.keys(item).length)) {
      out.push(`${pad}${keyText(k)}:`);
      emit(item, indent + 2, out);
    } else out.push(`${pad}${keyText(k)}: ${inline(item)}`);
  }
}

function inline(v: unknown): string {
  if (Array.isArray(v)) return "[]";
  if (typeof v === "object" && v !== null) return "{}";
  return scalar(v);
}

/** A mapping as block YAML. */
export function writeYamlNode(root: Record<string, unknown>): string {
  const out: string[] = [];
  emit(root, 0, out);
  return `${out.join("\n")}\n`;
}

// ---- reading ----

interface Line {
  n: number;
  indent: number;
  text: string;
}

/** The line without a trailing comment (a "#" at the start or after a blank, outside quotes). */
function stripComment(s: string): string {
  let quote: string | null = null;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quote) {
      if (c === "\\" && quote === '"') i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "#" && (i === 0 || /\s/.test(s[i - 1]))) return s.slice(0, i);
  }
  return s;
}

function plainScalar(s: string, line: number): unknown {
  const t = s.trim();
  if (t === "" || t === "~" || t === "null") return null;
  if (t === "true") return true;
  if (t === "false") return false;
  if (/^[-+]?\d+(\.\d+)?([eE][-+]?\d+)?$/.test(t)) return Number(t);
  if (t.startsWith('"')) {
    try {
      return JSON.parse(t) as unknown;
    } catch {
      throw new YamlNodeError("unterminated or invalid double-quoted text", line);
    }
  }
  if (t.startsWith("'")) {
    if (!/^'([^']|'')*'$/.test(t)) throw new YamlNodeError("unterminated single-quoted text", line);
    return t.slice(1, -1).replace(/''/g, "'");
  }
  if (/^[&*!|>%@`]/.test(t)) throw new YamlNodeError(`unsupported YAML syntax "${t[0]}"`, line);
  return t;
}

/** A flow collection ({...} or [...]) on one line. */
function flowValue(src: string, line: number): unknown {
  let i = 0;
  const ws = () => {
    while (i < src.length && /\s/.test(src[i])) i++;
  };
  const token = (stops: string): string => {
    ws();
    const start = i;
    if (src[i] === '"' || src[i] === "'") {
      const q = src[i++];
      while (i < src.length && src[i] !== q) i += src[i] === "\\" && q === '"' ? 2 : 1;
      if (i >= src.length) throw new YamlNodeError("unterminated quoted text", line);
      i++;
      return src.slice(start, i);
    }
    while (i < src.length && !stops.includes(src[i])) i++;
    return src.slice(start, i).trim();
  };
  const value = (depth: number): unknown => {
    if (depth > MAX_DEPTH) throw new YamlNodeError("nesting too deep", line);
    ws();
    if (src[i] === "{") {
      i++;
      const obj: Record<string, unknown> = {};
      ws();
      if (src[i] === "}") return i++, obj;
      for (;;) {
        const k = plainScalar(token(":,}"), line);
        ws();
        if (src[i] !== ":") throw new YamlNodeError("expected ':' in a flow mapping", line);
        i++;
        obj[String(k)] = value(depth + 1);
        ws();
        if (src[i] === ",") {
          i++;
          continue;
        }
        if (src[i] === "}") return i++, obj;
        throw new YamlNodeError("expected ',' or '}'", line);
      }
    }
    if (src[i] === "[") {
      i++;
      const arr: unknown[] = [];
      ws();
      if (src[i] === "]") return i++, arr;
      for (;;) {
        arr.push(value(depth + 1));
        ws();
        if (src[i] === ",") {
          i++;
          continue;
        }
        if (src[i] === "]") return i++, arr;
        throw new YamlNodeError("expected ',' or ']'", line);
      }
    }
    return plainScalar(token(",]}"), line);
  };
  const v = value(0);
  ws();
  if (i < src.length) throw new YamlNodeError("unexpected text after a flow collection", line);
  return v;
}

function inlineValue(s: string, line: number): unknown {
  const t = s.trim();
  return t.startsWith("{") || t.startsWith("[") ? flowValue(t, line) : plainScalar(t, line);
}

/** Splits "key: rest" (the colon outside quotes, followed by a blank or the end); null when it is no mapping entry. */
function splitKey(text: string): [string, string] | null {
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\" && quote === '"') i++;
      else if (c === quote) quote = null;
    } else if ((c === '"' || c === "'") && i === 0) quote = c;
    else if (c === ":" && (i + 1 === text.length || text[i + 1] === " ")) return [text.slice(0, i), text.slice(i + 1)];
    else if ((c === "{" || c === "[") && i === 0) return null;
  }
  return null;
}

function block(lines: Line[], pos: { i: number }, indent: number, depth: number): unknown {
  if (depth > MAX_DEPTH) throw new YamlNodeError("nesting too deep", lines[pos.i]?.n ?? 0);
  const first = lines[pos.i];
  if (first.text.startsWith("- ") || first.text === "-") {
    const arr: unknown[] = [];
    while (pos.i < lines.length && lines[pos.i].indent === indent && (lines[pos.i].text.startsWith("- ") || lines[pos.i].text === "-")) {
      const l = lines[pos.i];
      const rest = l.text.slice(1).trimStart();
      if (rest === "") {
        pos.i++;
        arr.push(pos.i < lines.length && lines[pos.i].indent > indent ? block(lines, pos, lines[pos.i].indent, depth + 1) : null);
      } else if (splitKey(rest)) {
        // "- key: value" opens a mapping whose entries sit at the item's text column.
        const col = indent + (l.text.length - rest.length);
        lines[pos.i] = { n: l.n, indent: col, text: rest };
        arr.push(block(lines, pos, col, depth + 1));
      } else {
        arr.push(inlineValue(rest, l.n));
        pos.i++;
      }
    }
    return arr;
  }
  const obj: Record<string, unknown> = {};
  while (pos.i < lines.length && lines[pos.i].indent === indent) {
    const l = lines[pos.i];
    const kv = splitKey(l.text);
    if (!kv) throw new YamlNodeError("expected \"key: value\"", l.n);
    const key = String(plainScalar(kv[0], l.n));
    if (key in obj) throw new YamlNodeError(`duplicate key "${key}"`, l.n);
    pos.i++;
    if (kv[1].trim() === "") {
      const next = lines[pos.i];
      const nested = next && (next.indent > indent || (next.indent === indent && next.text.startsWith("- ")));
      obj[key] = nested ? block(lines, pos, next.indent, depth + 1) : null;
    } else obj[key] = inlineValue(kv[1], l.n);
  }
  if (pos.i < lines.length && lines[pos.i].indent > indent) throw new YamlNodeError("unexpected indentation", lines[pos.i].n);
  return obj;
}

/** Reads a YAML text of the supported subset; throws a YamlNodeError naming the line. */
export function readYamlNode(text: string): unknown {
  const lines: Line[] = [];
  text.split(/\r?\n/).forEach((raw, idx) => {
    if (/^\s*\t/.test(raw)) throw new YamlNodeError("tabs cannot indent YAML", idx + 1);
    const body = stripComment(raw).replace(/\s+$/, "");
    if (!body.trim()) return;
    if (/^(---|\.\.\.)(\s|$)/.test(body)) throw new YamlNodeError("document markers are not supported here", idx + 1);
    lines.push({ n: idx + 1, indent: body.length - body.trimStart().length, text: body.trimStart() });
  });
  if (lines.length === 0) return null;
  if (lines[0].indent !== 0) throw new YamlNodeError("unexpected indentation", lines[0].n);
  if (lines.length === 1 && !splitKey(lines[0].text) && !lines[0].text.startsWith("- ")) return inlineValue(lines[0].text, lines[0].n);
  const pos = { i: 0 };
  const v = block(lines, pos, 0, 0);
  if (pos.i < lines.length) throw new YamlNodeError("unexpected indentation", lines[pos.i].n);
  return v;
}

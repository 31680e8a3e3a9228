// A small Markdown parser for transcript texts: blocks and inline runs as plain data, so the
// renderer stays a thin component and the rules stay testable.

import { decodeHTMLStrict } from "entities/decode";
import { charCount, linkTarget } from "./readerLogic";

export type Inline =
  | { t: "text"; v: string }
  | { t: "code"; v: string }
  | { t: "strong" | "em" | "del" | "sub" | "sup"; c: Inline[] }
  | { t: "link"; href: string; c: Inline[] }
  | { t: "img"; src: string; alt: string }
  | { t: "br" };

export type Block =
  | { t: "h"; level: number; c: Inline[] }
  | { t: "p"; c: Inline[] }
  | { t: "code"; lang: string; v: string }
  | { t: "list"; ordered: boolean; start: number; items: { task?: boolean; checked?: boolean; blocks: Block[] }[] }
  | { t: "quote"; blocks: Block[] }
  | { t: "hr" }
  | { t: "table"; head: Inline[][]; rows: Inline[][][] };

export const MARKDOWN_LIMIT = 65_536;

// Named references are the full HTML set, matched exactly ("&AMP;" is one, "&Amp;" is not).
function decodeEntities(s: string): string {
  return s.replace(/&(#[xX][0-9a-fA-F]{1,6}|#\d{1,7}|[A-Za-z][A-Za-z0-9]{0,31});/g, (m, e: string) => {
    if (e[0] === "#") {
      const n = e[1] === "x" || e[1] === "X" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
      return Number.isFinite(n) && n > 0 && n < 0x110000 ? String.fromCodePoint(n) : m;
    }
    return decodeHTMLStrict(m);
  });
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})\s*([^`\s]*)/;

/** Fenced code blocks and plain paragraphs only: for texts too long to parse whole. */
export function plainBlocks(text: string): Block[] {
  const out: Block[] = [];
  const lines = text.split("\n");
  let para: string[] = [];
  const flush = () => {
    for (const p of para.join("\n").split(/\n\s*\n/)) if (p.trim()) out.push({ t: "p", c: [{ t: "text", v: p.replace(/^\n+|\n+$/g, "") }] });
    para = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const m = FENCE_OPEN.exec(lines[i]);
    if (!m) {
      para.push(lines[i]);
      continue;
    }
    flush();
    const fence = m[1];
    const body: string[] = [];
    for (i++; i < lines.length; i++) {
      const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(lines[i]);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length) break;
      body.push(lines[i]);
    }
    out.push({ t: "code", lang: m[2] || "", v: body.join("\n") });
  }
  flush();
  return out;
}

export function parseMarkdown(text: string): Block[] {
  // Characters, not UTF-16 units: a reply full of emoji is no longer than its letters say.
  if (text.length > MARKDOWN_LIMIT && charCount(text) > MARKDOWN_LIMIT) return plainBlocks(text);
  const refs = new Map<string, string>();
  // A line inside a fenced block is code, even when it reads like a link definition.
  let fence: string | null = null;
  const lines = text.replace(/\r\n?/g, "\n").split("\n").filter((l) => {
    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(l);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length) fence = null;
      return true;
    }
    const open = FENCE_OPEN.exec(l);
    if (open) {
      fence = open[1];
      return true;
    }
    const m = /^ {0,3}\[([^\]]+)\]:\s*<?(\S+?)>?\s*(?:["'(].*)?$/.exec(l);
    if (!m) return true;
    const label = m[1].toLowerCase();
    // A definition whose target cannot be opened does not shadow a later usable one.
    if (!refs.has(label) && linkTarget(m[2]).kind !== "none") refs.set(label, m[2]);
    return false;
  });
  return blocks(lines, refs, 0);
}

const cellTexts = (l: string) => l.trim().replace(/^\|/, "").replace(/\|$/, "").split("|");

function blocks(lines: string[], refs: Map<string, string>, depth: number): Block[] {
  const out: Block[] = [];
  let para: string[] = [];
  const flush = () => {
    if (para.length) out.push({ t: "p", c: inline(para.join("\n"), refs) });
    para = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim() === "") {
      flush();
      continue;
    }
    const fence = FENCE_OPEN.exec(line);
    if (fence) {
      flush();
      const body: string[] = [];
      for (i++; i < lines.length; i++) {
        const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(lines[i]);
        if (close && close[1][0] === fence[1][0] && close[1].length >= fence[1].length) break;
        body.push(lines[i]);
      }
      out.push({ t: "code", lang: fence[2] || "", v: body.join("\n") });
      continue;
    }
    // A closing run of "#" counts only after a blank: "## Using C#" keeps its last character.
    const h = /^ {0,3}(#{1,6})(?:[ \t]+|$)(.*?)(?:[ \t]+#+)?[ \t]*$/.exec(line);
    if (h) {
      flush();
      out.push({ t: "h", level: h[1].length, c: inline(h[2], refs) });
      continue;
    }
    // A line of "=" or "-" under a paragraph makes it a heading of level 1 or 2 (not a rule).
    const underline = para.length ? /^ {0,3}(=+|-+)\s*$/.exec(line) : null;
    if (underline) {
      out.push({ t: "h", level: underline[1][0] === "=" ? 1 : 2, c: inline(para.join("\n").trim(), refs) });
      para = [];
      continue;
    }
    if (/^ {0,3}([-*_])(\s*\1){2,}\s*$/.test(line)) {
      flush();
      out.push({ t: "hr" });
      continue;
    }
    if (/^ {0,3}>/.test(line) && depth < 8) {
      flush();
      const inner: string[] = [];
      while (i < lines.length && /^ {0,3}>/.test(lines[i])) inner.push(lines[i++].replace(/^ {0,3}> ?/, ""));
      i--;
      out.push({ t: "quote", blocks: blocks(inner, refs, depth + 1) });
      continue;
    }
    const item = /^( {0,3})([-*+]|(\d{1,9})[.)])\s+(.*)$/.exec(line);
    if (item && depth < 8) {
      flush();
      const ordered = item[3] !== undefined;
      const list: Extract<Block, { t: "list" }> = { t: "list", ordered, start: ordered ? Number(item[3]) : 1, items: [] };
      while (i < lines.length) {
        // Blank lines between two items of the same kind keep one list (a loose list): "1." and
        // "2." a blank line apart are one numbered list, not two lists of one item.
        let next = i;
        while (next < lines.length && lines[next].trim() === "") next++;
        if (next > i && next < lines.length) {
          const n = /^( {0,3})([-*+]|(\d{1,9})[.)])\s+/.exec(lines[next]);
          if (n && (n[3] !== undefined) === ordered) i = next;
        }
        const m = /^( {0,3})([-*+]|(\d{1,9})[.)])\s+(.*)$/.exec(lines[i]);
        if (!m || (m[3] !== undefined) !== ordered) break;
        const indent = m[1].length + m[2].length + 1;
        const body = [m[4]];
        for (i++; i < lines.length; i++) {
          const l = lines[i];
          if (l.trim() === "") {
            if (i + 1 < lines.length && /^\s{2,}/.test(lines[i + 1])) {
              body.push("");
              continue;
            }
            break;
          }
          if (/^\s{2,}/.test(l)) body.push(l.slice(Math.min(indent, l.length - l.trimStart().length)));
          else if (/^( {0,3})([-*+]|\d{1,9}[.)])\s+/.test(l)) break;
          else body.push(l);
        }
        const task = /^\[([ xX])\]\s+/.exec(body[0]);
        if (task) body[0] = body[0].slice(task[0].length);
        list.items.push({ task: !!task, checked: task ? task[1] !== " " : undefined, blocks: blocks(body, refs, depth + 1) });
      }
      i--;
      out.push(list);
      continue;
    }
    // A delimiter cell is one hyphen or more ("|-|-|" too), and the delimiter row has as many cells
    // as the header: "a | b" over "---" is a heading, not a table of one column.
    if (line.includes("|") && i + 1 < lines.length && /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/.test(lines[i + 1]) &&
      cellTexts(lines[i + 1]).length === cellTexts(line).length) {
      flush();
      const cells = (l: string) => cellTexts(l).map((c) => inline(c.trim(), refs));
      const head = cells(line);
      const rows: Inline[][][] = [];
      for (i += 2; i < lines.length && lines[i].includes("|") && lines[i].trim() !== ""; i++) rows.push(cells(lines[i]));
      i--;
      out.push({ t: "table", head, rows });
      continue;
    }
    if (/^ {4}/.test(line) && para.length === 0) {
      const body: string[] = [];
      while (i < lines.length && (/^ {4}/.test(lines[i]) || lines[i].trim() === "")) body.push(lines[i++].slice(4));
      i--;
      while (body.length && body[body.length - 1].trim() === "") body.pop();
      out.push({ t: "code", lang: "", v: body.join("\n") });
      continue;
    }
    para.push(line);
  }
  flush();
  return out;
}

// A link's "(target "title")": the target in angle brackets, or bare with balanced parentheses
// inside it, as an address like https://en.wikipedia.org/wiki/Set_(mathematics) has them.
const DESTINATION = String.raw`\(\s*(?:<([^<>\n]*)>|((?:[^()\s<>]|\([^()\s<>]*\))*))(?:\s+"[^"]*")?\s*\)`;
const IMG_RE = new RegExp(String.raw`^!\[([^\]]*)\]` + DESTINATION);
const LINK_RE = new RegExp(String.raw`^\[((?:[^\]\\]|\\.)*)\]` + DESTINATION);

const URL_RE = /^(https?:\/\/|www\.)[^\s<]*[^\s<.,:;"')\]!?]/i;

export function inline(src: string, refs: Map<string, string> = new Map(), depth = 0): Inline[] {
  const out: Inline[] = [];
  let text = "";
  const push = (n: Inline) => {
    if (text) out.push({ t: "text", v: decodeEntities(text) });
    text = "";
    out.push(n);
  };
  for (let i = 0; i < src.length;) {
    const rest = src.slice(i);
    const c = src[i];
    if (c === "\\" && i + 1 < src.length) {
      if (src[i + 1] === "\n") {
        push({ t: "br" });
        i += 2;
        continue;
      }
      if (/[!-/:-@[-`{-~]/.test(src[i + 1])) {
        text += src[i + 1];
        i += 2;
        continue;
      }
    }
    if (c === "\n") {
      if (/ {2,}$/.test(text)) {
        text = text.replace(/ +$/, "");
        push({ t: "br" });
      } else text += " ";
      i++;
      continue;
    }
    if (c === "`") {
      const m = /^(`+)([\s\S]*?[^`])\1(?!`)/.exec(rest);
      if (m) {
        push({ t: "code", v: m[2].trim() === "" ? m[2] : m[2].replace(/^ (.*) $/, "$1") });
        i += m[0].length;
        continue;
      }
    }
    if (depth < 6) {
      const img = IMG_RE.exec(rest);
      if (img) {
        push({ t: "img", alt: img[1], src: img[2] ?? img[3] });
        i += img[0].length;
        continue;
      }
      const link = LINK_RE.exec(rest);
      if (link) {
        push({ t: "link", href: link[2] ?? link[3], c: inline(link[1], refs, depth + 1) });
        i += link[0].length;
        continue;
      }
      const ref = /^\[((?:[^\]\\]|\\.)+)\](?:\[([^\]]*)\])?/.exec(rest);
      if (ref) {
        const target = refs.get((ref[2] || ref[1]).toLowerCase());
        if (target) {
          push({ t: "link", href: target, c: inline(ref[1], refs, depth + 1) });
          i += ref[0].length;
          continue;
        }
      }
      const auto = /^<((?:https?|mailto):[^>\s]+|[^>\s@]+@[^>\s@]+\.[^>\s@]+)>/i.exec(rest);
      if (auto) {
        push({ t: "link", href: auto[1], c: [{ t: "text", v: auto[1] }] });
        i += auto[0].length;
        continue;
      }
      const prevWord = i > 0 && /[\w]/.test(src[i - 1]);
      const url = !prevWord ? URL_RE.exec(rest) : null;
      if (url) {
        // A closing parenthesis that closes one opened inside the address is part of it.
        let href = url[0];
        while (rest[href.length] === ")" && href.split("(").length > href.split(")").length) href += ")";
        push({ t: "link", href, c: [{ t: "text", v: href }] });
        i += href.length;
        continue;
      }
      // "***both***" is strong emphasis around emphasis, not "**" around "*both" and a stray "*".
      const both = c === "*" || !prevWord ? /^(\*\*\*|___)(?=\S)([\s\S]*?\S)\1(?![*\w])/.exec(rest) : null;
      if (both) {
        push({ t: "strong", c: [{ t: "em", c: inline(both[2], refs, depth + 1) }] });
        i += both[0].length;
        continue;
      }
      // Underscores inside a word ("foo__bar__baz") are the word's own, as a single one is.
      const span = c === "*" ? /^\*\*(?=\S)([\s\S]*?\S)\*\*/.exec(rest) : c === "_" && !prevWord ? /^__(?=\S)([\s\S]*?\S)__(?!\w)/.exec(rest) : null;
      if (span) {
        push({ t: "strong", c: inline(span[1], refs, depth + 1) });
        i += span[0].length;
        continue;
      }
      const del = /^~~(?=\S)([\s\S]*?\S)~~/.exec(rest);
      if (del) {
        push({ t: "del", c: inline(del[1], refs, depth + 1) });
        i += del[0].length;
        continue;
      }
      // An emphasis may hold a strong run: its closing "*" is one that is not part of a "**".
      const em = c === "*" ? /^\*(?=\S)((?:\*\*(?=\S)[^*]*?\S\*\*|[^*])*?[^*\s])\*(?![*\w])/.exec(rest)
        : c === "_" && !prevWord ? /^_(?=\S)([\s\S]*?\S)_(?!\w)/.exec(rest) : null;
      if (em) {
        push({ t: "em", c: inline(em[1], refs, depth + 1) });
        i += em[0].length;
        continue;
      }
      const sub = /^~(?!~)([^~\s]+)~/.exec(rest);
      if (sub) {
        push({ t: "sub", c: [{ t: "text", v: sub[1] }] });
        i += sub[0].length;
        continue;
      }
      const sup = /^\^([^^\s]+)\^/.exec(rest);
      if (sup) {
        push({ t: "sup", c: [{ t: "text", v: sup[1] }] });
        i += sup[0].length;
        continue;
      }
    }
    text += c;
    i++;
  }
  if (text) out.push({ t: "text", v: decodeEntities(text) });
  return out;
}

/** The text a reader sees once the Markdown is rendered (link targets and marks gone). */
export function renderedText(blocksList: Block[]): string {
  const inl = (xs: Inline[]): string => xs.map((x) => ("v" in x ? x.v : "c" in x ? inl(x.c) : x.t === "img" ? x.alt : "\n")).join("");
  const blk = (b: Block): string => {
    switch (b.t) {
      case "h": case "p": return inl(b.c);
      case "code": return b.v;
      case "list": return b.items.map((it) => it.blocks.map(blk).join("\n")).join("\n");
      case "quote": return b.blocks.map(blk).join("\n");
      case "hr": return "";
      case "table": return [b.head, ...b.rows].map((r) => r.map(inl).join(" ")).join("\n");
    }
  };
  return blocksList.map(blk).join("\n");
}

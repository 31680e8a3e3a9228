// The session reader's own logic: texts it derives (titles, labels, folding, time ranges,
// numbers and money), diffs, link targets, path chips and the Markdown export.
import type { EventBlock, SessionListEntry, SessionMessage, TurnIndexEntry } from "./types";
import type { Step, Turn, TurnEvent } from "./transcript";
import { blocksOf, stepFailed } from "./transcript";
import { formatDurationIn, formatTokens, isToolLike, mergedStepTitle, stepStatusMeta, styleFor, toolStepTitle, type Translate } from "./styles";
import { lastComponent } from "./listLogic";

export function readerTitle(e: SessionListEntry, turns: TurnIndexEntry[]): string {
  // Eight characters, not UTF-16 units: an id is never cut inside a character.
  return e.title?.trim() || turns[0]?.questionPreview || (e.projectDir ? lastComponent(e.projectDir) : "") || Array.from(e.sessionId).slice(0, 8).join("");
}

/** `cd '<dir>' && <command>`, single quotes inside the directory written as '\''. */
export const cdAndResume = (dir: string, command: string) => `cd '${dir.replace(/'/g, "'\\''")}' && ${command}`;

// ---- Numbers -------------------------------------------------------------------------------------

import { formatDateTime, formatMonthDayTime, formatTime } from "../lib/dates";
import type { DisplayCurrency } from "../usage/usageStats";
export { numberLocale } from "../lib/dates";

export function compactCount(n: number, locale: string): string {
  if (n < 10_000) return Math.round(n).toLocaleString(locale);
  const units: [number, string][] = [[1e9, "B"], [1e6, "M"], [1e3, "K"]];
  for (let i = 0; i < units.length; i++) {
    const [size, unit] = units[i];
    if (n < size) continue;
    const v = Number((n / size).toPrecision(3));
    if (v >= 1000 && i > 0) return `${Number((n / units[i - 1][0]).toPrecision(3))}${units[i - 1][1]}`;
    return `${v}${unit}`;
  }
  return String(n);
}

// The display currency is the usage dashboard's: the same settings, rates and symbols.
export { displayCurrency, type DisplayCurrency } from "../usage/usageStats";

export function formatMoney(usd: number, c: DisplayCurrency, decimals = 2): string {
  const amount = usd * c.rate;
  let d = decimals;
  // Other currencies keep 0 to 2 decimals; the yen and the won, with no cents in use, two fewer.
  if (c.code !== "USD") d = Math.min(2, Math.max(0, decimals - (c.code === "JPY" || c.code === "KRW" ? 2 : 0)));
  const fmt = (n: number, opts: Intl.NumberFormatOptions) => n.toLocaleString("en-US", opts);
  let text = fmt(amount, { minimumFractionDigits: d, maximumFractionDigits: d });
  if (amount !== 0 && Number(amount.toFixed(d)) === 0) text = fmt(amount, { maximumSignificantDigits: 2 });
  return `${c.symbol}${text}`;
}

export function compactMoney(usd: number, c: DisplayCurrency): string {
  const amount = usd * c.rate;
  const max = amount < 0.01 ? 4 : amount < 1 ? 3 : 2;
  const min = amount < 1 ? 0 : 2;
  return `${c.symbol}${amount.toLocaleString("en-US", { minimumFractionDigits: min, maximumFractionDigits: max })}`;
}

export const thousands = (n: number) => (n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(n));

// ---- Folding long texts -------------------------------------------------------------------------

const FENCE = /^(\s*(?:>\s*)*)(`{3,}|~{3,})(.*)$/;

/** The UTF-16 offset after the first `n` characters, or -1 when the text has no more than `n`. */
function afterChars(text: string, n: number): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    if (count === n) return i;
    count++;
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) i++;
  }
  return -1;
}

/** The first `n` characters of a text, a surrogate pair never split. */
export function cutChars(text: string, n: number): string {
  const at = text.length <= n ? -1 : afterChars(text, n);
  return at < 0 ? text : text.slice(0, at);
}

const lowSurrogate = (text: string, i: number) => i > 0 && i < text.length && (text.charCodeAt(i) & 0xfc00) === 0xdc00 &&
  (text.charCodeAt(i - 1) & 0xfc00) === 0xd800;

/** The number of characters of a text (a pair of surrogates is one). */
export function charCount(text: string): number {
  let pairs = 0;
  for (let i = 0; i + 1 < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      pairs++;
      i++;
    }
  }
  return text.length - pairs;
}

/**
 * Texts over 3,000 characters are cut to 1,500; a cut inside a fenced block closes the fence.
 * Characters, not UTF-16 units: an emoji at the cut stays whole rather than half a pair.
 */
export function foldText(text: string): { text: string; cut: boolean } {
  if (text.length <= 3000 || afterChars(text, 3000) < 0) return { text, cut: false };
  const head = text.slice(0, afterChars(text, 1500));
  let open: { prefix: string; fence: string } | null = null;
  for (const line of head.split("\n")) {
    const m = FENCE.exec(line);
    if (!m) continue;
    if (!open) open = { prefix: m[1], fence: m[2] };
    // A fence line with words after it ("```ts") opens a block; inside one it is only code.
    else if (m[2][0] === open.fence[0] && m[2].length >= open.fence.length && m[3].trim() === "") open = null;
  }
  if (open) return { text: `${head}\n${open.prefix}${open.fence}\n…`, cut: true };
  return { text: `${head}…`, cut: true };
}

// ---- Times ---------------------------------------------------------------------------------------

const sameDay = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();

export function timeRange(start: number | undefined, end: number | undefined, locale: string): string {
  const dt = (ms: number) => formatDateTime(ms, locale);
  if (start === undefined && end === undefined) return "";
  if (start === undefined || end === undefined || start === end) return dt((start ?? end)!);
  const endText = sameDay(start, end) ? formatTime(end, locale) : dt(end);
  const span = end - start;
  return `${dt(start)} → ${endText}${span > 0 ? ` (${formatDurationIn(span, locale)})` : ""}`;
}

/**
 * The first and last message times, else the list entry's own. A loop, not `Math.min(...)`: a
 * session of some hundred thousand messages has more times than a call takes arguments.
 */
export function sessionTimes(messages: SessionMessage[], e: SessionListEntry): { start?: number; end?: number } {
  let start: number | undefined;
  let end: number | undefined;
  for (const m of messages) {
    if (typeof m.ts !== "number") continue;
    if (start === undefined || m.ts < start) start = m.ts;
    if (end === undefined || m.ts > end) end = m.ts;
  }
  return start === undefined ? { start: e.createdAt, end: e.lastActiveAt } : { start, end };
}

// ---- The "Latest" button ------------------------------------------------------------------------

/**
 * Whether the view sits at its end (within 24 px). Until the reader first scrolls, it is unknown:
 * the list reports its geometry as rows are measured, which is no reading position yet.
 */
export function bottomState(prev: boolean | null, el: { scrollTop: number; scrollHeight: number; clientHeight: number }): boolean | null {
  if (prev === null && el.scrollTop === 0) return null;
  return el.scrollHeight - el.scrollTop - el.clientHeight <= 24;
}

/** "Latest" shows while the view is not at its end; before the first scroll, for 8 rows or more. */
export const latestShown = (failed: boolean, rows: number, atBottom: boolean | null) =>
  !failed && rows > 0 && (atBottom === null ? rows >= 8 : !atBottom);

/**
 * The row highlight after a jump: each flash lasts its full time from when it was given, a
 * later one (of the same row too) replacing the earlier and its end.
 */
export function flashScheduler(set: (key: string | null) => void, ms = 2000): (key: string) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (key) => {
    clearTimeout(timer);
    set(key);
    timer = setTimeout(() => set(null), ms);
  };
}

export const clockTime = (ms: number | undefined, locale: string) => (ms === undefined ? "" : formatMonthDayTime(ms, locale));

// ---- Labels --------------------------------------------------------------------------------------

export function prNumber(e: EventBlock): string | null {
  const hash = /#(\d+)/.exec(e.text ?? "");
  if (hash) return hash[1];
  const pull = /\/pull\/(\d+)/.exec(e.url ?? "");
  return pull ? pull[1] : null;
}

/** The label of an event and the detail it can expand to. */
/** Bytes as the notice of a shortened session gives them: whole mebibytes, one decimal below ten. */
export function leftOutSize(bytes: number): string {
  const mb = bytes / (1024 * 1024);
  return mb >= 10 ? `${Math.round(mb)} MB` : `${Math.max(0.1, Math.round(mb * 10) / 10)} MB`;
}

export function eventLabel(e: EventBlock, body: string | undefined, t: Translate): { label: string; detail?: string; danger: boolean } {
  const text = e.text ?? "";
  const k = "sessionManager.reader.event";
  switch (e.kind) {
    case "aborted": return { label: t(`${k}.interrupted`), detail: body, danger: false };
    case "compaction": return { label: t(`${k}.compacted`), detail: [text, body].filter(Boolean).join("\n\n") || undefined, danger: false };
    case "model_change": return { label: t(`${k}.modelChange`, { model: text }), detail: body, danger: false };
    case "thinking_level": return { label: t(`${k}.thinkingLevel`, { level: text }), detail: body, danger: false };
    case "hook": return { label: t(`${k}.hookFailed`), detail: [text, body].filter(Boolean).join("\n\n") || undefined, danger: true };
    case "pr_link": {
      const n = prNumber(e);
      return { label: n ? t(`${k}.prLinked`, { number: n }) : t(`${k}.prLinkedNoNumber`), detail: body, danger: false };
    }
    case "slash_command": return { label: t(`${k}.ranCommand`, { command: text }), detail: body, danger: false };
    case "sub_agent": {
      // A leading name of 1 to 40 characters: with "u" an emoji in it counts once, not twice.
      const m = /^([^:]{1,40}):\s*([\s\S]*)$/u.exec(text);
      return { label: t(`${k}.subagent`, { name: m ? m[1] : text }), detail: [m ? m[2] : "", body].filter(Boolean).join("\n\n") || undefined, danger: false };
    }
    case "error": return { label: text, detail: body, danger: true };
    case "info": {
      // A session too large to show whole ends with this notice: the bytes left out.
      const left = /^session-left-out:(\d+)$/.exec(text);
      if (left) return { label: t(`${k}.leftOut`, { size: leftOutSize(Number(left[1])) }), detail: body, danger: false };
      return { label: text, detail: body, danger: false };
    }
    default: return { label: text, detail: body, danger: false };
  }
}

/** The label of an injected-context row. */
export function injectedLabel(m: SessionMessage, index: number): { label: string; chars: number; cut: boolean; count: string } {
  const blocks = blocksOf(m, index);
  const text = blocks.map((b) => (b.type === "text" ? b.text : "")).join("\n");
  const cut = blocks.some((b) => "full" in b && b.full !== undefined);
  const trimmed = text.trimStart();
  const file = /^#+\s*(?:[^\n]*?[\\/])?(AGENTS\.md|CLAUDE\.md|GEMINI\.md)/.exec(trimmed);
  const tag = /^<([A-Za-z][\w-]*)/.exec(trimmed);
  let label: string;
  if (file) label = file[1];
  else if (tag) label = tag[1];
  else if (m.role !== "user") label = m.role;
  else {
    const line = trimmed.split("\n")[0] ?? "";
    const head = cutChars(line, 32);
    label = head !== line ? `${head}…` : line;
  }
  // The count of a cut text is a lower bound: "+" follows the number, inside the phrase.
  const chars = charCount(text);
  return { label, chars, cut, count: `${thousands(chars)}${cut ? "+" : ""}` };
}

/** Outline previews: no code, images or link targets, no Markdown marks, 160 characters. */
export function outlinePreview(text: string): string {
  // A reference definition line ("[d]: https://...") is a link target too.
  return cutChars(text.replace(/(```|~~~)[\s\S]*?(\1|$)/g, " ").replace(/!\[[^\]]*\]\((?:[^()]|\([^()]*\))*\)/g, " ")
    // A target may hold balanced parentheses (https://en.wikipedia.org/wiki/Set_(mathematics)).
    .replace(/\]\((?:[^()]|\([^()]*\))*\)/g, "]")
    .replace(/^ {0,3}\[[^\]\n]+\]:[^\n]*$/gm, " ")
    .replace(/[#>*`~|]/g, "").replace(/\s+/g, " ").trim(), 160);
}

/** The UTF-16 offset `n` characters before `from` (a pair of surrogates is one). */
function charsBack(text: string, from: number, n: number): number {
  let i = from;
  for (let k = 0; k < n && i > 0; k++) {
    i--;
    if (lowSurrogate(text, i)) i--;
  }
  return i;
}

/** The UTF-16 offset `n` characters after `from`, at most the text's end. */
function charsOn(text: string, from: number, n: number): number {
  let i = from;
  for (let k = 0; k < n && i < text.length; k++) i += lowSurrogate(text, i + 1) ? 2 : 1;
  return Math.min(i, text.length);
}

/** Up to three source excerpts around matches that the rendered text does not show. */
export function sourceExcerpts(raw: string, rendered: string, query: string): string[] {
  const q = query.trim().toLowerCase();
  if (!q || !raw.toLowerCase().includes(q) || rendered.toLowerCase().includes(q)) return [];
  const out: string[] = [];
  const hay = raw.toLowerCase();
  for (let i = hay.indexOf(q); i >= 0 && out.length < 3;) {
    // Sixty characters each side, not UTF-16 units: a text of emoji reaches as far as one of
    // letters, and an end never falls between the two halves of a character.
    const start = charsBack(raw, i, 60);
    let end = charsOn(raw, i + q.length, 60);
    let next = hay.indexOf(q, i + q.length);
    while (next >= 0 && next < end) {
      end = charsOn(raw, next + q.length, 60);
      next = hay.indexOf(q, next + q.length);
    }
    out.push(`${start > 0 ? "…" : ""}${raw.slice(start, end).replace(/\s+/g, " ").trim()}${end < raw.length ? "…" : ""}`);
    i = next;
  }
  return out;
}

// ---- Links and paths ------------------------------------------------------------------------------

export type LinkTarget = { kind: "external"; url: string } | { kind: "local"; path: string } | { kind: "none" };

export function linkTarget(raw: string): LinkTarget {
  const s = raw.trim();
  if (/^(https?:|mailto:)/i.test(s)) return { kind: "external", url: s };
  if (/^www\./i.test(s)) return { kind: "external", url: `https://${s}` };
  if (/^[^\s@/:]+@[^\s@/]+\.[^\s@/]+$/.test(s)) return { kind: "external", url: `mailto:${s}` };
  if (/^file:/i.test(s)) return { kind: "local", path: fileUrlPath(s) };
  if (/^\/(?!\/)/.test(s) || /^[A-Za-z]:[\\/]/.test(s) || s.startsWith("~/")) return { kind: "local", path: s };
  return { kind: "none" };
}

// A reply's link is outside text: a stray "%" that is no escape keeps the text as written
// rather than failing the whole reply's rendering.
function decoded(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

export function fileUrlPath(url: string): string {
  const m = /^file:\/\/([^/]*)(\/.*)?$/i.exec(url);
  if (!m) return decoded(url.replace(/^file:/i, ""));
  const host = m[1];
  let path = decoded(m[2] ?? "");
  if (host && host.toLowerCase() !== "localhost") return `//${host}${path}`;
  if (/^\/[A-Za-z]:[\\/]/.test(path)) path = path.slice(1);
  return path;
}

/** A path as a chip shows it: relative to the project, else with "~/", long ones cut to "…/" and three components. */
export function chipText(path: string, projectDir?: string, home?: string): string {
  let s = path;
  const dir = projectDir?.replace(/[\\/]+$/, "");
  if (dir && (s.startsWith(`${dir}/`) || s.startsWith(`${dir}\\`))) s = s.slice(dir.length + 1);
  else {
    // Without a known home, a Windows profile folder counts as one as much as a Unix one.
    const h = home?.replace(/[\\/]+$/, "") || (/^(?:\/(?:Users|home)\/[^/]+|[A-Za-z]:[\\/]Users[\\/][^\\/]+)/.exec(s)?.[0] ?? "");
    if (h && (s.startsWith(`${h}/`) || s.startsWith(`${h}\\`))) s = `~/${s.slice(h.length + 1)}`;
  }
  // Longer than 48 characters (not UTF-16 units) is cut to the last three components.
  if (s.length > 48 && charCount(s) > 48) {
    const parts = s.split(/[\\/]/).filter(Boolean);
    s = `…/${parts.slice(-3).join("/")}`;
  }
  return s;
}

// ---- Diffs ---------------------------------------------------------------------------------------

export interface DiffLine { kind: "add" | "del" | "ctx" | "gap" | "file"; text: string; oldNo?: number; newNo?: number }

export function parseDiff(text: string): { lines: DiffLine[]; numbered: boolean } {
  const lines: DiffLine[] = [];
  let hunks = 0;
  let oldNo: number | undefined;
  let newNo: number | undefined;
  let numbered = false;
  const all = text.split("\n");
  for (let i = 0; i < all.length; i++) {
    const line = all[i];
    if (line.startsWith("diff --git ")) {
      hunks = 0;
      continue;
    }
    if (line.startsWith("index ") && hunks === 0) continue;
    // A "--- " line is a header when it opens the text's first file or pairs with a "+++ " line
    // (a later file of a multi-file diff); otherwise it is a deleted line starting with "-- ".
    if (line.startsWith("--- ") && (hunks === 0 || all[i + 1]?.startsWith("+++ "))) continue;
    // Likewise "+++ " names a file only before a file's first hunk or after its "--- " header;
    // inside a hunk it is an added line starting with "++ ".
    if (line.startsWith("+++ ") && (hunks === 0 || all[i - 1]?.startsWith("--- "))) {
      const name = line.slice(4).trim().replace(/^b\//, "");
      if (name !== "/dev/null") lines.push({ kind: "file", text: name });
      continue;
    }
    if (line === "*** Begin Patch" || line === "*** End Patch" || line.startsWith("\\ No newline")) continue;
    const patchFile = /^\*\*\* (?:Add|Update|Delete) File: (.*)$/.exec(line) ?? /^\*\*\* Move to: (.*)$/.exec(line);
    if (patchFile) {
      lines.push({ kind: "file", text: patchFile[1] });
      continue;
    }
    if (line.startsWith("@@")) {
      if (hunks > 0) lines.push({ kind: "gap", text: "⋮" });
      hunks++;
      const m = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/.exec(line);
      if (m) {
        oldNo = Number(m[1]);
        newNo = Number(m[2]);
        numbered = true;
      } else oldNo = newNo = undefined;
      continue;
    }
    if (line.startsWith("+")) lines.push({ kind: "add", text: line.slice(1), newNo: newNo !== undefined ? newNo++ : undefined });
    else if (line.startsWith("-")) lines.push({ kind: "del", text: line.slice(1), oldNo: oldNo !== undefined ? oldNo++ : undefined });
    else {
      const ctx: DiffLine = { kind: "ctx", text: line.startsWith(" ") ? line.slice(1) : line };
      if (oldNo !== undefined) ctx.oldNo = oldNo++;
      if (newNo !== undefined) ctx.newNo = newNo++;
      lines.push(ctx);
    }
  }
  while (lines.length > 0 && lines[lines.length - 1].kind === "ctx" && lines[lines.length - 1].text === "") lines.pop();
  return { lines, numbered };
}

const OLD_KEYS = ["old_string", "oldString", "oldText", "old_str"];
const NEW_KEYS = ["new_string", "newString", "newText", "new_str"];
const WHOLE_KEYS = ["content", "file_text", "text"];

/** A diff built from an edit or write call's complete input JSON; null when it holds none. */
export function diffFromInput(input: string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(input);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object") return null;
  const o = parsed as Record<string, unknown>;
  const entries = Array.isArray(o.edits) ? (o.edits as unknown[]) : [o];
  const str = (e: Record<string, unknown>, keys: string[]) => keys.map((k) => e[k]).find((v): v is string => typeof v === "string");
  const hunks: string[] = [];
  for (const raw of entries) {
    if (!raw || typeof raw !== "object") continue;
    const e = raw as Record<string, unknown>;
    const oldText = str(e, OLD_KEYS);
    const newText = str(e, NEW_KEYS) ?? (oldText === undefined ? str(e, WHOLE_KEYS) : undefined);
    if (oldText === undefined && newText === undefined) continue;
    const lines = ["@@"];
    if (oldText !== undefined && oldText !== "") lines.push(...oldText.split("\n").map((l) => `-${l}`));
    if (newText !== undefined && newText !== "") lines.push(...newText.split("\n").map((l) => `+${l}`));
    hunks.push(lines.join("\n"));
  }
  return hunks.length ? hunks.join("\n") : null;
}

/** The shell command of a call's complete input, when it differs from the title. */
export function shellCommand(input: string, title: string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(input);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object") return null;
  const o = parsed as Record<string, unknown>;
  for (const k of ["command", "cmd", "script"]) {
    const v = o[k];
    const text = typeof v === "string" ? v : Array.isArray(v) && v.every((x) => typeof x === "string") ? v.join(" ") : null;
    if (text !== null) return text === title ? null : text;
  }
  return null;
}

// ---- Markdown export ------------------------------------------------------------------------------

/** The file name the export proposes. */
export function exportFileName(title: string, sessionId: string): string {
  // C1 controls (U+0080 to U+009F) are control characters too: no file system keeps them well.
  // eslint-disable-next-line no-control-regex
  const spaced = title.replace(/[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]+/g, " ").replace(/\s+/g, " ").trim();
  // Cut by characters, not UTF-16 units: half an emoji is no file name. The cut comes after
  // the trim, so a blank at the cut stays before the extension.
  const cleaned = Array.from(spaced).slice(0, 60).join("");
  return `${cleaned || sessionId}.md`;
}

export interface ExportOptions {
  appId: string;
  appName: string;
  projectDir?: string;
  includeThinking: boolean;
  locale: string;
  /** The money the session view shows step costs in; dollars when not given. */
  currency?: DisplayCurrency;
  t: Translate;
}

const EXPORT_DOLLARS: DisplayCurrency = { code: "USD", rate: 1, symbol: "$" };

function quote(e: TurnEvent, o: ExportOptions): string {
  const { label, detail } = eventLabel(e.block, e.body, o.t);
  let head = `> ${label}`;
  if (e.block.kind === "pr_link" && e.block.url) head += ` (${e.block.url})`;
  if (!detail) return head;
  return `${head}\n>\n${detail.split("\n").map((l) => `> ${l}`).join("\n")}`;
}

function indentRest(text: string, pad: string): string {
  return text.split("\n").map((l, i) => (i === 0 ? l : `${pad}${l}`)).join("\n");
}

function stepItems(s: Step, depth: number, o: ExportOptions): string[] {
  const pad = "  ".repeat(depth);
  const style = styleFor(o.appId);
  const cont = `${pad}  `;
  if (isToolLike(s)) {
    const meta = stepStatusMeta(s, style);
    const title = s.kind === "merged" ? mergedStepTitle(s, o.t).text : toolStepTitle(s, style, o.t, o.projectDir).text;
    const parts: string[] = [];
    if (stepFailed(s)) parts.push(o.t(`sessionManager.reader.status.${s.status}`));
    if (meta.exitCode !== undefined) parts.push(o.t("sessionManager.reader.exit", { code: meta.exitCode }));
    if (meta.added !== undefined) parts.push(`+${meta.added}`);
    // The minus sign (U+2212), as a written count reads, not the list item's hyphen.
    if (meta.removed !== undefined) parts.push(`\u2212${meta.removed}`);
    // Duration, tokens and cost read as the session view writes them beside the step.
    if (meta.durationMs !== undefined) parts.push(formatDurationIn(meta.durationMs, o.locale));
    if (meta.tokens !== undefined) parts.push(o.t("sessionManager.reader.tok", { tokens: formatTokens(meta.tokens) }));
    if (meta.costUsd !== undefined) parts.push(compactMoney(meta.costUsd, o.currency ?? EXPORT_DOLLARS));
    const head = `${pad}- ${meta.glyph} ${title}${parts.length ? ` — ${parts.join(" · ")}` : ""}`;
    const rest = s.kind === "merged" ? s.children.flatMap((c) => stepItems(c, depth + 1, o)) : [];
    return [head, ...rest];
  }
  switch (s.kind) {
    case "thinking": {
      if (!o.includeThinking) return [];
      const label = o.t(`sessionManager.reader.thinking.${style.id}`);
      const text = s.block.text || s.block.summary || "";
      return [`${pad}- ${[style.thinkingGlyph, label].filter(Boolean).join(" ")}: ${indentRest(text, cont)}`];
    }
    case "note":
      return [`${pad}- ${indentRest(s.text, cont)}`];
    case "image":
      // A step's picture is named by its own alt text only; the numbered label is the question's.
      return [`${pad}- [${s.image.alt ?? ""}]`];
    case "event": {
      const { label, detail } = eventLabel(s.block, s.body, o.t);
      return [`${pad}- ${indentRest(detail ? `${label}: ${detail}` : label, cont)}`];
    }
  }
}

export function turnMarkdown(turn: Turn, o: ExportOptions): string {
  const parts: string[] = [];
  for (const e of turn.leadingEvents) parts.push(quote(e, o));
  if (turn.question) {
    const q = turn.question;
    const time = q.ts !== undefined ? ` ${clockTime(q.ts, o.locale)}` : "";
    // An image without alt text reads as the session view labels it: "Image 1".
    const images = q.images.map((img) => `[${img.alt || o.t("sessionManager.reader.imageN", { index: 1 })}]`).join(" ");
    parts.push([`**${o.t("sessionManager.reader.you")}**${time}`, q.text, images].filter(Boolean).join("\n"));
  }
  const items = turn.steps.flatMap((s) => stepItems(s, 0, o));
  if (items.length) parts.push(items.join("\n"));
  if (turn.final) {
    const time = turn.final.ts !== undefined ? ` ${clockTime(turn.final.ts, o.locale)}` : "";
    parts.push(`**${o.appName}**${time}\n\n${turn.final.text}`);
  }
  for (const e of turn.trailingEvents) parts.push(quote(e, o));
  return parts.join("\n\n");
}

export function sessionMarkdown(title: string, turns: Turn[], o: ExportOptions): string {
  const body = turns.map((t) => turnMarkdown(t, o)).filter((s) => s !== "");
  return `# ${title}\n\n${body.join("\n\n---\n\n")}\n`;
}

// Reader styles, one per client family: glyphs, verbs, title formats, merging, and the
// titles and status lines of steps built from them.
import type { ToolKind, ToolStatus } from "./types";
import type { MergedStep, Step, ToolStep } from "./steps";

export type StyleId = "claude" | "codex" | "gemini" | "opencode" | "pi" | "generic";
export type Tone = "success" | "danger" | "warning" | "muted" | "neutral";

export interface ReaderStyle {
  id: StyleId;
  assistantGlyph: string;
  glyphs: { success: string; error: string; pending: string; interrupted: string };
  frame: "tree" | "box" | "none";
  connector: string;
  thinkingGlyph: string;
  titleFormat: "call" | "verb" | "icon";
  merge: "mcp" | "explore" | "none";
  stepCost: boolean;
  accent: string;
}

const all = (g: string) => ({ success: g, error: g, pending: g, interrupted: g });
const make = (id: StyleId, s: Omit<ReaderStyle, "id" | "accent">): ReaderStyle => ({ id, accent: `--agent-${id}`, ...s });

export const STYLES: Record<StyleId, ReaderStyle> = {
  claude: make("claude", { assistantGlyph: "⏺", glyphs: all("⏺"), frame: "tree", connector: "⎿", thinkingGlyph: "✻", titleFormat: "call", merge: "mcp", stepCost: false }),
  codex: make("codex", { assistantGlyph: "•", glyphs: all("•"), frame: "tree", connector: "└", thinkingGlyph: "•", titleFormat: "verb", merge: "explore", stepCost: false }),
  gemini: make("gemini", { assistantGlyph: "✦", glyphs: { success: "✓", error: "x", pending: "o", interrupted: "-" }, frame: "box", connector: "", thinkingGlyph: "✦", titleFormat: "verb", merge: "none", stepCost: false }),
  opencode: make("opencode", { assistantGlyph: "", glyphs: { success: "✓", error: "✗", pending: "~", interrupted: "✗" }, frame: "tree", connector: "│", thinkingGlyph: "", titleFormat: "icon", merge: "none", stepCost: true }),
  pi: make("pi", { assistantGlyph: "", glyphs: all("●"), frame: "none", connector: "", thinkingGlyph: "", titleFormat: "verb", merge: "none", stepCost: false }),
  generic: make("generic", { assistantGlyph: "•", glyphs: all("•"), frame: "tree", connector: "└", thinkingGlyph: "•", titleFormat: "verb", merge: "none", stepCost: false }),
};

export function styleFor(appId: string): ReaderStyle {
  return (STYLES as Record<string, ReaderStyle>)[appId] ?? STYLES.generic;
}

type VerbTable = Partial<Record<ToolKind, string>>;
const VERBS: Partial<Record<StyleId, VerbTable>> = {
  codex: { shell: "Ran", read: "Read", search: "Search", edit: "Edited", write: "Added", web: "Searched", mcp: "Called", agent: "Spawned agent", ask: "Asked", todo: "Updated plan" },
  gemini: { shell: "Shell", read: "ReadFile", search: "Search", edit: "Edit", write: "WriteFile", web: "WebFetch", mcp: "MCP", agent: "Agent", ask: "Ask", todo: "Todos" },
  opencode: { shell: "", read: "Read", search: "Grep", edit: "Edit", write: "Wrote", web: "WebFetch", agent: "Task", ask: "Asked", todo: "Todos" },
  pi: { shell: "bash", read: "read", search: "grep", edit: "edit", write: "write", web: "fetch" },
};
const OVERRIDES: Partial<Record<StyleId, Record<string, string>>> = {
  claude: { Edit: "Update", MultiEdit: "Update" },
  gemini: { google_web_search: "GoogleSearch" },
  opencode: { glob: "Glob", list: "List", websearch: "WebSearch" },
};
const ICONS: Record<ToolKind, string> = {
  shell: "$", read: "→", search: "✱", edit: "←", write: "←", web: "%", mcp: "⚙", agent: "│", ask: "→", todo: "⚙", other: "⚙",
};
export const GENERIC_VERB_KEYS: ToolKind[] = ["shell", "read", "search", "edit", "write", "web", "mcp", "agent", "ask", "todo", "other"];

export type Translate = (key: string, params?: Record<string, unknown>) => string;

/** Shortens a path text: the project directory goes, a home folder becomes "~". */
export function shortenPath(text: string, projectDir?: string): string {
  let out = text;
  if (projectDir) {
    const dir = projectDir.replace(/[\\/]+$/, "");
    if (dir) {
      // The folder counts only as a whole path, never inside a longer one: with the project in
      // /w/app, "/w/app2/x" and "/v/w/app/x" stay as they are.
      const esc = dir.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      const start = String.raw`(^|[^\p{L}\p{N}_.~/\\-])`;
      out = out.replace(new RegExp(`${start}${esc}/`, "gu"), "$1");
      out = out.replace(new RegExp(`${start}${esc}(?![^\\s"'):,;])`, "gu"), "$1.");
    }
  }
  return out.replace(/(^|[\s"'(])\/(?:Users|home)\/[^/\s"')]+/g, "$1~");
}

function verbOf(style: ReaderStyle, call: ToolStep["call"] & object, t: Translate): string {
  const override = OVERRIDES[style.id]?.[call.rawName];
  if (override) return override;
  if (style.id === "generic") return t(`sessionManager.reader.verb.${call.kind}`);
  if (style.id === "claude") return call.rawName;
  const v = VERBS[style.id]?.[call.kind];
  return v === undefined ? call.rawName : v;
}

export interface StepTitle { text: string; detail?: string }

/** The one-line title of a tool step and the detail line that stays. */
export function toolStepTitle(step: ToolStep, style: ReaderStyle, t: Translate, projectDir?: string): StepTitle {
  const call = step.call;
  if (!call) return { text: t("sessionManager.reader.toolOutput") };
  let verb = verbOf(style, call, t);
  let target = call.title;
  let detail = call.detail;
  if (call.kind === "read" || call.kind === "search" || call.kind === "edit" || call.kind === "write") target = shortenPath(target, projectDir);
  if (call.kind === "read" && detail?.startsWith(":")) {
    target += detail;
    detail = undefined;
  }
  // The program titles a todo step "N 项" in every language: the count is said in the page's.
  const todo = call.kind === "todo" ? /^(\d+) 项$/.exec(target) : null;
  if (todo) target = t("sessionManager.reader.todoItems", { count: Number(todo[1]) });
  if (call.kind === "mcp" && style.titleFormat !== "icon") {
    if (style.titleFormat === "call") {
      verb = call.title;
      target = detail ?? "";
    } else target = `${call.title}(${detail ?? ""})`;
    detail = undefined;
  }
  const files = call.diff?.files ?? [];
  if (style.id === "codex" && (call.kind === "edit" || call.kind === "write") && files.length > 0) {
    const ops = new Set(files.map((f) => f.op));
    verb = ops.size === 1 && ops.has("add") ? "Added" : ops.size === 1 && ops.has("delete") ? "Deleted" : "Edited";
    if (files.length > 1) target = `${files.length} ${t("sessionManager.reader.files")}`;
  }
  if (target === verb) target = "";
  let text: string;
  if (style.titleFormat === "call") text = target ? `${verb}(${target})` : verb;
  else if (style.titleFormat === "icon") {
    const icon = call.rawName === "websearch" ? "◈" : ICONS[call.kind] ?? "⚙";
    text = [icon, verb, target].filter((p) => p !== "").join(" ");
  } else text = target ? `${verb} ${target}` : verb;
  return { text, detail: detail ? shortenPath(detail, projectDir) : undefined };
}

export function mergedStepTitle(step: MergedStep, t: Translate): StepTitle {
  if (step.mergeKind === "explored") {
    const reads = new Set(step.children.filter((c) => c.call?.kind === "read").map((c) => c.call?.title)).size;
    const searches = step.children.filter((c) => c.call?.kind === "search").length;
    return { text: t("sessionManager.reader.explored"), detail: t("sessionManager.reader.exploredCounts", { files: reads, searches }) };
  }
  return { text: [t("sessionManager.reader.called"), step.server ?? "", String(step.children.length), t("sessionManager.reader.times")]
    .filter((p) => p !== "").join(" ") };
}

export function statusGlyph(style: ReaderStyle, status: ToolStatus): string {
  return status === "unknown" ? style.glyphs.success : style.glyphs[status];
}

export function statusTone(status: ToolStatus): Tone {
  return ({ success: "success", error: "danger", interrupted: "warning", pending: "muted", unknown: "neutral" } as const)[status];
}

/** Durations: ms, s with one decimal, s, m and s, h and m. */
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 10_000) return `${(ms / 1000).toFixed(1).replace(/\.0$/, "")}s`;
  if (ms < 60_000) return `${Math.floor(ms / 1000)}s`;
  if (ms < 3_600_000) {
    const m = Math.floor(ms / 60_000);
    const s = Math.floor((ms % 60_000) / 1000);
    return s ? `${m}m ${s}s` : `${m}m`;
  }
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  return m ? `${h}h ${m}m` : `${h}h`;
}

export function formatTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${(n / 1000).toFixed(1).replace(/\.0$/, "")}k`;
  return `${(n / 1_000_000).toFixed(1).replace(/\.0$/, "")}M`;
}

export interface StatusMeta {
  glyph: string; tone: Tone; exitCode?: number; durationMs?: number; added?: number; removed?: number; fileCount?: number;
  lineCount?: number; tokens?: number; costUsd?: number;
}

export function stepStatusMeta(step: ToolStep | MergedStep, style: ReaderStyle): StatusMeta {
  const meta: StatusMeta = { glyph: statusGlyph(style, step.status), tone: statusTone(step.status) };
  if (step.kind === "merged") {
    const d = step.children.reduce((a, c) => a + (c.result?.durationMs ?? 0), 0);
    if (d > 0) meta.durationMs = d;
    return meta;
  }
  const r = step.result;
  if (r?.exitCode !== undefined && r.exitCode !== 0) meta.exitCode = r.exitCode;
  if (r?.durationMs !== undefined) meta.durationMs = r.durationMs;
  const diff = step.call?.diff;
  if (diff && diff.added + diff.removed > 0) {
    meta.added = diff.added;
    meta.removed = diff.removed;
    meta.fileCount = diff.files.length;
  } else if (r && r.lineCount > 0) meta.lineCount = r.lineCount;
  if (style.stepCost && step.cost) {
    if (step.cost.tokens !== undefined) meta.tokens = step.cost.tokens;
    if (step.cost.costUsd !== undefined) meta.costUsd = step.cost.costUsd;
  }
  return meta;
}

export function isToolLike(s: Step): s is ToolStep | MergedStep {
  return s.kind === "tool" || s.kind === "merged";
}

// A duration's units in each page language; English keeps the short units above.
const DURATION_UNITS: Record<string, { ms: string; s: string; m: string; h: string; gap: string }> = {
  zh: { ms: "毫秒", s: "秒", m: "分", h: "小时", gap: "" },
  "zh-TW": { ms: "毫秒", s: "秒", m: "分", h: "小時", gap: "" },
  ja: { ms: "ミリ秒", s: "秒", m: "分", h: "時間", gap: "" },
  ko: { ms: "밀리초", s: "초", m: "분", h: "시간", gap: " " },
  ru: { ms: " мс", s: " с", m: " мин", h: " ч", gap: " " },
  tr: { ms: " ms", s: " sn", m: " dk", h: " sa", gap: " " },
};

/** `formatDuration` in the page's language: "2分5秒" on a Chinese page, "2m 5s" on an English one. */
export function formatDurationIn(ms: number, lang: string): string {
  const text = formatDuration(ms);
  const units = DURATION_UNITS[lang] ?? DURATION_UNITS[lang.split("-")[0]];
  if (!units) return text;
  return text.split(" ").map((part) => part.replace(/^([\d.]+)(ms|s|m|h)$/, (_, n: string, u: "ms" | "s" | "m" | "h") => n + units[u])).join(units.gap);
}

// The prompts page's rules, kept apart from its components so they can be checked alone:
// which apps it offers, how a prompt is summarised, searched, validated and saved, what an
// import or an enable may do, and the small machine that keeps actions in order.
import { APPS, appsWhere, type AppId } from "../lib/apps";
import { formatBytes } from "../lib/bytes";

export interface Prompt {
  id: string;
  name: string;
  content: string;
  description?: string;
  enabled: boolean;
  /** Unix seconds. */
  createdAt?: number;
  updatedAt?: number;
}

/** The service's list: id → record, in the order it gives. */
export type PromptMap = Record<string, Prompt>;

export const PROMPT_APPS: readonly AppId[] = appsWhere((f) => f.prompts !== null);

/** The apps the page offers: the visible ones that have prompts, Claude Code for a visible Claude Desktop, and the current one. */
export function offeredPromptApps(visible: readonly AppId[], current: AppId): AppId[] {
  return PROMPT_APPS.filter((a) => a === current || visible.includes(a) || visible.some((v) => APPS[v].companionOf === a));
}

/** The app the page opens on: the shell's app when it has prompts, else Claude Code. */
export function initialPromptApp(shellApp: AppId): AppId {
  return PROMPT_APPS.includes(shellApp) ? shellApp : (APPS[shellApp].companionOf ?? PROMPT_APPS[0]);
}

export function targetFileName(app: AppId): string {
  const own = APPS[app].prompts ?? APPS[APPS[app].companionOf ?? app].prompts;
  return own?.file ?? "AGENTS.md";
}

const encoder = new TextEncoder();
export const utf8Bytes = (text: string): number => encoder.encode(text).length;
export const codePoints = (text: string): number => [...text].length;

/** A prompt's size: bytes below 1 KiB, else kilobytes with one decimal, however long it is. */
export const PROMPT_SIZE = { largest: "KB" } as const;

export const MCODE_LIMIT_BYTES = APPS.mcode.prompts?.byteLimit ?? 32 * 1024;
/** The most any prompt may hold (the application refuses more): Pi's own limit, the largest a client sets. */
export const PROMPT_MAX_BYTES = 1024 * 1024;

export function matchesPromptSearch(key: string, p: Prompt, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [key, p.id, p.name, p.description ?? "", p.content].some((field) => field.toLowerCase().includes(q));
}

/** The first part of a row's detail line: the note, else the first non-empty line without its heading marks; null for "(empty)". */
export function promptSummary(p: Prompt): string | null {
  const note = p.description?.trim();
  if (note) return note;
  for (const line of p.content.split(/\r?\n/)) {
    const stripped = line.replace(/^[#\s]+/, "").trim();
    if (stripped) return stripped;
  }
  return null;
}

/** The update time of a row: `{ today: "14:05" }` for today, else `{ date }` with month and day (and the year when not this year). */
export function updatedLabel(updatedAt: number | undefined, now: Date, locale: string): { today?: string; date?: string; month?: number; day?: number } | null {
  if (updatedAt === undefined || updatedAt === null) return null;
  const at = new Date(updatedAt * 1000);
  if (at.toDateString() === now.toDateString()) {
    const pad = (n: number) => String(n).padStart(2, "0");
    return { today: `${pad(at.getHours())}:${pad(at.getMinutes())}` };
  }
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
  if (at.getFullYear() !== now.getFullYear()) options.year = "numeric";
  // Month and day as numbers too, for a language whose wording puts them in a date form of its own.
  return { date: at.toLocaleDateString(locale, options), month: at.getMonth() + 1, day: at.getDate() };
}

export type ImportState =
  | { kind: "missing" }
  | { kind: "empty" }
  | { kind: "duplicate"; name: string }
  | { kind: "ready" };

/**
 * Whether the current file can be imported: not when it is absent or blank, nor when a prompt
 * already holds the same text (trimmed; for Pi, as it stands, since Pi keeps a prompt byte for byte).
 */
export function importState(app: AppId, file: string | null | undefined, prompts: PromptMap): ImportState {
  if (file === null || file === undefined) return { kind: "missing" };
  if (file.trim() === "") return { kind: "empty" };
  const same = (content: string) => (APPS[app].prompts?.keepsText ? content === file : content.trim() === file.trim());
  const match = Object.values(prompts).find((p) => same(p.content));
  return match ? { kind: "duplicate", name: match.name } : { kind: "ready" };
}

/** The list as it looks once `id` is enabled: it alone is on. */
export function withEnabled(prompts: PromptMap, id: string): PromptMap {
  const out: PromptMap = {};
  for (const [k, p] of Object.entries(prompts)) out[k] = { ...p, enabled: k === id };
  return out;
}

export function enabledId(prompts: PromptMap): string | null {
  return Object.entries(prompts).find(([, p]) => p.enabled)?.[0] ?? null;
}

/** A backup entry the service made while enabling: an id beginning "backup-" that was not there before. */
export function newBackupId(before: PromptMap, after: PromptMap): string | null {
  return Object.keys(after).find((k) => k.startsWith("backup-") && !(k in before)) ?? null;
}

export type EnableUndo = { kind: "enable"; id: string } | { kind: "disable"; id: string } | null;

/**
 * How an enable is undone: the formerly enabled prompt comes back; with none, and when the
 * file had been absent and no backup was made, the prompt is saved again as disabled (which
 * clears the file); otherwise there is nothing safe to go back to.
 */
export function enableUndo(previousEnabled: string | null, id: string, fileBefore: string | null | undefined, backupMade: boolean): EnableUndo {
  if (previousEnabled && previousEnabled !== id) return { kind: "enable", id: previousEnabled };
  if (!previousEnabled && (fileBefore === null || fileBefore === undefined) && !backupMade) return { kind: "disable", id };
  return null;
}

export interface PromptDraft {
  name: string;
  description: string;
  content: string;
}

/** `client`: past the client's own limit (MiniMax Code's 32 KB); `prompt`: past any prompt's. */
export type DraftErrors = { name?: "required"; content?: { size: string; limit: "client" | "prompt" } };

export function validateDraft(app: AppId, draft: PromptDraft, size = (bytes: number) => formatBytes(bytes, PROMPT_SIZE)): DraftErrors {
  const errors: DraftErrors = {};
  if (draft.name.trim() === "") errors.name = "required";
  const limit = APPS[app].prompts?.byteLimit;
  const bytes = utf8Bytes(draft.content);
  if (limit !== undefined && bytes > limit) errors.content = { size: size(bytes), limit: "client" };
  else if (bytes > PROMPT_MAX_BYTES) errors.content = { size: size(bytes), limit: "prompt" };
  return errors;
}

export const newPromptId = (nowMs: number): string => `prompt-${nowMs}`;

/**
 * The record a save sends: trimmed name and note (an empty note is left out), the text trimmed
 * except for Pi, which keeps it as typed; an edit keeps `enabled` and `createdAt`.
 */
export function recordToSave(app: AppId, id: string, draft: PromptDraft, existing: Prompt | null, nowSeconds: number): Prompt {
  const description = draft.description.trim();
  const record: Prompt = {
    id,
    name: draft.name.trim(),
    content: APPS[app].prompts?.keepsText ? draft.content : draft.content.trim(),
    enabled: existing?.enabled ?? false,
    createdAt: existing?.createdAt ?? nowSeconds,
    updatedAt: nowSeconds,
  };
  if (description) record.description = description;
  return record;
}

/** Which apps a copy starts ticked for: all but those that already have a prompt of this name, and Hermes. */
export function copyDefaults(targets: readonly AppId[], listed: Partial<Record<AppId, PromptMap>>, name: string): {
  ticked: Set<AppId>; sameName: Set<AppId>;
} {
  const ticked = new Set<AppId>();
  const sameName = new Set<AppId>();
  for (const app of targets) {
    const has = Object.values(listed[app] ?? {}).some((p) => p.name.trim() === name.trim());
    if (has) sameName.add(app);
    if (!has && !APPS[app].prompts?.persona) ticked.add(app);
  }
  return { ticked, sameName };
}

/**
 * The ticks once the copy defaults have loaded: an app the user ticked or unticked meanwhile
 * keeps that choice, every other app takes its default.
 */
export function withUserTicks(defaults: ReadonlySet<AppId>, current: ReadonlySet<AppId>, touched: ReadonlySet<AppId>): Set<AppId> {
  const out = new Set<AppId>();
  for (const app of new Set([...defaults, ...touched])) {
    if (touched.has(app) ? current.has(app) : defaults.has(app)) out.add(app);
  }
  return out;
}

export function copyRecord(source: Prompt, id: string, nowSeconds: number): Prompt {
  const record: Prompt = { id, name: source.name, content: source.content, enabled: false, createdAt: nowSeconds, updatedAt: nowSeconds };
  if (source.description) record.description = source.description;
  return record;
}

/**
 * The first `count` non-blank lines of a text as the file has them (the empty-list box shows
 * two): an indented line keeps its indent, so the preview reads like the file.
 */
export function firstLines(text: string, count: number): string[] {
  return text.split(/\r?\n/).filter((l) => l.trim() !== "").slice(0, count);
}

// Home paths, upper-case Markdown file names, slash commands and short phrases in corner
// brackets read as code in help and empty-list texts.
// A sentence's full stop after a path is not part of it.
const CODE_LIKE = /(~[\\/](?:[\w.\-\\/]*[\w\-\\/])?|\b[A-Z][A-Z0-9_-]*\.md\b|(?<![\w/])\/[a-z0-9._-]+|「[^」]{1,24}」)/g;

export function codeSegments(text: string): { text: string; code: boolean }[] {
  const out: { text: string; code: boolean }[] = [];
  let last = 0;
  for (const m of text.matchAll(CODE_LIKE)) {
    const at = m.index ?? 0;
    if (at > last) out.push({ text: text.slice(last, at), code: false });
    out.push({ text: m[0], code: true });
    last = at + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), code: false });
  return out;
}

/**
 * One action at a time: `run` refuses while another runs; a reload asked for meanwhile is
 * held and done once the action ends.
 */
export class ActionRunner {
  private busy = false;
  private reloadWaiting = false;
  private listeners = new Set<() => void>();

  constructor(private readonly reload: () => void) {}

  get running(): boolean {
    return this.busy;
  }

  async run<T>(action: () => Promise<T>): Promise<T | undefined> {
    if (this.busy) return undefined;
    this.set(true);
    try {
      return await action();
    } finally {
      this.set(false);
      if (this.reloadWaiting) {
        this.reloadWaiting = false;
        this.reload();
      }
    }
  }

  requestReload(): void {
    if (this.busy) this.reloadWaiting = true;
    else this.reload();
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  private set(busy: boolean): void {
    this.busy = busy;
    for (const l of [...this.listeners]) l();
  }
}

const CACHE_PREFIX = "tandro-cache:";
export const promptCacheKey = (app: AppId): string => `${CACHE_PREFIX}prompts.${app}.v1`;

export function readCachedPrompts(storage: Pick<Storage, "getItem"> | undefined, app: AppId): PromptMap | null {
  try {
    const text = storage?.getItem(promptCacheKey(app));
    if (!text) return null;
    const value = JSON.parse(text) as unknown;
    return value && typeof value === "object" && !Array.isArray(value) ? (value as PromptMap) : null;
  } catch {
    return null;
  }
}

export function writeCachedPrompts(storage: Pick<Storage, "setItem"> | undefined, app: AppId, prompts: PromptMap): void {
  try {
    storage?.setItem(promptCacheKey(app), JSON.stringify(prompts));
  } catch {
    // A full or blocked storage only costs the instant list on the next visit.
  }
}

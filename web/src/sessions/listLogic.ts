// The session list's own logic: keys, titles, search, grouping, times and the delete rules.
import { ALL_APPS, APPS, SESSION_ORDER, sessionFacts } from "../lib/apps";
import { errorText } from "../lib/errorText";
import { parseMarkdown, renderedText } from "./markdown";
import type { ContentHit, DeleteResult, SessionListEntry } from "./types";

export const SESSION_APPS = SESSION_ORDER;
export type SessionApp = (typeof SESSION_APPS)[number];
export const isSessionApp = (v: unknown): v is SessionApp => typeof v === "string" && (SESSION_APPS as readonly string[]).includes(v);

export const STORAGE_LOCATIONS: Record<SessionApp, string[]> = {
  claude: ["~/.claude/projects"],
  codex: ["~/.codex/sessions", "~/.codex/archived_sessions"],
  gemini: ["~/.gemini/tmp/<project>/chats"],
  grokbuild: ["~/.grok/sessions", "~/.grok/archived_sessions"],
  opencode: ["~/.local/share/opencode"],
  openclaw: ["~/.openclaw/agents/<agent>/sessions"],
  hermes: ["~/.hermes/state.db", "~/.hermes/sessions"],
  pi: ["~/.pi/agent/sessions"],
  omp: ["~/.omp/agent/sessions"],
  mcode: ["~/.minimax"],
  kimi: ["~/.kimi-code/sessions"],
  dsh: ["~/.dsh/sessions/<project>/<session>/session.v*.jsonl[.zstd]"],
  agy: ["~/.gemini/antigravity-cli/brain/<conversation>/.system_generated/logs"],
  copilot: ["~/.copilot/session-state"],
};

export const sessionKey = (e: SessionListEntry) => `${e.providerId}:${e.sessionId}:${e.sourcePath ?? ""}`;
export const hitKey = (providerId: string, sourcePath?: string) => `${providerId}:${sourcePath ?? ""}`;
export const activityTime = (e: SessionListEntry) => e.lastActiveAt ?? e.createdAt ?? 0;

/** The last path component, trailing separators removed, either slash kind. */
export function lastComponent(path: string): string {
  const parts = path.replace(/[\\/]+$/, "").split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

export function displayTitle(e: SessionListEntry): { text: string; mono: boolean } {
  if (e.title) return { text: e.title, mono: false };
  const dir = e.projectDir ? lastComponent(e.projectDir) : "";
  if (dir) return { text: dir, mono: false };
  // Characters, not UTF-16 units: an emoji of the id stays whole.
  return { text: Array.from(e.sessionId).slice(0, 8).join(""), mono: true };
}

/** The last message as the list previews it: the words a reader sees, without Markdown's marks. */
export function lastMessageText(e: SessionListEntry): string | null {
  const s = (e.summary ?? "").trim();
  if (!s || s === displayTitle(e).text) return null;
  return renderedText(parseMarkdown(s)).replace(/\s+/g, " ").trim() || null;
}

export function isArchived(e: SessionListEntry): boolean {
  if (!sessionFacts(e.providerId)?.archivedFolder) return false;
  // A folder of the path: a separator on each side (not a relative path's first name, not the file).
  return (e.sourcePath ?? "").split(/[\\/]/).slice(1, -1).includes("archived_sessions");
}

export const isDeletable = (e: SessionListEntry) => !!e.sourcePath && !sessionFacts(e.providerId)?.deletedInClient;

/** The translation key of the hint shown for a session that is deleted in its own app. */
export function deleteHintKey(providerId: string): string {
  return `sessionManager.deleteHint.${sessionFacts(providerId)?.deletedInClient ? providerId : "mcode"}`;
}

export function consequenceKey(providerId: string): string {
  if (sessionFacts(providerId)?.deleteConsequence) return `sessionManager.deleteConsequence.${providerId}`;
  return "sessionManager.deleteConsequence.other";
}

/** Apps to offer: session apps not hidden and switched on (claude also through claude-desktop), or the current filter. */
export function visibleSessionApps(visibleApps: Record<string, unknown> | null | undefined, hidden: ReadonlySet<string>, filter: string): SessionApp[] {
  const on = (a: string) => visibleApps?.[a] !== false;
  const companions = (a: string) => ALL_APPS.some((c) => APPS[c].companionOf === a && on(c));
  return SESSION_APPS.filter((a) => !hidden.has(a) && (on(a) || companions(a) || a === filter));
}

export function initialFilter(shellApp: string | null | undefined, hidden: ReadonlySet<string>): SessionApp {
  return isSessionApp(shellApp) && !hidden.has(shellApp) ? shellApp : "claude";
}

/** The app menu: the visible apps by session count, descending, ties in session-app order. */
export function appMenu(apps: readonly SessionApp[], sessions: SessionListEntry[]): { app: SessionApp; count: number }[] {
  const counts = new Map<string, number>();
  for (const s of sessions) counts.set(s.providerId, (counts.get(s.providerId) ?? 0) + 1);
  return apps.map((app) => ({ app, count: counts.get(app) ?? 0 }))
    .sort((a, b) => b.count - a.count || SESSION_APPS.indexOf(a.app) - SESSION_APPS.indexOf(b.app));
}

// ---- Title search -------------------------------------------------------------------------------

export interface TitleIndex { docs: string[]; entries: SessionListEntry[] }

export function buildTitleIndex(candidates: SessionListEntry[]): TitleIndex {
  return {
    entries: candidates,
    docs: candidates.map((e) => [e.sessionId, e.title, e.summary, e.projectDir, e.sourcePath].filter((v) => v).join(" ").toLowerCase()),
  };
}

const byActivity = (a: SessionListEntry, b: SessionListEntry) => activityTime(b) - activityTime(a);

/** Every term of the query must occur in the document (each word matches inside words, as a full index does). */
export function searchTitles(index: TitleIndex, query: string): SessionListEntry[] {
  const terms = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (terms.length === 0) return [...index.entries].sort(byActivity);
  return index.entries.filter((_, i) => terms.every((t) => index.docs[i].includes(t)));
}

/** Title results joined by the sessions found only by their text, newest first (stable). */
export function mergeResults(titleResults: SessionListEntry[], candidates: SessionListEntry[], hits: Map<string, ContentHit>): SessionListEntry[] {
  const out = [...titleResults];
  if (hits.size > 0) {
    const have = new Set(out.map(sessionKey));
    for (const c of candidates) if (!have.has(sessionKey(c)) && hits.has(hitKey(c.providerId, c.sourcePath))) out.push(c);
  }
  return out.map((e, i) => [e, i] as const).sort((a, b) => byActivity(a[0], b[0]) || a[1] - b[1]).map(([e]) => e);
}

/** Content hits by session source, only while they answer the text now in the field. */
export function currentHits(hits: ContentHit[] | undefined, searchedFor: string, typed: string, enabled: boolean): Map<string, ContentHit> {
  const map = new Map<string, ContentHit>();
  if (!enabled || !hits || searchedFor === "" || searchedFor !== typed.trim()) return map;
  for (const h of hits) map.set(hitKey(h.providerId, h.sourcePath), h);
  return map;
}

/** What a batch delete did: the sessions gone, how many failed and the first failure's text. */
export function batchOutcome(targets: SessionListEntry[], results: DeleteResult[]): { deleted: SessionListEntry[]; failed: number; firstError?: string } {
  const ok = new Set(results.filter((r) => r.success).map((r) => `${r.providerId}:${r.sessionId}:${r.sourcePath}`));
  const failures = results.filter((r) => !r.success);
  return { deleted: targets.filter((s) => ok.has(sessionKey(s))), failed: failures.length, firstError: failures[0]?.error };
}

// ---- Grouping ------------------------------------------------------------------------------------

export const UNKNOWN_PROJECT = "__unknown_project_dir__";

export function groupKey(projectDir: string | undefined): string {
  const dir = (projectDir ?? "").trim();
  if (!dir) return UNKNOWN_PROJECT;
  if (/^[A-Za-z]:[\\/]/.test(dir) || /^(\\\\|\/\/)/.test(dir)) {
    let s = dir.replace(/\//g, "\\");
    while (s.length > 1 && s.endsWith("\\")) s = s.slice(0, -1);
    return s.toLowerCase();
  }
  // Only trailing slashes go: "/" is the root folder's own group, keyed "".
  let end = dir.length;
  while (end > 0 && dir[end - 1] === "/") end--;
  return dir.slice(0, end);
}

export interface ProjectGroup { key: string; label: string; dir?: string; latest: number; sessions: SessionListEntry[] }

export function groupByProject(sessions: SessionListEntry[]): ProjectGroup[] {
  const groups = new Map<string, ProjectGroup>();
  for (const s of sessions) {
    const key = groupKey(s.projectDir);
    let g = groups.get(key);
    if (!g) {
      const dir = s.projectDir?.trim();
      g = { key, label: key === UNKNOWN_PROJECT ? "" : lastComponent(dir ?? "") || (dir ?? ""), dir: key === UNKNOWN_PROJECT ? undefined : dir, latest: 0, sessions: [] };
      groups.set(key, g);
    }
    g.sessions.push(s);
    g.latest = Math.max(g.latest, activityTime(s));
  }
  return [...groups.values()].sort((a, b) => {
    if (a.key === UNKNOWN_PROJECT) return 1;
    if (b.key === UNKNOWN_PROJECT) return -1;
    return b.latest - a.latest;
  });
}

export type TimeBucket = "today" | "yesterday" | "thisWeek" | "earlier";

const dayStart = (ms: number) => {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};

export function timeBucket(ms: number, now: number): TimeBucket {
  const today = dayStart(now);
  const day = dayStart(ms);
  if (day >= today) return "today";
  if (day >= dayStart(today - 12 * 3600_000)) return "yesterday";
  const sinceMonday = (new Date(today).getDay() + 6) % 7;
  if (day >= dayStart(today - sinceMonday * 86_400_000 + 12 * 3600_000)) return "thisWeek";
  return "earlier";
}

export function groupByTime(sessions: SessionListEntry[], now: number): { bucket: TimeBucket; sessions: SessionListEntry[] }[] {
  const order: TimeBucket[] = ["today", "yesterday", "thisWeek", "earlier"];
  const map = new Map<TimeBucket, SessionListEntry[]>();
  for (const s of sessions) {
    const b = timeBucket(activityTime(s), now);
    map.set(b, [...(map.get(b) ?? []), s]);
  }
  return order.filter((b) => map.has(b)).map((bucket) => ({ bucket, sessions: map.get(bucket)! }));
}

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export function relativeTime(ms: number, now: number, t: Translate, locale: string): string {
  const diff = Math.max(0, now - ms);
  if (diff < 60_000) return t("sessionManager.time.justNow");
  if (diff < 3600_000) return t("sessionManager.time.minutes", { count: Math.floor(diff / 60_000) });
  if (diff < 86_400_000) return t("sessionManager.time.hours", { count: Math.floor(diff / 3600_000) });
  if (diff < 7 * 86_400_000) return t("sessionManager.time.days", { count: Math.floor(diff / 86_400_000) });
  return new Date(ms).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export { shortenHome } from "../lib/homePath";

/** Positions of every case-insensitive occurrence of `query` in `text`. */
export function highlightRanges(text: string, query: string): { start: number; end: number }[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  // Lower-casing can lengthen a character ("İ" becomes two code units), so the search runs on a
  // lowered copy and every position is mapped back to the character of the title it came from.
  let hay = "";
  const from: number[] = [];
  const to: number[] = [];
  for (const ch of text) {
    const low = ch.toLowerCase();
    const at = from.length ? to[to.length - 1] : 0;
    for (let k = 0; k < low.length; k++) { from.push(at); to.push(at + ch.length); }
    hay += low;
  }
  const out: { start: number; end: number }[] = [];
  for (let i = hay.indexOf(q); i >= 0; i = hay.indexOf(q, i + q.length)) out.push({ start: from[i], end: to[i + q.length - 1] });
  return out;
}

// ---- Local storage ------------------------------------------------------------------------------

export const GROUP_MODE_KEY = "tandro.sessionManager.groupMode";
export const EXPANDED_KEY = "tandro.sessionManager.expandedProjects";

export const readGroupMode = (v: string | null): "project" | "time" => (v === "time" ? "time" : "project");

export function readExpanded(v: string | null): Set<string> {
  try {
    const parsed: unknown = JSON.parse(v ?? "[]");
    return new Set(Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === "string") : []);
  } catch {
    return new Set();
  }
}

export const writeExpanded = (s: Set<string>) => JSON.stringify([...s].sort());

export function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The choice lasts for this page only.
  }
}

/** The detail of a partly failed batch delete: its first error in the page's language, else `unknown`. */
export function batchFailureDetail(firstError: string | undefined, unknown: string): string {
  return errorText(firstError) || unknown;
}

/**
 * A content-search snippet as a line of text: the Markdown markers a message is written with
 * (bold and strike-through pairs, code ticks, a link's brackets and address) are left out, and
 * the highlight ranges follow the characters they covered.
 */
export function plainSnippet(snippet: { text: string; highlights: readonly { start: number; end: number }[] }): { text: string; highlights: { start: number; end: number }[] } {
  const src = snippet.text;
  const drop = new Array<boolean>(src.length).fill(false);
  const dropRange = (from: number, to: number) => { for (let i = from; i < to; i++) drop[i] = true; };
  // A link: its label stays, "[", "](" and the address up to ")" go.
  for (const m of src.matchAll(/\[([^\]\n]*)\]\(([^)\s]*)\)/g)) {
    const at = m.index ?? 0;
    dropRange(at, at + 1);
    dropRange(at + 1 + m[1].length, at + m[0].length);
  }
  // Paired markers only: a lone "*" or "_" is the message's own text (2*3, snake_case).
  for (const m of src.matchAll(/(\*\*|__|~~)(?=\S)([\s\S]*?\S)\1/g)) {
    const at = m.index ?? 0;
    dropRange(at, at + 2);
    dropRange(at + m[0].length - 2, at + m[0].length);
  }
  for (const m of src.matchAll(/`+/g)) dropRange(m.index ?? 0, (m.index ?? 0) + m[0].length);
  const at = new Array<number>(src.length + 1);
  let text = "";
  for (let i = 0; i < src.length; i++) {
    at[i] = text.length;
    if (!drop[i]) text += src[i];
  }
  at[src.length] = text.length;
  const highlights: { start: number; end: number }[] = [];
  for (const h of snippet.highlights) {
    const start = at[Math.min(Math.max(h.start, 0), src.length)];
    const end = at[Math.min(Math.max(h.end, 0), src.length)];
    if (end <= start) continue;
    const last = highlights[highlights.length - 1];
    if (last && last.end >= start) last.end = Math.max(last.end, end);
    else highlights.push({ start, end });
  }
  return { text, highlights };
}


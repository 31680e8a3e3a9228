// The skills panel's pure rules: records as the service answers them, structured error texts,
// filters, install targets, repository addresses, discover merging and the import selection.
import { APPS, SKILL_COLUMNS, type AppId } from "../lib/apps";
import { transferFailureKind, transferFailureText } from "../lib/errorLocale";
import { errorText } from "../lib/errorText";
import { shortenHome } from "../lib/homePath";
import { compareCodePoints } from "../lib/textOrder";

/** Apps that take skills, in column order. */
export const SKILL_APPS = SKILL_COLUMNS;
export type SkillApp = (typeof SKILL_APPS)[number];
export type SkillApps = Partial<Record<SkillApp, boolean>>;

export interface InstalledSkill {
  id: string; name: string; description?: string | null; directory: string;
  repoOwner?: string | null; repoName?: string | null; repoBranch?: string | null; readmeUrl?: string | null;
  apps: SkillApps; installedAt?: number; contentHash?: string | null; updatedAt?: number;
}
export interface DiscoverableSkill {
  key: string; name: string; description: string; directory: string; readmeUrl?: string | null;
  repoOwner: string; repoName: string; repoBranch: string;
}
export interface RepoFailure { owner: string; name: string; branch?: string; error: string }
export interface DiscoverResult { skills: DiscoverableSkill[]; failures: RepoFailure[] }
/** One repository read afresh: its skill count, or the error that kept it from being read. */
export interface RepoRead { count: number; error?: unknown }
export interface SkillRepo { owner: string; name: string; branch: string; enabled: boolean }
export interface UpdateInfo { id: string; name: string; currentHash?: string | null; remoteHash?: string }
export interface UpdateCheckResult { updates: UpdateInfo[]; failures: RepoFailure[] }
export interface UnmanagedSkill { directory: string; name: string; description?: string; foundIn: string[]; path: string }
export interface SkillBackup { backupId: string; backupPath: string; createdAt: number; skill: { name: string; directory: string; description?: string | null } }
export interface ZipInstallResult { installed: InstalledSkill[]; skipped: { directory: string; existingName: string }[] }

/**
 * The one notice of a ZIP install: folders already in use are the news when there are any
 * (what did go in shows in the list), else an empty archive, else what was installed.
 */
export function zipInstallNotice(r: ZipInstallResult): "skipped" | "allSkipped" | "noSkills" | "installedOne" | "installedMany" {
  if (r.skipped.length) return r.installed.length ? "skipped" : "allSkipped";
  if (r.installed.length === 0) return "noSkills";
  return r.installed.length === 1 ? "installedOne" : "installedMany";
}
export interface UninstallResult { backupPath?: string; preservedPiPath?: string; piCleanupIncomplete?: boolean }
export interface ResyncEntry { app: string; ok: boolean; error?: string | null; failedSkills: { directory: string; error: string }[] }
export interface MigrationResult { migratedCount: number; errors: string[] }
export interface SearchResult {
  skills: { key: string; name: string; directory: string; repoOwner: string; repoName: string; repoBranch: string; readmeUrl?: string | null; installs: number }[];
  totalCount: number;
}

export type Translate = (key: string, params?: Record<string, unknown>) => string;

// ---- sources --------------------------------------------------------------------------------

export function skillSource(s: Pick<InstalledSkill, "repoOwner" | "repoName">): string {
  return s.repoOwner && s.repoName ? `repo:${s.repoOwner}/${s.repoName}` : "local";
}

/** Each source with its count: repositories sorted by name, `local` last. */
/** The ids of `selected` with every shown row added, or with every shown row taken out: rows a
 *  filter hides keep their selection either way. */
export function toggleShownSelection(selected: ReadonlySet<string>, shownIds: readonly string[]): Set<string> {
  const allShown = shownIds.length > 0 && shownIds.every((id) => selected.has(id));
  if (!allShown) return new Set([...selected, ...shownIds]);
  const drop = new Set(shownIds);
  return new Set([...selected].filter((id) => !drop.has(id)));
}

export function sourceCounts(skills: readonly InstalledSkill[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const s of skills) counts.set(skillSource(s), (counts.get(skillSource(s)) ?? 0) + 1);
  const repos = [...counts].filter(([k]) => k !== "local").sort(([a], [b]) => a.localeCompare(b));
  return counts.has("local") ? [...repos, ["local", counts.get("local")!]] : repos;
}

// ---- structured errors ----------------------------------------------------------------------

export interface SkillErrorValue { code: string; context: Record<string, string>; suggestion?: string }

const CODE_KEYS: Record<string, string> = {
  SKILL_NOT_FOUND: "skillNotFound", MISSING_REPO_INFO: "missingRepoInfo", DOWNLOAD_TIMEOUT: "downloadTimeout",
  DOWNLOAD_FAILED: "downloadFailed", SKILL_DIR_NOT_FOUND: "skillDirNotFound", SKILL_DIRECTORY_CONFLICT: "directoryConflict",
  EMPTY_ARCHIVE: "emptyArchive", INVALID_REPO_REF: "invalidRepoRef", ARCHIVE_TOO_LARGE: "archiveTooLarge",
  ARCHIVE_DOWNLOAD_TOO_LARGE: "archiveDownloadTooLarge", ARCHIVE_TOO_MANY_ENTRIES: "archiveTooManyEntries",
  GET_HOME_DIR_FAILED: "getHomeDirFailed", NO_SKILLS_IN_ZIP: "noSkillsInZip",
};
const SUGGESTIONS = new Set(["checkNetwork", "checkProxy", "retryLater", "checkRepoUrl", "checkPermission", "uninstallFirst", "checkZipContent"]);

/** The service's JSON error text, or null for a plain text. */
export function parseSkillError(text: string): SkillErrorValue | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return null;
  try {
    const v = JSON.parse(trimmed) as Record<string, unknown>;
    if (typeof v.code !== "string") return null;
    const context: Record<string, string> = {};
    if (v.context && typeof v.context === "object") {
      for (const [k, c] of Object.entries(v.context as Record<string, unknown>)) context[k] = String(c);
    }
    return { code: v.code, context, suggestion: typeof v.suggestion === "string" ? v.suggestion : undefined };
  } catch {
    return null;
  }
}

const isHttpSuggestion = (s: string | undefined): s is string => !!s && /^http\d{3}$/.test(s);

function codeText(e: SkillErrorValue, t: Translate): string {
  const key = CODE_KEYS[e.code];
  return key ? t(`skills.error.${key}`, e.context) : t("skills.error.unknown");
}

function suggestionText(s: string | undefined, t: Translate): string | null {
  if (!s) return null;
  if (isHttpSuggestion(s)) return ["http403", "http404", "http429"].includes(s) ? t(`skills.error.${s}`) : null;
  return SUGGESTIONS.has(s) ? t(`skills.error.suggestion.${s}`) : null;
}

/** The long form: the code's text with its context, a blank line and the suggestion's text. */
export function skillErrorLong(text: string, t: Translate): string {
  const e = parseSkillError(text);
  if (!e) return transferFailureKind(text) ? transferFailureText(text, t) : text;
  const hint = suggestionText(e.suggestion, t);
  return hint ? `${codeText(e, t)}\n\n${hint}` : codeText(e, t);
}

/** The short form: an HTTP suggestion's text, else the code's text; plain text gives its first line. */
export function skillErrorShort(text: string, t: Translate): string {
  const e = parseSkillError(text);
  // A failed download in the page's words; the transfer library's own stay for Details.
  if (!e && transferFailureKind(text)) return transferFailureText(text, t);
  if (!e) return text.split("\n")[0].trim() || t("common.error");
  if (isHttpSuggestion(e.suggestion)) return suggestionText(e.suggestion, t) ?? codeText(e, t);
  return codeText(e, t);
}

// ---- installed list -------------------------------------------------------------------------

export type StatusFilter = { kind: "all" } | { kind: "updates" } | { kind: "none" } | { kind: "app"; app: SkillApp };

export const enabledAnywhere = (s: InstalledSkill) => SKILL_APPS.some((a) => s.apps?.[a]);

export function matchesInstalledSearch(s: InstalledSkill, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const fields = [s.name, s.id, s.description, s.directory, s.repoOwner, s.repoName,
    s.repoOwner && s.repoName ? `${s.repoOwner}/${s.repoName}` : null];
  return fields.some((f) => typeof f === "string" && f.toLowerCase().includes(q));
}

export function filterInstalled(skills: readonly InstalledSkill[], f: { status: StatusFilter; source: string; query: string },
  updateIds: ReadonlySet<string>): InstalledSkill[] {
  return skills.filter((s) => {
    if (f.status.kind === "updates" && !updateIds.has(s.id)) return false;
    if (f.status.kind === "none" && enabledAnywhere(s)) return false;
    if (f.status.kind === "app" && !s.apps?.[f.status.app]) return false;
    if (f.source !== "all" && skillSource(s) !== f.source) return false;
    return matchesInstalledSearch(s, f.query);
  });
}

/**
 * The skills a bulk switch writes for one app: those whose flag is not yet `enable`, and for a
 * column's action also those whose last write there failed. A failed switch-off leaves the flag
 * on and the cell marked failed (neither "on" nor "off"), so a column's "turn all off" that took
 * only the cells shown on would leave that skill enabled; and a failed switch-on left marked
 * would, clicked later, put the skill back in an app the user turned off whole.
 */
export function bulkSwitchTargets(scope: readonly InstalledSkill[], app: SkillApp, enable: boolean,
  failed: ((s: InstalledSkill) => boolean) | null): InstalledSkill[] {
  return scope.filter((s) => !!s.apps?.[app] !== enable || (failed?.(s) ?? false));
}

/**
 * The repositories an update check could not read, as its warning lists them: each "repo
 * (reason)" with the short error, joined by ", " whatever the page's language (the list is of
 * repository names, which read as code-host addresses).
 */
export function failedRepoList(failures: readonly RepoFailure[], short: (error: string) => string, t: Translate): string {
  return failures.map((f) => t("skills.updates.repoReason", { repo: `${f.owner}/${f.name}`, reason: short(f.error) })).join(", ");
}

/** The updates that count: those of skills still installed (a check's answer may name one removed since). */
export function installedUpdates(updates: readonly UpdateInfo[], installed: readonly InstalledSkill[]): UpdateInfo[] {
  const ids = new Set(installed.map((s) => s.id));
  return updates.filter((u) => ids.has(u.id));
}

/** The outcome of an update check as the panel reports it; only updates of installed skills count. */
export function updateCheckOutcome(r: UpdateCheckResult, installed: readonly InstalledSkill[]):
  { kind: "upToDate" } | { kind: "failuresOnly"; count: number } | { kind: "confirm"; updates: UpdateInfo[] } {
  const updates = installedUpdates(r.updates, installed);
  if (updates.length > 0) return { kind: "confirm", updates };
  return r.failures.length > 0 ? { kind: "failuresOnly", count: r.failures.length } : { kind: "upToDate" };
}

/**
 * Uninstalls the skills one after another; a failure stops none of the others. Gives what was
 * removed (with the service's answers, in order) and what failed with its error.
 */
export async function uninstallEach(skills: readonly InstalledSkill[], uninstall: (id: string) => Promise<UninstallResult>):
  Promise<{ results: UninstallResult[]; gone: Set<string>; failed: { skill: InstalledSkill; error: unknown }[] }> {
  const results: UninstallResult[] = [];
  const gone = new Set<string>();
  const failed: { skill: InstalledSkill; error: unknown }[] = [];
  for (const skill of skills) {
    try {
      results.push(await uninstall(skill.id));
      gone.add(skill.id);
    } catch (error) {
      failed.push({ skill, error });
    }
  }
  return { results, gone, failed };
}

/** The detail of the uninstall toast and whether it is a warning. */
export function uninstallDetail(results: readonly UninstallResult[], t: Translate, backupsFolder: string):
  { warning: boolean; text: string } {
  const preserved = results.find((r) => r.preservedPiPath)?.preservedPiPath;
  if (preserved) return { warning: true, text: t("skills.uninstall.piPreserved", { path: preserved }) };
  if (results.some((r) => r.piCleanupIncomplete)) return { warning: true, text: t("skills.uninstall.piIncomplete") };
  if (results.length === 1 && results[0].backupPath) return { warning: false, text: t("skills.uninstall.backupLocation", { path: results[0].backupPath }) };
  return { warning: false, text: t("skills.uninstall.backedUpTo", { path: backupsFolder }) };
}

// ---- install targets ------------------------------------------------------------------------

export const INSTALL_TO_KEY = "tandro:skills:install-to";
const DEFAULT_TARGETS: SkillApp[] = SKILL_APPS.filter((a) => APPS[a].skillsByDefault);

const isSkillApp = (v: unknown): v is SkillApp => typeof v === "string" && (SKILL_APPS as readonly string[]).includes(v);

/** The ids the stored choice names; a missing or broken entry reads as the default choice. */
function storedTargetIds(stored: string | null): unknown[] {
  if (stored === null) return DEFAULT_TARGETS;
  try {
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? parsed : DEFAULT_TARGETS;
  } catch {
    return DEFAULT_TARGETS;
  }
}

/** The stored targets that are visible skill apps, in skill-app order; else the first visible skill app. */
export function installTargets(stored: string | null, visible: readonly AppId[]): SkillApp[] {
  const ids = storedTargetIds(stored);
  const chosen = SKILL_APPS.filter((a) => ids.some((id) => id === a) && visible.includes(a));
  if (chosen.length > 0) return chosen;
  const first = SKILL_APPS.find((a) => visible.includes(a));
  return first ? [first] : [];
}

/** Ticks or unticks one target; the last ticked app cannot be unticked (null: refused). */
export function toggleTarget(targets: readonly SkillApp[], app: SkillApp): SkillApp[] | null {
  if (targets.includes(app)) return targets.length === 1 ? null : targets.filter((a) => a !== app);
  return SKILL_APPS.filter((a) => a === app || targets.includes(a));
}

/**
 * The choice to store once the picker gave `next`: the picker's apps as ticked now, and a stored
 * app the picker does not show (switched off in the visible apps for a while) kept as it was, so
 * it is a target again when it is shown again. Hidden apps are never stored.
 */
export function storedTargetsAfter(stored: string | null, visible: readonly AppId[], next: readonly SkillApp[], hidden: ReadonlySet<string>): SkillApp[] {
  const ids = storedTargetIds(stored);
  return SKILL_APPS.filter((a) => !hidden.has(a) && (visible.includes(a) ? next.includes(a) : ids.some((id) => id === a)));
}

export const isStorableTarget = isSkillApp;

// ---- repositories ---------------------------------------------------------------------------

/** An owner/name pair or a GitHub web address; null when it is neither. */
export function parseRepoUrl(input: string): { owner: string; name: string } | null {
  let s = input.trim();
  s = s.replace(/^https?:\/\/(www\.)?github\.com\//i, "");
  s = s.replace(/\/+$/, "");
  // The clone suffix is the lower-case one git writes; other letters are part of the name.
  s = s.replace(/\.git$/, "");
  s = s.replace(/\/+$/, "");
  const parts = s.split("/");
  if (parts.length !== 2 || parts.some((p) => p === "")) return null;
  return { owner: parts[0], name: parts[1] };
}

/** A repository's skills: same owner and name, on its branch (unless HEAD), `main` or `master`. */
export function repoSkillCount(repo: SkillRepo, skills: readonly DiscoverableSkill[]): number {
  const branches = new Set(["main", "master"]);
  // Only "HEAD" itself stands for the default branch: branch names are case-sensitive.
  if (repo.branch && repo.branch !== "HEAD") branches.add(repo.branch);
  return skills.filter((s) => s.repoOwner === repo.owner && s.repoName === repo.name && branches.has(s.repoBranch || "main")).length;
}

// Lower-cased names in the program's own order, so that a list merged here reads as a full
// read from the program would.
const byName = (a: DiscoverableSkill, b: DiscoverableSkill) => compareCodePoints(a.name.toLowerCase(), b.name.toLowerCase());

/** Duplicates by key (letter case ignored) dropped, the first kept; sorted by name, stable. */
export function normalizeDiscover(skills: readonly DiscoverableSkill[]): DiscoverableSkill[] {
  const seen = new Set<string>();
  const out: DiscoverableSkill[] = [];
  for (const s of skills) {
    const k = s.key.toLowerCase();
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(s);
  }
  return out.sort(byName);
}

/** Why a repository of `result` could not be read, when it could not (names compare case-blind, as GitHub's do). */
export function repoFailureOf(result: DiscoverResult, owner: string, name: string): RepoFailure | undefined {
  const id = `${owner}/${name}`.toLowerCase();
  return result.failures.find((f) => `${f.owner}/${f.name}`.toLowerCase() === id);
}

/** The cached result with one repository's skills and failures replaced by fresh ones. */
export function mergeRepoResult(cached: DiscoverResult | null, owner: string, name: string, fresh: DiscoverResult): DiscoverResult {
  const keep = (o: string, n: string) => !(o === owner && n === name);
  const skills = (cached?.skills ?? []).filter((s) => keep(s.repoOwner, s.repoName));
  const failures = (cached?.failures ?? []).filter((f) => keep(f.owner, f.name));
  return { skills: normalizeDiscover([...skills, ...fresh.skills]), failures: [...failures, ...fresh.failures] };
}

/** The result with a removed repository's skills and failures taken out. */
export function withoutRepo(cached: DiscoverResult | null, owner: string, name: string): DiscoverResult {
  return mergeRepoResult(cached, owner, name, { skills: [], failures: [] });
}

/** The cached discover result, when the stored text still holds one (a broken or foreign entry reads as none). */
export function parseDiscoverCache(raw: string | null): DiscoverResult | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as Partial<DiscoverResult> | null;
    if (!v || !Array.isArray(v.skills) || !Array.isArray(v.failures)) return null;
    const skills = v.skills.filter((s): s is DiscoverableSkill =>
      !!s && typeof s === "object" && typeof s.key === "string" && typeof s.name === "string" && typeof s.directory === "string");
    const failures = v.failures.filter((f): f is RepoFailure => !!f && typeof f === "object" && typeof f.owner === "string" && typeof f.name === "string");
    return { skills, failures };
  } catch {
    return null;
  }
}

/** Per key, only the newest request applies its answer. */
export class LatestRequest {
  private tickets = new Map<string, number>();
  private next = 0;
  begin(key: string): number {
    const t = ++this.next;
    this.tickets.set(key, t);
    return t;
  }
  isLatest(key: string, ticket: number): boolean {
    return this.tickets.get(key) === ticket;
  }
}

// ---- discover rows --------------------------------------------------------------------------

/** The last path component of a directory text (the whole text when it has none). */
export function dirName(directory: string): string {
  const parts = directory.split(/[\\/]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : directory;
}

export type RowState = { kind: "installed"; skill: InstalledSkill } | { kind: "conflict"; skill: InstalledSkill } | { kind: "available" };

export function discoverRowState(s: { directory: string; repoOwner: string; repoName: string }, installed: readonly InstalledSkill[]): RowState {
  const folder = dirName(s.directory).toLowerCase();
  // An installed skill's directory may be a nested path too: its folder is what takes the name.
  const sameFolder = installed.filter((i) => dirName(i.directory).toLowerCase() === folder);
  const same = sameFolder.find((i) => i.repoOwner === s.repoOwner && i.repoName === s.repoName);
  if (same) return { kind: "installed", skill: same };
  if (sameFolder.length) return { kind: "conflict", skill: sameFolder[0] };
  return { kind: "available" };
}

/** The directory search a typed text starts: the trimmed text, or null below two characters (nothing is asked then).
 *  Characters are code points: one ideograph outside the basic plane, or one emoji, is still one. */
export function directoryQuery(text: string): string | null {
  const q = text.trim();
  return [...q].length >= 2 ? q : null;
}

/** The skill a directory result installs: the discoverable skill's fields only, with an empty description. */
export function directorySkill(r: SearchResult["skills"][number]): DiscoverableSkill {
  return { key: r.key, name: r.name, description: "", directory: r.directory, readmeUrl: r.readmeUrl ?? null,
    repoOwner: r.repoOwner, repoName: r.repoName, repoBranch: r.repoBranch };
}

/**
 * The directory results once the page at `offset` has arrived: what came before that offset,
 * then the page. A page asked again (refreshed once it went stale) takes its own place instead
 * of being added a second time.
 */
export function withDirectoryPage<T>(items: readonly T[], offset: number, page: readonly T[]): T[] {
  return [...items.slice(0, offset), ...page];
}

/**
 * What the repository source shows before its rows: the read failure whenever the last read
 * failed (a list kept from an earlier run is out of date then, and saying nothing would pass
 * it off as current), the loading note until a first list is there, else the list.
 */
export function discoverStage(result: DiscoverResult | null, loadError: string | null): "failed" | "loading" | "list" {
  if (loadError !== null) return "failed";
  return result ? "list" : "loading";
}

/** Why the Discover list came out empty: everything is installed (only when no search is typed; a
 *  blank one is none), or nothing matches the search, named as it was matched (trimmed). */
export function discoverEmpty(notInstalledOnly: boolean, query: string): { kind: "allInstalled" } | { kind: "noMatch"; query: string } {
  const q = query.trim();
  return notInstalledOnly && q === "" ? { kind: "allInstalled" } : { kind: "noMatch", query: q };
}

/** Whether a repository row is listed: "Not installed only" leaves out the installed ones (a row
 *  whose folder name another Skill uses is not installed and stays), then the search applies. */
export function shownInDiscover(s: DiscoverableSkill, installed: readonly InstalledSkill[], notInstalledOnly: boolean, query: string): boolean {
  if (notInstalledOnly && discoverRowState(s, installed).kind === "installed") return false;
  return matchesDiscoverSearch(s, query);
}

export function matchesDiscoverSearch(s: DiscoverableSkill, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [s.name, s.directory, s.description, `${s.repoOwner}/${s.repoName}`].some((f) => (f ?? "").toLowerCase().includes(q));
}

// ---- import of unmanaged skills -------------------------------------------------------------

/** The apps ticked at first: the visible skill apps (Pi and Oh My Pi aside) where skills were found. */
export function importableApps(visible: readonly AppId[]): SkillApp[] {
  return SKILL_APPS.filter((a) => APPS[a].skills !== "presence" && visible.includes(a));
}

export function foundApps(found: readonly UnmanagedSkill[]): Set<string> {
  return new Set(found.flatMap((s) => s.foundIn));
}

/**
 * What the import sends: per ticked skill its directory and one flag per app. An app is on when
 * ticked and either not among the found apps (it then applies to every skill) or the skill was
 * found there. Pi stays off (its presence is read from its folder); OpenClaw takes no skills.
 */
export function importSelections(skills: readonly UnmanagedSkill[], ticked: readonly SkillApp[], found: ReadonlySet<string>):
  { directory: string; apps: Record<SkillApp | "openclaw", boolean> }[] {
  return skills.map((s) => {
    const apps = { openclaw: false } as Record<SkillApp | "openclaw", boolean>;
    for (const a of SKILL_APPS) apps[a] = APPS[a].importsSkills && ticked.includes(a) && (!found.has(a) || s.foundIn.includes(a));
    return { directory: s.directory, apps };
  });
}

export function matchesUnmanagedSearch(s: UnmanagedSkill, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [s.name, s.directory, s.path, ...s.foundIn].some((f) => f.toLowerCase().includes(q));
}

// ---- misc -----------------------------------------------------------------------------------

/** A home path shortened to `~` for display. */
/** The skill backups folder as the panel names it: in the data folder's default place (".quvix"
 *  in the home folder, not moved) it is "~/.quvix/skill-backups"; a moved data folder is named
 *  whole, with a home folder at its start as "~". */
export function shownBackupsFolder(folder: string, moved: string | null): string {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  const parts = folder.split(/[\\/]/);
  if (!moved?.trim() && parts.length >= 3 && parts[parts.length - 2] === ".quvix") return ["~", ".quvix", "skill-backups"].join(sep);
  return shortenHome(folder);
}

export function tildePath(path: string, home: string | null): string {
  if (!home) return path;
  const h = home.replace(/[\\/]+$/, "");
  if (path === h) return "~";
  if (path.startsWith(h + "/") || path.startsWith(h + "\\")) return "~" + path.slice(h.length);
  return path;
}

/** "just now" under a minute, else minutes, else hours. */
export function lastCheckedText(checkedAt: number, now: number, t: Translate): string {
  const s = Math.max(0, Math.floor((now - checkedAt) / 1000));
  if (s < 60) return t("skills.updates.justNow");
  if (s < 3600) return t("skills.updates.minutesAgo", { count: Math.floor(s / 60) });
  return t("skills.updates.hoursAgo", { count: Math.floor(s / 3600) });
}

/** The repository page of a skill on the code host. */
export function repoPage(owner: string, name: string): string {
  return `https://github.com/${encodeURIComponent(owner)}/${encodeURIComponent(name)}`;
}

/** A storage move's failure line, "folder: reason", with the reason in the page's language. */
export function migrationErrorLine(line: string): string {
  const cut = line.indexOf(": ");
  return cut > 0 ? `${line.slice(0, cut)}: ${errorText(line.slice(cut + 2))}` : errorText(line);
}

// The page-wide store of the client tools: their versions (fresh for ten minutes), the
// installations found for each, which tools are busy and how far their action has come, the
// upgrades waiting for the user's confirmation, and the outcome of each action as a toast.
// The commands and the toasts are handed in, so the rules are tested without a page.
import { errorText } from "../lib/errorText";
import { compareVersions, TOOL_IDS, TOOL_NAMES, type ToolVersion } from "./toolRows";

export type ToolAction = "install" | "update" | "uninstall";
export type ShellChoice = { wslShell: string | null; wslShellFlag: string | null };
export type ShellMap = Record<string, ShellChoice>;

export interface ReportInstall {
  path: string;
  version: string | null;
  runnable: boolean;
  error: string | null;
  source: string;
  is_path_default: boolean;
}

/** One tool's `list_tool_installations` / `probe_tool_installations` entry. */
export interface InstallReport {
  tool: string;
  installs: ReportInstall[];
  is_conflict: boolean;
  needs_confirmation: boolean;
  command: string;
  anchored: boolean;
  unmanaged: boolean;
}

export interface PendingUpgrade {
  tools: string[];
  reports: InstallReport[];
  batch: boolean;
  shells: ShellMap;
}

export type Progress = { kind: "queued" } | { kind: "running"; started: number; line: string | null };

export interface ToolStoreState {
  versions: ToolVersion[];
  checkedAt: number | null;
  busy: Record<string, ToolAction>;
  progress: Record<string, Progress>;
  pending: PendingUpgrade[];
  batch: ToolAction | null;
  reports: Record<string, InstallReport>;
  reloading: string[];
  expanded: Record<string, ReportInstall[]>;
  diagnosing: boolean;
  shells: ShellMap;
}

export interface ToolStoreApi {
  getToolVersions(tools: string[], shells: ShellMap): Promise<ToolVersion[]>;
  listToolInstallations(tools: string[]): Promise<InstallReport[]>;
  probeToolInstallations(tools: string[]): Promise<InstallReport[]>;
  /** `plan`: the confirmed uninstall plan; undefined (left out of the call) for an install or update. */
  runToolLifecycleAction(tools: string[], action: ToolAction, shells: ShellMap, plan: unknown): Promise<unknown>;
}

export type NoticeKind = "success" | "warning" | "error" | "info";
/** `details`: the application's own words, shown folded under the description. */
export type Notify = (kind: NoticeKind, title: string, description?: string, details?: string) => void;
export type Translate = (key: string, values?: Record<string, unknown>) => string;

export const VERSIONS_FRESH_MS = 10 * 60 * 1000;

type Outcome =
  | { kind: "success" }
  | { kind: "soft"; reason: "versionUnchanged" | "notRunnable" | "uninstall"; detail: string; raw?: string }
  | { kind: "hard"; detail: string; raw?: string }
  | { kind: "skipped" };

function errorMessage(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The bin-collision path of an npm EEXIST failure ("File exists: <path>"), if any. */
export function binCollisionPath(text: string): string | null {
  if (!text.includes("EEXIST")) return null;
  // The path is on the same line: a bare "File exists:" takes nothing from the line after it.
  const m = /File exists:[ \t]*(\S.*)$/m.exec(text);
  return m ? m[1].trim() : null;
}

function lastLine(text: string): string {
  const lines = text.split("\n").map((l) => l.trim()).filter(Boolean);
  return lines[lines.length - 1] ?? text;
}

/** Whether a record's installed version is older than its newest. */
export function isBehind(v: ToolVersion | undefined): boolean {
  if (!v?.version || !v.latest_version) return false;
  return (compareVersions(v.version, v.latest_version) ?? 0) < 0;
}

export function createToolStore(deps: {
  api: ToolStoreApi;
  notify: Notify;
  t: Translate;
  now?: () => number;
  managed?: readonly string[];
  log?: (e: unknown) => void;
}) {
  const { api, notify, t } = deps;
  const now = deps.now ?? (() => Date.now());
  const managed = deps.managed ?? TOOL_IDS;
  const log = deps.log ?? ((e: unknown) => console.warn(e));
  let state: ToolStoreState = {
    versions: [], checkedAt: null, busy: {}, progress: {}, pending: [], batch: null, reports: {}, reloading: [],
    expanded: {}, diagnosing: false, shells: {},
  };
  const listeners = new Set<() => void>();
  const set = (change: Partial<ToolStoreState>) => {
    state = { ...state, ...change };
    for (const l of listeners) l();
  };
  let reloadCounter = 0;
  const reloadTag: Record<string, number> = {};
  let reportsLoaded = false;
  const name = (tool: string) => TOOL_NAMES[tool] ?? tool;

  const merge = (records: ToolVersion[], stamp: boolean) => {
    const versions = [...state.versions];
    for (const r of records) {
      const at = versions.findIndex((v) => v.name === r.name);
      if (at >= 0) versions[at] = r;
      else versions.push(r);
    }
    set(stamp ? { versions, checkedAt: now() } : { versions });
  };

  /**
   * Reloads the tools' versions; an answer overtaken by a newer reload of a tool is dropped for
   * it. Resolves to the records this reload put in the cache (none when it failed).
   */
  async function reload(tools: string[], shells: ShellMap = state.shells): Promise<ToolVersion[]> {
    if (tools.length === 0) return [];
    reloadCounter += 1;
    const ticket = reloadCounter;
    for (const tool of tools) reloadTag[tool] = ticket;
    set({ reloading: [...new Set([...state.reloading, ...tools])] });
    try {
      const answer = await api.getToolVersions(tools, shells);
      const taken = answer.filter((r) => reloadTag[r.name] === ticket);
      merge(taken, false);
      return taken;
    } catch (e) {
      log(e);
      return [];
    } finally {
      set({ reloading: state.reloading.filter((tool) => !tools.includes(tool) || reloadTag[tool] !== ticket) });
    }
  }

  /** Every managed tool that is not busy, one call each; skipped while the cache is fresh unless forced. */
  async function loadAll(force = false): Promise<void> {
    if (!force && state.checkedAt !== null && now() - state.checkedAt < VERSIONS_FRESH_MS) return;
    await Promise.all(managed.filter((tool) => !state.busy[tool]).map((tool) => reload([tool])));
    set({ checkedAt: now() });
  }

  /** The shell's background check: one call for all managed tools when the cache is missing or old. */
  async function backgroundCheck(tools: readonly string[] = managed): Promise<void> {
    if (tools.length === 0 || (state.checkedAt !== null && now() - state.checkedAt < VERSIONS_FRESH_MS)) return;
    reloadCounter += 1;
    const ticket = reloadCounter;
    for (const tool of tools) reloadTag[tool] = ticket;
    try {
      const answer = await api.getToolVersions([...tools], state.shells);
      merge(answer.filter((r) => reloadTag[r.name] === ticket), true);
    } catch (e) {
      log(e);
    }
  }

  async function loadReports(force = false): Promise<void> {
    if (reportsLoaded && !force) return;
    reportsLoaded = true;
    try {
      const list = await api.listToolInstallations([...managed]);
      const reports = { ...state.reports };
      for (const r of list) reports[r.tool] = r;
      set({ reports });
    } catch (e) {
      log(e);
    }
  }

  async function checkForUpdates(): Promise<void> {
    await Promise.all([loadAll(true), loadReports(true)]);
  }

  async function setShell(tool: string, choice: ShellChoice): Promise<void> {
    const shells = { ...state.shells, [tool]: choice };
    set({ shells });
    await reload([tool], shells);
  }

  async function diagnoseAll(): Promise<void> {
    set({ diagnosing: true });
    try {
      const list = await api.probeToolInstallations([...managed]);
      const reports: Record<string, InstallReport> = {};
      const expanded: Record<string, ReportInstall[]> = {};
      for (const r of list) {
        reports[r.tool] = r;
        if (r.is_conflict) expanded[r.tool] = r.installs;
      }
      set({ reports, expanded });
      const count = Object.keys(expanded).length;
      if (count === 0) notify("info", t("settings.toolDiagnoseNoConflict"));
      else notify("warning", t("settings.toolDiagnoseConflicts", { count }));
    } catch (e) {
      notify("error", t("settings.toolDiagnoseFailed"), errorText(e) || errorMessage(e));
    } finally {
      set({ diagnosing: false });
    }
  }

  /** One tool's report afresh; false when the probe failed. */
  async function diagnoseOne(tool: string): Promise<boolean> {
    try {
      const list = await api.probeToolInstallations([tool]);
      const report = list.find((r) => r.tool === tool);
      const reports = { ...state.reports };
      const expanded = { ...state.expanded };
      if (report) {
        reports[tool] = report;
        // One tool's check opens no list: an open one follows the installs found while they
        // conflict and closes when they no longer do.
        if (!report.is_conflict) delete expanded[tool];
        else if (expanded[tool]) expanded[tool] = report.installs;
      }
      set({ reports, expanded });
      return true;
    } catch (e) {
      log(e);
      return false;
    }
  }

  /**
   * Leaving the Apps page: the installation lists it expanded and the shells chosen on it belong
   * to that visit, so the next visit starts collapsed and on the automatic shell. Versions,
   * reports, busy tools and waiting upgrades are the page's and stay.
   */
  function endVisit(): void {
    set({ expanded: {}, shells: {} });
  }

  const free = (tools: string[]) => {
    const busy = { ...state.busy };
    const progress = { ...state.progress };
    for (const tool of tools) {
      delete busy[tool];
      delete progress[tool];
    }
    set({ busy, progress });
  };

  async function runOne(tool: string, action: ToolAction, shells: ShellMap, plan: unknown): Promise<Outcome> {
    const before = state.versions.find((v) => v.name === tool);
    const noted = before?.version ?? null;
    const notedLatest = before?.latest_version ?? null;
    try {
      // The plan is an uninstall's alone: an install or update sends none rather than a null one.
      await api.runToolLifecycleAction([tool], action, shells, action === "uninstall" ? plan : undefined);
    } catch (e) {
      const text = errorMessage(e);
      if (text === "TOOL_ACTION_IN_PROGRESS") {
        notify("info", t("settings.toolActionInProgress"), t("settings.toolActionInProgressDetail", { name: name(tool) }));
        return { kind: "skipped" };
      }
      const path = binCollisionPath(text);
      // The page's language for the headline; what the installer printed goes under Details.
      return { kind: "hard", detail: path ? t("settings.toolActionBinCollision", { path }) : errorText(text) || text, raw: text };
    }
    if (action === "uninstall") {
      const reports = { ...state.reports };
      const expanded = { ...state.expanded };
      delete reports[tool];
      delete expanded[tool];
      set({ reports, expanded });
      // Judged by what this reload read: a record cached before the uninstall says nothing of it.
      const after = (await reload([tool], shells)).find((v) => v.name === tool);
      const diagnosed = await diagnoseOne(tool);
      const notes: string[] = [];
      if (!after || !diagnosed) notes.push(t("settings.toolUninstallCheckFailed"));
      // Hermes's Python is locked while it runs on Windows: its files may outlive the uninstall.
      const inWsl = !!(plan && typeof plan === "object" && (plan as { wsl_distro?: unknown }).wsl_distro);
      if (tool === "hermes" && before?.env_type === "windows" && !inWsl) notes.push(t("settings.toolUninstallHermesWindowsHint"));
      if (after && (after.version || after.installed_but_broken))
        notify("warning", t("settings.toolUninstallRemaining", { name: name(tool) }));
      return notes.length > 0 ? { kind: "soft", reason: "uninstall", detail: notes.join("\n") } : { kind: "success" };
    }
    const after = (await reload([tool], shells)).find((v) => v.name === tool);
    if (after?.version) {
      // Measured against the newest version known when the update was asked for: a reload whose
      // registry check failed says nothing of whether the update reached it.
      const latest = notedLatest ?? after.latest_version;
      if (action === "update" && after.version === noted && isBehind({ ...after, latest_version: latest })) {
        void diagnoseOne(tool);
        return {
          kind: "soft", reason: "versionUnchanged",
          detail: t("settings.toolActionVersionUnchanged", { version: after.version, latest: latest ?? t("common.unknown") }),
        };
      }
      if (action === "update") void diagnoseOne(tool);
      return { kind: "success" };
    }
    void diagnoseOne(tool);
    // What the version check printed is said in the page's language; its own words go under Details.
    const error = after?.error?.trim();
    return error
      ? { kind: "soft", reason: "notRunnable", detail: errorText(error) || error, raw: error }
      : { kind: "soft", reason: "notRunnable", detail: t("settings.toolNotRunnable") };
  }

  function report(action: ToolAction, tools: string[], outcomes: Outcome[]) {
    const actionName = t(`settings.tool${action[0].toUpperCase()}${action.slice(1)}`);
    const successes = outcomes.filter((o) => o.kind === "success").length;
    const failures = tools
      .map((tool, i) => ({ tool, o: outcomes[i] }))
      .filter((f): f is { tool: string; o: Extract<Outcome, { detail: string }> } => f.o.kind === "soft" || f.o.kind === "hard");
    if (failures.length === 0) {
      if (successes > 0) notify("success", t("settings.toolActionDone", { action: actionName, count: successes }));
      return;
    }
    const description = tools.length > 1
      ? failures.map((f) => `${name(f.tool)}: ${lastLine(f.o.detail)}`).join("\n")
      : failures[0].o.detail;
    const hard = failures.some((f) => f.o.kind === "hard");
    const raw = failures.map((f) => f.o.raw).filter((r): r is string => !!r);
    const details = raw.length > 0 ? raw.join("\n\n") : undefined;
    if (successes > 0) {
      notify("warning", t("settings.toolActionPartial", { success: successes, failed: failures.length, action: actionName }), description, details);
    } else if (!hard) {
      const title = action === "uninstall" ? "settings.toolUninstallWarningTitle"
        : failures.every((f) => f.o.kind === "soft" && f.o.reason === "versionUnchanged") ? "settings.toolActionVersionUnchangedTitle"
          : "settings.toolActionInstalledNotRunnable";
      notify("warning", t(title), description, details);
    } else {
      notify("error", t(action === "uninstall" ? "settings.toolUninstallFailed" : "settings.toolActionFailed"), description, details);
    }
  }

  async function execute(tools: string[], action: ToolAction, shells: ShellMap, plan: unknown, batch: boolean) {
    try {
      const outcomes = await Promise.all(tools.map(async (tool) => {
        try {
          return await runOne(tool, action, shells, plan);
        } finally {
          free([tool]);
        }
      }));
      report(action, tools, outcomes);
    } finally {
      if (batch) set({ batch: null });
    }
  }

  /** Runs an action; busy tools are left out, an update of tools with several installs waits for a confirmation. */
  async function runAction(tools: string[], action: ToolAction, options: { batch?: boolean; plan?: unknown } = {}): Promise<void> {
    const todo = tools.filter((tool) => !state.busy[tool]);
    if (todo.length === 0) return;
    const batch = !!options.batch;
    const busy = { ...state.busy };
    for (const tool of todo) busy[tool] = action;
    set(batch ? { busy, batch: action } : { busy });
    const shells = state.shells;
    if (action !== "update") return execute(todo, action, shells, options.plan, batch);

    let reports: InstallReport[];
    try {
      reports = await api.probeToolInstallations(todo);
    } catch {
      return execute(todo, action, shells, null, batch);
    }
    const byTool = new Map(reports.map((r) => [r.tool, r]));
    const unmanaged = todo.filter((tool) => byTool.get(tool)?.unmanaged);
    if (unmanaged.length > 0) {
      const lines = unmanaged.map((tool) => {
        const r = byTool.get(tool)!;
        const install = r.installs.find((i) => i.is_path_default) ?? r.installs[0];
        return t("settings.toolUpgradeUnmanagedDetail", { name: name(tool), path: install?.path ?? "" });
      });
      notify("warning", t("settings.toolUpgradeUnmanagedTitle"), lines.join("\n"));
      free(unmanaged);
    }
    const managedTools = todo.filter((tool) => !unmanaged.includes(tool));
    const confirming = managedTools.filter((tool) => byTool.get(tool)?.needs_confirmation);
    if (confirming.length > 0) {
      // The run ends here: the confirmation starts its own batch when it came from update-all.
      set({ pending: [...state.pending, { tools: managedTools, reports: managedTools.map((tool) => byTool.get(tool)).filter(
        (r): r is InstallReport => !!r && r.needs_confirmation), batch, shells }], ...(batch ? { batch: null } : {}) });
      return;
    }
    if (managedTools.length === 0) {
      if (batch) set({ batch: null });
      return;
    }
    return execute(managedTools, action, shells, null, batch);
  }

  async function confirmPending(): Promise<void> {
    const [first, ...rest] = state.pending;
    if (!first) return;
    set({ pending: rest });
    if (first.batch) set({ batch: "update" });
    return execute(first.tools, "update", first.shells, null, first.batch);
  }

  function cancelPending(): void {
    const [first, ...rest] = state.pending;
    if (!first) return;
    set({ pending: rest });
    free(first.tools);
    if (first.batch) set({ batch: null });
  }

  /**
   * An install or update the provider view's setup card runs itself: the tool is busy for the
   * Apps page too while it runs, so neither view starts a second action on it. False when the
   * tool is busy already.
   */
  function hold(tool: string, action: ToolAction): boolean {
    if (state.busy[tool]) return false;
    set({ busy: { ...state.busy, [tool]: action } });
    return true;
  }

  /** The card's run has ended: the tool is free, and what the card's probe found is the cached record. */
  function release(tool: string, found?: ToolVersion | null): void {
    free([tool]);
    if (!found || found.name !== tool) return;
    // Newer than any reload still under way for the tool: that one's answer is dropped.
    reloadCounter += 1;
    reloadTag[tool] = reloadCounter;
    merge([found], false);
  }

  /** A `tool-lifecycle-progress` event: only busy tools follow it. */
  function onProgress(p: { tools: string[]; stage: string; line?: string | null }): void {
    let progress: Record<string, Progress> | null = null;
    for (const tool of p.tools) {
      if (!state.busy[tool]) continue;
      progress ??= { ...state.progress };
      const current = progress[tool];
      if (p.stage === "queued") progress[tool] = { kind: "queued" };
      else if (p.stage === "running" || current?.kind !== "running")
        progress[tool] = { kind: "running", started: now(), line: p.line ?? null };
      else if (p.line) progress[tool] = { ...current, line: p.line };
    }
    if (progress) set({ progress });
  }

  function updatable(): string[] {
    return managed.filter((tool) => {
      const v = state.versions.find((r) => r.name === tool);
      return !state.busy[tool] && !state.reloading.includes(tool) && !v?.update_blocked_by_node && isBehind(v);
    });
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => { listeners.delete(listener); };
    },
    reload, loadAll, backgroundCheck, loadReports, checkForUpdates, setShell, diagnoseAll, diagnoseOne, endVisit, runAction,
    confirmPending, cancelPending, hold, release, onProgress, updatable,
    updateAvailable: () => state.versions.some((v) => isBehind(v)),
  };
}

export type ToolStore = ReturnType<typeof createToolStore>;

// The client manager's rules that do not need the screen: the guarded run of a Codex change,
// how a failure becomes the text of its code, resuming a paused download, the phase shown,
// the download speed and the settings form's checks.
import type {
  ClientSettings, CodexPlan, ManagerInfo, MacExpectation, OperationResult, OperationSnapshot, Progress, ResumeExpectation, WinExpectation, WinPlan,
} from "../../lib/api/clientManager";
import { rawErrorText } from "../../lib/errorText";

export const ERROR_CODES = [
  "network", "timeout", "disk_space", "disk_write", "permission", "signature", "artifact", "incompatible", "install",
  "stale_expectation", "unsupported_platform",
] as const;
export type ErrorCode = (typeof ERROR_CODES)[number] | "engine_error";

/** A failure of the client manager as the dialog shows it: the text of `code`, the raw message under Details. */
export class ManagerFailure extends Error {
  readonly code: ErrorCode;
  /** The manager's own "cancelled": the user stopped the download, which is no error to show. */
  readonly cancelled: boolean;
  constructor(code: ErrorCode, message: string, cancelled = false) {
    super(message);
    this.name = "ManagerFailure";
    this.code = code;
    this.cancelled = cancelled;
  }
}

function commandValue(e: unknown): unknown {
  return e instanceof Error && "value" in e ? (e as Error & { value: unknown }).value : e;
}

/** Any thrown value as a failure: a known manager code keeps it, anything else is an engine error. */
export function toFailure(e: unknown): ManagerFailure {
  if (e instanceof ManagerFailure) return e;
  const value = commandValue(e);
  const code = value && typeof value === "object" ? (value as { code?: unknown }).code : undefined;
  const known = typeof code === "string" && (ERROR_CODES as readonly string[]).includes(code);
  return new ManagerFailure(known ? (code as ErrorCode) : "engine_error", rawErrorText(value) || String(e), code === "cancelled");
}

/**
 * The manager's answer on a host without desktop clients: the code, or the desktop-client
 * commands' plain text. The dialog shows it as the unsupported state, not as an error.
 */
export function isUnsupported(e: unknown): boolean {
  const f = toFailure(e);
  return f.code === "unsupported_platform" || /not supported on this platform/i.test(f.message);
}

/** A result that reports a failure in its body is an `install` error with the result's message. */
export function checkResult<T extends OperationResult>(result: T, uninstall = false): T {
  if (result && (result.success === false || result.rolledBack === true || (uninstall && result.removed === false)))
    throw new ManagerFailure("install", result.message ?? "");
  return result;
}

export interface GuardApi {
  begin: (kind: "install" | "update" | "uninstall") => Promise<string>;
  end: (token: string) => Promise<unknown>;
}

/**
 * Runs a change of Codex Desktop under an operation token: begins it, hands the token to
 * `run`, and ends the operation whatever happened (the end's own failure is ignored: the
 * manager may have ended it already with the last command that held it).
 */
export async function guardedRun<T extends OperationResult>(api: GuardApi, kind: "install" | "update" | "uninstall",
  run: (token: string) => Promise<T>): Promise<T> {
  const token = await api.begin(kind);
  try {
    return checkResult(await run(token), kind === "uninstall");
  } finally {
    await api.end(token).catch(() => undefined);
  }
}

/** How a paused download goes on: the Windows install run again, or the Mac update (or install) it confirmed. */
export type ResumeStep =
  | { platform: "windows"; expected: WinExpectation; resumeKind: string; installRoot: string | null }
  | { platform: "macos"; expected: MacExpectation; resumeKind: "install" | "perform" };

const count = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

/**
 * A Mac expectation as a paused snapshot records it: the update command's own form, or the
 * tagged form naming the installed and target builds; null when it is neither.
 */
function macExpectation(e: Record<string, unknown>): MacExpectation | null {
  const own = { fromBuild: e.fromBuild, toBuild: e.toBuild, path: e.path, fromVersion: e.fromVersion, toVersion: e.toVersion };
  const tagged = { fromBuild: e.currentBuild ?? 0, toBuild: e.targetBuild, path: e.installPath ?? "", fromVersion: e.currentVersion ?? "",
    toVersion: e.targetVersion };
  for (const x of e.platform === "macos" ? [tagged, own] : [own]) {
    if (count(x.fromBuild) && count(x.toBuild) && typeof x.path === "string" && typeof x.fromVersion === "string"
      && typeof x.toVersion === "string")
      return { fromBuild: x.fromBuild, toBuild: x.toBuild, path: x.path, fromVersion: x.fromVersion, toVersion: x.toVersion };
  }
  return null;
}

/**
 * What a paused download is resumed with: its recorded context, or the `stale_expectation`
 * failure when it is historical (left from an earlier start) or carries no usable context;
 * the manager's own words for each go under Details.
 */
export function resumeContext(paused: OperationSnapshot): ResumeStep {
  if (paused.historical !== null && paused.historical !== undefined)
    throw new ManagerFailure("stale_expectation", "Historical version installs are no longer supported");
  const r = paused.resume;
  const e = r?.expectation as (ResumeExpectation & Record<string, unknown>) | null | undefined;
  const unavailable = new ManagerFailure("stale_expectation", "Download context is unavailable");
  if (!r || !e || typeof e !== "object" || (r.kind !== "install" && r.kind !== "perform")) throw unavailable;
  if (e.platform === "windows") {
    if (typeof e.targetVersion !== "string" || typeof e.packageMoniker !== "string" || typeof e.route !== "string") throw unavailable;
    return { platform: "windows", expected: { currentVersion: e.currentVersion ?? null, latestVersion: e.targetVersion,
      packageMoniker: e.packageMoniker, route: e.route }, resumeKind: r.kind, installRoot: r.installRoot ?? null };
  }
  const mac = e.platform === "macos" || e.platform === undefined ? macExpectation(e) : null;
  if (!mac) throw unavailable;
  return { platform: "macos", expected: mac, resumeKind: r.kind };
}

// The manager's seven phases, in their order, each with the step the user sees (an operation
// just begun is "idle" until it prepares; "finishing" checks the installed copy); the other
// names are the engines' older words for the same steps.
const PHASES: Record<string, string> = {
  idle: "waiting", preparing: "preparing", downloading: "downloading", verifying: "verifyingSignature", applying: "unpacking",
  committing: "installing", finishing: "verifyingInstall",
  waiting: "waiting", queued: "waiting", "verifying-signature": "verifyingSignature", signature: "verifyingSignature",
  unpacking: "unpacking", extracting: "unpacking", installing: "installing", "verifying-installation": "verifyingInstall",
  health: "verifyingInstall",
};

/** The key under `clientManager.phase` of an operation's phase. */
export function phaseKey(op: Pick<OperationSnapshot, "phase" | "paused"> | null): string {
  if (!op) return "waiting";
  if (op.paused) return "paused";
  return PHASES[op.phase] ?? "preparing";
}

export interface Sample { id: string; downloaded: number; at: number }

/** Bytes per second between two snapshots of the same operation; null when it cannot be told. */
export function speed(prev: Sample | null, next: Sample): number | null {
  if (!prev || prev.id !== next.id || next.at <= prev.at || next.downloaded < prev.downloaded) return null;
  return ((next.downloaded - prev.downloaded) * 1000) / (next.at - prev.at);
}

/** Downloaded against total as a fraction from 0 to 1; null without a known total. */
export function progressFraction(p: Progress | null | undefined): number | null {
  if (!p || !p.total || p.total <= 0) return null;
  return Math.min(1, Math.max(0, p.downloaded / p.total));
}

export const MAX_INTERVAL_MINUTES = 10080;

/** The check interval in seconds for what the user typed in minutes: never below 60 s. */
export function intervalSeconds(minutes: number): number {
  const m = Number.isFinite(minutes) ? Math.min(MAX_INTERVAL_MINUTES, Math.max(1, Math.round(minutes))) : 1;
  return Math.max(60, m * 60);
}

/** The interval the form shows, in whole minutes. */
export function intervalMinutes(seconds: number): number {
  return Math.max(1, Math.round(Math.max(60, seconds) / 60));
}

/** A form that names a custom source or proxy must name its address. */
export function settingsValid(s: ClientSettings): boolean {
  if (s.source === "custom" && !s.customUrl.trim()) return false;
  if (s.proxyMode === "custom" && !s.customProxyUrl.trim()) return false;
  return true;
}

const FORM_KEYS = ["source", "customUrl", "proxyMode", "customProxyUrl", "windowsInstallMode", "installRoot", "checkOnStartup",
  "periodicCheck", "periodicCheckIntervalSeconds", "disableCodexSelfUpdates"] as const;

export function settingsChanged(saved: ClientSettings, form: ClientSettings): boolean {
  return FORM_KEYS.some((k) => saved[k] !== form[k]);
}

/** "attention" when the primary step worked but final steps remain, "done" otherwise. */
export function outcomeState(result: OperationResult | null): "attention" | "done" {
  const o = result?.outcome;
  return o?.primaryOk && (o.recoveryActions?.length ?? 0) > 0 ? "attention" : "done";
}

/** A finished operation whose outcome the manager cannot vouch for. */
export function completionUnverified(c: { state?: string } | null | undefined): boolean {
  return !c || c.state === "outcome-unknown";
}

/** What a Codex row says of a plan: whether it is current, the newest version, the download and a Mac's delta saving. */
export function planFacts(plan: CodexPlan | null): { upToDate: boolean; latest: string; downloadSize: number | null; deltaSavings: number | null } | null {
  if (!plan || !plan.plan) return null;
  const p = plan.plan as Partial<CodexPlan["plan"] & { latestVersion: string; latestShortVersion: string; strategy: { kind: string }; savingsPct: number | null }>;
  const delta = p.strategy?.kind === "delta" && typeof p.savingsPct === "number" && Number.isFinite(p.savingsPct);
  return {
    upToDate: p.upToDate === true,
    latest: p.latestVersion ?? p.latestShortVersion ?? "",
    downloadSize: p.downloadSize ?? null,
    deltaSavings: delta ? Math.round(p.savingsPct as number) : null,
  };
}

/**
 * How Codex gets a Windows plan: the guarded operation's kind, the facts the install confirms,
 * and the kind recorded for a resume (a fresh install resumes as an install, not as an update).
 */
export function winInstallStep(plan: WinPlan, installed: ManagerInfo["codex"]["installed"]):
  { kind: "install" | "update"; expected: WinExpectation; resumeKind: "install" | "perform" } {
  const p = plan.plan;
  return {
    kind: installed ? "update" : "install",
    expected: { currentVersion: p.currentVersion, latestVersion: p.latestVersion, packageMoniker: p.packageMoniker, route: p.route },
    resumeKind: installed ? "perform" : "install",
  };
}

/**
 * How Codex gets a Mac plan's build: a fresh install names the build and version it expects;
 * an update also names the installed build, its folder and version, so a copy changed meanwhile
 * is refused rather than overwritten.
 */
export function macInstallStep(plan: CodexPlan, installed: ManagerInfo["codex"]["installed"]):
  { kind: "install"; build: number; version: string } | { kind: "update"; expected: MacExpectation } {
  // A Mac without a compatible release answers no plan: there is nothing to install.
  if (!plan.plan) throw new ManagerFailure("incompatible", "No compatible release is available");
  const p = plan.plan as Partial<{ currentBuild: number; latestBuild: number; latestShortVersion: string }>;
  const build = p.latestBuild ?? 0;
  const version = p.latestShortVersion ?? "";
  if (!installed) return { kind: "install", build, version };
  return { kind: "update", expected: { fromBuild: p.currentBuild ?? 0, toBuild: build, path: installed.path ?? "",
    fromVersion: installed.shortVersion ?? "", toVersion: version } };
}

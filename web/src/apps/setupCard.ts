// The setup card above an app's providers: which tool the app runs, and what the card shows
// from the tool's probe, a running action and the Quvix account check.
import { quvixApi } from "../lib/api/quvix";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { compareVersions, toolErrorLines, type ToolVersion } from "./toolRows";

/** The tool of each app that has a setup card. */
export const APP_TOOL: Record<string, string> = {
  claude: "claude", codex: "codex", gemini: "gemini", grokbuild: "grok", opencode: "opencode", openclaw: "openclaw",
  hermes: "hermes", pi: "pi", mcode: "mcode", dsh: "dsh", kimi: "kimi",
};

/** The account check: connected or not, or still running. */
export type AccountCheck = "connected" | "disconnected" | "checking";

export interface SetupCardView {
  hidden: boolean;
  tool: "checking" | "healthy" | "updateAvailable" | "missing" | "busy";
  /** The probe's error of a broken install, when it says more than "not installed". */
  probeError: string | null;
  account: boolean;
}

// The probe's own words for a tool that is simply absent, as it writes them: any other text,
// whatever its letter case, is a real fault of the install and is shown.
const QUIET_ERRORS = /not installed or not executable|command_unavailable/;

export function setupCardView(status: ToolVersion | null | undefined, busy: boolean, account: AccountCheck): SetupCardView {
  const installed = !!status?.version && !status.installed_but_broken;
  const update = installed && !!status?.latest_version && (compareVersions(status.latest_version, status.version!) ?? 0) > 0;
  const tool = busy ? "busy" : status === undefined ? "checking" : !installed ? "missing" : update ? "updateAvailable" : "healthy";
  const showAccount = account === "disconnected";
  const error = status?.installed_but_broken && status.error && !QUIET_ERRORS.test(status.error) ? status.error : null;
  return { hidden: tool === "healthy" && !showAccount, tool, probeError: error, account: showAccount };
}

/**
 * The title of the tool part while the tool is missing or busy: the first probe says so even
 * when an install was started meanwhile; a run that completed waits for its verification.
 */
export function setupCardTitle(status: ToolVersion | null | undefined, busy: boolean, stage: string | null): string {
  if (status === undefined) return "dashboard.tool.checking";
  if (stage === "completed") return "dashboard.tool.finalizing";
  return busy ? "dashboard.tool.updating" : "dashboard.tool.title";
}

/** The tool's entry of a `get_tool_versions` answer: the one of its name, else the first. */
export async function probeSetupTool(tool: string): Promise<ToolVersion | null> {
  const list = (await settingsApi.getToolVersions([tool], {})) as ToolVersion[];
  return list.find((v) => v.name === tool) ?? list[0] ?? null;
}

// What the cards learnt of each tool, kept for the page's life (a card opened again shows it at
// once), and the probe of each tool that is running, which a card opening meanwhile shares.
const known = new Map<string, ToolVersion | null>();
const running = new Map<string, { serial: number; probe: Promise<ToolVersion | null> }>();
const newest = new Map<string, number>();
// The probe whose answer `known` holds: an older probe that answers later tells that answer.
const answered = new Map<string, number>();
let serial = 0;

/** The last status of the tool a probe gave on this page, undefined before the first. */
export function knownToolStatus(tool: string): ToolVersion | null | undefined {
  return known.has(tool) ? known.get(tool) : undefined;
}

/**
 * Probes the tool, sharing a running probe unless `force`; a newer probe's answer wins, also for
 * whoever waits on an older one that answers after it.
 */
export function probeToolShared(tool: string, force = false): Promise<ToolVersion | null> {
  const now = running.get(tool);
  if (now && !force) return now.probe;
  const mine = ++serial;
  newest.set(tool, mine);
  const probe = probeSetupTool(tool).then((found) => {
    if (newest.get(tool) === mine) {
      known.set(tool, found);
      answered.set(tool, mine);
      return found;
    }
    return (answered.get(tool) ?? 0) > mine ? known.get(tool) ?? null : found;
  }).finally(() => {
    if (running.get(tool)?.serial === mine) running.delete(tool);
  });
  running.set(tool, { serial: mine, probe });
  return probe;
}

/** The tools a card probes in the background when it opens, those with no status yet. */
export const BACKGROUND_TOOLS = ["claude", "codex", "gemini", "grok", "dsh"] as const;

export function probeInBackground(): void {
  for (const tool of BACKGROUND_TOOLS) {
    if (known.has(tool) || running.has(tool)) continue;
    probeToolShared(tool).catch(() => undefined);
  }
}

export function resetToolStatusesForTests(): void {
  known.clear();
  running.clear();
  newest.clear();
  answered.clear();
}

/** Whether a probe shows a tool that runs. */
export const toolWorks = (v: ToolVersion | null | undefined): boolean => !!v?.version && !v.installed_but_broken;

/**
 * After a "completed" progress event: up to ten probes, 500 ms apart, until the tool answers
 * with a version and is not broken. `wait` is the pause (the page's timer; a test's own).
 */
export async function verifyCompleted(probe: () => Promise<ToolVersion | null>,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms))): Promise<ToolVersion | null> {
  for (let i = 0; i < 10; i++) {
    if (i > 0) await wait(500);
    const found = await probe().catch(() => null);
    if (toolWorks(found)) return found;
  }
  return null;
}

/** A run's progress; its message is a text, or what writes it in the language of the moment. */
export interface ToolProgress<M = string> { stage: string; percent: number; message: M }

/**
 * The progress once a completed action's verification has ended: gone when the tool answered;
 * when it never did, the run failed where it stood, unless a newer stage has come meanwhile.
 */
export function afterVerification<M>(found: ToolVersion | null, now: ToolProgress<M> | null, failedText: M): ToolProgress<M> | null {
  if (found) return null;
  return now?.stage === "completed" ? { stage: "failed", percent: now.percent, message: failedText } : now;
}

/** A progress event's message as the card shows it: the network check named, network errors explained. */
/** The application's words kept under Details of a failure; a network report says all in its lines. */
export function failureDetails(text: string): string | null {
  return text.trim() && !text.startsWith("CLAUDE_UPDATE_NETWORK:") ? text : null;
}

export function progressMessage(stage: string, message: string, t: (key: string, values?: Record<string, unknown>) => string): string {
  if (stage === "checking-network") return t("toolNetwork.checking");
  // A failure is the application's error: said in the page's language, its own words under
  // Details. Running stages pass as they come.
  return toolErrorLines(stage === "failed" ? errorText(message) : message, t).join("\n");
}

/**
 * The card's check: the tool's probe and the account status at once. Either failing is
 * `inspectFailed` (the card's toast); an account status that cannot be read keeps the account
 * part hidden, and what the probe found still shows. `accountStatus` is the page's shared read
 * of the status.
 */
export async function inspectSetup(tool: string, accountStatus: () => Promise<{ connected: boolean } | null> = quvixApi.getAccountStatus):
  Promise<{ status: ToolVersion | null; account: AccountCheck; inspectFailed: boolean }> {
  const [toolResult, accountResult] = await Promise.allSettled([probeToolShared(tool), accountStatus()]);
  const account: AccountCheck = accountResult.status === "fulfilled"
    ? (accountResult.value?.connected ? "connected" : "disconnected")
    : "connected";
  const inspectFailed = toolResult.status === "rejected" || accountResult.status === "rejected";
  return { status: toolResult.status === "fulfilled" ? toolResult.value : null, account, inspectFailed };
}

// The setup card above an app's providers: which tool the app runs, and what the card shows
// from the tool's probe, a running action and the Quvix account check.
import { quvixApi } from "../lib/api/quvix";
import { settingsApi } from "../lib/api/settings";
import { CommandError } from "../lib/transport";
import { compareVersions, type ToolVersion } from "./toolRows";

/** The tool of each app that has a setup card. */
export const APP_TOOL: Record<string, string> = {
  claude: "claude", codex: "codex", gemini: "gemini", grokbuild: "grok", opencode: "opencode", openclaw: "openclaw",
  hermes: "hermes", pi: "pi", mcode: "mcode", dsh: "dsh", kimi: "kimi",
};

/** The account check: connected or not, still running, or not offered by this build. */
export type AccountCheck = "connected" | "disconnected" | "checking" | "unavailable";

/** A command the application does not have answers "not found" (404): the part stays hidden. */
export function isNotBuilt(e: unknown): boolean {
  return e instanceof CommandError && e.status === 404;
}

export interface SetupCardView {
  hidden: boolean;
  tool: "checking" | "healthy" | "updateAvailable" | "missing" | "busy";
  /** The probe's error of a broken install, when it says more than "not installed". */
  probeError: string | null;
  account: boolean;
}

const QUIET_ERRORS = /not installed or not executable|command_unavailable/i;

export function setupCardView(status: ToolVersion | null | undefined, busy: boolean, account: AccountCheck): SetupCardView {
  const installed = !!status?.version && !status.installed_but_broken;
  const update = installed && !!status?.latest_version && (compareVersions(status.latest_version, status.version!) ?? 0) > 0;
  const tool = busy ? "busy" : status === undefined ? "checking" : !installed ? "missing" : update ? "updateAvailable" : "healthy";
  const showAccount = account === "disconnected";
  const error = status?.installed_but_broken && status.error && !QUIET_ERRORS.test(status.error) ? status.error : null;
  return { hidden: tool === "healthy" && !showAccount, tool, probeError: error, account: showAccount };
}

/** The tool's entry of a `get_tool_versions` answer: the one of its name, else the first. */
export async function probeSetupTool(tool: string): Promise<ToolVersion | null> {
  const list = (await settingsApi.getToolVersions([tool], {})) as ToolVersion[];
  return list.find((v) => v.name === tool) ?? list[0] ?? null;
}

/**
 * The card's check: the tool's probe and the account status at once. A command this build
 * does not have is not a failure: the tool reads as not installed, the account part as not
 * offered; only another failure is `inspectFailed` (the card's toast). `accountStatus` is the
 * page's shared read of the status.
 */
export async function inspectSetup(tool: string, accountStatus: () => Promise<{ connected: boolean } | null> = quvixApi.getAccountStatus):
  Promise<{ status: ToolVersion | null; account: AccountCheck; inspectFailed: boolean }> {
  const [toolResult, accountResult] = await Promise.allSettled([probeSetupTool(tool), accountStatus()]);
  const account: AccountCheck = accountResult.status === "fulfilled"
    ? (accountResult.value?.connected ? "connected" : "disconnected")
    : isNotBuilt(accountResult.reason) ? "unavailable" : "connected";
  if (toolResult.status === "fulfilled") return { status: toolResult.value, account, inspectFailed: false };
  if (isNotBuilt(toolResult.reason)) return { status: null, account, inspectFailed: false };
  return { status: null, account, inspectFailed: true };
}

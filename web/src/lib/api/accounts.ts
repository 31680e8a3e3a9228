// Vendor sign-ins and the desktop-app manager.
import { invoke } from "../transport";
import { copyInBrowser } from "../clipboard";
import { emptyToNull, withOptional } from "./args";
import { pickedInstallPath } from "./clientManager";
import type { DshAccountStatus, KimiAccountsStatus } from "../../accounts/kimiDshApi";
import type { DshLoginStart, KimiRegion, KimiSignInProgress, KimiSignInStart } from "../../accounts/kimiDshFlows";

export type AuthProvider = "github_copilot" | "codex_oauth" | "xai_oauth" | "claude_official" | "kimi_oauth" | "agy_oauth";

export const authApi = {
  startLogin: (authProvider: AuthProvider, githubDomain?: string | null, targetAccountId?: string | null, loginMethod?: string) =>
    invoke("auth_start_login", withOptional({
      authProvider, githubDomain: emptyToNull(githubDomain), targetAccountId: emptyToNull(targetAccountId), loginMethod,
    })),
  pollForAccount: (authProvider: AuthProvider, deviceCode: string, githubDomain?: string | null) =>
    invoke("auth_poll_for_account", { authProvider, deviceCode, githubDomain: emptyToNull(githubDomain) }),
  cancelLogin: (authProvider: AuthProvider, deviceCode: string) => invoke("auth_cancel_login", { authProvider, deviceCode }),
  getStatus: (authProvider: AuthProvider) => invoke("auth_get_status", { authProvider }),
  removeAccount: (authProvider: AuthProvider, accountId: string) => invoke("auth_remove_account", { authProvider, accountId }),
  setDefaultAccount: (authProvider: AuthProvider, accountId: string) =>
    invoke("auth_set_default_account", { authProvider, accountId }),
  logout: (authProvider: AuthProvider) => invoke("auth_logout", { authProvider }),
  agyAccountIsRunning: () => invoke<boolean>("agy_account_is_running"),
  claudeAccountSubmitPaste: (flowId: string, pasted: string) => invoke("claude_account_submit_paste", { flowId, pasted }),
  getClaudeLoginSwitch: () => invoke("get_claude_login_switch"),
  copilotGetModels: () => invoke("copilot_get_models"),
  copilotGetUsage: () => invoke("copilot_get_usage"),
  copilotCliSignedInAccount: () => invoke("copilot_cli_signed_in_account"),
  copilotGetModelsForAccount: (accountId: string) => invoke("copilot_get_models_for_account", { accountId }),
  copilotGetUsageForAccount: (accountId: string) => invoke("copilot_get_usage_for_account", { accountId }),
  codexOauthModels: (accountId: string | null) => invoke("get_codex_oauth_models", { accountId }),
  xaiOauthModels: (accountId: string | null) => invoke("get_xai_oauth_models", { accountId }),
  /**
   * Copies `text` through the program (the display's clipboard, which its window holds), and
   * with the browser's clipboard when the program cannot (no window: a page in a plain
   * browser); when both fail, the browser's refusal is reported, else the program's failure.
   */
  async copyText(text: string): Promise<void> {
    try {
      await invoke("copy_text_to_clipboard", { text });
    } catch (commandFailure) {
      try {
        await copyInBrowser(text);
      } catch (browserFailure) {
        // The browser's own refusal when it gave one, else the program's failure.
        throw (browserFailure as Error).cause ?? commandFailure;
      }
    }
  },
};

export const kimiOauthApi = {
  status: () => invoke<KimiAccountsStatus>("kimi_oauth_status"),
  // A new account is started with no account id (null); signing one in again names it.
  start: (region: KimiRegion, accountId: string | null) => invoke<KimiSignInStart>("kimi_oauth_start", { region, accountId }),
  poll: (flowId: string) => invoke<KimiSignInProgress>("kimi_oauth_poll", { flowId }),
  cancel: (flowId: string) => invoke<boolean>("kimi_oauth_cancel", { flowId }),
  remove: (accountId: string) => invoke<null>("kimi_oauth_remove", { accountId }),
  quota: (accountId: string) => invoke("kimi_oauth_quota", { accountId }),
  models: (accountId: string) => invoke("kimi_oauth_models", { accountId }),
  useAccount: (accountId: string) => invoke<null>("kimi_oauth_use_account", { accountId }),
};

export const dshAccountApi = {
  accountStatus: () => invoke<DshAccountStatus>("dsh_account_status"),
  accountSignOut: () => invoke<null>("dsh_account_sign_out"),
  loginStart: () => invoke<DshLoginStart>("dsh_account_login_start"),
  // True once the sign-in is written.
  loginPoll: (flowId: string) => invoke<boolean>("dsh_account_login_poll", { flowId }),
  loginCancel: (flowId: string) => invoke<null>("dsh_account_login_cancel", { flowId }),
};

export const omoApi = {
  readLocalFile: () => invoke("read_omo_local_file"),
  getCurrentProviderId: () => invoke("get_current_omo_provider_id"),
  disableCurrent: () => invoke("disable_current_omo"),
};

export const omoSlimApi = {
  readLocalFile: () => invoke("read_omo_slim_local_file"),
  getCurrentProviderId: () => invoke("get_current_omo_slim_provider_id"),
  disableCurrent: () => invoke("disable_current_omo_slim"),
};

export interface ManagerError {
  code: string;
  message: string;
}

function managerError(code: string, message: string): ManagerError {
  return { code, message };
}

/**
 * Runs `command` inside an operation: a token from `begin_operation`, the command with
 * `token` and `confirm`, and `end_operation` afterwards whatever happened.
 */
export async function guardedOperation<T>(kind: string, command: string, args: Record<string, unknown>): Promise<T> {
  const token = await invoke<string>("begin_operation", { kind });
  try {
    return await invoke<T>(command, { ...args, token, confirm: true });
  } finally {
    try {
      await invoke("end_operation", { token });
    } catch {
      // Ending is best effort: the operation already finished or failed.
    }
  }
}

/** What an install or update confirms: the route's kind, its install root and the expected facts. */
export interface DesktopInstallExpectation {
  kind: "install" | "perform";
  installRoot: string | null;
  expected: Record<string, unknown>;
}

interface DesktopOperationResult { success?: boolean; rolledBack?: boolean; removed?: boolean; message?: string }

function field(record: unknown, key: string): unknown {
  return record && typeof record === "object" ? (record as Record<string, unknown>)[key] : undefined;
}

/** The expectation a plan answer (`win_plan_update` / `mac_plan_update`) confirms. */
export function desktopInstallExpectation(platform: string, planned: unknown): DesktopInstallExpectation {
  if (platform === "windows") {
    const plan = field(planned, "plan") ?? planned;
    const currentVersion = (field(plan, "currentVersion") as string | null | undefined) ?? null;
    return {
      kind: currentVersion === null ? "install" : "perform",
      installRoot: null,
      expected: {
        currentVersion,
        latestVersion: field(plan, "latestVersion"),
        packageMoniker: field(plan, "packageMoniker"),
        route: field(plan, "route"),
      },
    };
  }
  const plan = field(planned, "plan");
  if (!plan) throw managerError("incompatible", "No compatible release is available");
  const installed = field(planned, "installed");
  const target = { toBuild: field(plan, "latestBuild"), toVersion: field(plan, "latestShortVersion") };
  if (!installed) return { kind: "install", installRoot: null, expected: target };
  return {
    kind: "perform",
    installRoot: null,
    expected: {
      fromBuild: field(installed, "build"),
      toBuild: target.toBuild,
      path: field(installed, "path"),
      fromVersion: field(installed, "shortVersion"),
      toVersion: target.toVersion,
    },
  };
}

function checkedOperation<T extends DesktopOperationResult>(result: T, failed: (r: T) => boolean): T {
  if (failed(result)) throw managerError("install", result.message ?? "");
  return result;
}

async function installLatest(platform: string, expectation: DesktopInstallExpectation): Promise<DesktopOperationResult> {
  const { kind, installRoot, expected } = expectation;
  let result: DesktopOperationResult;
  if (platform === "windows") {
    result = await guardedOperation(kind === "perform" ? "update" : "install", "win_perform_update", {
      expected, installRoot, resumeKind: kind,
    });
  } else if (kind === "install") {
    result = await invoke("mac_install", {
      expectedTargetBuild: expected.toBuild, expectedTargetVersion: expected.toVersion,
    });
  } else {
    result = await guardedOperation("update", "mac_perform_update", { expected });
  }
  return checkedOperation(result ?? {}, (r) => r.success === false || r.rolledBack === true);
}

/** Continues a paused download from the operation snapshot's resume context. */
async function resumeDownload(platform: string, snapshot: unknown): Promise<DesktopOperationResult> {
  if (field(snapshot, "historical")) {
    throw managerError("stale_expectation", "Historical version installs are no longer supported");
  }
  const context = field(snapshot, "resume");
  const expectation = field(context, "expectation");
  if (!expectation) throw managerError("stale_expectation", "Download context is unavailable");
  const kind = field(context, "kind") === "install" ? "install" : "perform";
  const installRoot = (field(context, "installRoot") as string | null | undefined) ?? null;
  const expected: Record<string, unknown> = platform === "windows"
    ? {
        currentVersion: field(expectation, "currentVersion") ?? null,
        latestVersion: field(expectation, "targetVersion"),
        packageMoniker: field(expectation, "packageMoniker"),
        route: field(expectation, "route"),
      }
    : (expectation as Record<string, unknown>);
  return installLatest(platform, { kind, installRoot, expected });
}

export const desktopClientApi = {
  info: () => invoke<{ platform: string }>("get_client_manager_info"),
  settings: () => invoke("get_client_settings"),
  strictSettings: () => invoke("get_settings_strict"),
  saveSettings: (settings: unknown) => invoke("set_client_settings", { settings }),
  health: () => invoke("get_config_health"),
  restoreBackup: (which: string) => invoke("restore_config_backup", { which }),
  capabilities: () => invoke("get_client_capabilities"),
  operation: () => invoke("get_operation_snapshot"),
  paused: () => invoke("get_paused_operation_snapshot"),
  completion: (token: string) => invoke("get_operation_completion", { token }),
  plan: (platform: string) => {
    if (platform === "windows") return invoke("win_plan_update");
    if (platform === "macos") return invoke("mac_plan_update", { simulatedBuild: null });
    return Promise.reject(managerError("unsupported_platform", "Desktop installation is unavailable on this platform"));
  },
  pause: (platform: string, operationId: string) => invoke(`${prefix(platform)}pause_download`, { operationId }),
  cancel: (platform: string, operationId: string) => invoke(`${prefix(platform)}cancel_download`, { operationId }),
  discard: (platform: string) => invoke(`${prefix(platform)}discard_download`),
  adopt: (platform: string) => invoke(`${prefix(platform)}adopt`),
  installLatest,
  resume: resumeDownload,
  /** Asks for an existing install and adopts it; null when nothing was chosen. */
  pickExisting: async (platform: string) => {
    const path = pickedInstallPath(await invoke<unknown>(`${prefix(platform)}pick_existing_install`));
    return path ? invoke(`${prefix(platform)}adopt_path`, { path }) : null;
  },
  /** Asks for the Windows install root and saves it; null when nothing was chosen. */
  pickInstallRoot: async () => {
    const path = await invoke<string | null>("win_pick_install_dir");
    return path ? invoke("win_set_install_root", { path }) : null;
  },
  uninstallCodex: async (platform: string) => {
    // Both platforms get both flags: the Codex home stays whichever of them a command reads.
    const result = await guardedOperation<DesktopOperationResult>("uninstall", `${prefix(platform)}uninstall`,
      { purgeUserData: false, keepCodexHome: true });
    return checkedOperation(result ?? {}, (r) => r.success === false || r.removed === false);
  },
  launch: (id: string, platform: string) =>
    id === "codex-desktop"
      ? invoke(`${prefix(platform)}launch_codex`)
      : invoke("run_desktop_client_action", { id, action: "launch" }),
  action: (id: string, action: string) => invoke("run_desktop_client_action", { id, action }),
  retryOutcome: (actions: unknown[], path: string | null) =>
    invoke("retry_ancillary", { request: { actions, path, purgeUserData: false }, confirm: false, token: null }),
  openLocation: (path: string) => invoke("open_desktop_client_location", { path }),
  diagnostics: () => invoke("get_client_diagnostics"),
  exportDiagnostics: (path: string) => invoke("export_client_diagnostics", { path }),
};

function prefix(platform: string): string {
  return platform === "windows" ? "win_" : "mac_";
}

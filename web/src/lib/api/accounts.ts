// Vendor sign-ins and the desktop-app manager.
import { invoke } from "../transport";
import { copyInBrowser } from "../clipboard";
import { emptyToNull, withOptional } from "./args";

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
   * browser); when both fail, the browser's failure is reported, in the page's words.
   */
  async copyText(text: string): Promise<void> {
    try {
      await invoke("copy_text_to_clipboard", { text });
    } catch {
      await copyInBrowser(text);
    }
  },
};

export const kimiOauthApi = {
  status: () => invoke("kimi_oauth_status"),
  start: (region: string, accountId: string | null) => invoke("kimi_oauth_start", { region, accountId }),
  poll: (flowId: string) => invoke("kimi_oauth_poll", { flowId }),
  cancel: (flowId: string) => invoke("kimi_oauth_cancel", { flowId }),
  remove: (accountId: string) => invoke("kimi_oauth_remove", { accountId }),
  quota: (accountId: string) => invoke("kimi_oauth_quota", { accountId }),
  models: (accountId: string) => invoke("kimi_oauth_models", { accountId }),
  useAccount: (accountId: string) => invoke("kimi_oauth_use_account", { accountId }),
};

export const dshAccountApi = {
  accountStatus: () => invoke("dsh_account_status"),
  accountSignOut: () => invoke("dsh_account_sign_out"),
  loginStart: () => invoke<{ flowId: string; authUrl: string }>("dsh_account_login_start"),
  loginPoll: (flowId: string) => invoke("dsh_account_login_poll", { flowId }),
  loginCancel: (flowId: string) => invoke("dsh_account_login_cancel", { flowId }),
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
  launch: (id: string, platform: string) =>
    id === "codex-desktop"
      ? invoke(`${prefix(platform)}launch_codex`)
      : invoke("run_desktop_client_action", { id, action: "launch" }),
  action: (id: string, action: string) => invoke("run_desktop_client_action", { id, action }),
  retryOutcome: (actions: unknown[], path: string | null) =>
    invoke("retry_ancillary", { request: { actions, path, purgeUserData: false }, confirm: null, token: null }),
  openLocation: (path: string) => invoke("open_desktop_client_location", { path }),
  diagnostics: () => invoke("get_client_diagnostics"),
  exportDiagnostics: (path: string) => invoke("export_client_diagnostics", { path }),
};

function prefix(platform: string): string {
  return platform === "windows" ? "win_" : "mac_";
}

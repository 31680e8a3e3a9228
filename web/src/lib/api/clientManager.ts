// The client manager's commands: the desktop-app manager (Codex Desktop) and the simple
// actions of the other desktop clients.
import { nativeDialog } from "../files";
import { invoke } from "../transport";

export type Platform = "windows" | "macos" | string;

export interface ManagedClient {
  id: string; installed: boolean; version: string | null; path: string | null; automaticInstallSupported: boolean;
}
export interface ManagerInfo {
  platform: Platform;
  codex: { installed: { version?: string; shortVersion?: string; path?: string } | null; status: string };
  clients: ManagedClient[];
  recovery: { failed: number; manual: number };
}
export interface ClientSettings {
  source: string; customUrl: string; proxyMode: string; customProxyUrl: string; windowsInstallMode: string; installRoot: string;
  checkOnStartup: boolean; periodicCheck: boolean; periodicCheckIntervalSeconds: number; disableCodexSelfUpdates: boolean;
  [key: string]: unknown;
}
export interface ConfigHealth { settingsBackupAvailable: boolean; provenanceBackupAvailable: boolean }
export interface Progress { downloaded: number; total: number | null; source: string | null }
/** The confirmed state a paused Windows operation continues from, as the snapshot writes it. */
export interface ResumeExpectation { platform: string; currentVersion: string | null; targetVersion: string; packageMoniker: string; route: string }
export interface ResumeContext { kind: string; installRoot: string | null; expectation: ResumeExpectation | null }
export interface OperationSnapshot {
  id: string; kind: string; phase: string; progress: Progress | null; paused: boolean; historical: unknown; resume: ResumeContext | null;
  cancellable: boolean; interruptible?: boolean;
}
export interface WinExpectation { currentVersion: string | null; latestVersion: string; packageMoniker: string; route: string }
export interface WinPlan {
  plan: { upToDate: boolean; currentVersion: string | null; latestVersion: string; packageMoniker: string; route: string; downloadSize: number | null };
}
/** `mac_plan_update`'s answer: the plan of the newest build, full or as a delta from the installed one. */
export interface MacPlan {
  plan: {
    upToDate: boolean; currentBuild: number; latestBuild: number; latestShortVersion: string;
    strategy: { kind: "full" } | { kind: "delta"; from_build: number }; downloadSize: number | null; savingsPct: number | null;
  };
}
export type CodexPlan = WinPlan | MacPlan;
export interface MacExpectation { fromBuild: number; toBuild: number; path: string; fromVersion: string; toVersion: string }
export interface Completion { id: string; kind: string; state: string }
export interface Capabilities { recommendation: string; [check: string]: unknown }
export interface Outcome { primaryOk?: boolean; recoveryActions?: string[]; path?: string | null }
export interface OperationResult { success?: boolean; rolledBack?: boolean; removed?: boolean; message?: string; outcome?: Outcome | null }

/** The folder of the install a picker found (its record's `path`); null when nothing was picked. */
export function pickedInstallPath(answer: unknown): string | null {
  if (typeof answer === "string") return answer || null;
  const path = answer && typeof answer === "object" ? (answer as { path?: unknown }).path : undefined;
  return typeof path === "string" && path ? path : null;
}

export const clientManagerApi = {
  info: () => invoke<ManagerInfo>("get_client_manager_info"),
  settings: () => invoke<ClientSettings>("get_client_settings"),
  saveSettings: (settings: ClientSettings) => invoke<ClientSettings>("set_client_settings", { settings }),
  health: () => invoke<ConfigHealth>("get_config_health"),
  restoreBackup: (which: "settings" | "provenance") => invoke("restore_config_backup", { which }),
  capabilities: () => invoke<Capabilities>("get_client_capabilities"),
  snapshot: () => invoke<OperationSnapshot | null>("get_operation_snapshot"),
  pausedSnapshot: () => invoke<OperationSnapshot | null>("get_paused_operation_snapshot"),
  completion: (token: string) => invoke<Completion | null>("get_operation_completion", { token }),
  winPlan: () => invoke<WinPlan>("win_plan_update"),
  begin: (kind: "install" | "update" | "uninstall") => invoke<string>("begin_operation", { kind }),
  end: (token: string) => invoke("end_operation", { token }),
  winPerform: (token: string, expected: WinExpectation, resumeKind: string, installRoot: string | null) =>
    invoke<OperationResult>("win_perform_update", { expected, installRoot, resumeKind, token, confirm: true }),
  winPause: (operationId: string) => invoke<boolean>("win_pause_download", { operationId }),
  winCancel: (operationId: string) => invoke<boolean>("win_cancel_download", { operationId }),
  winDiscard: () => invoke<boolean>("win_discard_download"),
  winAdopt: () => invoke<OperationResult>("win_adopt"),
  winPickExisting: () => nativeDialog(async () => pickedInstallPath(await invoke<unknown>("win_pick_existing_install"))),
  winAdoptPath: (path: string) => invoke<OperationResult>("win_adopt_path", { path }),
  winPickInstallDir: () => nativeDialog(() => invoke<string | null>("win_pick_install_dir")),
  winSetInstallRoot: (path: string) => invoke("win_set_install_root", { path }),
  winLaunch: () => invoke("win_launch_codex"),
  // An uninstall, on either system, purges nothing and keeps the Codex home: accounts and
  // sessions are the user's, whichever of the two flags the engine reads.
  winUninstall: (token: string) =>
    invoke<OperationResult>("win_uninstall", { token, confirm: true, purgeUserData: false, keepCodexHome: true }),
  // The same steps on a Mac.
  macPlan: () => invoke<MacPlan>("mac_plan_update", { simulatedBuild: null }),
  macInstall: (build: number, version: string) =>
    invoke<OperationResult>("mac_install", { expectedTargetBuild: build, expectedTargetVersion: version }),
  macPerform: (token: string, expected: MacExpectation) =>
    invoke<OperationResult>("mac_perform_update", { expected, token, confirm: true }),
  macPause: (operationId: string) => invoke<boolean>("mac_pause_download", { operationId }),
  macCancel: (operationId: string) => invoke<boolean>("mac_cancel_download", { operationId }),
  macDiscard: () => invoke<boolean>("mac_discard_download"),
  macAdopt: () => invoke<OperationResult>("mac_adopt"),
  macPickExisting: () => nativeDialog(async () => pickedInstallPath(await invoke<unknown>("mac_pick_existing_install"))),
  macAdoptPath: (path: string) => invoke<OperationResult>("mac_adopt_path", { path }),
  macLaunch: () => invoke("mac_launch_codex"),
  macUninstall: (token: string) =>
    invoke<OperationResult>("mac_uninstall", { token, confirm: true, purgeUserData: false, keepCodexHome: true }),
  clientAction: (id: string, action: "launch" | "install" | "update" | "uninstall") =>
    invoke<OperationResult>("run_desktop_client_action", { id, action }),
  retryAncillary: (actions: string[], path: string | null) =>
    invoke<OperationResult>("retry_ancillary", { request: { actions, path, purgeUserData: false }, confirm: false, token: null }),
  openLocation: (path: string) => invoke("open_desktop_client_location", { path }),
  diagnostics: () => invoke<string>("get_client_diagnostics"),
  exportDiagnostics: (path: string) => invoke("export_client_diagnostics", { path }),
};

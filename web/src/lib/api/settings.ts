import { inNativeWindow, invoke } from "../transport";
import { nativeDialog } from "../files";
import type { AppId } from "../apps";

export type AppSettings = Record<string, unknown> & {
  language?: string;
  visibleApps?: Partial<Record<string, boolean>>;
  appOrder?: string[];
};

export interface DbBackup { filename: string; sizeBytes: number; createdAt: string }
export interface BackupLocation { id: string; path: string; sizeBytes: number; itemCount: number; lastModified: string | null; deletable: boolean }
export interface RemoteSnapshotInfo {
  empty?: boolean; deviceName?: string; createdAt?: string; snapshotId?: string; version?: number; protocolVersion?: number;
  dbCompatVersion?: number | null; compatible?: boolean; artifacts?: string[]; layout?: "current" | "legacy";
  remotePath?: string; manifestHash?: string;
  /** The snapshot is the one this device last uploaded or downloaded. */
  seenByThisDevice?: boolean;
  /** This device holds data the remote snapshot lacks: changes since it last synced, or that sync itself (absent when unknown). */
  localChanges?: boolean;
  /** The remote snapshot was published without this device's last sync (another device's, over it unseen or at the same time). */
  lastSyncLeftOut?: boolean;
}

/** A client the replaced data (a download, a restore, an import) left on another provider; null where it uses none now, or used none before. */
export interface CurrentProviderChange {
  app: string;
  providerId: string | null;
  providerName: string | null;
  previousProviderId: string | null;
  previousProviderName: string | null;
}

/** The `currentProviderChanges` of such an answer; an entry without its client is left out. */
export function readCurrentProviderChanges(answer: unknown): CurrentProviderChange[] {
  const list = answer && typeof answer === "object" ? (answer as Record<string, unknown>).currentProviderChanges : undefined;
  if (!Array.isArray(list)) return [];
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return list.flatMap((entry): CurrentProviderChange[] => {
    const o = entry && typeof entry === "object" ? (entry as Record<string, unknown>) : {};
    const app = text(o.app);
    if (!app) return [];
    return [{ app, providerId: text(o.providerId), providerName: text(o.providerName),
      previousProviderId: text(o.previousProviderId), previousProviderName: text(o.previousProviderName) }];
  });
}

/** What a restore answers: the safety backup's name, a warning when the restored state did not reach every client's files, and the clients it left on another provider. */
export interface DbRestoreResult { backupId: string; warning?: string; currentProviderChanges?: CurrentProviderChange[] }

/** The restore's answer: the safety copy's id alone, or an object with the id, a warning and the clients now on another provider. */
export function readDbRestoreResult(value: unknown): DbRestoreResult {
  if (typeof value === "string") return { backupId: value };
  const o = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const result: DbRestoreResult = { backupId: typeof o.backupId === "string" ? o.backupId : "" };
  if (typeof o.warning === "string" && o.warning.trim()) result.warning = o.warning;
  const changes = readCurrentProviderChanges(o);
  if (changes.length) result.currentProviderChanges = changes;
  return result;
}

export const settingsApi = {
  get: () => invoke<AppSettings>("get_settings"),
  save: (settings: AppSettings) => invoke<boolean>("save_settings", { settings }),
  hasCodexUnifyHistoryBackup: () => invoke<boolean>("has_codex_unify_history_backup"),
  codexForcesMultiAgentV2: () => invoke<boolean>("codex_forces_multi_agent_v2"),
  getCodexSessionCompression: () => invoke<boolean>("get_codex_session_compression"),
  setCodexSessionCompression: (enabled: boolean) => invoke<boolean>("set_codex_session_compression", { enabled }),
  getCodexSessionsDiskUsage: () => invoke<number | null>("get_codex_sessions_disk_usage"),
  restoreCodexUnifiedHistory: () => invoke("restore_codex_unified_history"),
  restart: () => invoke("restart_app"),
  installUpdateAndRestart: () => invoke("install_update_and_restart"),
  downloadAppUpdate: (version: string) => invoke<string>("download_app_update", { version }),
  installDownloadedUpdate: (version: string) => invoke<boolean>("install_downloaded_update", { version }),
  checkUpdates: () => invoke("check_for_updates"),
  openPortableUpdateDownload: (version: string) => invoke("open_portable_update_download", { version }),
  isPortable: () => invoke<boolean>("is_portable_mode"),
  /** The running program's version, as the shell reports it. */
  appVersion: () => invoke<string>("plugin:app|version"),
  getConfigDir: (app: AppId) => invoke<string>("get_config_dir", { app }),
  // The shell's own path operations: the home directory, and paths joined the system's way.
  homeDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "home" }),
  joinPath: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
  /** Whether the client's configuration folder is there (the check its MCP writer makes), and that folder. */
  getConfigFolderStatus: (app: AppId) => invoke<{ exists: boolean; path: string }>("get_config_status", { app, folder: true }),
  openConfigFolder: (app: AppId) => invoke("open_config_folder", { app }),
  pickDirectory: (defaultPath?: string) => nativeDialog(() => invoke<string | null>("pick_directory", { defaultPath })),
  selectConfigDirectory: (defaultPath?: string) => nativeDialog(() => invoke<string | null>("pick_directory", { defaultPath })),
  getClaudeCodeConfigPath: () => invoke<string>("get_claude_code_config_path"),
  getAppConfigPath: () => invoke<string>("get_app_config_path"),
  openAppConfigFolder: () => invoke("open_app_config_folder"),
  revealAppLogFile: () => invoke("reveal_app_log_file"),
  getAppConfigDirOverride: () => invoke<string | null>("get_app_config_dir_override"),
  setAppConfigDirOverride: (path: string | null) => invoke("set_app_config_dir_override", { path }),
  applyClaudePluginConfig: (official: boolean) => invoke("apply_claude_plugin_config", { official }),
  applyClaudeOnboardingSkip: () => invoke("apply_claude_onboarding_skip"),
  clearClaudeOnboardingSkip: () => invoke("clear_claude_onboarding_skip"),
  saveFileDialog: (defaultName: string) => nativeDialog(() => invoke<string | null>("save_file_dialog", { defaultName })),
  openFileDialog: () => nativeDialog(() => invoke<string | null>("open_file_dialog")),
  exportConfigToFile: (filePath: string) => invoke("export_config_to_file", { filePath }),
  // acceptChangedFile: the user confirmed, twice, a file whose digest says it was changed after export.
  importConfigFromFile: (filePath: string, acceptChangedFile = false) =>
    invoke("import_config_from_file", acceptChangedFile ? { filePath, acceptChangedFile } : { filePath }),
  // Where no save dialog exists: the program answers a one-time address the browser downloads the dump from.
  exportConfigToBrowser: (fileName: string) => invoke("export_config_to_file", { browserDownload: true, fileName }),
  // Where no file picker exists: the bytes the browser's file input read, as base64.
  importConfigFromBytes: (contentBase64: string, acceptChangedFile = false) =>
    invoke("import_config_from_file", acceptChangedFile ? { contentBase64, acceptChangedFile } : { contentBase64 }),
  webdavTestConnection: (settings: unknown, preserveEmptyPassword = true) =>
    invoke("webdav_test_connection", { settings, preserveEmptyPassword }),
  webdavSyncUpload: (confirmedManifestHash?: string) => invoke("webdav_sync_upload", { confirmedManifestHash }),
  webdavSyncDownload: () => invoke("webdav_sync_download"),
  webdavSyncSaveSettings: (settings: unknown, passwordTouched = false) =>
    invoke("webdav_sync_save_settings", { settings, passwordTouched }),
  webdavSyncClearSettings: () => invoke("webdav_sync_clear_settings"),
  webdavSyncFetchRemoteInfo: () => invoke("webdav_sync_fetch_remote_info"),
  s3TestConnection: (settings: unknown, preserveEmptyPassword = true) =>
    invoke("s3_test_connection", { settings, preserveEmptyPassword }),
  s3SyncUpload: (confirmedManifestHash?: string) => invoke("s3_sync_upload", { confirmedManifestHash }),
  listDbBackups: () => invoke<DbBackup[]>("list_db_backups"),
  createDbBackup: () => invoke<string>("create_db_backup"),
  restoreDbBackup: async (filename: string) => readDbRestoreResult(await invoke("restore_db_backup", { filename })),
  renameDbBackup: (oldFilename: string, newName: string) => invoke<string>("rename_db_backup", { oldFilename, newName }),
  deleteDbBackup: (filename: string) => invoke("delete_db_backup", { filename }),
  listBackupLocations: () => invoke<BackupLocation[]>("list_backup_locations"),
  revealBackupLocation: (id: string) => invoke("reveal_backup_location", { id }),
  deleteBackupLocation: (id: string) => invoke<number>("delete_backup_location", { id }),
  s3SyncDownload: () => invoke("s3_sync_download"),
  s3SyncSaveSettings: (settings: unknown, passwordTouched = false) =>
    invoke("s3_sync_save_settings", { settings, passwordTouched }),
  s3SyncFetchRemoteInfo: () => invoke("s3_sync_fetch_remote_info"),
  async syncCurrentProvidersLive(): Promise<void> {
    const result = await invoke<{ success: boolean; message?: string }>("sync_current_providers_live");
    if (result && result.success === false) {
      throw new Error(result.message && result.message.trim() ? result.message : "Sync current providers failed");
    }
  },
  async openExternal(url: string): Promise<void> {
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      throw new Error("Invalid URL");
    }
    // Only web addresses leave through the browser; anything else is refused here.
    if (parsed.protocol !== "http:" && parsed.protocol !== "https:") throw new Error("Invalid URL", { cause: new Error("Unsupported URL scheme") });
    // A browser tab opens the address itself, in a new page that cannot reach back into this
    // one; only the program's own window, which has no tabs, asks the program to open it.
    if (!inNativeWindow()) {
      window.open(parsed.href, "_blank", "noopener");
      return;
    }
    await invoke("open_external", { url });
  },
  setAutoLaunch: (enabled: boolean) => invoke<boolean>("set_auto_launch", { enabled }),
  getAutoLaunchStatus: () => invoke<boolean>("get_auto_launch_status"),
  getToolVersions: (tools: string[], wslShellByTool: unknown) => invoke("get_tool_versions", { tools, wslShellByTool }),
  getCliEnvironmentStatus: () => invoke("get_cli_environment_status"),
  setupVscodeEnvironment: (extensions: string[]) => invoke("setup_vscode_environment", { extensions }),
  setupDesktopApps: (apps: string[]) => invoke("setup_desktop_apps", { apps }),
  getDesktopAppStatus: () => invoke("get_desktop_app_status"),
  runToolLifecycleAction: (tools: string[], action: string, wslShellByTool: unknown, uninstallPlan: unknown) =>
    invoke("run_tool_lifecycle_action", { tools, action, wslShellByTool, uninstallPlan }),
  prepareToolUninstall: (tool: string, wslShellByTool: unknown) => invoke("prepare_tool_uninstall", { tool, wslShellByTool }),
  probeToolInstallations: (tools: string[]) => invoke("probe_tool_installations", { tools }),
  listToolInstallations: (tools: string[]) => invoke("list_tool_installations", { tools }),
  getLogConfig: () => invoke("get_log_config"),
  setLogConfig: (config: unknown) => invoke("set_log_config", { config }),
  getPrivacyFilterConfig: () => invoke("get_privacy_filter_config"),
  setPrivacyFilterConfig: (config: unknown) => invoke("set_privacy_filter_config", { config }),
};

export const backupsApi = {
  create: () => invoke("create_db_backup"),
  list: () => invoke("list_db_backups"),
  restore: (filename: string) => invoke("restore_db_backup", { filename }),
  rename: (oldFilename: string, newName: string) => invoke("rename_db_backup", { oldFilename, newName }),
  delete: (filename: string) => invoke("delete_db_backup", { filename }),
  listLocations: () => invoke("list_backup_locations"),
  deleteLocation: (id: string) => invoke("delete_backup_location", { id }),
  revealLocation: (id: string) => invoke("reveal_backup_location", { id }),
};

/** Single commands the shell calls outside the modules. */
export const shellCommands = {
  getInitError: () => invoke<unknown>("get_init_error"),
  // Ends the program (after its orderly shutdown) with this exit code.
  exitProcess: (code: number) => invoke("plugin:process|exit", { code }),
  // The system's one-button message box of the program's window, its button in the page's
  // language; true when that button closed it.
  showMessage: (message: string, title: string, kind: "info" | "warning" | "error", okLabel: string) =>
    invoke<boolean>("plugin:dialog|message", { message, title, kind, okLabel }),
  checkAppUpdateAvailable: () => invoke<string | null>("check_app_update_available"),
  getMigrationResult: () => invoke<boolean>("get_migration_result"),
  getSkillsMigrationResult: () => invoke<unknown>("get_skills_migration_result"),
  checkEnvConflicts: (app: AppId) => invoke<unknown[]>("check_env_conflicts", { app }),
  deleteEnvVars: (conflicts: unknown[]) => invoke("delete_env_vars", { conflicts }),
  setWindowTheme: (theme: string) => invoke("set_window_theme", { theme }),
  setWebviewZoom: (value: number) => invoke("plugin:webview|set_webview_zoom", { value }),
  fetchModelsDev: () => invoke<string>("fetch_models_dev"),
  takeTrayNavigation: () => invoke<unknown>("take_tray_navigation"),
  trayAppPageSeen: (appType: AppId) => invoke("tray_app_page_seen", { appType }),
  streamCheckProvider: (appType: AppId, providerId: string) => invoke("stream_check_provider", { appType, providerId }),
};

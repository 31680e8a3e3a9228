import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError, resetTokenForTests, setInvoker, type Args } from "../transport";
import {
  providersApi, piApi, universalProvidersApi, settingsApi, backupsApi, shellCommands, quvixApi,
  quvixEndpointApi, promptsApi, usageApi, quotaApi, openclawApi, hermesApi, sessionsApi, authApi, kimiOauthApi,
  dshAccountApi, omoApi, omoSlimApi, desktopClientApi, guardedOperation, deeplinkApi,
} from ".";
import { desktopInstallExpectation } from "./accounts";
import { skillsApi } from "./skills";
import { globalProxyApi } from "./globalProxy";
import { appEvents } from "../events";

let calls: { command: string; args: Args | undefined }[] = [];
let answer: (command: string) => unknown = () => null;
let restore: () => void;

beforeEach(() => {
  calls = [];
  answer = () => null;
  restore = setInvoker(async (command, args) => {
    calls.push({ command, args });
    const a = answer(command);
    if (a instanceof Error) throw a;
    return a;
  });
});
afterEach(() => restore());

const keys = (args: Args | undefined) => Object.keys(args ?? {}).sort();
const p = { id: "p1", name: "P" };
const f = { startDate: 1, endDate: 2 };

// Each wrapper against the command it must call and the argument keys it must send.
const TABLE: [string, () => Promise<unknown>, string, string[]][] = [
  ["providers.getAll", () => providersApi.getAll("claude"), "get_providers", ["app"]],
  ["providers.getCurrent", () => providersApi.getCurrent("codex"), "get_current_provider", ["app"]],
  ["providers.readLiveSettings", () => providersApi.readLiveSettings("hermes"), "read_live_provider_settings", ["app"]],
  ["providers.add without editor result", () => providersApi.add(p, "claude", true), "add_provider", ["addToLive", "app", "provider"]],
  ["providers.add with editor result", () => providersApi.add(p, "claude", false, {}), "add_provider", ["addToLive", "app", "editorSave", "provider"]],
  ["providers.update", () => providersApi.update(p, "claude", "old"), "update_provider", ["app", "originalId", "provider"]],
  ["providers.getEditorView bare", () => providersApi.getEditorView("claude", {}), "get_provider_editor_view", ["app", "settingsConfig"]],
  ["providers.getEditorView full", () => providersApi.getEditorView("claude", {}, { category: "c", providerId: "p", meta: {} }),
    "get_provider_editor_view", ["app", "category", "meta", "providerId", "settingsConfig"]],
  ["providers.delete", () => providersApi.delete("p", "claude"), "delete_provider", ["app", "id"]],
  ["providers.addToLiveConfig", () => providersApi.addToLiveConfig("p", "opencode"), "add_provider_to_live_config", ["app", "id"]],
  ["providers.removeFromLiveConfig", () => providersApi.removeFromLiveConfig("p", "opencode"), "remove_provider_from_live_config", ["app", "id"]],
  ["providers.switch", () => providersApi.switch("p", "claude"), "switch_provider", ["app", "id"]],
  ["providers.resetAppConfig", () => providersApi.resetAppConfig("codex"), "reset_app_config", ["app"]],
  ["providers.importDefault", () => providersApi.importDefault("codex"), "import_default_config", ["app"]],
  ["providers.updateSortOrder", () => providersApi.updateSortOrder([], "claude"), "update_providers_sort_order", ["app", "updates"]],
  ["providers.openTerminal", () => providersApi.openTerminal("p", "claude", null, false, "--x"), "open_provider_terminal",
    ["app", "cwd", "extraArgs", "providerId", "skipPermissions"]],
  ["providers.setOpenCodeDefaultModel", () => providersApi.setOpenCodeDefaultModel("m"), "set_opencode_default_model", ["model"]],
  ["providers.updateTrayMenu", () => providersApi.updateTrayMenu(), "update_tray_menu", []],
  ["pi.getCurrentState omp", () => piApi.getCurrentState("omp"), "get_omp_current_state", []],
  ["pi.updateProviderUsageScript", () => piApi.updateProviderUsageScript("pi", "p", {}), "update_pi_provider_usage_script", ["app", "id", "usageScript"]],
  ["universal.upsert", () => universalProvidersApi.upsert({}), "upsert_universal_provider", ["provider"]],
  ["universal.sync", () => universalProvidersApi.sync("u"), "sync_universal_provider", ["id"]],
  ["settings.get", () => settingsApi.get(), "get_settings", []],
  ["settings.save", () => settingsApi.save({}), "save_settings", ["settings"]],
  ["settings.setCodexSessionCompression", () => settingsApi.setCodexSessionCompression(true), "set_codex_session_compression", ["enabled"]],
  ["settings.downloadAppUpdate", () => settingsApi.downloadAppUpdate("1.2.3"), "download_app_update", ["version"]],
  ["settings.installDownloadedUpdate", () => settingsApi.installDownloadedUpdate("1.2.3"), "install_downloaded_update", ["version"]],
  ["settings.getConfigDir", () => settingsApi.getConfigDir("gemini"), "get_config_dir", ["app"]],
  ["settings.pickDirectory", () => settingsApi.pickDirectory("/x"), "pick_directory", ["defaultPath"]],
  ["settings.setAppConfigDirOverride", () => settingsApi.setAppConfigDirOverride(null), "set_app_config_dir_override", ["path"]],
  ["settings.applyClaudePluginConfig", () => settingsApi.applyClaudePluginConfig(true), "apply_claude_plugin_config", ["official"]],
  ["settings.saveFileDialog", () => settingsApi.saveFileDialog("a.sql"), "save_file_dialog", ["defaultName"]],
  ["settings.getConfigFolderStatus", () => settingsApi.getConfigFolderStatus("codex"), "get_config_status", ["app", "folder"]],
  ["settings.importConfigFromFile", () => settingsApi.importConfigFromFile("/a"), "import_config_from_file", ["filePath"]],
  ["settings.importConfigFromFile accepting a changed file", () => settingsApi.importConfigFromFile("/a", true),
    "import_config_from_file", ["acceptChangedFile", "filePath"]],
  ["settings.webdavTestConnection", () => settingsApi.webdavTestConnection({}), "webdav_test_connection", ["preserveEmptyPassword", "settings"]],
  ["settings.webdavSyncSaveSettings", () => settingsApi.webdavSyncSaveSettings({}), "webdav_sync_save_settings", ["passwordTouched", "settings"]],
  ["settings.s3SyncSaveSettings", () => settingsApi.s3SyncSaveSettings({}, true), "s3_sync_save_settings", ["passwordTouched", "settings"]],
  ["settings.setAutoLaunch", () => settingsApi.setAutoLaunch(true), "set_auto_launch", ["enabled"]],
  ["settings.getToolVersions", () => settingsApi.getToolVersions([], {}), "get_tool_versions", ["tools", "wslShellByTool"]],
  ["settings.runToolLifecycleAction", () => settingsApi.runToolLifecycleAction([], "install", {}, null), "run_tool_lifecycle_action",
    ["action", "tools", "uninstallPlan", "wslShellByTool"]],
  ["settings.setLogConfig", () => settingsApi.setLogConfig({}), "set_log_config", ["config"]],
  ["backups.rename", () => backupsApi.rename("a", "b"), "rename_db_backup", ["newName", "oldFilename"]],
  ["backups.restore", () => backupsApi.restore("a"), "restore_db_backup", ["filename"]],
  ["backups.revealLocation", () => backupsApi.revealLocation("i"), "reveal_backup_location", ["id"]],
  ["globalProxy.testUrl", () => globalProxyApi.testUrl("http://127.0.0.1:7890"), "test_proxy_url", ["url"]],
  ["shell.checkEnvConflicts", () => shellCommands.checkEnvConflicts("claude"), "check_env_conflicts", ["app"]],
  ["shell.deleteEnvVars", () => shellCommands.deleteEnvVars([]), "delete_env_vars", ["conflicts"]],
  ["shell.setWindowTheme", () => shellCommands.setWindowTheme("dark"), "set_window_theme", ["theme"]],
  ["shell.trayAppPageSeen", () => shellCommands.trayAppPageSeen("codex"), "tray_app_page_seen", ["appType"]],
  ["shell.streamCheckProvider", () => shellCommands.streamCheckProvider("claude", "p"), "stream_check_provider", ["appType", "providerId"]],
  ["quvix.getRecentDeviceRoute", () => quvixApi.getRecentDeviceRoute("codex"), "get_quvix_recent_device_route", ["appId"]],
  ["quvix.login", () => quvixApi.login("a@b", "pw", "t"), "login_quvix_account", ["email", "password", "turnstileToken"]],
  ["quvix.login without a Turnstile token", () => quvixApi.login("a@b", "pw"), "login_quvix_account", ["email", "password"]],
  ["quvix.syncAccountGroups", () => quvixApi.syncAccountGroups(), "sync_quvix_account_groups", ["appId", "refreshModels"]],
  ["quvix.switchManagedGroup bare", () => quvixApi.switchManagedGroup("codex", 7), "switch_quvix_managed_group", ["appId", "groupId"]],
  ["quvix.switchManagedGroup with preference", () => quvixApi.switchManagedGroup("codex", 7, "x"), "switch_quvix_managed_group",
    ["appId", "codexAutoPreference", "groupId"]],
  ["quvix.createAccountKey", () => quvixApi.createAccountKey("n", 7, "codex"), "create_quvix_account_key", ["appId", "groupId", "name"]],
  ["quvix.updateConsoleKey", () => quvixApi.updateConsoleKey("k", {}), "update_quvix_console_key", ["keyId", "request"]],
  ["quvix.deployAccountKey", () => quvixApi.deployAccountKey("k", []), "deploy_quvix_account_key", ["apps", "keyId"]],
  ["quvix.getBatchImageItemContent", () => quvixApi.getBatchImageItemContent("k", "b", "i"), "get_quvix_batch_image_item_content",
    ["batchId", "imageIndex", "itemId", "keyId"]],
  ["quvix.downloadBatchImage", () => quvixApi.downloadBatchImage("k", "b", "n"), "download_quvix_batch_image", ["batchId", "defaultName", "keyId"]],
  ["quvixEndpoint.set", () => quvixEndpointApi.set("apiCn"), "set_quvix_endpoint", ["endpoint"]],
  ["quvixEndpoint.acceleration", () => quvixEndpointApi.acceleration("Status"), "quvix_acceleration", ["action"]],
  ["prompts.upsert", () => promptsApi.upsertPrompt("claude", "i", {}), "upsert_prompt", ["app", "id", "prompt"]],
  ["prompts.replacePiPromptFile", () => promptsApi.replacePiPromptFile("k", 1, "c"), "replace_pi_prompt_file", ["content", "expectedRevision", "kind"]],
  ["prompts.upsertPiPromptTemplate", () => promptsApi.upsertPiPromptTemplate("s", null, 1, "c"), "upsert_pi_prompt_template",
    ["content", "expectedRevision", "originalSlug", "slug"]],
  ["usage.query", () => usageApi.query("p", "claude"), "queryProviderUsage", ["app", "providerId"]],
  ["usage.testScript", () => usageApi.testScript({ providerId: "p", app: "claude", scriptCode: "" }), "testUsageScript",
    ["accessToken", "apiKey", "app", "baseUrl", "providerId", "scriptCode", "templateType", "timeout", "userId"]],
  ["usage.getSummary", () => usageApi.getSummary(f), "get_usage_summary", ["appType", "endDate", "model", "providerName", "startDate"]],
  ["usage.getSummaryByApp", () => usageApi.getSummaryByApp(f), "get_usage_summary_by_app", ["endDate", "model", "providerName", "startDate"]],
  ["usage.getFirstDate", () => usageApi.getFirstDate(f), "get_usage_first_date", ["appType", "model", "providerName"]],
  ["usage.getRequestLogs", () => usageApi.getRequestLogs({}, 1, 20), "get_request_logs", ["filters", "page", "pageSize"]],
  ["usage.updateModelPricing", () => usageApi.updateModelPricing("m", "d", "1", "2", "3", "4"), "update_model_pricing",
    ["cacheCreationCost", "cacheReadCost", "displayName", "inputCost", "modelId", "outputCost"]],
  ["usage.recordModelsDevSyncResult", () => usageApi.recordModelsDevSyncResult(1, null), "record_models_dev_sync_result", ["error", "syncedAt"]],
  ["usage.checkProviderLimits", () => usageApi.checkProviderLimits("p", "claude"), "check_provider_limits", ["appType", "providerId"]],
  ["quota.getQuota", () => quotaApi.getQuota("claude"), "get_subscription_quota", ["tool"]],
  ["quota.getAgyAccountQuota", () => quotaApi.getAgyAccountQuota("a"), "agy_account_quota", ["accountId"]],
  ["quota.getCodingPlanQuota", () => quotaApi.getCodingPlanQuota({ baseUrl: "u", apiKey: "k" }), "get_coding_plan_quota",
    ["accessKeyId", "apiKey", "baseUrl", "codingPlanProvider", "secretAccessKey", "teamOrganizationId", "teamProjectId"]],
  ["quota.getBalance", () => quotaApi.getBalance("u", "k"), "get_balance", ["apiKey", "baseUrl"]],
  ["openclaw.setModelCatalog", () => openclawApi.setModelCatalog({}), "set_openclaw_model_catalog", ["catalog"]],
  ["openclaw.setAgentsDefaults", () => openclawApi.setAgentsDefaults({}), "set_openclaw_agents_defaults", ["defaults"]],
  ["openclaw.getLiveProvider", () => openclawApi.getLiveProvider("p"), "get_openclaw_live_provider", ["providerId"]],
  ["hermes.openWebUi", () => hermesApi.openWebUi("/"), "open_hermes_web_ui", ["path"]],
  ["hermes.setMemoryEnabled", () => hermesApi.setMemoryEnabled("k", true), "set_hermes_memory_enabled", ["enabled", "kind"]],
  ["sessions.searchContent", () => sessionsApi.searchContent("q", []), "search_session_content", ["providerIds", "query"]],
  ["sessions.getBlockContent", () => sessionsApi.getBlockContent("p", "s", "c", 0, 10), "get_session_block_content",
    ["contentRef", "limit", "offset", "providerId", "sourcePath"]],
  ["sessions.delete", () => sessionsApi.delete("p", "i", "s"), "delete_session", ["providerId", "sessionId", "sourcePath"]],
  ["sessions.launchTerminal without a folder", () => sessionsApi.launchTerminal("c"), "launch_session_terminal", ["command"]],
  ["sessions.launchTerminal in a folder", () => sessionsApi.launchTerminal("c", "/w"), "launch_session_terminal", ["command", "cwd"]],
  ["auth.startLogin bare", () => authApi.startLogin("codex_oauth"), "auth_start_login", ["authProvider", "githubDomain", "targetAccountId"]],
  ["auth.startLogin with method", () => authApi.startLogin("codex_oauth", "", "", "browser"), "auth_start_login",
    ["authProvider", "githubDomain", "loginMethod", "targetAccountId"]],
  ["auth.pollForAccount", () => authApi.pollForAccount("github_copilot", "d"), "auth_poll_for_account", ["authProvider", "deviceCode", "githubDomain"]],
  ["auth.setDefaultAccount", () => authApi.setDefaultAccount("xai_oauth", "a"), "auth_set_default_account", ["accountId", "authProvider"]],
  ["auth.claudeAccountSubmitPaste", () => authApi.claudeAccountSubmitPaste("f", "x"), "claude_account_submit_paste", ["flowId", "pasted"]],
  ["kimi.start", () => kimiOauthApi.start("mainland-cn", null), "kimi_oauth_start", ["accountId", "region"]],
  ["kimi.useAccount", () => kimiOauthApi.useAccount("a"), "kimi_oauth_use_account", ["accountId"]],
  ["dsh.loginPoll", () => dshAccountApi.loginPoll("f"), "dsh_account_login_poll", ["flowId"]],
  ["omo.disableCurrent", () => omoApi.disableCurrent(), "disable_current_omo", []],
  ["omoSlim.getCurrentProviderId", () => omoSlimApi.getCurrentProviderId(), "get_current_omo_slim_provider_id", []],
  ["desktopClient.restoreBackup", () => desktopClientApi.restoreBackup("w"), "restore_config_backup", ["which"]],
  ["desktopClient.plan macos", () => desktopClientApi.plan("macos"), "mac_plan_update", ["simulatedBuild"]],
  ["desktopClient.launch other", () => desktopClientApi.launch("x", "windows"), "run_desktop_client_action", ["action", "id"]],
  ["desktopClient.retryOutcome", () => desktopClientApi.retryOutcome([], null), "retry_ancillary", ["confirm", "request", "token"]],
  ["deeplink.peekPending", () => deeplinkApi.peekPending(), "peek_pending_deeplink", []],
  ["deeplink.ackPending", () => deeplinkApi.ackPending(3), "ack_pending_deeplink", ["id"]],
  ["deeplink.mergeConfig", () => deeplinkApi.mergeConfig({ resource: "provider" } as never), "merge_deeplink_config", ["request"]],
  ["deeplink.fetchIcon", () => deeplinkApi.fetchIcon("https://x/icon.png"), "fetch_deeplink_icon", ["url"]],
  ["deeplink.importUnified", () => deeplinkApi.importUnified({}), "import_from_deeplink_unified", ["request"]],
];

describe("command wrappers", () => {
  it.each(TABLE)("%s", async (_name, call, command, expected) => {
    // As the program's own window, where the native dialogs' commands are asked too.
    vi.stubGlobal("location", { hash: "#window=native" });
    resetTokenForTests();
    try {
      await call();
    } finally {
      vi.unstubAllGlobals();
      resetTokenForTests();
    }
    expect(calls.at(-1)?.command).toBe(command);
    expect(keys(calls.at(-1)?.args)).toEqual(expected);
  });

  it("sends empty sign-in fields as null and omits an absent login method", async () => {
    await authApi.startLogin("github_copilot", "", "");
    expect(calls[0].args).toEqual({ authProvider: "github_copilot", githubDomain: null, targetAccountId: null });
  });

  it.each([
    ["syncAccountGroups", () => quvixApi.syncAccountGroups()],
    ["syncAllAccountGroups", () => quvixApi.syncAllAccountGroups()],
    ["syncLatestModels", () => quvixApi.syncLatestModels()],
    ["syncAllAccountGroupsOnce", () => quvixApi.syncAllAccountGroupsOnce()],
  ])("quvix.%s syncs every client's groups with their models", async (_name, call) => {
    await call();
    expect(calls).toEqual([{ command: "sync_quvix_account_groups", args: { appId: "all", refreshModels: true } }]);
  });

  it("hears provider switches made outside the page until told to stop", () => {
    let heard: ((payload: unknown) => void) | undefined;
    const stop = vi.fn();
    const listen = vi.spyOn(appEvents, "listen").mockImplementation((_name, listener) => {
      heard = listener;
      return stop;
    });
    const handler = vi.fn();
    try {
      const unsubscribe = providersApi.onSwitched(handler);
      expect(listen).toHaveBeenCalledWith("provider-switched", expect.any(Function));
      heard?.({ appType: "codex" });
      expect(handler).toHaveBeenCalledWith({ appType: "codex" });
      unsubscribe();
      expect(stop).toHaveBeenCalled();
    } finally {
      listen.mockRestore();
    }
  });

  it("drops null and absent query values of a console request and sends the rest as text", async () => {
    await quvixApi.consoleRequest({ method: "GET", path: "/x", query: { page: 2, q: null } });
    expect(calls[0].args).toEqual({ request: { method: "GET", path: "/x", query: { page: "2" } } });
  });

  describe("opening a web address", () => {
    const opened: unknown[][] = [];
    beforeEach(() => {
      opened.length = 0;
      vi.stubGlobal("window", { open: (...a: unknown[]) => { opened.push(a); return null; } });
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      resetTokenForTests();
    });
    const as = (hash: string) => {
      vi.stubGlobal("location", { hash });
      resetTokenForTests();
    };

    it("asks the program in its own window and opens a new page itself in a browser tab", async () => {
      as("#token=0123456789abcdef&window=native");
      await settingsApi.openExternal("https://a.example/");
      expect(calls.map((c) => [c.command, keys(c.args)])).toEqual([["open_external", ["url"]]]);
      expect(opened).toEqual([]);
      as("#token=0123456789abcdef");
      await settingsApi.openExternal("https://a.example/b?c=1");
      expect(calls).toHaveLength(1);
      expect(opened).toEqual([["https://a.example/b?c=1", "_blank", "noopener"]]);
    });

    it.each(["mailto:a@b.example", "file:///etc/passwd", "javascript:alert(1)", "not a url"])("refuses %s before any call", async (url) => {
      for (const hash of ["#window=native", ""]) {
        as(hash);
        await expect(settingsApi.openExternal(url)).rejects.toThrow("Invalid URL");
      }
      // A text that parses as an address keeps the reason it was refused for Details.
      const refused = await settingsApi.openExternal(url).catch((e: Error) => e);
      expect((refused as Error).cause === undefined).toBe(url === "not a url");
      expect(calls).toHaveLength(0);
      expect(opened).toEqual([]);
    });
  });

  describe("copying text", () => {
    const written: string[] = [];
    const selected: string[] = [];
    let copyCommandWorks = true;
    const as = (hash: string, clipboard: "works" | "refuses" | "missing") => {
      vi.stubGlobal("location", { hash });
      resetTokenForTests();
      vi.stubGlobal("navigator", clipboard === "missing" ? {} : {
        clipboard: { writeText: async (t: string) => { if (clipboard === "refuses") throw new Error("Document is not focused"); written.push(t); } },
      });
      // The selection fallback: a text field selected and the editing command asked to copy.
      vi.stubGlobal("document", {
        body: { appendChild: () => undefined },
        activeElement: null,
        createElement: () => {
          const field = { value: "", style: {}, setAttribute: () => undefined, remove: () => undefined,
            select: () => selected.push(field.value) };
          return field;
        },
        execCommand: (name: string) => name === "copy" && copyCommandWorks,
      });
    };
    beforeEach(() => {
      written.length = 0;
      selected.length = 0;
      copyCommandWorks = true;
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      resetTokenForTests();
    });

    it("copies through the program, in its window and in a tab alike, without touching the browser's clipboard", async () => {
      for (const hash of ["#window=native", ""]) {
        as(hash, "works");
        await authApi.copyText(`from ${hash || "a tab"}`);
      }
      expect(calls.map((c) => [c.command, c.args])).toEqual([
        ["copy_text_to_clipboard", { text: "from #window=native" }], ["copy_text_to_clipboard", { text: "from a tab" }],
      ]);
      expect(written).toEqual([]);
    });

    it("falls back to the browser when the program cannot copy, and to the selection when the browser's clipboard is missing or refuses", async () => {
      answer = () => new Error("写入系统剪贴板失败: the system clipboard is not supported on this platform");
      as("", "works");
      await authApi.copyText("a");
      expect(written).toEqual(["a"]);
      for (const clipboard of ["missing", "refuses"] as const) {
        as("", clipboard);
        await authApi.copyText(`b ${clipboard}`);
      }
      expect(selected).toEqual(["b missing", "b refuses"]);
    });

    it("reports the browser's refusal when nothing copies, else the program's failure", async () => {
      copyCommandWorks = false;
      answer = () => new Error("写入系统剪贴板失败: no clipboard");
      as("", "refuses");
      const refused = await authApi.copyText("x").then(() => null, (e: Error) => e.message);
      expect(refused).toBe("Document is not focused");
      // Without an asynchronous clipboard the browser says nothing: the program's words stand.
      as("", "missing");
      const missing = await authApi.copyText("y").then(() => null, (e: Error) => e.message);
      expect(missing).toBe("写入系统剪贴板失败: no clipboard");
      expect(written).toEqual([]);
    });
  });

  it("turns a failed live sync into an error with its message or the fallback text", async () => {
    answer = () => ({ success: false });
    await expect(settingsApi.syncCurrentProvidersLive()).rejects.toThrow("Sync current providers failed");
    answer = () => ({ success: false, message: "disk full" });
    await expect(settingsApi.syncCurrentProvidersLive()).rejects.toThrow("disk full");
    answer = () => ({ success: true });
    await expect(settingsApi.syncCurrentProvidersLive()).resolves.toBeUndefined();
  });

  it.each([
    ["the name alone", "db_backup_1.db", { backupId: "db_backup_1.db" }],
    ["the name with a warning", { backupId: "db_backup_2.db", warning: "后置同步状态失败: x (Post-operation synchronization failed: x)" },
      { backupId: "db_backup_2.db", warning: "后置同步状态失败: x (Post-operation synchronization failed: x)" }],
    ["a blank warning", { backupId: "db_backup_3.db", warning: " " }, { backupId: "db_backup_3.db" }],
    ["no safety backup", "", { backupId: "" }],
    ["a client now on another provider, and entries without their client",
      { backupId: "db_backup_4.db", currentProviderChanges: [
        { app: "claude", providerId: "shared", providerName: "Shared", previousProviderId: "mine", previousProviderName: "Mine" },
        { app: "codex", providerId: null, providerName: null, previousProviderId: "old", previousProviderName: "Old" },
        { providerId: "x" }, "claude"] },
      { backupId: "db_backup_4.db", currentProviderChanges: [
        { app: "claude", providerId: "shared", providerName: "Shared", previousProviderId: "mine", previousProviderName: "Mine" },
        { app: "codex", providerId: null, providerName: null, previousProviderId: "old", previousProviderName: "Old" }] }],
    ["an empty list of changes", { backupId: "db_backup_5.db", currentProviderChanges: [] }, { backupId: "db_backup_5.db" }],
  ])("reads a restore that answers %s", async (_, answered, read) => {
    answer = () => answered;
    await expect(settingsApi.restoreDbBackup("weekly.db")).resolves.toEqual(read);
    expect(calls).toEqual([{ command: "restore_db_backup", args: { filename: "weekly.db" } }]);
  });

  it.each([
    ["a POSIX data folder", "/home/u/.quvix/config.json", "/home/u/.quvix/skill-backups"],
    ["a Windows data folder", "D:\\Data\\quvix\\config.json", "D:\\Data\\quvix\\skill-backups"],
  ])("names the skill backups folder beside the config file in %s", async (_, configFile, folder) => {
    answer = () => configFile;
    await expect(skillsApi.getBackupsFolder()).resolves.toBe(folder);
    expect(calls.map((c) => c.command)).toEqual(["get_app_config_path"]);
  });

  it("ends a guarded operation with the same token when its command fails", async () => {
    answer = (c) => (c === "begin_operation" ? "tok-1" : c === "win_uninstall" ? new Error("boom") : null);
    await expect(guardedOperation("uninstall", "win_uninstall", { purgeUserData: false })).rejects.toThrow("boom");
    expect(calls.map((c) => c.command)).toEqual(["begin_operation", "win_uninstall", "end_operation"]);
    expect(calls[1].args).toEqual({ purgeUserData: false, token: "tok-1", confirm: true });
    expect(calls[2].args).toEqual({ token: "tok-1" });
  });

  it("reports an unsupported platform for a desktop-app plan without calling", async () => {
    await expect(desktopClientApi.plan("linux")).rejects.toEqual({
      code: "unsupported_platform", message: "Desktop installation is unavailable on this platform",
    });
    expect(calls).toHaveLength(0);
  });

  it.each([
    ["a text", new CommandError("set_global_proxy_url", 400, "bad proxy"), "bad proxy"],
    ["a record", new CommandError("set_global_proxy_url", 400, { error: "bad proxy" }), "bad proxy"],
    ["nothing", new CommandError("set_global_proxy_url", 400, ""), ""],
    ["a record without words", new CommandError("set_global_proxy_url", 400, {}), ""],
  ])("re-raises a failed proxy save answering %s as an error carrying the error text", async (_name, failure, text) => {
    answer = () => failure;
    const raised = await globalProxyApi.setUrl("socks5://x").then(() => null, (e: unknown) => e);
    expect(raised).toBeInstanceOf(Error);
    expect((raised as Error).message).toBe(text);
  });
});

describe("desktop app installs", () => {
  const winPlan = (currentVersion: string | null) => ({
    plan: { upToDate: false, currentVersion, latestVersion: "2.0", packageMoniker: "Codex_2.0_x64", route: "msix-sideload" },
  });
  const macPlan = { installed: { path: "/Applications/Codex.app", build: 10, shortVersion: "1.0" },
    plan: { latestBuild: 12, latestShortVersion: "1.2" } };

  it.each([
    ["windows, nothing installed", "windows", winPlan(null), "install",
      { currentVersion: null, latestVersion: "2.0", packageMoniker: "Codex_2.0_x64", route: "msix-sideload" }],
    ["windows, an install to update", "windows", winPlan("1.0"), "perform",
      { currentVersion: "1.0", latestVersion: "2.0", packageMoniker: "Codex_2.0_x64", route: "msix-sideload" }],
    ["macOS, an install to update", "macos", macPlan, "perform",
      { fromBuild: 10, toBuild: 12, path: "/Applications/Codex.app", fromVersion: "1.0", toVersion: "1.2" }],
    ["macOS, nothing installed", "macos", { plan: macPlan.plan }, "install", { toBuild: 12, toVersion: "1.2" }],
  ])("builds the expectation from the plan: %s", (_, platform, planned, kind, expected) => {
    expect(desktopInstallExpectation(platform, planned)).toEqual({ kind, installRoot: null, expected });
  });

  it("refuses a macOS plan without a release", () => {
    expect(() => desktopInstallExpectation("macos", { installed: null, plan: null }))
      .toThrow(expect.objectContaining({ code: "incompatible", message: "No compatible release is available" }));
  });

  it.each([
    ["windows update", "windows", winPlan("1.0"), "update", "win_perform_update"],
    ["windows install", "windows", winPlan(null), "install", "win_perform_update"],
    ["macOS update", "macos", macPlan, "update", "mac_perform_update"],
  ])("runs the %s as a guarded operation", async (_, platform, planned, kind, command) => {
    answer = (c) => (c === "begin_operation" ? "tok" : { success: true });
    await desktopClientApi.installLatest(platform, desktopInstallExpectation(platform, planned));
    expect(calls.map((c) => c.command)).toEqual(["begin_operation", command, "end_operation"]);
    expect(calls[0].args).toEqual({ kind });
    expect(calls[1].args).toMatchObject({ token: "tok", confirm: true });
    if (platform === "windows") expect(keys(calls[1].args)).toEqual(["confirm", "expected", "installRoot", "resumeKind", "token"]);
  });

  it("installs a fresh macOS app without an operation", async () => {
    answer = () => ({ success: true });
    await desktopClientApi.installLatest("macos", desktopInstallExpectation("macos", { plan: macPlan.plan }));
    expect(calls).toEqual([{ command: "mac_install", args: { expectedTargetBuild: 12, expectedTargetVersion: "1.2" } }]);
  });

  it.each([
    ["a failed install", { success: false, message: "sideload failed" }],
    ["a rolled-back install", { success: true, rolledBack: true, message: "rolled back" }],
  ])("turns %s into an install error with its message", async (_, result) => {
    answer = (c) => (c === "begin_operation" ? "tok" : c === "win_perform_update" ? result : null);
    await expect(desktopClientApi.installLatest("windows", desktopInstallExpectation("windows", winPlan("1.0"))))
      .rejects.toEqual({ code: "install", message: result.message });
    expect(calls.at(-1)?.command).toBe("end_operation");
  });

  it.each([
    ["a historical download", { historical: { version: "1.0" }, resume: null },
      "Historical version installs are no longer supported"],
    ["no resume context", { historical: null, resume: null }, "Download context is unavailable"],
  ])("refuses to resume %s without calling", async (_, snapshot, message) => {
    await expect(desktopClientApi.resume("windows", snapshot)).rejects.toEqual({ code: "stale_expectation", message });
    expect(calls).toHaveLength(0);
  });

  it("resumes a paused Windows download with its own expectation, kind and install root", async () => {
    answer = (c) => (c === "begin_operation" ? "tok" : { success: true });
    await desktopClientApi.resume("windows", { historical: null, resume: {
      kind: "install", installRoot: "D:\\Codex",
      expectation: { platform: "windows", currentVersion: null, targetVersion: "2.0", packageMoniker: "m", route: "portable-fallback" },
    } });
    expect(calls[0].args).toEqual({ kind: "install" });
    expect(calls[1].args).toEqual({
      expected: { currentVersion: null, latestVersion: "2.0", packageMoniker: "m", route: "portable-fallback" },
      installRoot: "D:\\Codex", resumeKind: "install", token: "tok", confirm: true,
    });
  });

  it.each([
    ["chosen", { path: "C:\\Codex", version: "26.1.0.0", arch: "x64", source: "portable" }, ["win_pick_existing_install", "win_adopt_path"]],
    ["cancelled", null, ["win_pick_existing_install"]],
  ])("adopts an existing install only when one was %s", async (_, picked, commands) => {
    answer = (c) => (c === "win_pick_existing_install" ? picked : {});
    await desktopClientApi.pickExisting("windows");
    expect(calls.map((c) => c.command)).toEqual(commands);
    if (picked) expect(calls[1].args).toEqual({ path: picked.path });
  });

  it("saves a picked Windows install root and nothing when the dialog is cancelled", async () => {
    answer = (c) => (c === "win_pick_install_dir" ? "E:\\Apps" : null);
    await desktopClientApi.pickInstallRoot();
    answer = () => null;
    await desktopClientApi.pickInstallRoot();
    expect(calls).toEqual([
      { command: "win_pick_install_dir", args: undefined },
      { command: "win_set_install_root", args: { path: "E:\\Apps" } },
      { command: "win_pick_install_dir", args: undefined },
    ]);
  });

  it.each([
    ["removed", { success: true, removed: true }, null],
    ["not removed", { success: true, removed: false, message: "still there" }, "still there"],
    ["failed", { success: false, message: "locked" }, "locked"],
  ])("uninstalls keeping the Codex home: %s", async (_, result, failure) => {
    answer = (c) => (c === "begin_operation" ? "tok" : c === "mac_uninstall" ? result : null);
    const run = desktopClientApi.uninstallCodex("macos");
    if (failure) await expect(run).rejects.toEqual({ code: "install", message: failure });
    else await expect(run).resolves.toEqual(result);
    expect(calls[1]).toEqual({ command: "mac_uninstall",
      args: { purgeUserData: false, keepCodexHome: true, token: "tok", confirm: true } });
    expect(calls[2].command).toBe("end_operation");
  });

  it("uninstalls on Windows keeping the Codex home too", async () => {
    answer = (c) => (c === "begin_operation" ? "tok" : c === "win_uninstall" ? { success: true } : null);
    await desktopClientApi.uninstallCodex("windows");
    expect(calls[1]).toEqual({ command: "win_uninstall",
      args: { purgeUserData: false, keepCodexHome: true, token: "tok", confirm: true } });
  });
});

import { invoke } from "../transport";
import { appEvents } from "../events";
import { withOptional } from "./args";
import type { AppId } from "../apps";

export interface Provider {
  id: string;
  name: string;
  settingsConfig?: unknown;
  websiteUrl?: string;
  category?: string;
  createdAt?: number;
  sortIndex?: number;
  notes?: string;
  meta?: unknown;
  icon?: string;
  iconColor?: string;
  [key: string]: unknown;
}

export const providersApi = {
  getAll: (app: AppId) => invoke<Record<string, Provider>>("get_providers", { app }),
  getCurrent: (app: AppId) => invoke<string>("get_current_provider", { app }),
  add: (provider: Provider, app: AppId, addToLive: boolean, editorSave?: unknown) =>
    invoke<boolean>("add_provider", withOptional({ provider, app, addToLive, editorSave })),
  update: (provider: Provider, app: AppId, originalId: string, editorSave?: unknown) =>
    // true, or, when the card was saved but the client's files could not be written, what was not written (lib/partialWrite).
    invoke<unknown>("update_provider", withOptional({ provider, app, originalId, editorSave })),
  getEditorView: (app: AppId, settingsConfig: unknown, opts: { category?: string; providerId?: string; meta?: unknown } = {}) =>
    invoke("get_provider_editor_view", withOptional({ app, settingsConfig, ...opts })),
  delete: (id: string, app: AppId) => invoke<boolean>("delete_provider", { id, app }),
  addToLiveConfig: (id: string, app: AppId) => invoke("add_provider_to_live_config", { id, app }),
  removeFromLiveConfig: (id: string, app: AppId) => invoke("remove_provider_from_live_config", { id, app }),
  switch: (id: string, app: AppId) => invoke("switch_provider", { id, app }),
  resetCodexConfig: () => invoke("reset_codex_config"),
  restartCodex: () => invoke("restart_codex"),
  resetAppConfig: (app: AppId) => invoke<{ backupPaths: string[] }>("reset_app_config", { app }),
  importDefault: (app: AppId) => invoke<boolean>("import_default_config", { app }),
  importClaudeDesktopFromClaude: () => invoke("import_claude_desktop_providers_from_claude"),
  ensureClaudeDesktopOfficialProvider: () => invoke("ensure_claude_desktop_official_provider"),
  ensureCodexOfficialProvider: () => invoke("ensure_codex_official_provider"),
  ensureGrokBuildOfficialProvider: () => invoke("ensure_grokbuild_official_provider"),
  getClaudeDesktopStatus: () =>
    invoke<{ supported: boolean; expectedBaseUrl?: string; actualBaseUrl?: string }>("get_claude_desktop_status"),
  updateTrayMenu: () => invoke<boolean>("update_tray_menu"),
  updateSortOrder: (updates: { id: string; sortIndex: number }[], app: AppId) =>
    invoke("update_providers_sort_order", { updates, app }),
  /** Hears every switch made outside the page's own flow (the tray's, a profile's); returns the function that stops listening. */
  onSwitched: (handler: (switched: { appType?: string }) => void) =>
    appEvents.listen("provider-switched", (p) => handler((p ?? {}) as { appType?: string })),
  // The application takes the extra arguments as one text and splits them itself.
  openTerminal: (providerId: string, app: AppId, cwd: string | null, skipPermissions: boolean, extraArgs?: string) =>
    invoke<null>("open_provider_terminal", withOptional({ providerId, app, cwd, skipPermissions, extraArgs })),
  importOpenCodeFromLive: () => invoke<number>("import_opencode_providers_from_live"),
  getOpenCodeLiveProviderIds: () => invoke<string[]>("get_opencode_live_provider_ids"),
  getOpenCodeDefaultModel: () => invoke("get_opencode_default_model"),
  setOpenCodeDefaultModel: (model: unknown) => invoke("set_opencode_default_model", { model }),
  getOpenClawLiveProviderIds: () => invoke<string[]>("get_openclaw_live_provider_ids"),
  getHermesLiveProviderIds: () => invoke<string[]>("get_hermes_live_provider_ids"),
  importOpenClawFromLive: () => invoke<number>("import_openclaw_providers_from_live"),
  importHermesFromLive: () => invoke<number>("import_hermes_providers_from_live"),
  getOpenCodeModels: () => invoke<unknown>("get_opencode_models"),
  readOmoLocalFile: (slim: boolean) =>
    invoke<{ agents?: unknown; categories?: unknown; otherFields?: unknown; filePath?: string }>(slim ? "read_omo_slim_local_file" : "read_omo_local_file"),
  readLiveSettings: (app: AppId) => invoke<unknown>("read_live_provider_settings", { app }),
};

/** Rebuilds the tray menu after a change it lists (the tray names the cards); a failure is only logged, the change stands. */
export function rebuildTrayMenu(update: () => Promise<unknown> = () => providersApi.updateTrayMenu()): Promise<void> {
  return update().then(() => undefined, (e: unknown) => console.warn("update_tray_menu failed", e));
}

export interface FetchedModel {
  id: string;
  ownedBy?: string | null;
  [key: string]: unknown;
}

export interface EndpointLatency {
  url: string;
  latency?: number | null;
  status?: number | null;
  error?: string | null;
}

export const modelsApi = {
  fetchForConfig: (a: {
    baseUrl: string; apiKey: string; isFullUrl?: boolean; modelsUrl?: string; customUserAgent?: string; apiFormat?: string;
    requestHeaders?: Record<string, string>;
  }) => invoke<FetchedModel[]>("fetch_models_for_config", withOptional({ ...a })),
  getAgyModels: (apiKey: string, baseUrl: string) =>
    invoke<FetchedModel[]>("get_agy_models", { apiKey: apiKey || null, baseUrl: baseUrl || null }),
  testEndpoints: (urls: string[], timeoutSecs: number) => invoke<EndpointLatency[]>("test_api_endpoints", { urls, timeoutSecs }),
  getCustomEndpoints: (app: AppId, providerId: string) => invoke<unknown>("get_custom_endpoints", { app, providerId }),
  addCustomEndpoint: (app: AppId, providerId: string, url: string) => invoke("add_custom_endpoint", { app, providerId, url }),
  removeCustomEndpoint: (app: AppId, providerId: string, url: string) => invoke("remove_custom_endpoint", { app, providerId, url }),
};

export interface LibraryIcon {
  id: string;
  name: string;
  data: string;
}

export const customIconsApi = {
  list: () => invoke<LibraryIcon[]>("get_custom_icons"),
  add: (name: string, data: string) => invoke<{ icon: LibraryIcon; existed: boolean }>("add_custom_icon", { name, data }),
  rename: (id: string, name: string) => invoke<unknown>("rename_custom_icon", { id, name }),
  delete: (id: string) => invoke<unknown>("delete_custom_icon", { id }),
};

export const piApi = {
  getCurrentState: (app: "pi" | "omp") =>
    invoke<{ enabledProviderIds: string[]; defaultProviderId: string | null }>(`get_${app}_current_state`),
  updateProviderUsageScript: (app: AppId, id: string, usageScript: unknown) =>
    invoke("update_pi_provider_usage_script", { app, id, usageScript }),
  getSessionDiscovery: () => invoke("get_pi_session_discovery"),
};

export const universalProvidersApi = {
  getAll: () => invoke("get_universal_providers"),
  get: (id: string) => invoke("get_universal_provider", { id }),
  upsert: (provider: unknown) => invoke("upsert_universal_provider", { provider }),
  delete: (id: string) => invoke("delete_universal_provider", { id }),
  sync: (id: string) => invoke("sync_universal_provider", { id }),
};

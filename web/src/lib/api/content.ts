// Prompts, usage, quotas, client-specific configuration and sessions.
import { nativeDialog } from "../files";
import { invoke } from "../transport";
import { withOptional } from "./args";
import type { AppId } from "../apps";
import { openChannel } from "../events";
import { orderedDelivery } from "./sessionStream";

export const promptsApi = {
  getPrompts: (app: AppId) => invoke("get_prompts", { app }),
  upsertPrompt: (app: AppId, id: string, prompt: unknown) => invoke("upsert_prompt", { app, id, prompt }),
  deletePrompt: (app: AppId, id: string) => invoke("delete_prompt", { app, id }),
  enablePrompt: (app: AppId, id: string) => invoke("enable_prompt", { app, id }),
  importFromFile: (app: AppId) => invoke("import_prompt_from_file", { app }),
  getCurrentFileContent: (app: AppId) => invoke("get_current_prompt_file_content", { app }),
  getFileLocation: (app: AppId) => invoke("get_prompt_file_location", { app }),
  getPiPromptFile: (kind: string) => invoke("get_pi_prompt_file", { kind }),
  replacePiPromptFile: (kind: string, expectedRevision: unknown, content: string) =>
    invoke("replace_pi_prompt_file", { kind, expectedRevision, content }),
  deletePiPromptFile: (kind: string, expectedRevision: unknown) =>
    invoke("delete_pi_prompt_file", { kind, expectedRevision }),
  listPiPromptTemplates: () => invoke("list_pi_prompt_templates"),
  upsertPiPromptTemplate: (slug: string, originalSlug: string | null, expectedRevision: unknown, content: string) =>
    invoke("upsert_pi_prompt_template", { slug, originalSlug, expectedRevision, content }),
  deletePiPromptTemplate: (slug: string, expectedRevision: unknown) =>
    invoke("delete_pi_prompt_template", { slug, expectedRevision }),
};

export interface UsageFilter {
  startDate?: string | number | null;
  endDate?: string | number | null;
  appType?: string | null;
  providerName?: string | null;
  model?: string | null;
}

const statsArgs = (f: UsageFilter) => ({
  startDate: f.startDate ?? null,
  endDate: f.endDate ?? null,
  appType: f.appType ?? null,
  providerName: f.providerName ?? null,
  model: f.model ?? null,
});

export const usageApi = {
  query: (providerId: string, app: AppId) => invoke("queryProviderUsage", { providerId, app }),
  testScript: (a: {
    providerId: string; app: AppId; scriptCode: string; timeout?: number; apiKey?: string; baseUrl?: string;
    accessToken?: string; userId?: string; templateType?: string;
  }) =>
    invoke("testUsageScript", {
      providerId: a.providerId, app: a.app, scriptCode: a.scriptCode, timeout: a.timeout, apiKey: a.apiKey,
      baseUrl: a.baseUrl, accessToken: a.accessToken, userId: a.userId, templateType: a.templateType,
    }),
  getSummary: (f: UsageFilter) => invoke("get_usage_summary", statsArgs(f)),
  getTrends: (f: UsageFilter) => invoke("get_usage_trends", statsArgs(f)),
  getProviderStats: (f: UsageFilter) => invoke("get_provider_stats", statsArgs(f)),
  getModelStats: (f: UsageFilter) => invoke("get_model_stats", statsArgs(f)),
  getSummaryByApp: (f: UsageFilter) =>
    invoke("get_usage_summary_by_app", {
      startDate: f.startDate ?? null, endDate: f.endDate ?? null, providerName: f.providerName ?? null, model: f.model ?? null,
    }),
  getFirstDate: (f: UsageFilter) =>
    invoke("get_usage_first_date", { appType: f.appType ?? null, providerName: f.providerName ?? null, model: f.model ?? null }),
  getSessionUsageSummary: (appType: AppId, sessionId: string) => invoke("get_session_usage_summary", { appType, sessionId }),
  getRequestLogs: (filters: unknown, page: number, pageSize: number) => invoke("get_request_logs", { filters, page, pageSize }),
  getRequestDetail: (requestId: string) => invoke("get_request_detail", { requestId }),
  getModelPricing: () => invoke("get_model_pricing"),
  updateModelPricing: (modelId: string, displayName: string, inputCost: string, outputCost: string,
    cacheReadCost: string, cacheCreationCost: string) =>
    invoke("update_model_pricing", { modelId, displayName, inputCost, outputCost, cacheReadCost, cacheCreationCost }),
  updateModelPricingBatch: (entries: unknown[]) => invoke<number>("update_model_pricing_batch", { entries }),
  getModelsDevSyncConfig: () => invoke("get_models_dev_sync_config"),
  saveModelsDevSyncConfig: (config: unknown) => invoke("save_models_dev_sync_config", { config }),
  recordModelsDevSyncResult: (syncedAt: number | null, error: string | null) =>
    invoke("record_models_dev_sync_result", { syncedAt, error }),
  deleteModelPricing: (modelId: string) => invoke("delete_model_pricing", { modelId }),
  checkProviderLimits: (providerId: string, appType: AppId) => invoke("check_provider_limits", { providerId, appType }),
  syncSessionUsage: () => invoke("sync_session_usage"),
  getSessionUsageLastSync: () => invoke("get_session_usage_last_sync"),
  rebuildCodexUsage: () => invoke("rebuild_codex_usage"),
  getDataSourceBreakdown: () => invoke("get_usage_data_sources"),
  fetchExchangeRates: () => invoke("fetch_exchange_rates"),
};

export const quotaApi = {
  getQuota: (tool: string) => invoke("get_subscription_quota", { tool }),
  getCodexOauthQuota: (accountId: string) => invoke("get_codex_oauth_quota", { accountId }),
  getXaiOauthQuota: (accountId: string) => invoke("get_xai_oauth_quota", { accountId }),
  getClaudeAccountQuota: (accountId: string) => invoke("get_claude_account_quota", { accountId }),
  getAgyAccountQuota: (accountId: string) => invoke("agy_account_quota", { accountId }),
  getCodingPlanQuota: (a: { baseUrl: string; apiKey: string; accessKeyId?: string; secretAccessKey?: string;
    codingPlanProvider?: string; teamOrganizationId?: string; teamProjectId?: string }) =>
    invoke("get_coding_plan_quota", {
      baseUrl: a.baseUrl, apiKey: a.apiKey, accessKeyId: a.accessKeyId, secretAccessKey: a.secretAccessKey,
      codingPlanProvider: a.codingPlanProvider, teamOrganizationId: a.teamOrganizationId, teamProjectId: a.teamProjectId,
    }),
  getBalance: (baseUrl: string, apiKey: string) => invoke("get_balance", { baseUrl, apiKey }),
};

export const openclawApi = {
  getDefaultModel: () => invoke("get_openclaw_default_model"),
  setDefaultModel: (model: unknown) => invoke("set_openclaw_default_model", { model }),
  getModelCatalog: () => invoke("get_openclaw_model_catalog"),
  setModelCatalog: (catalog: unknown) => invoke("set_openclaw_model_catalog", { catalog }),
  getAgentsDefaults: () => invoke("get_openclaw_agents_defaults"),
  setAgentsDefaults: (defaults: unknown) => invoke("set_openclaw_agents_defaults", { defaults }),
  getEnv: () => invoke("get_openclaw_env"),
  setEnv: (env: unknown) => invoke("set_openclaw_env", { env }),
  getTools: () => invoke("get_openclaw_tools"),
  setTools: (tools: unknown) => invoke("set_openclaw_tools", { tools }),
  scanHealth: () => invoke("scan_openclaw_config_health"),
  getLiveProvider: (providerId: string) => invoke("get_openclaw_live_provider", { providerId }),
};

export const hermesApi = {
  getModelConfig: () => invoke("get_hermes_model_config"),
  openWebUi: (path: string) => invoke("open_hermes_web_ui", { path }),
  launchDashboard: () => invoke("launch_hermes_dashboard"),
  getMemory: (kind: string) => invoke("get_hermes_memory", { kind }),
  setMemory: (kind: string, content: string) => invoke("set_hermes_memory", { kind, content }),
  getMemoryLimits: () => invoke("get_hermes_memory_limits"),
  setMemoryEnabled: (kind: string, enabled: boolean) => invoke("set_hermes_memory_enabled", { kind, enabled }),
};

export const sessionsApi = {
  list: () => invoke("list_sessions"),
  syncIndex: () => invoke("sync_session_index"),
  searchContent: (query: string, providerIds: string[]) => invoke("search_session_content", { query, providerIds }),
  clearIndex: () => invoke("clear_session_index"),
  getMessages: (providerId: string, sourcePath: string) => invoke("get_session_messages", { providerId, sourcePath }),
  /**
   * Streams a session's messages in chunks over a channel of this page; `onChunk` sees them in
   * order. Resolves when the command returns; chunks may still be arriving then, so the
   * channel stays open a little longer and the caller waits for the last one itself.
   */
  streamMessages: async <T = unknown>(providerId: string, sourcePath: string, onChunk: (chunk: T) => void) => {
    const channel = openChannel(orderedDelivery<T>(onChunk));
    try {
      return await invoke("stream_session_messages", { providerId, sourcePath, onChunk: channel.id });
    } finally {
      // The last chunks travel on the event stream and can land after the answer.
      setTimeout(channel.close, 5000);
    }
  },
  getBlockContent: (providerId: string, sourcePath: string, contentRef: unknown, offset: number, limit: number) =>
    invoke("get_session_block_content", { providerId, sourcePath, contentRef, offset, limit }),
  getImage: (providerId: string, sourcePath: string, image: unknown) =>
    invoke("get_session_image", { providerId, sourcePath, image }),
  revealPath: (path: string) => invoke("reveal_session_path", { path }),
  exportMarkdown: (defaultName: string, content: string) => nativeDialog(() => invoke("export_session_markdown", { defaultName, content })),
  delete: (providerId: string, sessionId: string, sourcePath: string) =>
    invoke("delete_session", { providerId, sessionId, sourcePath }),
  deleteMany: (items: unknown[]) => invoke("delete_sessions", { items }),
  /** A session without a project folder resumes wherever the terminal opens: no `cwd` is sent. */
  launchTerminal: (command: string, cwd?: string, customConfig?: unknown) =>
    invoke("launch_session_terminal", withOptional({ command, cwd, customConfig })),
};

export const workspaceApi = {
  readFile: (filename: string) => invoke<string | null>("read_workspace_file", { filename }),
  writeFile: (filename: string, content: string) => invoke("write_workspace_file", { filename, content }),
  openDirectory: (subdir: string) => invoke("open_workspace_directory", { subdir }),
  listDailyMemory: () => invoke("list_daily_memory_files"),
  readDailyMemory: (filename: string) => invoke<string | null>("read_daily_memory_file", { filename }),
  writeDailyMemory: (filename: string, content: string) => invoke("write_daily_memory_file", { filename, content }),
  deleteDailyMemory: (filename: string) => invoke("delete_daily_memory_file", { filename }),
  searchDailyMemory: (query: string) => invoke("search_daily_memory_files", { query }),
};

// Every cache key that a refresh names lives here, beside the query it refreshes. A key spelled
// twice drifts: a refresh under a key no query uses does nothing and says nothing, so the page
// keeps showing what the server has already changed. A query and every refresh of it take their
// key from this one table; a prefix (`all`) refreshes every query under it.
export const queryKeys = {
  settings: ["settings"],
  globalProxyUrl: ["globalProxyUrl"],
  // The proxy the program applies, which a save of the stored one changes.
  upstreamProxyStatus: ["upstreamProxyStatus"],
  // The Codex sessions folder's compression and size, read again when the folder changes.
  codexCompression: (dir: string) => ["codex-session-compression", dir],
  codexSessionsDiskUsage: (dir: string) => ["codex-sessions-disk-usage", dir],
  toolUninstallCandidates: (tool: string) => ["tool-uninstall-candidates", tool],
  configDir: (app: string) => ["config-dir", app],
  // A client's default folder under the home directory.
  configDirDefault: (app: string) => ["config-dir-default", app],
  isPortable: ["is-portable-mode"],
  data: {
    appConfigDirOverride: ["app-config-dir-override"],
    appConfigDirDefault: ["app-config-dir-default"],
    appConfigPath: ["app-config-path"],
    dbBackups: ["db-backups"],
    backupLocations: ["backup-locations"],
  },
  providers: {
    all: ["providers"],
    ofApp: (app: string) => ["providers", app],
    omoSources: ["providers", "opencode", "omo-sources"],
  },
  deployment: { all: ["deployment"], readiness: ["deployment", "readiness"] },
  universalProviders: ["universal-providers"],
  profiles: ["profiles"],
  customIcons: ["customIcons"],
  claudeDesktopStatus: ["claudeDesktopStatus"],
  opencode: {
    liveIds: ["opencodeLiveProviderIds"],
    runtimeModels: ["opencode-runtime-models"],
  },
  managedAuthStatus: (vendor: string) => ["managed-auth-status", vendor],
  // A signed-in account's quota, under its vendor (the account's id last).
  accountQuota: (vendor: string) => [vendor, "quota"],
  agy: { authStatus: ["auth", "status", "agy_oauth"], isRunning: ["agy", "isRunning"] },
  kimiStatus: ["kimi_oauth_status"],
  dshStatus: ["dsh_account_status"],
  // Every usage figure lives under "usage": a sync or an import refreshes them all at once
  // (the statistics, a session's own summary, a provider's usage line).
  usage: { all: ["usage"], session: (app: string, sessionId: string) => ["usage", "session", app, sessionId] },
  providerUsage: (app: string, providerId: string) => ["usage", app, providerId],
  subscriptionQuota: (app: string) => ["subscription", "quota", app],
  usageStats: { all: ["usage", "stats"], range: (start: unknown, end: unknown) => ["usage", "stats", start, end] },
  modelPricing: ["model-pricing"],
  modelsDev: ["models-dev"],
  modelsDevSyncConfig: ["models-dev-sync-config"],
  skills: {
    all: ["skills"],
    installed: ["skills", "installed"],
    unmanaged: ["skills", "unmanaged"],
    updates: ["skills", "updates"],
    repos: ["skills", "repos"],
    discover: ["skills", "discoverable"],
    backups: ["skills", "backups"],
    backupsFolder: ["skills", "backups-folder"],
    appDir: ["skills", "app-dir"],
    home: ["skills", "home"],
  },
  mcp: { all: ["mcp"], servers: ["mcp", "all"], installed: ["mcp", "installed"] },
  prompts: {
    all: ["prompts"],
    list: (app: string) => ["prompts", "list", app],
    file: (app: string) => ["prompts", "file", app],
    location: (app: string) => ["prompts", "location", app],
  },
  clientManager: {
    all: ["client-manager"],
    info: ["client-manager", "info"],
    settings: ["client-manager", "settings"],
    health: ["client-manager", "health"],
    plan: ["client-manager", "plan"],
    capabilities: ["client-manager", "capabilities"],
  },
  sessions: { list: ["sessions"], contentSearch: ["sessionContentSearch"], home: ["sessions", "home"] },
  hermes: { all: ["hermes"], memoryLimits: ["hermes", "memory-limits"], home: ["hermes", "home"] },
  openclaw: {
    all: ["openclaw"],
    env: ["openclaw", "env"],
    tools: ["openclaw", "tools"],
    agents: ["openclaw", "agents"],
    health: ["openclaw", "health"],
    defaultModel: ["openclaw", "defaultModel"],
    providers: ["openclaw", "providers"],
  },
  pi: { all: ["pi"] },
  mcode: { all: ["mcode"] },
  kimi: { all: ["kimi"] },
  quvix: {
    all: ["quvix"],
    /** Whether a session of the maker's service is kept (read from this machine, never the service). */
    accountStatus: ["quvix", "account-status"],
    dashboard: ["quvix", "dashboard"],
    keys: ["quvix", "keys"],
    endpoint: ["quvix", "endpoint"],
    today: ["quvix", "today"],
    batchJobs: ["quvix", "batch-jobs"],
    batchJobsOf: (keyId: string) => ["quvix", "batch-jobs", keyId],
    batchItems: ["quvix", "batch-items"],
  },
} as const;

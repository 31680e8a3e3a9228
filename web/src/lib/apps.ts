// Client apps: which exist, which this build hides, which are visible and in what order.
import { queryKeys } from "./queryKeys";

export const ALL_APPS = [
  "claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes",
  "pi", "mcode", "kimi", "dsh", "agy", "omp", "copilot",
] as const;

export type AppId = (typeof ALL_APPS)[number];

/**
 * What the page knows of each client, in one place: a view asks the table (or a list made
 * from it) instead of comparing app ids. A client is added by adding its row here; the lists
 * below, and the views that read them, follow.
 */
export interface AppFacts {
  /** The client's name as the page shows it. */
  name: string;
  /** This build never shows it, whatever the settings say. */
  hidden: boolean;
  /** Its files hold several providers at once: deleting a card takes its entry out of the file. */
  additive: boolean;
  /** The client whose prompts and sessions this one shows as its own (Claude Desktop: Claude Code's). */
  companionOf: AppId | null;
  /** How it takes prompts; null: not at all. */
  prompts: PromptFacts | null;
  /** How its sessions are listed and deleted; null: it keeps none the page can read. */
  sessions: SessionFacts | null;
  /** Whether it takes MCP servers, and whether a failed write is retried per cell (the chained clients) or per column. */
  mcp: "none" | "column" | "cell";
  /** Its MCP writer skips the write while the client's configuration folder is missing (not installed here). */
  mcpNeedsFolder: boolean;
  /** Its request log counts the cached tokens inside the input tokens: a total takes them out once, as the statistics do. */
  usageInputHoldsCache: boolean;
  /** How it takes skills: switched per skill, or on by the presence of the skill's folder (set in the client itself). */
  skills: "none" | "flagged" | "presence";
  /** An import of skills found in the clients may switch them on here. */
  importsSkills: boolean;
  /** Its skills column explains that a skill is on while its folder is there. */
  explainsSkillFolders: boolean;
  /** It finds MCP servers and skills on its own unless its discovery is off: its columns say so. */
  discoversOwn: boolean;
  /** The official provider's files can be reset from the card. */
  resettable: boolean;
  /** Its official card is made before its provider list is read, so the list always offers it. */
  officialCardBeforeList: boolean;
  /** The official card shows the client's own subscription quota and may run the official usage query. */
  subscriptionQuota: boolean;
  /** Which cards can be opened in a terminal: every card, the card in use only, or also cards whose configuration sets an endpoint of their own. */
  terminal: false | "every" | "current" | "currentOrOwnEndpoint";
  /** Opening a card in a terminal first switches the client's own sign-in to the card's account (where the client allows it). */
  terminalSwitchesAccount: boolean;
  /** The caches a switch of it changes besides its card list (reloaded after every switch). */
  switchRefetches: readonly (readonly unknown[])[];
  /**
   * The caches a switch made elsewhere (the tray, an applied profile) changes besides its card
   * list: what the page keeps of the client's live state that the list does not carry.
   */
  outsideSwitchRefetches: readonly (readonly unknown[])[];
  /** How the maker's managed groups apply to it; null: it cannot take one. */
  groups: GroupFacts | null;
  /** The signed-in routes its provider form offers (see `lib/providers/routes`); null: a key and an endpoint only. */
  routes: RouteFacts | null;
  /** The model is kept in the settings' `model.name` as well as in the environment (Antigravity). */
  modelInSettings: boolean;
  /** A card without an endpoint of its own signs in with the client's own account, whose quota it shows. */
  clientAccountQuota: boolean;
  /** The official subscription hint of the usage sheet has a wording of its own. */
  ownSubscriptionHint: boolean;
  /** The preset's own base URL is a speed-test candidate as well. */
  presetUrlTested: boolean;
  /** Seconds an endpoint speed test may take (the Responses endpoints answer slower). */
  speedTestSeconds: number;
  /** The key is fixed once saved: an edit skips its checks. */
  keyFixedOnceSaved: boolean;
  /** Through the Copilot route it reaches Copilot in one format: only the models served in it are offered. */
  copilotRouteOneFormat: boolean;
  /** A switch, to a card or to a group, also installs the client's plug-in for it. */
  installsPluginOnSwitch: boolean;
  /** The client exists only on some systems: its view asks whether it is there before offering a switch. */
  someSystemsOnly: boolean;
  /** A reset of its files also signs it out, and it is restarted afterwards. */
  resetRestarts: boolean;
  /** Model entries carry a thinking-level map to check. */
  thinkingLevels: boolean;
  /** An edit starts from its own live entry, whichever card is in use. */
  editsOwnLiveEntry: boolean;
  /** A new card starts from the settings the client holds now (a preset is laid over them). */
  addStartsFromLive: boolean;
  /** The editor shows the key fields of the settings rather than the settings as they are. */
  editorView: boolean;
  /** Editing the current provider says that saving writes the client's file at once. */
  currentEditNotice: boolean;
  /** An edit starts from the stored row (the live entry is the client's own format). */
  editsStoredRow: boolean;
  /** Each provider is an entry under a key of its own in the client's file. */
  keyedEntry: boolean;
  /** The card list shows providers by their entry key. */
  keyedCards: boolean;
  /** A card's key can be changed when it is edited. */
  renamable: boolean;
  /** The key the user types names the card (no generated id). */
  typedId: boolean;
  /** The endpoint speed test is not offered (the client's endpoints are not plain base URLs). */
  noSpeedTest: boolean;
  /** Its cards are edited in the full provider form, whose endpoint manager's auto-select switch is kept with the card. */
  fullForm: boolean;
  /** A preset's links (site, API key page) are offered. */
  presetLinks: boolean;
  /** Its add sheet offers the universal presets. */
  offersUniversalPresets: boolean;
  /** A universal provider is expanded into a provider of it and kept in step. */
  universalTarget: boolean;
  /** A skill install is for it unless the user chose otherwise. */
  skillsByDefault: boolean;
  /** The provider form offers the settings as JSON to edit (unless an editor of the entry's own takes its place). */
  settingsJsonEditor: boolean;
  /** Its live configuration is TOML. */
  toml: boolean;
  /** The settings field that moves its configuration folder; null: the folder cannot be moved. */
  configDirField: string | null;
  /** The pages of its own besides the provider list. */
  ownViews: readonly ("workspace" | "openclawConfig" | "hermesMemory")[];
  /** It serves a web interface of its own, opened from the app header. */
  webUi: boolean;
  /** Where a provider's settings keep its key and base address (see `SettingsLayout`). */
  settingsLayout: SettingsLayout;
  /** The command the user types to run the client (an expired sign-in's hint names it); null: its key. */
  command: string | null;
  /** The provider icon it is drawn with; null: the icon of its own id. */
  icon: string | null;
  /** The small mark on its icon that tells it from a client sharing the vendor's icon. */
  iconBadge: "terminal" | "desktop" | null;
  /** What makes a card's client, opened in a terminal, run in a configuration of its own; null: it never does. */
  terminalIsolation: TerminalIsolation | null;
  /**
   * How its providers use a vendor account (the accounts centre counts them): bound ones only;
   * also unbound ones of the account's type or whose base URL is the vendor's API (they follow
   * the default account); or the type alone, never for an official login; null: never.
   */
  accountUsers: "boundOnly" | "typeOrBaseUrl" | "typeUnlessOfficial" | null;
  /** How a provider link's embedded configuration is shown; null: the plain provider entry, not shown apart. */
  linkConfig: "anthropicEnv" | "codexToml" | "googleEnv" | "googleEnvModel" | "copilotProvider" | "grokToml" | null;
  /** A provider link offers to switch to (or add live) what it imports (Antigravity: never switched to). */
  linkActivation: boolean;
  /** A ZenMux endpoint brings its coding-plan quota query (Claude Code only). */
  linkTakesZenmuxPlan: boolean;
  /**
   * A provider link's Haiku, Sonnet and Opus left out are written from its other models (Claude
   * Code only: Claude Desktop writes only what the link names).
   */
  linkFillsDefaultModels: boolean;
  /** The link dialog's switch says the provider is enabled in the client rather than added to its config (Pi). */
  linkEnablesInClient: boolean;
  /** Its Apps page row is a command-line tool (its id: the command, else its key); false: a desktop app the page only connects to. */
  cliTool: boolean;
  /**
   * When the environment-conflict banner looks for variables that override its files: at the
   * page's start, when it is selected, or never (its client reads none that QuvixHub writes).
   */
  envConflicts: "atStart" | "whenSelected" | "never";
}

/**
 * Where a provider's settings keep its key and base address:
 * - `anthropicEnv`: `env.ANTHROPIC_BASE_URL` and the Anthropic key variables
 * - `codexToml`: `base_url` in the TOML `config`, the key in `auth.OPENAI_API_KEY` (or the config's bearer token)
 * - `grokToml`: `base_url` and `api_key` in the TOML `config`
 * - `googleEnv`: `env.GOOGLE_GEMINI_BASE_URL` and the Gemini or Google key variables
 * - `aiSdkOptions`: `options.baseURL` and `options.apiKey`
 * - `flatCamel`: `baseUrl` and `apiKey` at the top
 * - `flatSnake`: `base_url` and `api_key` at the top
 * - `providerSnake`: `provider.base_url` and `provider.api_key`
 * - `modelList`: `apiKey`, the address on the first model (else `baseUrl`)
 * - `native`: a format only the client's form reads; the usage query looks in `options` as for `aiSdkOptions`
 */
export type SettingsLayout =
  | "anthropicEnv" | "codexToml" | "grokToml" | "googleEnv" | "aiSdkOptions" | "flatCamel" | "flatSnake" | "providerSnake"
  | "modelList" | "native";

/**
 * What makes a card's client run isolated when opened in a terminal (an official card never does,
 * unless said otherwise):
 * - `ownBaseUrl`: the card's config sets a base address and needs no protocol conversion
 * - `ownModelProvider`: the card carries a model provider of its own (the official one is the client's sign-in)
 * - `geminiKey`: the card sets a Gemini key
 * - `boundAccountOrKey`: an official card bound to a managed account; another card with a base address and a key
 */
export type TerminalIsolation = "ownBaseUrl" | "ownModelProvider" | "geminiKey" | "boundAccountOrKey";

export interface PromptFacts {
  /** The file the enabled prompt is written into. */
  file: string;
  /** The text is kept byte for byte (not trimmed) when saved and compared. */
  keepsText?: boolean;
  /** The most bytes the client reads of its prompt file. */
  byteLimit?: number;
  /** The page's own help, placeholder and notices for this client's prompt file. */
  texts?: "hermes" | "pi";
  /** The file is the agent's persona rather than instructions: a copy is not ticked for it at first. */
  persona?: boolean;
}

export interface SessionFacts {
  /** Only the client itself deletes its sessions; the page says so (`sessionManager.deleteHint.<app>`). */
  deletedInClient?: boolean;
  /** ... and the reader's delete entry carries that hint too. */
  readerDeleteHint?: boolean;
  /** A delete's confirmation names what else goes (`sessionManager.deleteConsequence.<app>`). */
  deleteConsequence?: boolean;
  /** Sessions under an `archived_sessions` folder are archived ones. */
  archivedFolder?: boolean;
  /** A notice above the list (`sessionManager.notice.<app>`), always or once sessions are listed. */
  notice?: "always" | "withSessions";
  /** Its sessions are found through a discovery the page asks for and reports. */
  discovery?: boolean;
  /** The reader explains why there is no resume command (`sessionManager.reader.noResume.<app>`). */
  ownNoResumeText?: boolean;
  /** The resume menu carries a note of the client's (`sessionManager.reader.<app>Note`). */
  resumeNote?: boolean;
}

export interface GroupFacts {
  /** Groups named for Codex are not listed for it. */
  hidesCodexGroups?: boolean;
  /** Without the service's metadata only groups of Claude models are listed, and its models cannot be picked. */
  claudeModelsOnly?: boolean;
  /** The card in use of the automatic group shows the route status. */
  routeStatus?: boolean;
  /** The automatic group offers no preference. */
  noPreference?: boolean;
  /** Models are a map keyed by id, also when there are none yet. */
  modelsAsMap?: boolean;
  /**
   * The entry the model picker writes for a new model: its AI SDK package (`aiSdkPackage`), its
   * id and name (`idAndName`), the model and its context size (`modelAndContext`); absent: id,
   * name and the API its family speaks.
   */
  modelEntry?: "aiSdkPackage" | "idAndName" | "modelAndContext";
}

/**
 * The signed-in routes of a client's provider form beyond those every such client has (a provider
 * of type `github_copilot` takes the Copilot route, one of type `xai_oauth` the xAI route).
 */
export interface RouteFacts {
  /** A base address on the Copilot API host takes the Copilot route as well. */
  copilotByEndpoint?: boolean;
  /** A provider of type `codex_oauth` takes the ChatGPT route. */
  chatgpt?: boolean;
  /** The ChatGPT route keeps the provider's fast mode in its meta. */
  chatgptFastMode?: boolean;
  /** A provider that logs in officially takes the client's own login (`codexOfficial`), with a chosen account or none. */
  officialLogin?: boolean;
  /** An official provider without a route is bound to the client's own managed account, when one is chosen. */
  officialAccountBinding?: boolean;
  /**
   * The route's meta carries the Codex keys: the Copilot upstream format, chat reasoning and
   * prompt cache routing, and the Copilot route clears the API format; absent: the API format is
   * kept on every route but xAI.
   */
  codexMeta?: boolean;
  /** An empty Copilot model list is said to be one of models for Claude. */
  copilotClaudeModels?: boolean;
}

const FACT_DEFAULTS: AppFacts = {
  name: "", hidden: false, additive: false, companionOf: null, prompts: { file: "AGENTS.md" }, sessions: {}, mcp: "column", mcpNeedsFolder: false, usageInputHoldsCache: false, skills: "flagged", importsSkills: true, explainsSkillFolders: false, discoversOwn: false,
  resettable: false, officialCardBeforeList: false, subscriptionQuota: false, terminal: false, terminalSwitchesAccount: false, switchRefetches: [], outsideSwitchRefetches: [],
  groups: {}, routes: null, modelInSettings: false, clientAccountQuota: false, ownSubscriptionHint: false, presetUrlTested: false,
  speedTestSeconds: 8, keyFixedOnceSaved: false, copilotRouteOneFormat: false, installsPluginOnSwitch: false,
  someSystemsOnly: false, resetRestarts: false, thinkingLevels: false, editsOwnLiveEntry: false,
  editorView: false, currentEditNotice: false, addStartsFromLive: false, editsStoredRow: false,
  keyedEntry: false, keyedCards: false, renamable: false, typedId: false, noSpeedTest: false, fullForm: false,
  presetLinks: false, offersUniversalPresets: false, universalTarget: false, skillsByDefault: false,
  settingsJsonEditor: true, toml: false, configDirField: null, ownViews: [], webUi: false, settingsLayout: "native", command: null, terminalIsolation: null,
  icon: null, iconBadge: null,
  accountUsers: null,
  linkConfig: null, linkActivation: true, linkTakesZenmuxPlan: false, linkFillsDefaultModels: false, linkEnablesInClient: false,
  cliTool: true, envConflicts: "whenSelected",
};

const facts = (f: Partial<AppFacts> & { name: string }): AppFacts => ({ ...FACT_DEFAULTS, ...f });

export const APPS: Readonly<Record<AppId, AppFacts>> = {
  claude: facts({
    fullForm: true,
    iconBadge: "terminal",
    envConflicts: "atStart",
    linkConfig: "anthropicEnv", linkTakesZenmuxPlan: true, linkFillsDefaultModels: true,
    name: "Claude Code", prompts: { file: "CLAUDE.md" }, universalTarget: true, skillsByDefault: true, sessions: { deleteConsequence: true },
    resettable: true, subscriptionQuota: true, terminal: "every", editorView: true, currentEditNotice: true, addStartsFromLive: true, presetLinks: true,
    offersUniversalPresets: true,
    switchRefetches: [queryKeys.managedAuthStatus("claude_official")], outsideSwitchRefetches: [queryKeys.managedAuthStatus("claude_official")],
    groups: { hidesCodexGroups: true }, installsPluginOnSwitch: true,
    routes: { copilotByEndpoint: true, chatgpt: true, chatgptFastMode: true, officialAccountBinding: true, copilotClaudeModels: true },
    configDirField: "claudeConfigDir",
    settingsLayout: "anthropicEnv", terminalIsolation: "boundAccountOrKey", accountUsers: "typeOrBaseUrl",
  }),
  "claude-desktop": facts({
    icon: "claude", iconBadge: "desktop",
    cliTool: false,
    linkConfig: "anthropicEnv",
    name: "Claude Desktop", companionOf: "claude", prompts: null, sessions: null, mcp: "none", skills: "none",
    presetLinks: true, presetUrlTested: true, settingsJsonEditor: false, someSystemsOnly: true, currentEditNotice: true,
    switchRefetches: [queryKeys.claudeDesktopStatus], groups: { claudeModelsOnly: true },
    settingsLayout: "anthropicEnv", accountUsers: "typeOrBaseUrl",
  }),
  codex: facts({
    fullForm: true,
    icon: "openai",
    envConflicts: "atStart",
    linkConfig: "codexToml",
    name: "Codex", universalTarget: true, skillsByDefault: true, sessions: { deleteConsequence: true, archivedFolder: true, resumeNote: true },
    resettable: true, officialCardBeforeList: true, subscriptionQuota: true, terminal: "currentOrOwnEndpoint", editorView: true, currentEditNotice: true, presetLinks: true,
    offersUniversalPresets: true, toml: true, mcpNeedsFolder: true, usageInputHoldsCache: true, speedTestSeconds: 12, settingsJsonEditor: false,
    groups: { routeStatus: true }, copilotRouteOneFormat: true, resetRestarts: true, routes: { officialLogin: true, codexMeta: true },
    configDirField: "codexConfigDir",
    settingsLayout: "codexToml", terminalIsolation: "ownBaseUrl", accountUsers: "typeUnlessOfficial",
  }),
  gemini: facts({
    fullForm: true,
    envConflicts: "atStart",
    linkConfig: "googleEnv",
    name: "Gemini CLI", prompts: { file: "GEMINI.md" }, universalTarget: true,
    resettable: true, subscriptionQuota: true, terminal: "every", editorView: true, currentEditNotice: true, presetLinks: true, settingsJsonEditor: false,
    offersUniversalPresets: true, mcpNeedsFolder: true, usageInputHoldsCache: true, configDirField: "geminiConfigDir",
    settingsLayout: "googleEnv",
  }),
  grokbuild: facts({
    icon: "grok",
    envConflicts: "atStart",
    linkConfig: "grokToml",
    name: "Grok Build", universalTarget: true, sessions: { deleteConsequence: true, archivedFolder: true },
    resettable: true, subscriptionQuota: true, terminal: "current", editorView: true, currentEditNotice: true, toml: true, speedTestSeconds: 12, settingsJsonEditor: false,
    mcpNeedsFolder: true, usageInputHoldsCache: true,
    configDirField: "grokConfigDir",
    settingsLayout: "grokToml", command: "grok",
  }),
  opencode: facts({
    fullForm: true,
    name: "OpenCode", additive: true, mcpNeedsFolder: true,
    editsStoredRow: true, keyedEntry: true, keyedCards: true, renamable: true, presetLinks: true, groups: { modelsAsMap: true, modelEntry: "aiSdkPackage" },
    switchRefetches: [queryKeys.opencode.liveIds, queryKeys.opencode.runtimeModels, queryKeys.providers.omoSources],
    configDirField: "opencodeConfigDir",
    settingsLayout: "aiSdkOptions",
  }),
  openclaw: facts({
    fullForm: true,
    name: "OpenClaw", hidden: true, additive: true, prompts: null, sessions: { ownNoResumeText: true }, mcp: "none", skills: "none",
    keyedEntry: true, keyedCards: true, renamable: true, presetLinks: true, editsOwnLiveEntry: true,
    switchRefetches: [["openclaw"]], configDirField: "openclawConfigDir", ownViews: ["workspace", "openclawConfig"],
    settingsLayout: "flatCamel",
  }),
  hermes: facts({
    fullForm: true,
    name: "Hermes", hidden: true, additive: true, prompts: { file: "SOUL.md", texts: "hermes", persona: true },
    sessions: { notice: "withSessions", ownNoResumeText: true }, mcpNeedsFolder: true,
    keyedEntry: true, keyedCards: true, presetLinks: true, configDirField: "hermesConfigDir", ownViews: ["hermesMemory"], webUi: true,
    groups: { modelEntry: "idAndName" },
    settingsLayout: "flatSnake",
  }),
  pi: facts({
    linkEnablesInClient: true,
    name: "Pi", hidden: true, additive: true, prompts: { file: "AGENTS.md", keepsText: true, texts: "pi" },
    sessions: { discovery: true }, mcp: "cell", skills: "presence", importsSkills: false, explainsSkillFolders: true,
    editsStoredRow: true, keyedEntry: true, keyedCards: true, renamable: true, thinkingLevels: true, configDirField: "piConfigDir",
    settingsLayout: "modelList", switchRefetches: [queryKeys.pi.all], outsideSwitchRefetches: [queryKeys.pi.all],
  }),
  mcode: facts({
    icon: "minimax",
    envConflicts: "never",
    name: "MiniMax Code", hidden: true, additive: true, prompts: { file: "AGENTS.md", byteLimit: 32 * 1024 },
    sessions: { deletedInClient: true, readerDeleteHint: true }, mcp: "cell",
    editsStoredRow: true, keyedEntry: true, noSpeedTest: true, keyFixedOnceSaved: true,
  }),
  kimi: facts({
    envConflicts: "never",
    name: "Kimi Code", hidden: true, additive: true, mcp: "cell",
    editsStoredRow: true, typedId: true, noSpeedTest: true, settingsJsonEditor: false, groups: { noPreference: true, modelsAsMap: true, modelEntry: "modelAndContext" },
    settingsLayout: "providerSnake",
  }),
  dsh: facts({
    icon: "deepseek",
    envConflicts: "never",
    name: "DeepSeek Harness", additive: true, sessions: { deletedInClient: true, readerDeleteHint: true, notice: "always" }, mcp: "cell", mcpNeedsFolder: true,
    editsStoredRow: true, keyedEntry: true, noSpeedTest: true, keyFixedOnceSaved: true, configDirField: "dshConfigDir",
  }),
  agy: facts({
    fullForm: true,
    icon: "antigravity",
    envConflicts: "never",
    linkConfig: "googleEnvModel", linkActivation: false,
    name: "Antigravity", hidden: true, sessions: { deletedInClient: true }, mcp: "cell",
    subscriptionQuota: true, ownSubscriptionHint: true, terminal: "every", terminalSwitchesAccount: true, settingsJsonEditor: false,
    presetLinks: true, offersUniversalPresets: true, modelInSettings: true, groups: null,
    settingsLayout: "googleEnv", terminalIsolation: "geminiKey", accountUsers: "typeOrBaseUrl",
  }),
  omp: facts({
    name: "Oh My Pi", hidden: true, additive: true, mcp: "cell", skills: "presence", discoversOwn: true,
    editsStoredRow: true, keyedEntry: true, keyedCards: true, groups: null, configDirField: "ompConfigDir",
    settingsLayout: "modelList", switchRefetches: [queryKeys.pi.all], outsideSwitchRefetches: [queryKeys.pi.all],
  }),
  copilot: facts({
    icon: "githubcopilot",
    envConflicts: "never",
    linkConfig: "copilotProvider",
    name: "Copilot CLI", hidden: true, additive: true, prompts: { file: "copilot-instructions.md" },
    sessions: { deletedInClient: true, readerDeleteHint: true }, mcp: "cell",
    terminal: "every", editsStoredRow: true, typedId: true, clientAccountQuota: true, groups: null,
    terminalIsolation: "ownModelProvider", accountUsers: "boundOnly",
  }),
};


/** The apps, in the base order, whose facts pass `test`. */
export function appsWhere(test: (facts: AppFacts) => boolean): AppId[] {
  return ALL_APPS.filter((a) => test(APPS[a]));
}

/** The clients whose folder the settings' App config section sets, in its order: Oh My Pi beside Pi. */
export const CONFIG_DIRECTORY_APPS: readonly AppId[] = ["claude", "codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes", "pi", "omp", "dsh"];

/** The MCP page's columns: exactly the apps that take MCP servers, in the base order. */
export const MCP_COLUMNS = [
  "claude", "codex", "gemini", "grokbuild", "opencode", "hermes", "pi", "mcode", "kimi", "dsh", "agy", "omp", "copilot",
] as const satisfies readonly AppId[];

/** The clients a universal provider is expanded into: exactly those whose fact says so, in the base order. */
export const UNIVERSAL_TARGETS = ["claude", "codex", "gemini", "grokbuild"] as const satisfies readonly AppId[];

/** The skills page's columns: exactly the apps that take skills, in the base order. */
export const SKILL_COLUMNS = [
  "claude", "codex", "gemini", "grokbuild", "opencode", "hermes", "pi", "mcode", "kimi", "dsh", "agy", "omp", "copilot",
] as const satisfies readonly AppId[];

/**
 * The order the session list offers its apps in: exactly the apps with sessions (a test holds
 * the two together).
 */
export const SESSION_ORDER = [
  "claude", "codex", "opencode", "hermes", "gemini", "pi", "omp", "grokbuild", "openclaw", "mcode", "kimi", "dsh", "agy", "copilot",
] as const satisfies readonly AppId[];

/** The session facts of a listed session's provider id; null for an id the page does not know. */
export const sessionFacts = (providerId: string | null | undefined): SessionFacts | null =>
  isAppId(providerId) ? APPS[providerId].sessions : null;

/** The same, as a set to ask membership of. */
export const appSet = (test: (facts: AppFacts) => boolean): ReadonlySet<AppId> => new Set<AppId>(appsWhere(test));

/** The provider icon an app is drawn with. */
export const appIconName = (app: AppId): string => APPS[app].icon ?? app;

export const APP_NAMES: Record<AppId, string> = Object.fromEntries(ALL_APPS.map((a) => [a, APPS[a].name])) as Record<AppId, string>;

// The browser tests of the pages of hidden apps set this flag on the window before the page's
// scripts run; nothing in the program sets it.
const showHiddenForTests = (globalThis as { __quvixShowHiddenApps?: unknown }).__quvixShowHiddenApps === true;

/** Apps this build never shows, whatever the settings say. */
export const HIDDEN_APPS: ReadonlySet<AppId> = showHiddenForTests ? new Set<AppId>() : appSet((f) => f.hidden);

/** Apps whose files hold several providers at once: deleting a card takes its entry out of the file. */
export const ADDITIVE_APPS: ReadonlySet<AppId> = appSet((f) => f.additive);

export const APPS_WITH_PROMPTS: ReadonlySet<AppId> = appSet((f) => f.prompts !== null);

export function isAppId(v: unknown): v is AppId {
  return typeof v === "string" && (ALL_APPS as readonly string[]).includes(v);
}

export type VisibleMap = Record<AppId, boolean>;

/** The default map (all on), overlaid with the settings' `visibleApps`, then off for every hidden app. */
export function visibleMap(visibleApps?: Partial<Record<string, unknown>> | null): VisibleMap {
  const out = {} as VisibleMap;
  for (const app of ALL_APPS) {
    const stored = visibleApps?.[app];
    out[app] = HIDDEN_APPS.has(app) ? false : typeof stored === "boolean" ? stored : true;
  }
  return out;
}

/**
 * The sidebar's order. The stored ids that are known and not hidden come first, in stored
 * order without duplicates; every other app is inserted right after the nearest app before
 * it (in base order) that is already placed, or at the front when none is.
 */
export function appOrder(stored?: readonly unknown[] | null): AppId[] {
  const base = ALL_APPS.filter((a) => !HIDDEN_APPS.has(a));
  if (!stored || stored.length === 0) return [...base];
  const placed: AppId[] = [];
  for (const id of stored) if (isAppId(id) && base.includes(id) && !placed.includes(id)) placed.push(id);
  base.forEach((app, index) => {
    if (placed.includes(app)) return;
    let at = 0;
    for (let j = index - 1; j >= 0; j--) {
      const k = placed.indexOf(base[j]);
      if (k >= 0) {
        at = k + 1;
        break;
      }
    }
    placed.splice(at, 0, app);
  });
  return placed;
}

/** Keeps, in the given order, the ids that are neither hidden nor switched off. */
export function visibleIds(ids: readonly AppId[], map: VisibleMap): AppId[] {
  return ids.filter((id) => !HIDDEN_APPS.has(id) && map[id]);
}

/** Runs `action` for each item in turn; never stops early. */
export async function runForEach<T>(
  items: readonly T[],
  action: (item: T) => Promise<unknown>,
): Promise<{ succeeded: T[]; failed: { item: T; error: unknown }[] }> {
  const succeeded: T[] = [];
  const failed: { item: T; error: unknown }[] = [];
  for (const item of items) {
    try {
      await action(item);
      succeeded.push(item);
    } catch (error) {
      failed.push({ item, error });
    }
  }
  return { succeeded, failed };
}

/** The order with the app at `from` moved to `to` (both clamped into the list). */
export function moveApp(order: readonly AppId[], from: number, to: number): AppId[] {
  const out = [...order];
  if (from < 0 || from >= out.length) return out;
  const [app] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(to, out.length)), 0, app);
  return out;
}

/**
 * The `visibleApps` to save when the user switches one app: the full visible map with that
 * app changed; null when it would hide the last app shown (the sidebar would be empty).
 */
export function withVisible(map: VisibleMap, app: AppId, on: boolean): VisibleMap | null {
  if (HIDDEN_APPS.has(app)) return null;
  const next = { ...map, [app]: on };
  return ALL_APPS.some((a) => !HIDDEN_APPS.has(a) && next[a]) ? next : null;
}

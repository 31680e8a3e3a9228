// The signed-in routes of the provider form: which one a provider takes (a Copilot, ChatGPT or
// xAI account instead of a key, or Codex's own login), what must hold of the account before it
// is saved, and the meta values the route leaves on the provider.
import { APPS, type AppId } from "../apps";
import type { AuthProvider } from "../api/accounts";
import type { CatalogRow } from "./catalog";

export type Route = "copilot" | "chatgpt" | "xai" | "codexOfficial";
export type AuthVendor = "github_copilot" | "codex_oauth" | "xai_oauth" | "claude_official";

/** The vendors a provider can be bound to: the signed-in routes' and Antigravity's own accounts. */
export type BindingVendor = AuthVendor | "agy_oauth";

/** The host of the Copilot API: a Claude endpoint there means the Copilot route. */
export const COPILOT_API_HOST = "api.githubcopilot.com";

/** The managed account type a route signs in with (the Codex login only with a chosen account). */
export const ROUTE_VENDOR: Record<Route, AuthVendor> = {
  copilot: "github_copilot", chatgpt: "codex_oauth", xai: "xai_oauth", codexOfficial: "codex_oauth",
};

const ROUTE_TYPES: ReadonlySet<string> = new Set(["github_copilot", "codex_oauth", "xai_oauth"]);

function hostOf(url: string): string {
  try {
    return new URL(url.trim()).hostname.toLowerCase();
  } catch {
    return "";
  }
}

export interface RouteInputs {
  /** `providerType` of the chosen preset, else of the stored meta. */
  providerType: string;
  /** Claude: `ANTHROPIC_BASE_URL`. */
  baseUrl: string;
  /** Codex: the provider logs in officially (its category, or a stored ChatGPT binding). */
  codexOfficial: boolean;
}

/** The route a provider of the app takes, or null for a plain key-and-endpoint provider. */
export function detectRoute(app: AppId, r: RouteInputs): Route | null {
  const routes = APPS[app].routes;
  if (!routes) return null;
  if (r.providerType === "github_copilot") return "copilot";
  if (routes.copilotByEndpoint && hostOf(r.baseUrl) === COPILOT_API_HOST) return "copilot";
  if (r.providerType === "xai_oauth") return "xai";
  if (routes.chatgpt && r.providerType === "codex_oauth") return "chatgpt";
  if (routes.officialLogin && r.codexOfficial) return "codexOfficial";
  return null;
}

/** The routes that sign in instead of taking a key. */
export const isSignedInRoute = (route: Route | null) => route === "copilot" || route === "chatgpt" || route === "xai";

// ---- account status ---------------------------------------------------------------------

export interface ManagedAccount {
  id: string;
  login: string;
  avatarUrl: string;
  needsReauth: boolean;
  isDefault: boolean;
  /** When the sign-in runs out, in milliseconds (Claude accounts). */
  loginExpiresAt?: number;
}

export interface AccountStatus {
  authenticated: boolean;
  defaultAccountId: string | null;
  accounts: ManagedAccount[];
}

/** What the form knows of a vendor's sign-in status at the moment of the check. */
export type StatusState = { state: "loading" } | { state: "error"; error: string } | { state: "ready"; status: AccountStatus };

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** Reads `auth_get_status`'s answer; anything unexpected counts as signed out with no accounts. */
export function parseAccountStatus(raw: unknown): AccountStatus {
  const o = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const list = Array.isArray(o.accounts) ? o.accounts : [];
  const accounts: ManagedAccount[] = [];
  for (const a of list) {
    if (typeof a !== "object" || a === null) continue;
    const r = a as Record<string, unknown>;
    const id = text(r.id);
    if (!id) continue;
    accounts.push({
      id, login: text(r.login) || id, avatarUrl: text(r.avatar_url),
      needsReauth: r.reauth_required === true || r.requires_reauth === true, isDefault: r.is_default === true,
      ...(typeof r.login_expires_at === "number" ? { loginExpiresAt: r.login_expires_at } : {}),
    });
  }
  const def = text(o.default_account_id);
  return { authenticated: o.authenticated === true, defaultAccountId: def || null, accounts };
}

/** The account a provider uses: the chosen one, else the default, else the one marked default, else the first. */
export function effectiveAccount(status: AccountStatus, chosen: string | null): ManagedAccount | null {
  const find = (id: string | null) => (id ? status.accounts.find((a) => a.id === id) ?? null : null);
  if (chosen) return find(chosen);
  return find(status.defaultAccountId) ?? status.accounts.find((a) => a.isDefault) ?? status.accounts[0] ?? null;
}

/**
 * Whether a picker's choice names an account the loaded status no longer lists (deleted in the
 * accounts centre or elsewhere): the picker then drops it. Unknown until the status is loaded.
 */
export function chosenAccountGone(status: AccountStatus | undefined, chosen: string | null | undefined): boolean {
  return !!status && !!chosen && !status.accounts.some((a) => a.id === chosen);
}

export type RouteCheck = { key: string; params?: Record<string, string> };

/**
 * The account checks of the route before anything is saved; the first failure is the one shown.
 * `accountId`: the chosen account, "" for the default (or, for the Codex login, its own sign-in
 * without an account), null when nothing was chosen.
 */
export function routeCheck(route: Route | null, accountId: string | null, status: StatusState | undefined): RouteCheck | null {
  return route ? (ROUTE_CHECKS[route]?.(accountId, status ?? { state: "loading" }) ?? null) : null;
}

// Each route's checks, by route (a table rather than a switch: "copilot" is a client's key too).
const ROUTE_CHECKS: Record<Route, (accountId: string | null, s: StatusState) => RouteCheck | null> = {
  copilot: (accountId, s) => {
    if (s.state === "error") return { key: "copilot.statusLoadFailed" };
    if (s.state === "loading") return { key: "copilot.statusLoading" };
    if (!s.status.authenticated || s.status.accounts.length === 0) return { key: "copilot.loginRequired" };
    if (accountId && !s.status.accounts.some((a) => a.id === accountId)) return { key: "managedAuth.selectedAccountUnavailable" };
    return null;
  },
  codexOfficial: (accountId, s) => {
    if (accountId === null) return { key: "codexOauth.explicitSelectionRequired" };
    return accountId === "" ? null : chatGptCheck(accountId, s);
  },
  chatgpt: (accountId, s) => chatGptCheck(accountId || null, s),
  xai: (accountId, s) => {
    if (s.state !== "ready" || !s.status.authenticated || s.status.accounts.length === 0) return { key: "xaiOauth.loginRequired" };
    return usableAccountCheck(s.status, accountId || null);
  },
};

// The ChatGPT and xAI routes sign in with the account they use: one that is gone must be signed
// in again just as one whose sign-in expired.
function usableAccountCheck(status: AccountStatus, accountId: string | null): RouteCheck | null {
  const account = effectiveAccount(status, accountId);
  return !account || account.needsReauth ? { key: "managedAuth.selectedAccountNeedsReauth" } : null;
}

function chatGptCheck(accountId: string | null, s: StatusState): RouteCheck | null {
  if (s.state === "error") return { key: "codexOauth.statusLoadFailed" };
  if (s.state === "loading") return { key: "codexOauth.statusLoading" };
  if (!s.status.authenticated || s.status.accounts.length === 0) return { key: "codexOauth.loginRequired" };
  return usableAccountCheck(s.status, accountId);
}

// ---- chat reasoning settings --------------------------------------------------------------

export interface ChatReasoning {
  supportsThinking: boolean;
  supportsEffort: boolean;
  thinkingParam: string;
  effortParam: string;
  effortValueMode: string;
  outputFormat: string;
}

export const NO_CHAT_REASONING: ChatReasoning = {
  supportsThinking: false, supportsEffort: false, thinkingParam: "none", effortParam: "none", effortValueMode: "passthrough", outputFormat: "auto",
};

/** Reads stored chat reasoning settings; missing parts take their defaults. */
export function readChatReasoning(raw: unknown): ChatReasoning {
  const o = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const supportsEffort = o.supportsEffort === true;
  const supportsThinking = o.supportsThinking === true || supportsEffort;
  return {
    supportsThinking, supportsEffort,
    thinkingParam: text(o.thinkingParam) || (supportsThinking ? "thinking" : "none"),
    effortParam: supportsEffort ? text(o.effortParam) || "reasoning_effort" : "none",
    effortValueMode: text(o.effortValueMode) || "passthrough",
    outputFormat: text(o.outputFormat) || "auto",
  };
}

/** The thinking toggle: turning it off also turns effort off. */
export function toggleThinking(c: ChatReasoning, on: boolean): ChatReasoning {
  if (on) return { ...c, supportsThinking: true, thinkingParam: c.thinkingParam === "none" ? "thinking" : c.thinkingParam };
  return { ...c, supportsThinking: false, supportsEffort: false, thinkingParam: "none", effortParam: "none" };
}

/** The effort toggle: on also turns thinking on and names the effort parameter; off sets it to "none". */
export function toggleEffort(c: ChatReasoning, on: boolean): ChatReasoning {
  if (!on) return { ...c, supportsEffort: false, effortParam: "none" };
  return { ...toggleThinking(c, true), supportsEffort: true, effortParam: c.effortParam === "none" ? "reasoning_effort" : c.effortParam };
}

/** The stored form: without any support only what was set (null when nothing was); else every part. */
export function storedChatReasoning(c: ChatReasoning): Record<string, unknown> | null {
  if (!c.supportsThinking && !c.supportsEffort) {
    if (c.outputFormat === "auto") return null;
    return { supportsThinking: false, supportsEffort: false, thinkingParam: "none", effortParam: "none", outputFormat: c.outputFormat };
  }
  const out: Record<string, unknown> = {
    supportsThinking: true, supportsEffort: c.supportsEffort, thinkingParam: c.thinkingParam || "thinking",
    effortParam: c.supportsEffort ? c.effortParam || "reasoning_effort" : "none",
  };
  if (c.supportsEffort) out.effortValueMode = c.effortValueMode || "passthrough";
  out.outputFormat = c.outputFormat || "auto";
  return out;
}

// ---- meta -------------------------------------------------------------------------------------

export interface RouteMetaInputs {
  app: AppId;
  route: Route | null;
  category: string;
  /** See `routeCheck`. */
  accountId: string | null;
  /** The Claude account of an official Claude provider ("" follows Claude Code's own login). */
  claudeAccountId: string;
  codexFastMode: boolean;
  apiFormat: string;
  /** Copilot-backed Codex: "auto", "openai_chat" or "openai_responses". */
  copilotApiFormat: string;
  promptCacheRouting: string;
  chatReasoning: ChatReasoning;
  isFullUrl: boolean;
  /** The providerType the provider had before (a Quvix group type is kept). */
  previousType: string;
}

/** Whether the Codex chat format applies (the Copilot route's "auto" means chat). */
export function codexChatApplies(route: Route | null, apiFormat: string, copilotApiFormat: string): boolean {
  if (route === "copilot") return copilotApiFormat === "auto" || copilotApiFormat === "openai_chat";
  return apiFormat === "openai_chat";
}

/**
 * The meta values the route decides: each key with its value, or undefined to remove it.
 * Only keys this returns are touched; the rest of the meta is left as it was.
 */
export function routeMeta(m: RouteMetaInputs): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const official = m.category === "official";
  const routes = APPS[m.app].routes;
  if (!routes) return out;
  const route = m.route;
  out.providerType = route && route !== "codexOfficial" ? ROUTE_VENDOR[route]
    : ROUTE_TYPES.has(m.previousType) ? undefined : m.previousType || undefined;
  const chosen = m.accountId || "";
  let binding: AuthVendor | null = null;
  if (isSignedInRoute(route) && chosen) binding = ROUTE_VENDOR[route as Route];
  if (route === "codexOfficial" && chosen) binding = "codex_oauth";
  if (routes.officialAccountBinding && official && !route && m.claudeAccountId) binding = "claude_official";
  const bound = binding === "claude_official" ? m.claudeAccountId : chosen;
  out.authBinding = binding ? { source: "managed_account", authProvider: binding, accountId: bound } : undefined;
  out.githubAccountId = route === "copilot" && chosen ? chosen : undefined;
  out.codexFastMode = routes.chatgptFastMode && route === "chatgpt" && m.codexFastMode ? true : undefined;
  out.isFullUrl = !official && m.isFullUrl && route !== "copilot" && route !== "xai" ? true : undefined;
  if (!routes.codexMeta) {
    out.apiFormat = official ? undefined : route === "xai" ? "openai_responses" : m.apiFormat;
    return out;
  }
  out.apiFormat = official || route === "copilot" ? undefined : route === "xai" ? "openai_responses" : m.apiFormat;
  out.codexCopilotApiFormat = route === "copilot" && m.copilotApiFormat !== "auto" ? m.copilotApiFormat : undefined;
  const chat = !official && codexChatApplies(route, m.apiFormat, m.copilotApiFormat);
  out.codexChatReasoning = chat ? storedChatReasoning(m.chatReasoning) ?? undefined : undefined;
  out.promptCacheRouting = chat && m.promptCacheRouting !== "auto" ? m.promptCacheRouting : undefined;
  return out;
}

/** The account a stored provider is bound to for a vendor ("" when none). */
export function boundAccount(meta: Record<string, unknown>, vendor: BindingVendor | AuthProvider): string {
  const b = meta.authBinding as Record<string, unknown> | undefined;
  if (b && typeof b === "object" && b.source === "managed_account" && b.authProvider === vendor && typeof b.accountId === "string") return b.accountId;
  if (vendor === "github_copilot" && typeof meta.githubAccountId === "string") return meta.githubAccountId;
  return "";
}

// ---- account models ---------------------------------------------------------------------------

export interface AccountModel {
  id: string;
  ownedBy?: string | null;
  name?: string;
  contextWindow?: number;
  [key: string]: unknown;
}

/** An account's model list as the pickers take it: entries with an id (plain texts allowed), repeats dropped. */
export function accountModels(raw: unknown): AccountModel[] {
  const list = Array.isArray(raw) ? raw : typeof raw === "object" && raw !== null && Array.isArray((raw as { data?: unknown }).data)
    ? (raw as { data: unknown[] }).data : [];
  const out: AccountModel[] = [];
  const seen = new Set<string>();
  for (const e of list) {
    const o = (typeof e === "string" ? { id: e } : typeof e === "object" && e !== null ? e : {}) as Record<string, unknown>;
    const id = text(o.id).trim() || text(o.model).trim() || text(o.slug).trim();
    if (!id || seen.has(id)) continue;
    seen.add(id);
    // The rest of the entry (Copilot's endpoints, tool and reasoning support) travels along.
    const m: AccountModel = { ...o, id, ownedBy: text(o.owned_by) || text(o.vendor) || null };
    const name = text(o.name).trim() || text(o.display_name).trim();
    if (name) m.name = name;
    const cw = [o.context_window, o.contextWindow, o.max_context_window_tokens].find((v) => typeof v === "number" && v > 0);
    if (typeof cw === "number") m.contextWindow = Math.trunc(cw);
    out.push(m);
  }
  return out;
}

/** The texts of a route's model fetch: sign-in needed, nothing listed, failure (null: told by the failure's kind). */
export function routeModelTexts(route: Route, app: AppId): { loginRequired: string; empty: string; failed: string | null } {
  if (route === "copilot") {
    return { loginRequired: "copilot.loginRequired", empty: APPS[app].routes?.copilotClaudeModels ? "copilot.noPickerModelsClaude" : "copilot.noPickerModels",
      failed: "copilot.loadModelsFailed" };
  }
  if (route === "xai") return { loginRequired: "xaiOauth.loginRequired", empty: "providerForm.fetchModelsEmpty", failed: null };
  return { loginRequired: "codexOauth.loginRequired", empty: "providerForm.fetchModelsEmpty", failed: null };
}

// ---- Copilot models in the Codex list -------------------------------------------------------

/** The Copilot models Codex can use with the chosen upstream format ("auto" means chat). */
export function copilotUsable(models: readonly AccountModel[], format: string): AccountModel[] {
  const wanted = format === "openai_responses" ? "/responses" : "/chat/completions";
  return models.filter((m) => {
    const endpoints = Array.isArray(m.supported_endpoints) ? m.supported_endpoints : [];
    // A model that lists no endpoints is served by the classic chat endpoint only.
    return endpoints.length === 0 ? wanted === "/chat/completions" : endpoints.includes(wanted);
  });
}

/**
 * The Codex model list rebuilt from the account's Copilot models: Copilot's name, the larger
 * known context window, tool and reasoning support and the input modalities from Copilot, the
 * rest kept from the row the model had (its modalities too, where Copilot states none). The
 * configured model stays the default when Copilot offers it, else the first
 * "gpt-" model, else the first.
 */
export function copilotRows(models: readonly AccountModel[], rows: readonly CatalogRow[], configured: string): CatalogRow[] {
  const built = models.map((m): CatalogRow => {
    const old = rows.find((r) => r.model.trim() === m.id);
    const row: CatalogRow = { ...(old ?? { model: m.id, displayName: "", contextWindow: "" }), model: m.id };
    row.displayName = (typeof m.name === "string" && m.name.trim()) || m.id;
    const window = Math.max(Number(old?.contextWindow || 0), typeof m.context_window === "number" ? m.context_window : 0);
    row.contextWindow = window > 0 ? String(window) : "";
    if (typeof m.supports_parallel_tool_calls === "boolean") row.supportsParallelToolCalls = m.supports_parallel_tool_calls;
    if (Array.isArray(m.reasoning_effort)) row.reasoningLevels = m.reasoning_effort.filter((l): l is string => typeof l === "string");
    const modalities = Array.isArray(m.input_modalities) ? m.input_modalities : m.inputModalities;
    if (Array.isArray(modalities)) {
      const stated = modalities.filter((x): x is string => typeof x === "string" && x.trim() !== "").map((x) => x.trim());
      if (stated.length) row.inputModalities = stated;
    }
    if (row.defaultReasoningLevel && !row.reasoningLevels?.includes(row.defaultReasoningLevel)) delete row.defaultReasoningLevel;
    return row;
  });
  const configuredAt = built.findIndex((r) => r.model === configured.trim());
  const at = configuredAt >= 0 ? configuredAt : Math.max(0, built.findIndex((r) => r.model.startsWith("gpt-")));
  return built.length ? [built[at], ...built.filter((_, i) => i !== at)] : [];
}

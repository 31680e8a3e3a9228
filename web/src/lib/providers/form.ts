// What the provider form checks and hands on: the form's values, the checks run on submit,
// the record built for the add and update commands, and the small field rules.
import { type AppId, APPS } from "../apps";
import { compareCodePoints } from "../textOrder";
import type { Provider } from "../api/providers";
import { defaultFirst, normaliseCatalog, rowsOf } from "./catalog";
import { defaultGrokConfig, grokConfigProblem, grokProblemText, readGrokField } from "./grokConfig";
import { readGemini } from "./geminiEnv";
import { entrySettings } from "./keyedEntry";
import { parseEntry } from "./entryJson";
import { isNativeOpenCode, isOmoCategory } from "./opencode";
import { newNativeEntry } from "./nativeEntry";
import { finishOwnForm } from "./ownForms";
import { DEFAULT_CODEX_CONFIG, readBaseUrl, readBearerToken, readModel, repairQuotes, setModel, setWireApi, tomlError } from "./codexToml";
import {
  NO_CHAT_REASONING, ROUTE_VENDOR, type AuthVendor, type BindingVendor, boundAccount, detectRoute, readChatReasoning, routeMeta, type Route,
} from "./routes";

export type { Check, FormValues } from "./formValues";
import type { Check, FormValues } from "./formValues";

// A decimal number as the limit check reads it (the whole text, no sign, no "inf" or "nan").
const LIMIT_TEXT = /^(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

/** Why a spending limit's text is refused, or null when it is blank (no limit) or a number the limit check reads. */
export function limitCheck(text: string): Check | null {
  const t = text.trim();
  if (t === "") return null;
  return LIMIT_TEXT.test(t) && Number.isFinite(Number(t)) ? null : { key: "providerForm.limitInvalid" };
}

/** A stored reasoning effort; anything unknown reads as "auto". */
export const readReasoningEffort = (v: unknown) => (v === "passthrough" || v === "off" ? v : "auto");

/** Apps whose providers are keyed by the user, with the text keys of their key checks. */
export const KEY_TEXTS: Partial<Record<AppId, { required: string; invalid: string; duplicate: string; keepsStoredKey?: boolean }>> = {
  // An OpenCode provider keeps a key it already has, whatever its form.
  opencode: {
    required: "opencode.providerKeyRequired", invalid: "opencode.providerKeyInvalid", duplicate: "opencode.providerKeyDuplicate",
    keepsStoredKey: true,
  },
  openclaw: { required: "openclaw.providerKeyRequired", invalid: "openclaw.providerKeyInvalid", duplicate: "openclaw.providerKeyDuplicate" },
  hermes: { required: "hermes.form.providerKeyRequired", invalid: "hermes.form.providerKeyInvalid", duplicate: "hermes.form.providerKeyDuplicate" },
  dsh: { required: "opencode.providerKeyRequired", invalid: "opencode.providerKeyInvalid", duplicate: "opencode.providerKeyDuplicate" },
  mcode: { required: "opencode.providerKeyRequired", invalid: "opencode.providerKeyInvalid", duplicate: "opencode.providerKeyDuplicate" },
  pi: { required: "pi.form.providerKeyRequired", invalid: "opencode.providerKeyInvalid", duplicate: "pi.form.providerKeyDuplicate" },
  omp: { required: "pi.form.providerKeyRequired", invalid: "opencode.providerKeyInvalid", duplicate: "pi.form.providerKeyDuplicate" },
};

const KEY_PATTERN = /^[a-z0-9]+(-[a-z0-9]+)*$/;

/** The provider-key check of keyed apps: required, lower-case words joined by hyphens, not used by another provider. */
export function providerKeyCheck(app: AppId, key: string, existingIds: readonly string[], currentId?: string): Check | null {
  const texts = KEY_TEXTS[app];
  if (!texts) return null;
  const k = key.trim();
  if (!k) return { key: texts.required };
  if (!(texts.keepsStoredKey && k === currentId) && !KEY_PATTERN.test(k)) return { key: texts.invalid };
  if (k !== currentId && existingIds.includes(k)) return { key: texts.duplicate };
  return null;
}

export type Env = Record<string, string>;

/** Apps whose configuration is an `auth` object beside a TOML `config` text. */
export const isTomlApp = (app: AppId) => APPS[app].toml;

/** The starting configuration of a new provider, per app; an app without a row starts from an empty `env`. */
const EMPTY_SETTINGS: Partial<Record<AppId, () => Record<string, unknown>>> = {
  codex: () => ({ auth: { OPENAI_API_KEY: "" }, config: DEFAULT_CODEX_CONFIG }),
  grokbuild: () => ({ auth: {}, config: defaultGrokConfig() }),
  gemini: () => ({ env: { GOOGLE_GEMINI_BASE_URL: "", GEMINI_API_KEY: "", GEMINI_MODEL: "gemini-3.6-flash" } }),
  agy: () => ({ env: { GOOGLE_GEMINI_BASE_URL: "", GEMINI_API_KEY: "", GEMINI_MODEL: "gemini-3.6-flash" } }),
  opencode: () => ({ npm: "@ai-sdk/openai-compatible", options: { baseURL: "", apiKey: "", setCacheKey: true }, models: {} }),
  openclaw: () => ({ baseUrl: "", apiKey: "", api: "openai-completions", models: [] }),
  hermes: () => ({ base_url: "", api_key: "" }),
  dsh: newNativeEntry,
  mcode: newNativeEntry,
  pi: () => ({ baseUrl: "", api: "openai-completions", apiKey: "", models: [] }),
  omp: () => ({ baseUrl: "", api: "openai-completions", apiKey: "", models: [] }),
};

/** The starting configuration of a new provider of the app. */
export function emptySettings(app: AppId): Record<string, unknown> {
  return EMPTY_SETTINGS[app]?.() ?? { env: {} };
}

/**
 * The accounts a client's stored provider is bound to besides the signed-in routes: the vendor
 * whose binding makes it an official login, the account of its own sign-in, and the Claude
 * account of an official Claude provider, the Google account of an official Antigravity one.
 */
const OWN_ACCOUNTS: Partial<Record<AppId, {
  officialLogin?: AuthVendor; account?: AuthVendor; claudeAccount?: AuthVendor; agyAccount?: BindingVendor;
}>> = {
  codex: { officialLogin: "codex_oauth" },
  copilot: { account: "github_copilot" },
  claude: { claudeAccount: "claude_official" },
  agy: { agyAccount: "agy_oauth" },
};

export function emptyForm(app: AppId): FormValues {
  const settings = emptySettings(app);
  const codex = isTomlApp(app);
  return {
    name: "", websiteUrl: "", notes: "", icon: "", iconColor: "",
    settingsConfig: JSON.stringify(codex ? settings.auth : settings, null, 2),
    codexConfig: codex ? String(settings.config) : "",
    category: "custom", presetId: "custom", apiFormat: codex ? "openai_responses" : "anthropic",
    apiKeyField: "ANTHROPIC_AUTH_TOKEN", isFullUrl: false, customUserAgent: "", providerKey: "",
    codexModels: [], impersonateClaudeCode: false, maxOutputTokens: "", promptCacheRouting: "auto",
    reasoningEffort: "auto", providerType: "", accountId: "", claudeAccountId: "", agyAccountId: "", codexFastMode: false,
    copilotApiFormat: "auto", chatReasoning: NO_CHAT_REASONING, autoReviewModel: "", officialSpeedTiers: false,
    endpointAutoSelect: true, limitDailyUsd: "", limitMonthlyUsd: "",
  };
}

/** The form's values for a stored provider. */
/**
 * What the form shows when an answer it asked for on opening arrives: the answer's values for
 * the fields still as they were when it was asked (`start`), and what the user typed meanwhile
 * everywhere else. A field counts as typed once it holds another value than at the start.
 */
export function keepTyped(start: FormValues, now: FormValues, loaded: FormValues): FormValues {
  const out: Record<string, unknown> = { ...now };
  for (const key of Object.keys(loaded) as (keyof FormValues)[]) {
    if (Object.is(now[key], start[key])) out[key] = loaded[key];
  }
  return out as unknown as FormValues;
}

export function formFromProvider(app: AppId, p: Provider): FormValues {
  const base = emptyForm(app);
  const cfg = (p.settingsConfig ?? {}) as Record<string, unknown>;
  const meta = (p.meta ?? {}) as Record<string, unknown>;
  const codex = isTomlApp(app);
  const catalog = (cfg.modelCatalog ?? {}) as { models?: unknown; autoReviewModel?: unknown; officialSpeedTiers?: unknown };
  const providerType = typeof meta.providerType === "string" ? meta.providerType : "";
  // A Codex provider bound to a ChatGPT account logs in officially.
  const own = OWN_ACCOUNTS[app] ?? {};
  const officialLogin = own.officialLogin ? boundAccount(meta, own.officialLogin) : "";
  const category = officialLogin && providerType !== "xai_oauth" && providerType !== "github_copilot" ? "official" : p.category ?? "custom";
  const route = detectRoute(app, { providerType, baseUrl: envOf(JSON.stringify(cfg)).ANTHROPIC_BASE_URL ?? "", codexOfficial: category === "official" });
  return {
    ...base,
    name: p.name ?? "", websiteUrl: p.websiteUrl ?? "", notes: p.notes ?? "",
    icon: p.icon ?? "", iconColor: p.iconColor ?? "",
    settingsConfig: JSON.stringify(codex ? cfg.auth ?? {} : cfg, null, 2),
    codexConfig: codex ? (typeof cfg.config === "string" ? cfg.config : "") : "",
    category,
    presetId: typeof meta.presetId === "string" ? meta.presetId : "custom",
    apiFormat: typeof meta.apiFormat === "string" ? meta.apiFormat : base.apiFormat,
    apiKeyField: typeof meta.apiKeyField === "string" ? meta.apiKeyField : envKeyField(cfg),
    isFullUrl: meta.isFullUrl === true,
    customUserAgent: typeof meta.customUserAgent === "string" ? meta.customUserAgent : "",
    providerKey: KEY_TEXTS[app] ? p.id : "",
    // The first row is the default model: the row of the model the config names goes first.
    codexModels: !codex ? [] : APPS[app].settingsLayout === "codexToml"
      ? defaultFirst(rowsOf(normaliseCatalog(catalog.models)), readModel(typeof cfg.config === "string" ? cfg.config : ""))
      : rowsOf(normaliseCatalog(catalog.models)),
    impersonateClaudeCode: meta.impersonateClaudeCode === true,
    maxOutputTokens: typeof meta.maxOutputTokens === "number" ? String(meta.maxOutputTokens) : "",
    promptCacheRouting: typeof meta.promptCacheRouting === "string" ? meta.promptCacheRouting : "auto",
    reasoningEffort: readReasoningEffort(meta.claudeReasoningEffort),
    opencodeFormat: typeof meta.opencodeConfigFormat === "string" ? meta.opencodeConfigFormat : undefined,
    providerType,
    accountId: route ? boundAccount(meta, ROUTE_VENDOR[route]) : own.account ? boundAccount(meta, own.account) : "",
    claudeAccountId: own.claudeAccount ? boundAccount(meta, own.claudeAccount) : "",
    agyAccountId: own.agyAccount ? boundAccount(meta, own.agyAccount) : "",
    codexFastMode: meta.codexFastMode === true,
    copilotApiFormat: typeof meta.codexCopilotApiFormat === "string" ? meta.codexCopilotApiFormat : "auto",
    chatReasoning: readChatReasoning(meta.codexChatReasoning),
    autoReviewModel: typeof catalog.autoReviewModel === "string" ? catalog.autoReviewModel : "",
    officialSpeedTiers: catalog.officialSpeedTiers === true,
    endpointAutoSelect: meta.endpointAutoSelect !== false,
    // Only text counts as a limit: a number stored by another tool is no limit and shows none.
    limitDailyUsd: typeof meta.limitDailyUsd === "string" ? meta.limitDailyUsd : "",
    limitMonthlyUsd: typeof meta.limitMonthlyUsd === "string" ? meta.limitMonthlyUsd : "",
  };
}

/** The signed-in route the form's values take. */
export function formRoute(app: AppId, v: FormValues): Route | null {
  return detectRoute(app, { providerType: v.providerType, baseUrl: envOf(v.settingsConfig).ANTHROPIC_BASE_URL ?? "", codexOfficial: v.category === "official" });
}

function envKeyField(cfg: Record<string, unknown>): string {
  const env = (cfg.env ?? {}) as Record<string, unknown>;
  return "ANTHROPIC_API_KEY" in env && !("ANTHROPIC_AUTH_TOKEN" in env) ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
}

/** Parses a JSON text that must hold an object: the object, or the error key to show. */
export function parseObject(text: string, blankAllowed = false): { value: Record<string, unknown> } | { error: string } {
  if (text.trim() === "") return blankAllowed ? { value: {} } : { error: "jsonEditor.invalidJson" };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { error: "jsonEditor.invalidJson" };
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return { error: "jsonEditor.mustBeObject" };
  return { value: v as Record<string, unknown> };
}

/** The `env` of a JSON configuration text; empty when the text is not an object. */
export function envOf(text: string): Env {
  const r = parseObject(text);
  if (!("value" in r)) return {};
  const env = r.value.env;
  if (typeof env !== "object" || env === null || Array.isArray(env)) return {};
  const out: Env = {};
  for (const [k, v] of Object.entries(env)) if (typeof v === "string") out[k] = v;
  return out;
}

/** Sets (or, for an empty value, removes) one `env` variable of a JSON text; an empty `env` goes away. Invalid text is returned as is. */
export function setEnv(text: string, key: string, value: string): string {
  const r = parseObject(text, true);
  if (!("value" in r)) return text;
  const cfg = r.value;
  const env = { ...((typeof cfg.env === "object" && cfg.env && !Array.isArray(cfg.env) ? cfg.env : {}) as Record<string, unknown>) };
  if (value === "") delete env[key];
  else env[key] = value;
  const next = { ...cfg };
  if (Object.keys(env).length === 0) delete next.env;
  else next.env = env;
  return JSON.stringify(next, null, 2);
}

/** Renames the key variable keeping its value. */
export function switchKeyField(text: string, from: string, to: string): string {
  if (from === to) return text;
  const value = envOf(text)[from] ?? "";
  return setEnv(setEnv(text, from, ""), to, value);
}


/**
 * Where a client's texts keep the key and the endpoint, how they are checked before a save
 * and what is handed on. A client without a row keeps them in the `env` of a JSON object
 * (Claude Code's names) and hands on its entry or the JSON as it is.
 */
interface SettingsShape {
  keyAndEndpoint(v: FormValues): { apiKey: string; baseUrl: string };
  /** The check of the texts once the common fields passed; absent: the text must be a JSON object. */
  textCheck?(v: FormValues): Check | null;
  submitted?(v: FormValues): unknown;
}

const codexShape: SettingsShape = {
  keyAndEndpoint(v) {
    const auth = parseObject(v.settingsConfig, true);
    const key = "value" in auth && typeof auth.value.OPENAI_API_KEY === "string" ? auth.value.OPENAI_API_KEY : "";
    // A key kept only as the config's bearer token is the provider's key too; the text is read
    // as it is saved, its typographic quotes straightened.
    const config = repairQuotes(v.codexConfig);
    return { apiKey: (key || readBearerToken(config)).trim(), baseUrl: readBaseUrl(config).trim() };
  },
  textCheck(v) {
    const auth = parseObject(v.settingsConfig, true);
    if ("error" in auth) return { key: auth.error === "jsonEditor.mustBeObject" ? "codexConfig.authMustBeObject" : "jsonEditor.invalidJson" };
    const err = tomlError(repairQuotes(v.codexConfig));
    if (err !== null) return { key: "codexConfig.invalidToml", params: { error: err } };
    return null;
  },
  submitted(v) {
    const parsed = parseObject(v.settingsConfig, true);
    let config = repairQuotes(v.codexConfig);
    const official = v.category === "official";
    // The official login keeps its key in Codex's own sign-in, never in the provider.
    const auth = official && formRoute("codex", v) === "codexOfficial" ? {} : "value" in parsed ? parsed.value : {};
    if (!official && config.trim() !== "") config = setWireApi(config, "responses");
    const models = official ? [] : normaliseCatalog(v.codexModels);
    // The fast-tier switch is the user's choice whether or not a list is kept yet: an "on" stays.
    if (models.length === 0) return !official && v.officialSpeedTiers ? { auth, config, modelCatalog: { models, officialSpeedTiers: true } } : { auth, config };
    if (!readModel(config)) config = setModel(config, models[0].model);
    const review = v.autoReviewModel.trim();
    const modelCatalog: Record<string, unknown> = { models };
    if (review && models.some((m) => m.model === review)) modelCatalog.autoReviewModel = review;
    if (v.officialSpeedTiers) modelCatalog.officialSpeedTiers = true;
    return { auth, config, modelCatalog };
  },
};

const grokBuildShape: SettingsShape = {
  keyAndEndpoint: (v) => ({ apiKey: readGrokField(v.codexConfig, "api_key").trim(), baseUrl: readGrokField(v.codexConfig, "base_url").trim() }),
  textCheck(v) {
    if (v.category === "official") return null;
    const err = grokConfigProblem(v.codexConfig);
    return err === null ? null : { key: "grokBuild.invalidToml", params: { error: grokProblemText(err) } };
  },
  submitted(v) {
    const parsed = parseObject(v.settingsConfig, true);
    const auth = "value" in parsed ? parsed.value : {};
    // The same catalogue rows as Codex; the official sign-in has no list of its own.
    const models = v.category === "official" ? [] : normaliseCatalog(v.codexModels);
    return models.length ? { auth, config: v.codexConfig, modelCatalog: { models } } : { auth, config: v.codexConfig };
  },
};

const geminiShape: SettingsShape = {
  keyAndEndpoint(v) {
    const env = envOf(v.settingsConfig);
    return { apiKey: (env.GEMINI_API_KEY ?? "").trim(), baseUrl: (env.GOOGLE_GEMINI_BASE_URL ?? "").trim() };
  },
  // The two files the client reads: the `.env` lines and `settings.json`, which is written
  // as an empty object when its editor was left blank (a new provider starts without one).
  submitted(v) {
    const { env, config } = readGemini(v.settingsConfig);
    return { env, config };
  },
};

const SETTINGS_SHAPES: Partial<Record<AppId, SettingsShape>> = {
  codex: codexShape, grokbuild: grokBuildShape, gemini: geminiShape, agy: geminiShape,
};

/** The key and the endpoint the form holds, whatever the app keeps them in. */
export function keyAndEndpoint(app: AppId, v: FormValues): { apiKey: string; baseUrl: string } {
  const shape = SETTINGS_SHAPES[app];
  if (shape) return shape.keyAndEndpoint(v);
  const env = envOf(v.settingsConfig);
  return { apiKey: (env[v.apiKeyField] ?? env.ANTHROPIC_AUTH_TOKEN ?? env.ANTHROPIC_API_KEY ?? "").trim(),
    baseUrl: (env.ANTHROPIC_BASE_URL ?? "").trim() };
}

/**
 * The hard checks (the first one stops the save): the configuration texts must parse.
 * Nothing is sent while one of them is refused.
 */
export function hardCheck(app: AppId, v: FormValues): Check | null {
  const fields = fieldCheck(app, v);
  if (fields) return fields;
  const textCheck = SETTINGS_SHAPES[app]?.textCheck;
  if (textCheck) return textCheck(v);
  const cfg = parseObject(v.settingsConfig);
  return "error" in cfg ? { key: cfg.error } : null;
}

/** Why `text` is refused as an address of the provider, or null when it is an http(s) URL. */
export function urlCheck(text: string): Check | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return { key: "endpointTest.invalidUrlFormat" };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return { key: "endpointTest.onlyHttps" };
  return null;
}

const NAME_MISSING: Check = { key: "providerForm.fillSupplierName", field: "provider-name-input" };

/**
 * The fields no provider is saved without: addresses that are URLs when they are given at all.
 * A missing name is only asked about (the forms of keyed entries refuse it themselves).
 */
function fieldCheck(app: AppId, v: FormValues): Check | null {
  if (v.category !== "official") {
    const { baseUrl } = keyAndEndpoint(app, v);
    if (baseUrl) {
      const bad = urlCheck(baseUrl);
      if (bad) return { ...bad, field: "endpoint" };
    }
  }
  const limit = limitCheck(v.limitDailyUsd) ?? limitCheck(v.limitMonthlyUsd);
  if (limit) return limit;
  if (v.websiteUrl.trim()) {
    const bad = urlCheck(v.websiteUrl);
    return bad ? { ...bad, field: "website-url" } : null;
  }
  return null;
}

/** The soft checks: listed in a dialog that still lets the user save. */
export function softChecks(app: AppId, v: FormValues): Check[] {
  // The full form lets a provider be saved without a name once the user confirms it, whatever its category.
  const out: Check[] = v.name.trim() === "" ? [NAME_MISSING] : [];
  if (v.category === "official" || v.category === "cloud_provider") return out;
  const { apiKey, baseUrl } = keyAndEndpoint(app, v);
  return [...out, ...(SOFT_CHECKS[app]?.(apiKey, baseUrl, formRoute(app, v)) ?? [])];
}

/** What a client's own soft checks ask of the key and the endpoint; a client without a row asks nothing. */
const SOFT_CHECKS: Partial<Record<AppId, (apiKey: string, baseUrl: string, route: Route | null) => Check[]>> = {
  claude(apiKey, baseUrl, route) {
    const out: Check[] = [];
    // A signed-in route needs no key; the ChatGPT and xAI routes need no endpoint either.
    if (!baseUrl && route !== "chatgpt" && route !== "xai") out.push({ key: "providerForm.endpointRequired" });
    if (!apiKey && route !== "chatgpt" && route !== "xai" && route !== "copilot") out.push({ key: "providerForm.apiKeyRequired" });
    return out;
  },
  codex(apiKey, baseUrl, route) {
    const out: Check[] = [];
    if (route === "copilot" || route === "xai") return out;
    if (!baseUrl) out.push({ key: "providerForm.endpointRequired" });
    if (!apiKey) out.push({ key: "providerForm.apiKeyRequired" });
    return out;
  },
  gemini: (apiKey, baseUrl) => [
    ...(apiKey ? [] : [{ key: "providerForm.apiKeyRequired" }]), ...(baseUrl ? [] : [{ key: "providerForm.endpointRequired" }]),
  ],
  // Antigravity may leave the endpoint blank.
  agy: (apiKey) => (apiKey ? [] : [{ key: "providerForm.apiKeyRequired" }]),
};

/** The `settingsConfig` handed on. */
export function submittedSettings(app: AppId, v: FormValues): unknown {
  const submitted = SETTINGS_SHAPES[app]?.submitted;
  if (submitted) return submitted(v);
  const entry = entrySettings(app, v);
  if (entry) return entry;
  try {
    return JSON.parse(v.settingsConfig.trim());
  } catch {
    return v.settingsConfig;
  }
}

const trimOrUndefined = (s: string) => (s.trim() === "" ? undefined : s.trim());

/** The endpoint candidates a new provider stores as custom endpoints: trimmed, no trailing slashes, http(s) only, no repeats. */
export function endpointCandidates(urls: readonly (string | undefined)[], now: number): Record<string, { url: string; addedAt: number }> {
  const out: Record<string, { url: string; addedAt: number }> = {};
  for (const raw of urls) {
    const url = (raw ?? "").trim().replace(/\/+$/, "");
    if (!url.startsWith("http") || out[url]) continue;
    out[url] = { url, addedAt: now };
  }
  return out;
}

/** What a client's meta rule changes: the meta being built, a setter that drops empty values, the stored record. */
interface MetaContext {
  app: AppId;
  meta: Record<string, unknown>;
  setMeta: (key: string, value: unknown) => void;
  previous: Provider | undefined;
}

/** The meta of the signed-in routes and the endpoint manager, kept by the clients that have them. */
function routedMeta(v: FormValues, { app, setMeta, previous }: MetaContext) {
  const nonOfficial = v.category !== "official";
  setMeta("customUserAgent", nonOfficial ? trimOrUndefined(v.customUserAgent) : undefined);
  const prevType = (previous?.meta as Record<string, unknown> | undefined)?.providerType;
  const routed = routeMeta({
    app, route: formRoute(app, v), category: v.category, accountId: v.accountId, claudeAccountId: v.claudeAccountId,
    codexFastMode: v.codexFastMode, apiFormat: v.apiFormat, copilotApiFormat: v.copilotApiFormat, promptCacheRouting: v.promptCacheRouting,
    chatReasoning: v.chatReasoning, isFullUrl: v.isFullUrl, previousType: typeof prevType === "string" ? prevType : v.providerType,
  });
  for (const [key, value] of Object.entries(routed)) setMeta(key, value);
}


// The key variable is kept only where it is not the default one.
const apiKeyFieldMeta = (v: FormValues) => (v.apiKeyField !== "ANTHROPIC_AUTH_TOKEN" ? v.apiKeyField : undefined);

/** The meta a client's own fields keep, beside the common fields'; a client without a row keeps none. */
const CLIENT_META: Partial<Record<AppId, (v: FormValues, ctx: MetaContext) => void>> = {
  claude(v, ctx) {
    const { setMeta } = ctx;
    routedMeta(v, ctx);
    const openAi = v.category !== "official" && (v.apiFormat === "openai_chat" || v.apiFormat === "openai_responses");
    setMeta("claudeReasoningEffort", openAi && v.reasoningEffort !== "auto" ? v.reasoningEffort : undefined);
    setMeta("apiKeyField", apiKeyFieldMeta(v));
  },
  agy(v, { meta, setMeta }) {
    // Only the official Google login signs in with an account; any other provider drops an
    // Antigravity binding (a binding of another kind is not this form's to remove).
    const accountId = v.category === "official" ? v.agyAccountId : "";
    if (accountId) setMeta("authBinding", { source: "managed_account", authProvider: "agy_oauth", accountId });
    else if (boundAccount(meta, "agy_oauth")) setMeta("authBinding", undefined);
  },
  opencode(v, { meta, setMeta }) {
    if (isOmoCategory(v.category)) return;
    // The newer entry format is recorded so the application writes the entry back in it; an
    // older mark the form did not set stays as it is.
    const entry = parseEntry(v.settingsConfig);
    if (entry && isNativeOpenCode(entry, v.opencodeFormat)) setMeta("opencodeConfigFormat", "v2");
    else if (meta.opencodeConfigFormat === "v2") setMeta("opencodeConfigFormat", undefined);
  },
  codex(v, ctx) {
    const { app, setMeta } = ctx;
    routedMeta(v, ctx);
    // The key variable and the Claude Code options count only while Codex speaks the Anthropic format, not through Copilot.
    const anthropic = v.category !== "official" && v.apiFormat === "anthropic" && formRoute(app, v) !== "copilot";
    setMeta("apiKeyField", anthropic ? apiKeyFieldMeta(v) : undefined);
    const tokens = Number(v.maxOutputTokens);
    setMeta("impersonateClaudeCode", anthropic && v.impersonateClaudeCode);
    setMeta("maxOutputTokens", anthropic && Number.isInteger(tokens) && tokens > 0 ? tokens : undefined);
  },
};

/** The record handed to the add or update command. */
export function buildProvider(app: AppId, v: FormValues, opts: { id: string; previous?: Provider; now: number }): Provider {
  const meta: Record<string, unknown> = { ...((opts.previous?.meta ?? {}) as Record<string, unknown>) };
  const setMeta = (key: string, value: unknown) => {
    if (value === undefined || value === "" || value === false) delete meta[key];
    else meta[key] = value;
  };
  const settingsConfig = submittedSettings(app, v);
  // A new provider names the chooser entry it was made from, the custom choice included; an edit
  // keeps what the record says (an imported provider came from no entry at all).
  if (v.presetId && (!opts.previous || v.presetId !== "custom")) setMeta("presetId", v.presetId);
  CLIENT_META[app]?.(v, { app, meta, setMeta, previous: opts.previous });
  // An OMO configuration has no endpoint, so no manager and no switch.
  if (APPS[app].fullForm && !isOmoCategory(v.category)) meta.endpointAutoSelect = v.endpointAutoSelect;
  // A blank field clears a limit the form showed; a value of another type it did not show stays.
  for (const [key, text] of [["limitDailyUsd", v.limitDailyUsd], ["limitMonthlyUsd", v.limitMonthlyUsd]] as const) {
    if (text.trim() !== "" || typeof meta[key] === "string") setMeta(key, text.trim());
  }
  if (!opts.previous) {
    const { baseUrl } = keyAndEndpoint(app, v);
    const endpoints = endpointCandidates([baseUrl], opts.now);
    if (Object.keys(endpoints).length) meta.custom_endpoints = endpoints;
  } else delete meta.custom_endpoints;
  const p: Provider = {
    ...(opts.previous ?? {}),
    id: opts.id,
    name: v.name.trim(),
    settingsConfig,
  };
  const optional: [keyof Provider, string][] = [["notes", v.notes], ["websiteUrl", v.websiteUrl], ["icon", v.icon], ["iconColor", v.iconColor]];
  for (const [k, value] of optional) {
    const t = trimOrUndefined(value);
    if (t === undefined) delete p[k];
    else p[k] = t;
  }
  // A new provider takes the category of what was chosen, the custom choice's "custom"
  // included; an edit keeps a stored category the form shows as custom.
  if (v.category && (v.category !== "custom" || !opts.previous)) p.category = v.category;
  else if (!opts.previous) delete p.category;
  if (Object.keys(meta).length) p.meta = meta;
  else delete p.meta;
  if (!opts.previous) p.createdAt = opts.now;
  return finishOwnForm(app, p, v, !opts.previous);
}

/** The text a failed model fetch shows, by what its error says; the first match decides. */
export function fetchModelsErrorKey(error: string): string {
  // The status comes first in the text and decides: the upstream body after it may say
  // anything ("timeout", "Failed to parse", "certificate").
  if (error.includes("HTTP 401") || error.includes("HTTP 403")) return "providerForm.fetchModelsAuthFailed";
  if (["All candidates failed", "HTTP 404", "HTTP 405"].some((s) => error.includes(s))) return "providerForm.fetchModelsEndpointNotFound";
  // The words as written: a bare "Timeout was reached" (the transfer library without its detail)
  // is a failed fetch, whose cause the toast names beneath it.
  if (error.includes("timeout") || error.includes("timed out")) return "providerForm.fetchModelsTimeout";
  if (error.includes("Failed to parse")) return "providerForm.fetchModelsNotSupported";
  return "providerForm.fetchModelsFailed";
}

/** What stops a model fetch before it is sent. */
export function fetchModelsPrecheck(apiKey: string, baseUrl: string): string | null {
  if (!apiKey && !baseUrl) return "providerForm.fetchModelsNeedConfig";
  if (!apiKey) return "providerForm.fetchModelsNeedApiKey";
  if (!baseUrl) return "providerForm.fetchModelsNeedEndpoint";
  return null;
}

// The relay platforms whose model lists name themselves as every model's owner: the Tollgate
// relay behind the Quvix service, NewAPI and One API, written with or without a hyphen.
const RELAY = /^(toll-?gate|new-?api|one-?api)$/i;

/** The vendor group of a fetched model: its owner unless that names a relay platform, else by id. */
export function modelVendor(model: { id: string; ownedBy?: string | null }): string | null {
  const owner = (model.ownedBy ?? "").trim();
  if (owner && !RELAY.test(owner.replace(/\s+/g, "")) && !/quvix/i.test(owner)) return owner;
  const id = model.id.toLowerCase();
  if (/^(gpt-|codex-)/.test(id) || /^o[134](-|$)/.test(id)) return "OpenAI";
  if (id.startsWith("claude-")) return "Anthropic";
  if (id.startsWith("gemini-")) return "Google";
  if (id.startsWith("grok-")) return "xAI";
  return null;
}

/**
 * The model select's groups: the models whose id holds `needle` (lower case) by vendor, those
 * of no known vendor under `other`, the groups in text order of their names (the order the
 * program keeps its lists in, whatever the page's language).
 */
export function vendorGroups<M extends { id: string; ownedBy?: string | null }>(models: readonly M[], other: string,
  needle = ""): [string, M[]][] {
  const groups = new Map<string, M[]>();
  for (const m of models) {
    if (needle && !m.id.toLowerCase().includes(needle)) continue;
    const v = modelVendor(m) ?? other;
    groups.set(v, [...(groups.get(v) ?? []), m]);
  }
  return [...groups.entries()].sort(([a], [b]) => compareCodePoints(a, b));
}

/** A custom user agent with a control character (a tab is allowed) is refused. */
export function userAgentValid(value: string): boolean {
  // eslint-disable-next-line no-control-regex -- control characters are what this refuses
  return !/[\u0000-\u0008\u000a-\u001f\u007f]/.test(value.trim());
}

/** Checks an endpoint typed into the endpoint manager; null when it can be added. */
export function endpointAddError(raw: string, existing: readonly string[]): string | null {
  const url = raw.trim().replace(/\/+$/, "");
  if (!url) return "endpointTest.enterValidUrl";
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return "endpointTest.invalidUrlFormat";
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return "endpointTest.onlyHttps";
  if (existing.includes(url)) return "endpointTest.urlExists";
  return null;
}

/** The Codex form's model, read from its text. */
export const codexModel = (v: FormValues) => readModel(v.codexConfig);

export interface InactiveField {
  path: string[];
  value: unknown;
}

/** The editor view's inactive fields, as far as they have the expected form. */
export function inactiveFields(value: unknown): InactiveField[] {
  if (!Array.isArray(value)) return [];
  return value.filter((e): e is InactiveField =>
    typeof e === "object" && e !== null && Array.isArray((e as InactiveField).path) && (e as InactiveField).path.every((p) => typeof p === "string"));
}

function valueAt(obj: unknown, path: string[]): unknown {
  let cur = obj;
  for (const k of path) {
    if (typeof cur !== "object" || cur === null || Array.isArray(cur)) return undefined;
    cur = (cur as Record<string, unknown>)[k];
  }
  return cur;
}

/** The inactive fields whose value differs from the configuration text's. */
export function differingInactive(text: string, fields: InactiveField[]): InactiveField[] {
  const r = parseObject(text, true);
  if (!("value" in r)) return fields;
  return fields.filter((f) => JSON.stringify(valueAt(r.value, f.path)) !== JSON.stringify(f.value));
}

/** Adds an inactive field into the configuration text at its path. */
export function addInactive(text: string, field: InactiveField): string {
  const r = parseObject(text, true);
  if (!("value" in r) || field.path.length === 0) return text;
  const root: Record<string, unknown> = structuredClone(r.value);
  let cur = root;
  for (const k of field.path.slice(0, -1)) {
    const next = cur[k];
    cur[k] = typeof next === "object" && next !== null && !Array.isArray(next) ? { ...(next as Record<string, unknown>) } : {};
    cur = cur[k] as Record<string, unknown>;
  }
  cur[field.path[field.path.length - 1]] = structuredClone(field.value);
  return JSON.stringify(root, null, 2);
}

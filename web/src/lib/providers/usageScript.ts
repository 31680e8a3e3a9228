// The usage query a provider carries in `meta.usage_script`: which kinds of query fit the
// provider, the script each kind starts from, and the checks of the sheet's number fields.
import { type AppId, APPS, appSet } from "../apps";
import type { Provider } from "../api/providers";
import type { UsageEntry } from "./quota";
import { readGrokField } from "./grokConfig";
import { readBaseUrl, readBearerToken } from "./codexToml";
import { boundAccount } from "./routes";

export type TemplateType = "custom" | "general" | "newapi" | "tollgate" | "github_copilot" | "token_plan" | "balance" | "official_subscription";

export interface UsageScript {
  enabled: boolean;
  language: "javascript";
  code: string;
  timeout: number;
  autoQueryInterval: number;
  templateType?: TemplateType;
  apiKey?: string;
  baseUrl?: string;
  accessToken?: string;
  userId?: string;
  codingPlanProvider?: string;
  accessKeyId?: string;
  secretAccessKey?: string;
  teamOrganizationId?: string;
  teamProjectId?: string;
}

export const TEMPLATE_LABEL_KEYS: Record<TemplateType, string> = {
  custom: "usageScript.templateCustom",
  general: "usageScript.templateGeneral",
  newapi: "usageScript.templateNewAPI",
  tollgate: "usageScript.templateTollgate",
  github_copilot: "usageScript.templateCopilot",
  token_plan: "usageScript.templateTokenPlan",
  balance: "usageScript.templateBalance",
  official_subscription: "usageScript.templateOfficialSubscription",
};

/** Kinds whose query is written as a script in the editor. */
export const CODE_TEMPLATES: ReadonlySet<TemplateType> = new Set<TemplateType>(["custom", "general", "newapi", "tollgate"]);

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

const OFFICIAL_APPS: ReadonlySet<AppId> = appSet((f) => f.subscriptionQuota);

/** A Copilot card that signs in with GitHub rather than a custom endpoint. */
export function isCopilotOfficial(app: AppId, p: Provider): boolean {
  if (obj(p.meta).providerType === "github_copilot") return true;
  // A provider with an endpoint of its own keeps it in its providers.json entry as `baseUrl`.
  const entry = obj(obj(p.settingsConfig).provider);
  return APPS[app].clientAccountQuota && !text(obj(p.settingsConfig).baseUrl) && !text(entry.baseUrl) && !text(entry.base_url);
}

/** A card that uses the client's own subscription: category "official", or no endpoint and no key of its own. */
export function isOfficialSubscription(app: AppId, p: Provider): boolean {
  if (!OFFICIAL_APPS.has(app)) return false;
  if (p.category === "official") return true;
  const s = obj(p.settingsConfig);
  const env = obj(s.env);
  switch (APPS[app].settingsLayout) {
    case "anthropicEnv":
      return !text(env.ANTHROPIC_BASE_URL);
    case "codexToml":
      // The address of the provider Codex uses, as the key and address are read below: a
      // `base_url` of another provider's table, or an empty one, is no endpoint of its own.
      return !(typeof s.config === "string" && readBaseUrl(s.config).trim()) && !text(obj(s.auth).OPENAI_API_KEY);
    case "googleEnv":
      return !text(env.GEMINI_API_KEY) && !text(env.GOOGLE_API_KEY) && !text(env.GOOGLE_GEMINI_BASE_URL);
    default:
      return false;
  }
}

export function applicableTemplates(app: AppId, p: Provider): TemplateType[] {
  if (isCopilotOfficial(app, p)) return ["github_copilot"];
  if (isOfficialSubscription(app, p)) return ["official_subscription"];
  return ["custom", "general", "newapi", "tollgate", "token_plan", "balance"];
}

const TEMPLATE_CODE: Partial<Record<TemplateType, string>> = {
  custom: `({
  request: {
    url: "",
    method: "GET",
    headers: {}
  },
  extractor: function (response) {
    return { remaining: 0, unit: "USD" };
  }
})`,
  general: `({
  request: {
    url: "{{baseUrl}}/user/balance",
    method: "GET",
    headers: {
      "Authorization": "Bearer {{apiKey}}",
      "User-Agent": "quvix/1.0"
    }
  },
  extractor: function (response) {
    return {
      isValid: response.is_active !== undefined ? response.is_active : true,
      remaining: response.balance,
      unit: "USD"
    };
  }
})`,
  newapi: `({
  request: {
    url: "{{baseUrl}}/api/user/self",
    method: "GET",
    headers: {
      "Content-Type": "application/json",
      "Authorization": "Bearer {{accessToken}}",
      "User-Agent": "quvix/1.0",
      "New-Api-User": "{{userId}}"
    }
  },
  extractor: function (response) {
    if (response.success && response.data) {
      return {
        planName: response.data.group || "{{defaultPlan}}",
        remaining: response.data.quota / 500000,
        used: response.data.used_quota / 500000,
        total: (response.data.quota + response.data.used_quota) / 500000,
        unit: "USD"
      };
    }
    return { isValid: false, invalidMessage: response.message || "{{queryFailed}}" };
  }
})`,
  tollgate: `({
  request: {
    url: "{{baseUrl}}".replace(/\\/+$/, "").replace(/\\/v1$/, "") + "/v1/usage",
    method: "GET",
    headers: {
      "Authorization": "Bearer {{apiKey}}",
      "User-Agent": "tandro/1.0"
    }
  },
  extractor: function (response) {
    var quota = response.quota || {};
    var result = {
      isValid: response.isValid !== false,
      unit: response.unit || quota.unit || "USD"
    };
    if (typeof response.planName === "string") result.planName = response.planName;
    if (typeof response.remaining === "number" && response.remaining >= 0) result.remaining = response.remaining;
    if (typeof quota.limit === "number" && quota.limit > 0) {
      result.used = quota.used;
      result.total = quota.limit;
    }
    if (!result.isValid) result.invalidMessage = response.status !== undefined ? String(response.status) : "{{queryFailed}}";
    return result;
  }
})`,
};

/** The script a kind starts from (empty for kinds without code); texts the script shows come translated. */
export function templateCode(template: TemplateType, texts: { defaultPlan: string; queryFailed: string }): string {
  const code = TEMPLATE_CODE[template] ?? "";
  return code.replace("{{defaultPlan}}", texts.defaultPlan.replace(/"/g, '\\"')).split("{{queryFailed}}").join(texts.queryFailed.replace(/"/g, '\\"'));
}

const ALL_CREDENTIALS = ["apiKey", "baseUrl", "accessToken", "userId", "accessKeyId", "secretAccessKey", "teamOrganizationId", "teamProjectId"] as const;

/**
 * The script after choosing a kind: its code, and only the credentials that kind uses. A coding
 * plan without a vendor takes the one the provider's address names (`detectedVendor`), else Kimi.
 */
export function withTemplate(s: UsageScript, template: TemplateType, code: string, detectedVendor?: string): UsageScript {
  const next: UsageScript = { ...s, templateType: template, code };
  const drop = (...keys: (typeof ALL_CREDENTIALS)[number][]) => keys.forEach((k) => delete next[k]);
  switch (template) {
    // A script kind clears only what it would send wrongly; the access key pair and team ids
    // stay for a later return to Token Plan.
    case "general":
    case "tollgate":
      drop("accessToken", "userId");
      break;
    case "newapi":
      drop("apiKey");
      break;
    case "token_plan": {
      const vendor = next.codingPlanProvider || detectedVendor || "kimi";
      next.codingPlanProvider = vendor;
      drop("accessToken", "userId");
      if (vendor !== "zenmux") drop("apiKey", "baseUrl");
      if (vendor !== "volcengine") drop("accessKeyId", "secretAccessKey");
      if (vendor !== "zhipu_team") drop("teamOrganizationId", "teamProjectId");
      break;
    }
    // The kinds without credentials of their own drop every one. The coding-plan vendor is no
    // credential: it is only read by Token Plan and is kept for the way back to it.
    default:
      drop(...ALL_CREDENTIALS);
  }
  return next;
}

// Hosts whose vendor reports a balance, with the name the sheet's hint gives it.
const BALANCE_HOSTS: [string, string][] = [
  ["api.deepseek.com", "DeepSeek"], ["api.stepfun.ai", "StepFun"], ["api.stepfun.com", "StepFun"], ["api.siliconflow.cn", "SiliconFlow"],
  ["api.siliconflow.com", "SiliconFlow"], ["openrouter.ai", "OpenRouter"], ["api.novita.ai", "Novita AI"],
];

/** The balance vendor a base URL belongs to, by its name; none for any other address. */
export function detectBalanceVendor(baseUrl: string): string | undefined {
  const lowered = baseUrl.toLowerCase();
  return BALANCE_HOSTS.find(([host]) => lowered.includes(host))?.[1];
}

/** The coding-plan vendors (`codingPlanProvider`) with the names they are shown by. */
export const CODING_PLAN_VENDORS: readonly (readonly [string, string])[] = [
  ["kimi", "Kimi For Coding"], ["zhipu", "Zhipu GLM (智谱)"], ["zhipu_team", "Zhipu GLM Team (智谱团队)"], ["minimax", "MiniMax"],
  ["zenmux", "ZenMux"], ["volcengine", "火山方舟 (Volcengine)"], ["opencode_go", "OpenCode Go"], ["command_code", "Command Code"],
];

/** A coding-plan vendor's shown name; an id this build does not know stays as it is. */
export const codingPlanVendorName = (id: string): string => CODING_PLAN_VENDORS.find(([v]) => v === id)?.[1] ?? id;

/** The coding-plan vendor (`codingPlanProvider`) a base URL belongs to; none for any other address. */
export function detectCodingPlanVendor(baseUrl: string): string | undefined {
  const lowered = baseUrl.toLowerCase();
  const has = (fragment: string) => lowered.includes(fragment);
  let host = "";
  try {
    host = new URL(baseUrl.trim()).hostname.toLowerCase();
  } catch {
    // not an address: only the text rules apply
  }
  const hostIs = (...domains: string[]) => domains.some((d) => host === d || host.endsWith(`.${d}`));
  if (has("api.kimi.com/coding")) return "kimi";
  if (has("bigmodel.cn") || has("api.z.ai")) return "zhipu";
  if (hostIs("api.minimaxi.com", "api.minimax.chat", "api.minimax.io")) return "minimax";
  if (has("zenmux")) return "zenmux";
  if (has("opencode.ai/zen/go") || has("opencode.ai/inference/go")) return "opencode_go";
  if (has("api.commandcode.ai/provider")) return "command_code";
  if (has("volces.com/api/plan") || has("volces.com/api/coding")) return "volcengine";
  return undefined;
}

/** Whether the provider is bound to an account whose subscription the official query can read (a managed Codex or a Claude account). */
function boundToSubscriptionAccount(p: Provider): boolean {
  const meta = obj(p.meta);
  return boundAccount(meta, "codex_oauth").trim() !== "" || boundAccount(meta, "claude_official").trim() !== "";
}

/**
 * What the sheet starts with: the saved script with defaults filled in (the older
 * `autoIntervalMinutes` read when needed) and its kind settled. A provider that allows one kind
 * only gets that kind, switched off when it was saved as another unless the provider's
 * sign-in can answer it (a bound Copilot account; a bound Codex or Claude account). Without a
 * saved script the provider's address chooses: a coding plan's, a balance vendor's, else the
 * General script.
 */
export function initialUsageScript(app: AppId, p: Provider, texts: { defaultPlan: string; queryFailed: string }): UsageScript {
  const allowed = applicableTemplates(app, p);
  const raw = obj(obj(p.meta).usage_script);
  const saved = Object.keys(raw).length > 0;
  const interval = typeof raw.autoQueryInterval === "number" ? raw.autoQueryInterval
    : typeof raw.autoIntervalMinutes === "number" ? raw.autoIntervalMinutes : 5;
  const defaults: UsageScript = { enabled: false, language: "javascript", code: "", timeout: 10, autoQueryInterval: 5 };
  // The saved script as it was written, its defaults filled in and the older interval field
  // read into the current one.
  const asSaved = (): UsageScript => {
    const s: UsageScript = {
      ...(raw as Partial<UsageScript>),
      enabled: raw.enabled === true,
      language: "javascript",
      code: typeof raw.code === "string" ? raw.code : "",
      timeout: typeof raw.timeout === "number" ? raw.timeout : 10,
      autoQueryInterval: interval,
    };
    delete (s as unknown as Partial<Obj>).autoIntervalMinutes;
    return s;
  };
  if (allowed.length === 1) {
    const only = allowed[0];
    // A Copilot sign-in card takes whatever was saved as its own kind, switched as saved.
    if (saved && (only === "github_copilot" || raw.templateType === only)) return { ...asSaved(), templateType: only };
    if (!saved && only === "official_subscription") {
      // A coding plan's or a balance vendor's address is looked at first: the query then
      // starts off, whatever account the provider is bound to.
      const address = providerCredentials(app, p).baseUrl;
      const vendor = detectCodingPlanVendor(address);
      if (vendor) return { ...withTemplate(defaults, only, ""), codingPlanProvider: vendor };
      if (detectBalanceVendor(address)) return withTemplate(defaults, only, "");
    }
    const signedIn = only === "github_copilot" ? boundAccount(obj(p.meta), "github_copilot").trim() !== "" : boundToSubscriptionAccount(p);
    return { ...withTemplate(defaults, only, ""), enabled: signedIn };
  }
  const baseUrl = providerCredentials(app, p).baseUrl;
  const planVendor = detectCodingPlanVendor(baseUrl);
  if (!saved) {
    if (planVendor) return withTemplate({ ...defaults, codingPlanProvider: planVendor }, "token_plan", "");
    if (detectBalanceVendor(baseUrl)) return withTemplate(defaults, "balance", "");
    return withTemplate(defaults, "general", templateCode("general", texts));
  }
  const s = asSaved();
  const savedType = typeof raw.templateType === "string" && (allowed as string[]).includes(raw.templateType) ? (raw.templateType as TemplateType) : undefined;
  s.templateType = savedType
    ?? (text(raw.accessToken) || text(raw.userId) ? "newapi"
      : text(raw.apiKey) || text(raw.baseUrl) ? "general"
        : planVendor ? "token_plan"
          : detectBalanceVendor(baseUrl) ? "balance" : "general");
  if (s.templateType === "token_plan" && !s.codingPlanProvider) s.codingPlanProvider = planVendor ?? "kimi";
  return s;
}

export interface FieldCheck {
  value: number;
  /** Text keys of the messages to show, in order, with their kinds and the values they name. */
  messages: { key: string; kind: "warning" | "error" | "info"; params?: Record<string, number> }[];
}

/** The timeout on leaving its field: empty or not a number gives 10, a fraction is cut with a warning, below zero an error and 10. */
export function checkTimeout(input: string): FieldCheck {
  const n = Number(input.trim());
  if (input.trim() === "" || !Number.isFinite(n)) return { value: 10, messages: [] };
  // A negative fraction is both: the fraction's warning, then the sign's error.
  const messages: FieldCheck["messages"] = Number.isInteger(n) ? [] : [{ key: "usageScript.timeoutMustBeInteger", kind: "warning" }];
  if (n < 0) return { value: 10, messages: [...messages, { key: "usageScript.timeoutCannotBeNegative", kind: "error" }] };
  return { value: Math.trunc(n), messages };
}

/**
 * The interval in minutes: empty or not a number gives 0, below zero an error and 0; a fraction
 * warns; a value that cutting or the 1440 limit changed is told with its new value (so a
 * fraction gets both the warning and the notice).
 */
export function checkInterval(input: string): FieldCheck {
  const n = Number(input.trim());
  if (input.trim() === "" || !Number.isFinite(n)) return { value: 0, messages: [] };
  const messages: FieldCheck["messages"] = Number.isInteger(n) ? [] : [{ key: "usageScript.intervalMustBeInteger", kind: "warning" }];
  if (n < 0) return { value: 0, messages: [...messages, { key: "usageScript.intervalCannotBeNegative", kind: "error" }] };
  const value = Math.min(1440, Math.trunc(n));
  if (value !== n && n > 0) messages.push({ key: "usageScript.intervalAdjusted", kind: "info", params: { value } });
  return { value, messages };
}

/** Why a script cannot be saved, as a text key, or null. */
export function saveError(s: UsageScript): string | null {
  if (!s.enabled || !s.templateType || !CODE_TEMPLATES.has(s.templateType)) return null;
  if (!s.code.trim()) return "usageScript.scriptEmpty";
  if (!s.code.includes("return")) return "usageScript.mustHaveReturn";
  return null;
}

const withUnit = (n: number, unit?: string) => (unit === "%" ? `${n}%` : unit ? `${n} ${unit}` : String(n));
const pct = (n: number) => (Number.isInteger(n) ? String(n) : n.toFixed(2));

/** How a test toast reads one entry of a script's result; the words are the page's, in its language. */
export function testEntryText(e: UsageEntry, words: { invalid: string; used: string; remaining: string }): string {
  if (e.isValid === false) return e.invalidMessage?.trim() || words.invalid;
  const parts: string[] = [];
  if (typeof e.used === "number") {
    if (e.unit === "%" && e.total === 100) parts.push(`${words.used} ${e.used}%`);
    else if (typeof e.total === "number" && e.total > 0) parts.push(`${words.used} ${pct((e.used / e.total) * 100)}%`);
    else parts.push(`${words.used} ${withUnit(e.used, e.unit)}`);
  }
  if (typeof e.remaining === "number") parts.push(`${words.remaining} ${withUnit(e.remaining, e.unit)}`);
  if (e.extra) parts.push(e.extra);
  return `${e.planName ? `[${e.planName}] ` : ""}${parts.join(" / ")}`;
}

/** The key and address a usage query uses when its script leaves them empty, read from the provider by client. */
export function providerCredentials(app: AppId, p: Provider): { apiKey: string; baseUrl: string } {
  const s = obj(p.settingsConfig);
  const env = obj(s.env);
  const first = (...vs: unknown[]) => vs.map(text).find((v) => v !== "") ?? "";
  let apiKey = "";
  let baseUrl = "";
  switch (APPS[app].settingsLayout) {
    case "anthropicEnv":
      apiKey = first(env.ANTHROPIC_AUTH_TOKEN, env.ANTHROPIC_API_KEY, env.OPENROUTER_API_KEY, env.GOOGLE_API_KEY);
      baseUrl = text(env.ANTHROPIC_BASE_URL);
      break;
    case "codexToml": {
      // The provider Codex uses (`model_provider`), read as the Codex form reads it: a first
      // `base_url` or token line may belong to another provider's table.
      const config = typeof s.config === "string" ? s.config : "";
      apiKey = first(obj(s.auth).OPENAI_API_KEY, readBearerToken(config));
      baseUrl = readBaseUrl(config).trim();
      break;
    }
    case "googleEnv":
      apiKey = first(env.GEMINI_API_KEY, env.GOOGLE_API_KEY);
      baseUrl = text(env.GOOGLE_GEMINI_BASE_URL);
      break;
    case "grokToml":
      apiKey = typeof s.config === "string" ? readGrokField(s.config, "api_key").trim() : "";
      baseUrl = typeof s.config === "string" ? readGrokField(s.config, "base_url").trim() : "";
      break;
    case "flatSnake":
      apiKey = text(s.api_key);
      baseUrl = text(s.base_url);
      break;
    case "providerSnake":
      apiKey = text(obj(s.provider).api_key);
      baseUrl = text(obj(s.provider).base_url);
      break;
    case "modelList": {
      const models = Array.isArray(s.models) ? s.models : [];
      apiKey = text(s.apiKey);
      baseUrl = first(obj(models[0]).baseUrl, s.baseUrl);
      break;
    }
    case "flatCamel":
      apiKey = text(s.apiKey);
      baseUrl = text(s.baseUrl);
      break;
    default:
      // An AI SDK `options` object; also where a client of a format of its own is looked up.
      apiKey = text(obj(s.options).apiKey);
      baseUrl = text(obj(s.options).baseURL);
  }
  return { apiKey, baseUrl: baseUrl.replace(/\/+$/, "") };
}

import { describe, expect, it } from "vitest";
import type { Provider } from "../api/providers";
import type { AppId } from "../apps";
import {
  applicableTemplates, checkInterval, checkTimeout, detectBalanceVendor, detectCodingPlanVendor, initialUsageScript, providerCredentials, saveError,
  templateCode, testEntryText, withTemplate, type UsageScript,
} from "./usageScript";

const texts = { defaultPlan: "Default", queryFailed: 'Query "failed"' };
const prov = (o: Partial<Provider> = {}): Provider => ({ id: "p", name: "P", ...o });
const base: UsageScript = { enabled: true, language: "javascript", code: "x", timeout: 10, autoQueryInterval: 5 };

describe("usage query kinds a provider allows", () => {
  it.each<[string, AppId, Provider, string[]]>([
    ["Claude without base URL", "claude", prov({ settingsConfig: { env: {} } }), ["official_subscription"]],
    ["Claude relay", "claude", prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://r" } } }), ["custom", "general", "newapi", "tollgate", "token_plan", "balance"]],
    ["Codex with a key", "codex", prov({ settingsConfig: { auth: { OPENAI_API_KEY: "k" }, config: "" } }), ["custom", "general", "newapi", "tollgate", "token_plan", "balance"]],
    ["Codex without key or base_url", "codex", prov({ settingsConfig: { auth: {}, config: 'model = "x"' } }), ["official_subscription"]],
    // Codex's own sign-in with a table of a provider it does not use, or an address left empty.
    ["Codex on its built-in provider beside another's table", "codex",
      prov({ settingsConfig: { auth: {}, config: 'model_provider = "openai"\n\n[model_providers.relay]\nbase_url = "https://relay/v1"\n' } }), ["official_subscription"]],
    ["Codex with an empty base_url", "codex",
      prov({ settingsConfig: { auth: {}, config: 'model_provider = "x"\n\n[model_providers.x]\nbase_url = ""\n' } }), ["official_subscription"]],
    ["official category", "gemini", prov({ category: "official", settingsConfig: { env: { GEMINI_API_KEY: "k" } } }), ["official_subscription"]],
    ["Copilot sign-in", "copilot", prov({ settingsConfig: {} }), ["github_copilot"]],
    // The Copilot CLI's providers.json entry names its endpoint `baseUrl`.
    ["Copilot with its own endpoint", "copilot", prov({ settingsConfig: { provider: { type: "openai", baseUrl: "https://e.example/v1" } } }),
      ["custom", "general", "newapi", "tollgate", "token_plan", "balance"]],
    ["a Copilot account type elsewhere", "claude", prov({ meta: { providerType: "github_copilot" } }), ["github_copilot"]],
    ["other apps", "opencode", prov(), ["custom", "general", "newapi", "tollgate", "token_plan", "balance"]],
  ])("%s", (_n, app, p, want) => expect(applicableTemplates(app, p)).toEqual(want));
});

describe("the sheet's starting script", () => {
  it("a Claude provider without base URL starts with the subscription kind, off, even when saved as another kind", () => {
    const p = prov({ settingsConfig: { env: {} }, meta: { usage_script: { enabled: true, templateType: "general", code: "return 1" } } });
    expect(initialUsageScript("claude", p, texts)).toMatchObject({ templateType: "official_subscription", enabled: false, code: "" });
  });

  it("no saved script: the General script, off, interval 5 and timeout 10", () => {
    const s = initialUsageScript("claude", prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://r" } } }), texts);
    expect(s).toMatchObject({ templateType: "general", enabled: false, timeout: 10, autoQueryInterval: 5 });
    expect(s.code).toContain("{{baseUrl}}/user/balance");
  });

  it("a saved script keeps its fields; the older interval field and the kind are settled", () => {
    const p = prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://r" } }, meta: { usage_script: { enabled: true, code: "c", autoIntervalMinutes: 9, accessToken: "t" } } });
    const s = initialUsageScript("claude", p, texts);
    expect(s).toMatchObject({ enabled: true, code: "c", autoQueryInterval: 9, templateType: "newapi", accessToken: "t" });
    expect("autoIntervalMinutes" in s).toBe(false);
  });
});

describe("what the provider's sign-in and address choose at the start", () => {
  const binding = (authProvider: string) => ({ authBinding: { source: "managed_account", authProvider, accountId: "a1" } });
  it.each<[string, AppId, Provider, Partial<UsageScript>]>([
    ["Claude without base URL, unbound: off", "claude", prov({ settingsConfig: { env: {} } }), { templateType: "official_subscription", enabled: false }],
    ["Claude without base URL, bound to a Claude account: on", "claude", prov({ settingsConfig: { env: {} }, meta: binding("claude_official") }),
      { templateType: "official_subscription", enabled: true }],
    ["Codex official bound to a managed account, saved as another kind: on", "codex",
      prov({ category: "official", meta: { ...binding("codex_oauth"), usage_script: { enabled: false, templateType: "general" } } }),
      { templateType: "official_subscription", enabled: true }],
    ["a saved official query keeps its switch", "codex",
      prov({ category: "official", meta: { ...binding("codex_oauth"), usage_script: { enabled: false, templateType: "official_subscription" } } }),
      { templateType: "official_subscription", enabled: false }],
    ["Copilot with a bound account: on", "copilot", prov({ settingsConfig: {}, meta: binding("github_copilot") }), { templateType: "github_copilot", enabled: true }],
    ["Copilot without one: off", "copilot", prov({ settingsConfig: {} }), { templateType: "github_copilot", enabled: false }],
    ["a saved Copilot query of no kind keeps its switch", "copilot", prov({ settingsConfig: {}, meta: { usage_script: { enabled: true, apiKey: "k" } } }),
      { templateType: "github_copilot", enabled: true, code: "" }],
    ["a saved Copilot query of another kind becomes Copilot's, switched and kept as saved", "copilot",
      prov({ settingsConfig: {}, meta: { ...binding("github_copilot"), usage_script: { enabled: false, templateType: "general", code: "return 1", apiKey: "k", autoIntervalMinutes: 30 } } }),
      { templateType: "github_copilot", enabled: false, code: "return 1", apiKey: "k", autoQueryInterval: 30 }],
    ["a saved official query keeps what was saved with it", "codex",
      prov({ category: "official", meta: { usage_script: { enabled: true, templateType: "official_subscription", code: "return 1", timeout: 20 } } }),
      { templateType: "official_subscription", enabled: true, code: "return 1", timeout: 20 }],
    ["a Kimi coding address without a script: its plan", "claude", prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.kimi.com/coding/" } } }),
      { templateType: "token_plan", codingPlanProvider: "kimi", enabled: false, code: "" }],
    ["a DeepSeek address without a script: the balance", "claude", prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.deepseek.com/anthropic" } } }),
      { templateType: "balance", enabled: false }],
    ["a saved coding plan without vendor takes the detected one", "claude",
      prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://open.bigmodel.cn/api/anthropic" } }, meta: { usage_script: { enabled: true, templateType: "token_plan" } } }),
      { templateType: "token_plan", codingPlanProvider: "zhipu" }],
    ["a saved script without kind but with its own key stays General", "claude",
      prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.deepseek.com" } }, meta: { usage_script: { enabled: true, apiKey: "k" } } }),
      { templateType: "general" }],
    ["an official card on a coding plan's address starts off with its vendor, though it is bound", "claude",
      prov({ category: "official", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.kimi.com/coding/" } }, meta: binding("claude_official") }),
      { templateType: "official_subscription", codingPlanProvider: "kimi", enabled: false }],
    ["an official card on a balance vendor's address starts off, though it is bound", "claude",
      prov({ category: "official", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.deepseek.com" } }, meta: binding("claude_official") }),
      { templateType: "official_subscription", enabled: false }],
    // A kind this provider no longer offers would sit in the list unshown and query what the
    // provider does not use: the saved credentials choose instead.
    ["a saved subscription kind on a relay follows its saved key", "claude",
      prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://r.example" } }, meta: { usage_script: { enabled: true, templateType: "official_subscription", apiKey: "k" } } }),
      { templateType: "general", enabled: true, apiKey: "k" }],
    ["a saved script without kind or credentials follows the address", "claude",
      prov({ settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.deepseek.com" } }, meta: { usage_script: { enabled: true } } }),
      { templateType: "balance" }],
  ])("%s", (_n, app, p, want) => expect(initialUsageScript(app, p, texts)).toMatchObject(want));

  it.each([
    ["https://api.kimi.com/coding/v1", "kimi"], ["https://open.bigmodel.cn/api/anthropic", "zhipu"], ["https://api.z.ai/api/anthropic", "zhipu"],
    ["https://api.minimaxi.com/anthropic", "minimax"], ["https://eu.api.minimax.io/v1", "minimax"], ["https://notapi.minimax.io.evil.example", undefined],
    ["https://zenmux.ai/api/anthropic", "zenmux"], ["https://opencode.ai/zen/go/v1", "opencode_go"], ["https://api.commandcode.ai/provider/x", "command_code"],
    ["https://ark.cn-beijing.volces.com/api/coding", "volcengine"], ["https://api.example.com", undefined], ["", undefined],
  ])("the coding plan of %s is %s", (url, vendor) => expect(detectCodingPlanVendor(url)).toBe(vendor));

  it("names the balance vendor of an address", () => {
    expect(["https://api.stepfun.ai/v1", "https://OpenRouter.ai/api", "https://api.example.com"].map(detectBalanceVendor)).toEqual(["StepFun", "OpenRouter", undefined]);
  });
});

describe("choosing a kind", () => {
  const full = { ...base, apiKey: "k", baseUrl: "u", accessToken: "t", userId: "9", accessKeyId: "a", secretAccessKey: "s" };
  it("from NewAPI to General keeps the base URL and drops the access token and user id", () => {
    const s = withTemplate({ ...full, templateType: "newapi" }, "general", "g");
    expect([s.baseUrl, s.apiKey, s.accessToken, s.userId, s.code]).toEqual(["u", "k", undefined, undefined, "g"]);
  });
  it("NewAPI drops the API key; Balance drops everything; Token Plan keeps only its vendor's credentials", () => {
    const newapi = withTemplate(full, "newapi", "");
    expect([newapi.apiKey, newapi.accessToken, newapi.accessKeyId]).toEqual([undefined, "t", "a"]);
    expect(withTemplate(full, "tollgate", "").secretAccessKey).toBe("s");
    expect(withTemplate(full, "balance", "")).toEqual({ ...base, code: "", templateType: "balance" });
    const volc = withTemplate({ ...full, codingPlanProvider: "volcengine" }, "token_plan", "");
    expect([volc.accessKeyId, volc.secretAccessKey, volc.apiKey]).toEqual(["a", "s", undefined]);
    const kimi = withTemplate(full, "token_plan", "");
    expect([kimi.codingPlanProvider, kimi.apiKey, kimi.accessKeyId]).toEqual(["kimi", undefined, undefined]);
  });
  it("Token Plan without a vendor takes the one the provider's address names, else Kimi; a chosen vendor stays", () => {
    const zenmux = withTemplate({ ...full, templateType: "general" }, "token_plan", "", "zenmux");
    expect([zenmux.codingPlanProvider, zenmux.apiKey, zenmux.baseUrl]).toEqual(["zenmux", "k", "u"]);
    expect(withTemplate(full, "token_plan", "", undefined).codingPlanProvider).toBe("kimi");
    expect(withTemplate({ ...full, codingPlanProvider: "minimax" }, "token_plan", "", "zenmux").codingPlanProvider).toBe("minimax");
  });
  it("a detour through General keeps the Token Plan vendor and its team ids", () => {
    const team = withTemplate({ ...full, codingPlanProvider: "zhipu_team", teamOrganizationId: "org", teamProjectId: "prj" }, "token_plan", "");
    const back = withTemplate(withTemplate(team, "general", "g"), "token_plan", "", "kimi");
    expect([back.codingPlanProvider, back.teamOrganizationId, back.teamProjectId]).toEqual(["zhipu_team", "org", "prj"]);
  });
  it.each(["custom", "balance"] as const)("a detour through %s drops the credentials but keeps the chosen vendor", (kind) => {
    const minimax = withTemplate({ ...full, codingPlanProvider: "minimax" }, "token_plan", "");
    const away = withTemplate(minimax, kind, "");
    expect([away.codingPlanProvider, away.apiKey, away.accessKeyId]).toEqual(["minimax", undefined, undefined]);
    expect(withTemplate(away, "token_plan", "", "kimi").codingPlanProvider).toBe("minimax");
  });
  it("template texts are put into the script as JavaScript strings", () => {
    expect(templateCode("newapi", texts)).toContain('"Query \\"failed\\""');
    expect(templateCode("balance", texts)).toBe("");
  });
});

describe("number fields", () => {
  it.each([
    ["", 10, []],
    ["abc", 10, []],
    ["30", 30, []],
    ["7.5", 7, ["usageScript.timeoutMustBeInteger"]],
    ["-3", 10, ["usageScript.timeoutCannotBeNegative"]],
    // A negative fraction is both a fraction and below zero: the warning, then the error.
    ["-2.5", 10, ["usageScript.timeoutMustBeInteger", "usageScript.timeoutCannotBeNegative"]],
  ])("timeout %j gives %d", (input, value, keys) => {
    const c = checkTimeout(input);
    expect([c.value, c.messages.map((m) => m.key)]).toEqual([value, keys]);
  });

  it.each([
    ["", 0, []],
    ["2000", 1440, ["usageScript.intervalAdjusted"]],
    ["-5", 0, ["usageScript.intervalCannotBeNegative"]],
    ["-0.5", 0, ["usageScript.intervalMustBeInteger", "usageScript.intervalCannotBeNegative"]],
    // A fraction is cut, which changes the value: the warning, then the notice of the new value.
    ["7.5", 7, ["usageScript.intervalMustBeInteger", "usageScript.intervalAdjusted"]],
    ["0.5", 0, ["usageScript.intervalMustBeInteger", "usageScript.intervalAdjusted"]],
    ["2000.5", 1440, ["usageScript.intervalMustBeInteger", "usageScript.intervalAdjusted"]],
    ["1440", 1440, []],
    ["0", 0, []],
  ])("interval %j gives %d", (input, value, keys) => {
    const c = checkInterval(input);
    expect([c.value, c.messages.map((m) => m.key)]).toEqual([value, keys]);
    // The notice names the value the field now holds.
    for (const m of c.messages) if (m.key === "usageScript.intervalAdjusted") expect(m.params).toEqual({ value });
  });

  it.each<[Partial<UsageScript>, string | null]>([
    [{ templateType: "general", code: "  " }, "usageScript.scriptEmpty"],
    [{ templateType: "custom", code: "({ extractor: (r) => r })" }, "usageScript.mustHaveReturn"],
    [{ templateType: "custom", code: "  ", enabled: false }, null],
    [{ templateType: "balance", code: "" }, null],
    [{ templateType: "general", code: "return 1" }, null],
  ])("saving %j: %s", (o, want) => expect(saveError({ ...base, ...o })).toBe(want));
});

describe("a test result as the toast reads it", () => {
  it.each([
    [{ planName: "Pro", used: 25, total: 200, remaining: 175, unit: "USD" }, "[Pro] used 12.50% / remaining 175 USD"],
    [{ used: 50, total: 200, unit: "USD" }, "used 25%"],
    [{ used: 30, total: 100, remaining: 70, unit: "%" }, "used 30% / remaining 70%"],
    [{ used: 3, unit: "USD", extra: "resets Monday" }, "used 3 USD / resets Monday"],
    [{ isValid: false }, "invalid"],
    [{ isValid: false, invalidMessage: "expired key" }, "expired key"],
  ])("%j reads %s", (entry, want) => expect(testEntryText(entry, { invalid: "invalid", used: "used", remaining: "remaining" })).toBe(want));

  it("reads in the page's language", () => {
    expect(testEntryText({ used: 25, total: 200, remaining: 175, unit: "USD" }, { invalid: "无效", used: "已用", remaining: "剩余" }))
      .toBe("已用 12.50% / 剩余 175 USD");
  });
});

describe("the provider's own key and address", () => {
  it.each<[AppId, object, { apiKey: string; baseUrl: string }]>([
    ["claude", { env: { ANTHROPIC_API_KEY: "k2", ANTHROPIC_BASE_URL: "https://a/" } }, { apiKey: "k2", baseUrl: "https://a" }],
    ["claude", { env: { ANTHROPIC_AUTH_TOKEN: " ", OPENROUTER_API_KEY: "or" } }, { apiKey: "or", baseUrl: "" }],
    ["codex", { auth: {}, config: 'model_provider = "x"\nexperimental_bearer_token = "bt"\n[model_providers.x]\nbase_url = "https://c/v1//"' }, { apiKey: "bt", baseUrl: "https://c/v1" }],
    // The provider in use is the second table: its address and token, not the first table's.
    ["codex", { auth: {}, config: 'model_provider = "b"\n\n[model_providers.a]\nbase_url = "https://a/v1"\nexperimental_bearer_token = "ta"\n\n'
      + '[model_providers.b]\nbase_url = "https://b/v1"\nexperimental_bearer_token = "tb"\n' }, { apiKey: "tb", baseUrl: "https://b/v1" }],
    ["codex", { auth: { OPENAI_API_KEY: "sk" }, config: '# base_url = "https://old"' }, { apiKey: "sk", baseUrl: "" }],
    ["agy", { env: { GOOGLE_API_KEY: "g", GOOGLE_GEMINI_BASE_URL: "https://g" } }, { apiKey: "g", baseUrl: "https://g" }],
    ["kimi", { provider: { api_key: "km", base_url: "https://k/" } }, { apiKey: "km", baseUrl: "https://k" }],
    ["pi", { apiKey: "p", baseUrl: "https://fallback", models: [{ baseUrl: "https://first" }] }, { apiKey: "p", baseUrl: "https://first" }],
    ["opencode", { options: { apiKey: "o", baseURL: "https://o" } }, { apiKey: "o", baseUrl: "https://o" }],
    ["mcode", { options: { apiKey: "m", baseURL: "https://m" }, api_key: "x" }, { apiKey: "m", baseUrl: "https://m" }],
    ["hermes", { api_key: "h", base_url: "https://h/", options: { apiKey: "x" } }, { apiKey: "h", baseUrl: "https://h" }],
    ["openclaw", { apiKey: "oc", baseUrl: "https://oc", options: { apiKey: "x" } }, { apiKey: "oc", baseUrl: "https://oc" }],
    ["grokbuild", { config: '[models]\ndefault = "g"\n\n[model.g]\nmodel = "g"\nbase_url = "https://x/"\napi_key = " xk "\n' }, { apiKey: "xk", baseUrl: "https://x" }],
  ])("%s %j", (app, settingsConfig, want) => expect(providerCredentials(app, prov({ settingsConfig }))).toEqual(want));
});

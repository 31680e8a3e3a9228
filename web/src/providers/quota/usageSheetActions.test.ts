// The usage sheet's Test and Format actions, against a replaced bridge: what the user reads in
// the notice, how long it stays, and what reaches the card's cached answers.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import i18next from "i18next";
import en from "../../i18n/locales/en";
import { CommandError, setInvoker, type Args } from "../../lib/transport";
import type { Provider } from "../../lib/api/providers";
import type { AppId } from "../../lib/apps";
import type { Translate } from "../../lib/providers/quota";
import type { UsageScript } from "../../lib/providers/usageScript";
import { toast } from "../../components/toast";
import { queryKeys } from "../../lib/queryKeys";
import { formatUsageCode, testUsageQuery } from "./usageSheetActions";

let t: Translate;
let answers: Record<string, (args: Args | undefined) => unknown>;
let calls: { command: string; args: Args | undefined }[];
let restore: () => void;
let client: QueryClient;
let shown: { kind: "success" | "error"; text: string; durationMs?: number }[];

beforeAll(async () => {
  // The page's language, in which the application's errors are shown.
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const inst = i18next.createInstance();
  await inst.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  t = inst.t.bind(inst) as unknown as Translate;
  // The application's own error texts are put in the page's language through the shared instance.
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

beforeEach(() => {
  calls = [];
  answers = {};
  shown = [];
  // An unknown command fails as the application's bridge fails it.
  restore = setInvoker(async (command, args) => {
    calls.push({ command, args });
    const answer = answers[command];
    if (!answer) throw new CommandError(command, 404, `Command ${command} not found`);
    return answer(args);
  });
  client = new QueryClient();
  vi.spyOn(toast, "success").mockImplementation((text, o) => void shown.push({ kind: "success", text, durationMs: o?.durationMs }));
  vi.spyOn(toast, "error").mockImplementation((text, o) => void shown.push({ kind: "error", text, durationMs: o?.durationMs }));
});
afterEach(() => {
  restore();
  vi.restoreAllMocks();
  client.clear();
});

const official: UsageScript = { enabled: true, language: "javascript", code: "", timeout: 10, autoQueryInterval: 5, templateType: "official_subscription" };
const bound = (authProvider: string): Provider => ({
  id: "p1", name: "Official", category: "official", settingsConfig: {},
  meta: { authBinding: { source: "managed_account", authProvider, accountId: "acct-1" } },
} as Provider);
const unbound: Provider = { id: "p1", name: "Official", category: "official", settingsConfig: { env: {} } } as Provider;
const quota = (more: object) => ({ tool: "x", credentialStatus: "valid", credentialMessage: null, success: true, tiers: [], extraUsage: null, error: null, queriedAt: 1, ...more });

describe("testing an official subscription", () => {
  it.each<[string, AppId, Provider, Record<string, () => unknown>, string]>([
    ["a Codex account the store does not know", "codex", bound("codex_oauth"),
      { get_codex_oauth_quota: () => quota({ credentialStatus: "not_found", success: false }) }, "Query failed: No result"],
    ["a Claude account the store does not know", "claude", bound("claude_official"),
      { get_claude_account_quota: () => quota({ credentialStatus: "not_found", success: false }) }, "Query failed: No result"],
    ["an expired Codex sign-in", "codex", bound("codex_oauth"),
      { get_codex_oauth_quota: () => quota({ credentialStatus: "expired", success: false, error: "Codex OAuth token unavailable: Refresh Token 失效或已过期" }) },
      "Query failed: The sign-in has expired: sign in again"],
    ["the client's own sign-in failing", "claude", unbound, { get_subscription_quota: () => { throw new CommandError("get_subscription_quota", 500, "disk error"); } },
      "Query failed: disk error"],
  ])("%s", async (_name, app, provider, given, want) => {
    Object.assign(answers, given);
    await testUsageQuery({ app, provider, script: official, client, t });
    expect(shown).toEqual([{ kind: "error", text: want, durationMs: 5000 }]);
    expect(shown[0].text).not.toMatch(/not found/);
    // A failure leaves the card's cached answers alone.
    expect(client.getQueryCache().getAll()).toHaveLength(0);
  });

  it.each<[string, AppId, Provider, string, Args, unknown[]]>([
    ["a bound Codex account", "codex", bound("codex_oauth"), "get_codex_oauth_quota", { accountId: "acct-1" }, ["codex_oauth", "quota", "acct-1"]],
    ["a bound Claude account", "claude", bound("claude_official"), "get_claude_account_quota", { accountId: "acct-1" },
      ["claude_official", "quota", "acct-1"]],
    ["the client's own sign-in", "claude", unbound, "get_subscription_quota", { tool: "claude" }, ["subscription", "quota", "claude"]],
  ])("%s: the windows in the notice, the quota where the card reads it", async (_name, app, provider, command, args, key) => {
    const reply = quota({ tiers: [{ name: "five_hour", utilization: 30.4 }, { name: "seven_day", utilization: 89.6 }] });
    answers[command] = () => reply;
    await testUsageQuery({ app, provider, script: official, client, t });
    expect(calls).toEqual([{ command, args }]);
    expect(shown).toEqual([{ kind: "success", text: "Query succeeded: five_hour: 30%,seven_day: 90%", durationMs: 3000 }]);
    expect(client.getQueryData(key)).toEqual(reply);
  });
});

describe("testing a coding plan", () => {
  const relay = (url: string): Provider => ({ id: "p1", name: "Plan", settingsConfig: { env: { ANTHROPIC_BASE_URL: url, ANTHROPIC_AUTH_TOKEN: "own-key" } } } as Provider);
  // A script that still carries every vendor's fields, as one switched between vendors may.
  const all = { accessKeyId: "ak", secretAccessKey: "sk", teamOrganizationId: "org", teamProjectId: "proj", apiKey: "script-key", baseUrl: "https://script.example" };
  const plan = (codingPlanProvider: string): UsageScript => ({ ...official, templateType: "token_plan", codingPlanProvider, ...all });
  const none = { accessKeyId: undefined, secretAccessKey: undefined, codingPlanProvider: undefined, teamOrganizationId: undefined, teamProjectId: undefined };
  it.each<[string, string, string, Args]>([
    ["Kimi: the provider's key and address only", "kimi", "https://api.kimi.com/coding", { baseUrl: "https://api.kimi.com/coding", apiKey: "own-key", ...none }],
    ["ZenMux: the script's own key and address", "zenmux", "https://zenmux.ai/api", { baseUrl: "https://script.example", apiKey: "script-key", ...none }],
    ["Volcengine: the access key pair", "volcengine", "https://ark.cn-beijing.volces.com/api/coding",
      { baseUrl: "https://ark.cn-beijing.volces.com/api/coding", apiKey: "own-key", ...none, accessKeyId: "ak", secretAccessKey: "sk" }],
    ["a Zhipu team: the vendor and the team ids", "zhipu_team", "https://open.bigmodel.cn/api/anthropic",
      { baseUrl: "https://open.bigmodel.cn/api/anthropic", apiKey: "own-key", ...none, codingPlanProvider: "zhipu_team", teamOrganizationId: "org", teamProjectId: "proj" }],
  ])("%s", async (_name, vendor, url, args) => {
    answers.get_coding_plan_quota = () => quota({ tiers: [{ name: "weekly", utilization: 12 }] });
    await testUsageQuery({ app: "claude", provider: relay(url), script: plan(vendor), client, t });
    expect(calls).toEqual([{ command: "get_coding_plan_quota", args }]);
    expect(shown).toEqual([{ kind: "success", text: "Query succeeded: weekly: 12%", durationMs: 3000 }]);
  });
});

describe("testing a script and a Copilot sign-in", () => {
  it("a script's result reads its plan, the share used and what remains, and fills the card's usage", async () => {
    const data = [{ planName: "Pro", used: 25, total: 200, remaining: 175, unit: "USD" }, { used: 30, total: 100, remaining: 70, unit: "%" }];
    answers.testUsageScript = () => ({ success: true, data });
    const script: UsageScript = { ...official, templateType: "general", code: "return {}", apiKey: "k" };
    await testUsageQuery({ app: "claude", provider: unbound, script, client, t });
    expect(calls[0]).toMatchObject({ command: "testUsageScript", args: { providerId: "p1", app: "claude", scriptCode: "return {}", timeout: 10, apiKey: "k", templateType: "general" } });
    expect(shown).toEqual([{ kind: "success", text: "Query succeeded: [Pro] used 12.50% / remaining 175 USD,used 30% / remaining 70%", durationMs: 3000 }]);
    expect(client.getQueryData(queryKeys.providerUsage("claude", "p1"))).toEqual({ success: true, data });
  });

  it("an empty answer is no result", async () => {
    answers.testUsageScript = () => ({ success: true, data: [] });
    await testUsageQuery({ app: "claude", provider: unbound, script: { ...official, templateType: "custom", code: "return {}" }, client, t });
    expect(shown).toEqual([{ kind: "error", text: "Query failed: No result", durationMs: 5000 }]);
  });

  it("Copilot: the plan, the premium requests left of the allowance and the reset date; the card gets one line of premium requests", async () => {
    const usage = { copilot_plan: "individual", quota_reset_date: "2027-02-01", quota_snapshots: { premium_interactions: { remaining: 75, entitlement: 300 } } };
    answers.copilot_get_usage_for_account = () => usage;
    const provider = { id: "p1", name: "Copilot", settingsConfig: {}, meta: { authBinding: { source: "managed_account", authProvider: "github_copilot", accountId: "gh-1" } } } as Provider;
    await testUsageQuery({ app: "copilot", provider, script: { ...official, templateType: "github_copilot" }, client, t });
    expect(calls).toEqual([{ command: "copilot_get_usage_for_account", args: { accountId: "gh-1" } }]);
    expect(shown).toEqual([{ kind: "success", text: "Query succeeded: [individual] Remaining 75/300 (Resets: 2027-02-01)", durationMs: 3000 }]);
    expect(client.getQueryData(queryKeys.providerUsage("copilot", "p1"))).toEqual({
      success: true, data: [{ planName: "individual", remaining: 75, total: 300, used: 225, unit: "premium requests" }],
    });
  });

  it.each([
    ["no answer", null],
    ["an answer without premium requests", { copilot_plan: "individual", quota_reset_date: "2027-02-01", quota_snapshots: { chat: { unlimited: true } } }],
  ])("Copilot: %s is no result, and the card keeps what it had", async (_, usage) => {
    answers.copilot_get_usage_for_account = () => usage;
    const provider = { id: "p1", name: "Copilot", settingsConfig: {}, meta: { authBinding: { source: "managed_account", authProvider: "github_copilot", accountId: "gh-1" } } } as Provider;
    await testUsageQuery({ app: "copilot", provider, script: { ...official, templateType: "github_copilot" }, client, t });
    expect(shown).toEqual([{ kind: "error", text: "Query failed: No result", durationMs: 5000 }]);
    expect(client.getQueryData(queryKeys.providerUsage("copilot", "p1"))).toBeUndefined();
  });

  it("the Copilot CLI without a sign-in fails the test", async () => {
    answers.copilot_cli_signed_in_account = () => null;
    await testUsageQuery({ app: "copilot", provider: { id: "p1", name: "Copilot", settingsConfig: {} } as Provider, script: { ...official, templateType: "github_copilot" }, client, t });
    expect(shown).toEqual([{ kind: "error", text: `Query failed: ${en.copilot.quota.notSignedIn}`, durationMs: 5000 }]);
  });
});

describe("formatting the script", () => {
  it("prints a messy script with semicolons, double quotes, two-space indent and 80 columns", async () => {
    const messy = "({request:{url:'{{baseUrl}}/user/balance',method:'GET',headers:{'Authorization':'Bearer {{apiKey}}'}},"
      + "extractor:function(response){var ok=response.is_active!==undefined?response.is_active:true\n"
      + "return {isValid:ok,remaining:response.balance,unit:'USD',extra:'plan '+response.plan+' of account '+response.account}}})";
    let applied: string | undefined;
    await formatUsageCode(messy, (code) => (applied = code), t);
    expect(applied).toBe(`({
  request: {
    url: "{{baseUrl}}/user/balance",
    method: "GET",
    headers: { Authorization: "Bearer {{apiKey}}" },
  },
  extractor: function (response) {
    var ok = response.is_active !== undefined ? response.is_active : true;
    return {
      isValid: ok,
      remaining: response.balance,
      unit: "USD",
      extra: "plan " + response.plan + " of account " + response.account,
    };
  },
});
`);
    expect(shown).toEqual([{ kind: "success", text: "Formatted successfully", durationMs: 1000 }]);
  });

  it("a syntax error keeps the script and names the place in the notice", async () => {
    const apply = vi.fn();
    await formatUsageCode("({ extractor: function (r) { return { remaining: r.balance } })", apply, t);
    expect(apply).not.toHaveBeenCalled();
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatchObject({ kind: "error", durationMs: 3000 });
    // The parser's message with its line and column, without the code frame under it.
    expect(shown[0].text).toMatch(/^Format failed: .+ \(1:\d+\)$/);
  });
});

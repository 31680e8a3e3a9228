import { describe, expect, it } from "vitest";
import type { AppId } from "../apps";
import type { Provider } from "../api/providers";
import { buildProvider, emptyForm, formFromProvider, softChecks, submittedSettings, type FormValues } from "./form";
import {
  NO_CHAT_REASONING, accountModels, chosenAccountGone, copilotRows, copilotUsable, detectRoute, parseAccountStatus, readChatReasoning, routeCheck, storedChatReasoning, toggleEffort,
  toggleThinking, type StatusState,
} from "./routes";

describe("signed-in route detection", () => {
  it.each<[string, AppId, string, string, boolean, string | null]>([
    ["Copilot type in Claude", "claude", "github_copilot", "", false, "copilot"],
    ["Copilot type in Codex", "codex", "github_copilot", "", false, "copilot"],
    ["a Claude endpoint on the Copilot API host", "claude", "", "https://api.githubcopilot.com/", false, "copilot"],
    ["a host that only begins like it", "claude", "", "https://api.githubcopilot.com.example.net", false, null],
    ["the host in a path", "claude", "", "https://relay.example/api.githubcopilot.com", false, null],
    ["a Codex endpoint on that host is not a route", "codex", "", "https://api.githubcopilot.com", false, null],
    ["ChatGPT-backed Claude", "claude", "codex_oauth", "", false, "chatgpt"],
    ["xAI in Claude", "claude", "xai_oauth", "", false, "xai"],
    ["xAI in Codex, even when official", "codex", "xai_oauth", "", true, "xai"],
    ["Codex's own login", "codex", "", "", true, "codexOfficial"],
    ["an official Claude provider is no route", "claude", "", "", true, null],
    ["other apps never", "gemini", "github_copilot", "https://api.githubcopilot.com", false, null],
  ])("%s", (_n, app, providerType, baseUrl, codexOfficial, expected) => {
    expect(detectRoute(app, { providerType, baseUrl, codexOfficial })).toBe(expected);
  });
});

const account = (id: string, extra: Record<string, unknown> = {}) => ({ id, login: `${id}@x`, ...extra });
const ready = (raw: Record<string, unknown>): StatusState => ({ state: "ready", status: parseAccountStatus(raw) });
const signedIn = ready({ authenticated: true, default_account_id: "a", accounts: [account("a"), account("b", { reauth_required: true })] });
const signedOut = ready({ authenticated: false, accounts: [] });
const failed: StatusState = { state: "error", error: "auth_get_status is not supported yet" };
const loading: StatusState = { state: "loading" };

describe("account checks before saving", () => {
  it.each<[string, Parameters<typeof routeCheck>[0], string | null, StatusState | undefined, string | null]>([
    ["no route, nothing to check", null, "", failed, null],
    ["Copilot: status failed", "copilot", "", failed, "copilot.statusLoadFailed"],
    ["Copilot: still loading", "copilot", "", loading, "copilot.statusLoading"],
    ["Copilot: never asked counts as loading", "copilot", "", undefined, "copilot.statusLoading"],
    ["Copilot: signed out", "copilot", "", signedOut, "copilot.loginRequired"],
    ["Copilot: chosen account gone", "copilot", "zz", signedIn, "managedAuth.selectedAccountUnavailable"],
    ["Copilot: default account", "copilot", "", signedIn, null],
    ["Codex login: nothing chosen", "codexOfficial", null, failed, "codexOauth.explicitSelectionRequired"],
    ["Codex login: its own sign-in needs no status", "codexOfficial", "", failed, null],
    ["Codex login with an account: status failed", "codexOfficial", "a", failed, "codexOauth.statusLoadFailed"],
    ["ChatGPT: loading", "chatgpt", "", loading, "codexOauth.statusLoading"],
    ["ChatGPT: signed out", "chatgpt", "", signedOut, "codexOauth.loginRequired"],
    ["ChatGPT: chosen account needs sign-in", "chatgpt", "b", signedIn, "managedAuth.selectedAccountNeedsReauth"],
    ["ChatGPT: chosen account gone", "chatgpt", "zz", signedIn, "managedAuth.selectedAccountNeedsReauth"],
    ["ChatGPT: default account usable", "chatgpt", "", signedIn, null],
    ["xAI: chosen account gone", "xai", "zz", signedIn, "managedAuth.selectedAccountNeedsReauth"],
    ["xAI: a failed status reads as signed out", "xai", "", failed, "xaiOauth.loginRequired"],
    ["xAI: chosen account needs sign-in", "xai", "b", signedIn, "managedAuth.selectedAccountNeedsReauth"],
  ])("%s", (_n, route, accountId, status, expected) => {
    expect(routeCheck(route, accountId, status)?.key ?? null).toBe(expected);
  });

  it("without a chosen or default account the one marked default, else the first, is the one checked", () => {
    const marked = ready({ authenticated: true, accounts: [account("a"), account("b", { is_default: true, reauth_required: true })] });
    expect(routeCheck("chatgpt", "", marked)?.key).toBe("managedAuth.selectedAccountNeedsReauth");
    const first = ready({ authenticated: true, accounts: [account("a", { requires_reauth: true }), account("b")] });
    expect(routeCheck("xai", "", first)?.key).toBe("managedAuth.selectedAccountNeedsReauth");
  });

  // A picker drops a choice only once the loaded status shows its account is gone.
  it.each<[string, "loaded" | "not loaded", string | null, boolean]>([
    ["a listed account stays", "loaded", "a", false],
    ["an account no longer listed goes", "loaded", "zz", true],
    ["the default choice has nothing to drop", "loaded", "", false],
    ["no choice has nothing to drop", "loaded", null, false],
    ["nothing is dropped before the status is loaded", "not loaded", "zz", false],
  ])("picker choice: %s", (_n, loaded, chosen, gone) => {
    const status = loaded === "loaded" ? parseAccountStatus({ authenticated: true, accounts: [account("a"), account("b")] }) : undefined;
    expect(chosenAccountGone(status, chosen)).toBe(gone);
  });

  it("a status answer of the wrong shape is read as signed out, never as an account", () => {
    expect(parseAccountStatus("nope")).toEqual({ authenticated: false, defaultAccountId: null, accounts: [] });
    expect(parseAccountStatus({ authenticated: true, accounts: [{ login: "no id" }, 3, account("a")] }).accounts.map((a) => a.id)).toEqual(["a"]);
  });
});

describe("chat reasoning settings", () => {
  it("thinking off also turns effort off; effort on also turns thinking on", () => {
    const both = toggleEffort(NO_CHAT_REASONING, true);
    expect(both).toMatchObject({ supportsThinking: true, supportsEffort: true, thinkingParam: "thinking", effortParam: "reasoning_effort" });
    expect(toggleThinking(both, false)).toMatchObject({ supportsThinking: false, supportsEffort: false, effortParam: "none" });
    expect(toggleEffort(both, false)).toMatchObject({ supportsThinking: true, supportsEffort: false, effortParam: "none" });
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown> | null]>([
    ["nothing set is not stored", {}, null],
    ["only an output format", { outputFormat: "reasoning_content" },
      { supportsThinking: false, supportsEffort: false, thinkingParam: "none", effortParam: "none", outputFormat: "reasoning_content" }],
    ["thinking alone", { supportsThinking: true },
      { supportsThinking: true, supportsEffort: false, thinkingParam: "thinking", effortParam: "none", outputFormat: "auto" }],
    ["effort implies thinking, with the value mode", { supportsEffort: true, effortParam: "effort" },
      { supportsThinking: true, supportsEffort: true, thinkingParam: "thinking", effortParam: "effort", effortValueMode: "passthrough", outputFormat: "auto" }],
  ])("%s", (_n, raw, expected) => {
    expect(storedChatReasoning(readChatReasoning(raw))).toEqual(expected);
  });
});

describe("account models", () => {
  it("takes ids from objects or texts, drops repeats and entries without an id, keeps names and windows", () => {
    const models = accountModels({ data: ["gpt-6", { id: "gpt-6" }, { model: "grok-5", name: "Grok 5", context_window: 256000 }, { name: "x" }] });
    expect(models.map(({ id, name, contextWindow }) => ({ id, name, contextWindow }))).toEqual([
      { id: "gpt-6", name: undefined, contextWindow: undefined }, { id: "grok-5", name: "Grok 5", contextWindow: 256000 }]);
    expect(accountModels(null)).toEqual([]);
  });
});

describe("Copilot models in the Codex list", () => {
  const copilot = accountModels([
    { id: "claude-x", name: "Claude X", vendor: "Anthropic", supported_endpoints: ["/chat/completions", "/v1/messages"], context_window: 200000 },
    { id: "gpt-6", name: "GPT-6", vendor: "OpenAI", supported_endpoints: ["/responses"], supports_parallel_tool_calls: true,
      reasoning_effort: ["low", "high"] },
    { id: "gpt-old", name: "", vendor: "OpenAI", context_window: 8000 },
    { id: "gpt-eye", name: "GPT Eye", vendor: "OpenAI", input_modalities: ["text", " image ", "", 3] },
  ]);

  it.each([
    ["auto", ["claude-x", "gpt-old", "gpt-eye"]],
    ["openai_chat", ["claude-x", "gpt-old", "gpt-eye"]],
    ["openai_responses", ["gpt-6"]],
  ])("the %s format keeps the models served in it", (format, ids) => {
    expect(copilotUsable(copilot, format).map((m) => m.id)).toEqual(ids);
  });

  it("rebuilds the rows from Copilot, keeping what Copilot does not say and the larger window", () => {
    const rows = [{ model: "gpt-old", displayName: "Mine", contextWindow: "16000", baseInstructions: "Be brief", inputModalities: ["text"] },
      { model: "gpt-eye", displayName: "", contextWindow: "", inputModalities: ["text"] },
      { model: "dropped", displayName: "", contextWindow: "" }];
    const rebuilt = copilotRows(copilot, rows, "not-offered");
    expect(rebuilt.map((r) => r.model)).toEqual(["gpt-6", "claude-x", "gpt-old", "gpt-eye"]);
    // The modalities Copilot states replace the row's; where it states none the row keeps its own.
    expect(rebuilt[3].inputModalities).toEqual(["text", "image"]);
    expect(rebuilt[0]).toMatchObject({ displayName: "GPT-6", supportsParallelToolCalls: true, reasoningLevels: ["low", "high"] });
    expect(rebuilt[2]).toEqual({ model: "gpt-old", displayName: "gpt-old", contextWindow: "16000", baseInstructions: "Be brief", inputModalities: ["text"] });
    expect(copilotRows(copilot, rows, "claude-x")[0].model).toBe("claude-x");
    expect(copilotRows(copilot.slice(0, 1), [], "")[0].model).toBe("claude-x");
  });
});

const meta = (app: AppId, v: FormValues, previous?: Provider) =>
  (buildProvider(app, v, { id: "p1", previous, now: 1 }).meta ?? {}) as Record<string, unknown>;
const copilotClaude = (patch: Partial<FormValues> = {}): FormValues => ({
  ...emptyForm("claude"), name: "Copilot", settingsConfig: JSON.stringify({ env: { ANTHROPIC_BASE_URL: "https://api.githubcopilot.com" } }), ...patch,
});

describe("what a route leaves on the provider", () => {
  it("a Copilot endpoint marks the provider and binds the chosen account both ways", () => {
    expect(meta("claude", copilotClaude({ accountId: "gh1", isFullUrl: true }))).toMatchObject({
      providerType: "github_copilot", githubAccountId: "gh1",
      authBinding: { source: "managed_account", authProvider: "github_copilot", accountId: "gh1" },
    });
    const byDefault = meta("claude", copilotClaude());
    expect(byDefault.providerType).toBe("github_copilot");
    expect(byDefault).not.toHaveProperty("authBinding");
    expect(byDefault).not.toHaveProperty("githubAccountId");
    expect(meta("claude", copilotClaude({ isFullUrl: true }))).not.toHaveProperty("isFullUrl");
  });

  it("leaving a route removes its marks but keeps a type of another kind", () => {
    const previous: Provider = { id: "p1", name: "x", settingsConfig: {}, meta: {
      providerType: "github_copilot", githubAccountId: "gh1", authBinding: { source: "managed_account", authProvider: "github_copilot", accountId: "gh1" },
    } };
    const plain = { ...emptyForm("claude"), name: "x", settingsConfig: JSON.stringify({ env: { ANTHROPIC_BASE_URL: "https://relay.example" } }) };
    const m = meta("claude", plain, previous);
    expect(m).not.toHaveProperty("providerType");
    expect(m).not.toHaveProperty("githubAccountId");
    expect(m).not.toHaveProperty("authBinding");
    const group: Provider = { ...previous, meta: { providerType: "quvix_group" } };
    expect(meta("claude", plain, group).providerType).toBe("quvix_group");
  });

  it.each<[string, AppId, Partial<FormValues>, Record<string, unknown>, string[]]>([
    ["ChatGPT-backed Claude with FAST mode", "claude", { providerType: "codex_oauth", accountId: "c1", codexFastMode: true },
      { providerType: "codex_oauth", codexFastMode: true, authBinding: { source: "managed_account", authProvider: "codex_oauth", accountId: "c1" } }, []],
    ["xAI Claude always speaks Responses", "claude", { providerType: "xai_oauth", apiFormat: "anthropic" },
      { providerType: "xai_oauth", apiFormat: "openai_responses" }, ["authBinding", "codexFastMode"]],
    ["an official Claude provider with a Claude account", "claude", { category: "official", claudeAccountId: "cl1" },
      { authBinding: { source: "managed_account", authProvider: "claude_official", accountId: "cl1" } }, ["apiFormat", "providerType"]],
    ["Copilot Codex keeps its own format, not apiFormat", "codex", { providerType: "github_copilot", copilotApiFormat: "openai_responses" },
      { providerType: "github_copilot", codexCopilotApiFormat: "openai_responses" }, ["apiFormat", "codexChatReasoning"]],
    ["Copilot Codex on auto counts as chat", "codex", { providerType: "github_copilot", promptCacheRouting: "enabled",
      chatReasoning: { ...NO_CHAT_REASONING, supportsThinking: true, thinkingParam: "thinking" } },
      { promptCacheRouting: "enabled", codexChatReasoning: { supportsThinking: true, supportsEffort: false, thinkingParam: "thinking",
        effortParam: "none", outputFormat: "auto" } }, ["codexCopilotApiFormat"]],
    ["chat settings are dropped outside the chat format", "codex", { apiFormat: "openai_responses", promptCacheRouting: "enabled",
      chatReasoning: toggleEffort(NO_CHAT_REASONING, true) }, { apiFormat: "openai_responses" }, ["promptCacheRouting", "codexChatReasoning"]],
    ["Codex's login with a ChatGPT account", "codex", { category: "official", accountId: "c2" },
      { authBinding: { source: "managed_account", authProvider: "codex_oauth", accountId: "c2" } }, ["providerType", "apiFormat"]],
  ])("%s", (_n, app, patch, expected, absent) => {
    const m = meta(app, { ...emptyForm(app), name: "x", ...patch });
    expect(m).toMatchObject(expected);
    for (const key of absent) expect(m).not.toHaveProperty(key);
  });

  it("a stored Codex provider bound to a ChatGPT account opens as the official login with that account, and saves back the same", () => {
    const stored: Provider = { id: "p1", name: "Mine", category: "custom", settingsConfig: { auth: { OPENAI_API_KEY: "stale" }, config: "" },
      meta: { authBinding: { source: "managed_account", authProvider: "codex_oauth", accountId: "c9" } } };
    const v = formFromProvider("codex", stored);
    expect({ category: v.category, accountId: v.accountId }).toEqual({ category: "official", accountId: "c9" });
    expect(submittedSettings("codex", v)).toEqual({ auth: {}, config: "" });
    expect(meta("codex", v, stored).authBinding).toEqual({ source: "managed_account", authProvider: "codex_oauth", accountId: "c9" });
  });

  it("the endpoint manager's auto-select switch is kept with the provider, on unless stored off", () => {
    const off = buildProvider("codex", { ...emptyForm("codex"), name: "x", endpointAutoSelect: false }, { id: "p1", now: 1 });
    expect((off.meta as Record<string, unknown>).endpointAutoSelect).toBe(false);
    expect(formFromProvider("codex", off).endpointAutoSelect).toBe(false);
    expect(formFromProvider("codex", { id: "p2", name: "y", settingsConfig: {} }).endpointAutoSelect).toBe(true);
  });

  it("signed-in routes need no key; the ChatGPT and xAI routes no endpoint either", () => {
    expect(softChecks("claude", copilotClaude()).map((c) => c.key)).toEqual([]);
    expect(softChecks("claude", { ...emptyForm("claude"), name: "x", providerType: "xai_oauth" })).toEqual([]);
    expect(softChecks("claude", { ...emptyForm("claude"), name: "x", providerType: "codex_oauth" })).toEqual([]);
    const copilotCodex = { ...emptyForm("codex"), name: "x", providerType: "github_copilot" };
    expect(softChecks("codex", copilotCodex)).toEqual([]);
  });
});

describe("codex model list extras on save", () => {
  const withList = (patch: Partial<FormValues>): FormValues => ({
    ...emptyForm("codex"), name: "x", codexModels: [{ model: "m1", displayName: "", contextWindow: "" }, { model: "m2", displayName: "", contextWindow: "" }], ...patch,
  });
  it.each<[string, Partial<FormValues>, Record<string, unknown>]>([
    ["a review model in the list and the speed tiers are kept", { autoReviewModel: "m2", officialSpeedTiers: true },
      { autoReviewModel: "m2", officialSpeedTiers: true }],
    ["a review model not in the list is dropped", { autoReviewModel: "gone" }, {}],
  ])("%s", (_n, patch, extras) => {
    const s = submittedSettings("codex", withList(patch)) as { modelCatalog: Record<string, unknown> };
    expect(s.modelCatalog).toEqual({ models: [{ model: "m1" }, { model: "m2" }], ...extras });
  });

  it("what the form does not edit of a stored entry survives opening and saving", () => {
    const entry = { model: "m1", displayName: "M", contextWindow: 400000, supportsParallelToolCalls: true, inputModalities: ["text", "image"],
      baseInstructions: "Be brief", reasoningLevels: ["low", "high"], defaultReasoningLevel: "high" };
    const modelCatalog = { models: [entry], autoReviewModel: "m1", officialSpeedTiers: true };
    const stored: Provider = { id: "p1", name: "x", settingsConfig: { auth: {}, config: 'model = "m1"\n', modelCatalog } };
    const s = submittedSettings("codex", formFromProvider("codex", stored)) as { modelCatalog: unknown };
    expect(s.modelCatalog).toEqual(modelCatalog);
  });
});

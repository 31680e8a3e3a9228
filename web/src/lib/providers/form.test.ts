import { describe, expect, it } from "vitest";
import type { Provider } from "../api/providers";
import {
  addInactive, buildProvider, differingInactive, emptyForm, inactiveFields, providerKeyCheck, endpointAddError, endpointCandidates, fetchModelsErrorKey, fetchModelsPrecheck, formFromProvider,
  hardCheck, keepTyped, limitCheck, modelVendor, setEnv, softChecks, switchKeyField, userAgentValid, vendorGroups, type FormValues,
} from "./form";
import { copyKey, dragBegins, duplicateProvider, isSearchShortcut, matchesSearch, orderProviders, planDuplicate, reorderUpdates } from "./order";
import { presetMatches, presetsFor } from "./presets";
import { parseConflict } from "./conflict";

const claude = (patch: Partial<FormValues>): FormValues => ({ ...emptyForm("claude"), name: "Relay", ...patch });
const claudeEnv = (env: Record<string, string>) => JSON.stringify({ env });

describe("provider form checks", () => {
  it.each([
    ["no endpoint and no key", claude({}), ["providerForm.endpointRequired", "providerForm.apiKeyRequired"]],
    ["an official provider without either", claude({ category: "official" }), []],
    // A missing name is asked about, after the template parameters and before the endpoint and key.
    ["no name, endpoint or key", claude({ name: " " }), ["providerForm.fillSupplierName", "providerForm.endpointRequired", "providerForm.apiKeyRequired"]],
    ["an official provider without a name", claude({ name: "", category: "official" }), ["providerForm.fillSupplierName"]],
    ["a key under the other variable", claude({ apiKeyField: "ANTHROPIC_API_KEY",
      settingsConfig: claudeEnv({ ANTHROPIC_BASE_URL: "https://x", ANTHROPIC_API_KEY: "k" }) }), []],
  ])("claude soft checks: %s", (_name, values, expected) => {
    expect(softChecks("claude", values).map((c) => c.key)).toEqual(expected);
  });

  it("codex soft checks read the key from auth and the endpoint from the TOML", () => {
    const v = { ...emptyForm("codex"), name: "C" };
    expect(softChecks("codex", v).map((c) => c.key)).toEqual(["providerForm.endpointRequired", "providerForm.apiKeyRequired"]);
    const filled = { ...v, settingsConfig: '{"OPENAI_API_KEY":"sk"}', codexConfig: v.codexConfig + '\nbase_url = "https://r"' };
    expect(softChecks("codex", filled)).toEqual([]);
    const bearerOnly = { ...v, codexConfig: 'model_provider = "r"\n[model_providers.r]\nbase_url = "https://r"\nexperimental_bearer_token = "sk"\n' };
    expect(softChecks("codex", bearerOnly)).toEqual([]);
    // A text pasted with typographic quotes is checked as it will be saved, quotes straightened.
    const curly = { ...v, codexConfig: bearerOnly.codexConfig.replace(/"([^"]*)"/g, "\u201c$1\u201d") };
    expect(softChecks("codex", curly)).toEqual([]);
  });

  it.each([
    ["claude", claude({ settingsConfig: claudeEnv({ ANTHROPIC_BASE_URL: "not a url at all" }) }), "endpointTest.invalidUrlFormat"],
    ["claude", claude({ settingsConfig: claudeEnv({ ANTHROPIC_BASE_URL: "ftp://relay.example" }) }), "endpointTest.onlyHttps"],
    ["gemini", { ...emptyForm("gemini"), name: "G", settingsConfig: JSON.stringify({ env: { GOOGLE_GEMINI_BASE_URL: "relay" } }) },
      "endpointTest.invalidUrlFormat"],
    ["codex", { ...emptyForm("codex"), name: "C", codexConfig: 'base_url = "nowhere"' }, "endpointTest.invalidUrlFormat"],
    ["claude", claude({ websiteUrl: "example dot com" }), "endpointTest.invalidUrlFormat"],
    ["claude", claude({ settingsConfig: "[]" }), "jsonEditor.mustBeObject"],
    ["claude", claude({ settingsConfig: "" }), "jsonEditor.invalidJson"],
    ["codex", { ...emptyForm("codex"), name: "C", settingsConfig: "[]" }, "codexConfig.authMustBeObject"],
    ["codex", { ...emptyForm("codex"), name: "C", settingsConfig: "{" }, "jsonEditor.invalidJson"],
    ["codex", { ...emptyForm("codex"), name: "C", codexConfig: 'model = "x' }, "codexConfig.invalidToml"],
    ["grokbuild", { ...emptyForm("grokbuild"), name: "G" }, "grokBuild.invalidToml"],
  ] as const)("%s refuses a broken editor text before anything is sent", (app, values, key) => {
    expect(hardCheck(app, values)?.key).toBe(key);
  });

  it("accepts the starting forms and a blank codex auth", () => {
    expect(hardCheck("claude", { ...emptyForm("claude"), name: "A" })).toBeNull();
    expect(hardCheck("claude", claude({ name: " ", category: "official" }))).toBeNull();
    expect(hardCheck("codex", { ...emptyForm("codex"), name: "C", settingsConfig: "" })).toBeNull();
    expect(hardCheck("claude", claude({ settingsConfig: claudeEnv({ ANTHROPIC_BASE_URL: "http://127.0.0.1:8080/v1" }) }))).toBeNull();
  });
});

describe("provider keys of keyed apps", () => {
  it.each([
    ["opencode", "", [], undefined, "opencode.providerKeyRequired"],
    ["opencode", "My-Key", [], undefined, "opencode.providerKeyInvalid"],
    ["opencode", "my--key", [], undefined, "opencode.providerKeyInvalid"],
    ["opencode", "my-key-2", [], undefined, null],
    ["opencode", "taken", ["taken"], undefined, "opencode.providerKeyDuplicate"],
    ["opencode", " taken ", ["taken"], undefined, "opencode.providerKeyDuplicate"],
    ["openclaw", " taken ", ["taken"], undefined, "openclaw.providerKeyDuplicate"],
    ["hermes", "taken ", ["taken"], undefined, "hermes.form.providerKeyDuplicate"],
    ["mcode", " taken", ["taken"], undefined, "opencode.providerKeyDuplicate"],
    ["opencode", "Old_Key", ["Old_Key"], "Old_Key", null],
    ["openclaw", "Old_Key", ["Old_Key"], "Old_Key", "openclaw.providerKeyInvalid"],
    ["hermes", " ", [], undefined, "hermes.form.providerKeyRequired"],
    ["claude", "", [], undefined, null],
  ] as const)("%s key %j", (app, key, existing, current, expected) => {
    expect(providerKeyCheck(app, key, existing, current)?.key ?? null).toBe(expected);
  });
});

describe("provider record", () => {
  describe("the Antigravity account binding", () => {
    const agyBinding = (accountId: string) => ({ source: "managed_account", authProvider: "agy_oauth", accountId });
    const stored = (category: string, meta: Record<string, unknown>): Provider => ({
      id: "g", name: "Google", category, settingsConfig: { env: {}, config: {} }, meta,
    });
    const savedBinding = (p: Provider) => (p.meta as Record<string, unknown> | undefined)?.authBinding;

    it("reads a stored binding back and saves the form's choice as the other pickers do", () => {
      const previous = stored("official", { authBinding: agyBinding("sub-1"), presetId: "google" });
      const v = formFromProvider("agy", previous);
      expect(v.agyAccountId).toBe("sub-1");
      expect(savedBinding(buildProvider("agy", { ...v, agyAccountId: "sub-2" }, { id: "g", previous, now: 1 }))).toEqual(agyBinding("sub-2"));
      // Unchanged, the saved binding is kept (also where the picker is not shown).
      expect(savedBinding(buildProvider("agy", v, { id: "g", previous, now: 1 }))).toEqual(agyBinding("sub-1"));
    });

    it.each<[string, string, Record<string, unknown>, string, unknown]>([
      ["following agy's sign-in drops the binding", "official", { authBinding: agyBinding("sub-1") }, "", undefined],
      ["a provider that is not the official login drops it", "custom", { authBinding: agyBinding("sub-1") }, "sub-1", undefined],
      ["another kind of binding is left alone", "custom", { authBinding: { source: "other", accountId: "x" } }, "", { source: "other", accountId: "x" }],
    ])("%s", (_n, category, meta, agyAccountId, expected) => {
      const previous = stored(category, meta);
      const v = { ...formFromProvider("agy", previous), agyAccountId };
      expect(savedBinding(buildProvider("agy", v, { id: "g", previous, now: 1 }))).toEqual(expected);
    });

    it("other clients never read an Antigravity binding", () => {
      expect(formFromProvider("gemini", stored("official", { authBinding: agyBinding("sub-1") })).agyAccountId).toBe("");
    });
  });

  it("a new provider: trimmed fields, empty ones omitted, its endpoint stored as a custom endpoint", () => {
    const v = claude({ name: " Relay ", notes: " ", websiteUrl: " https://site ",
      settingsConfig: claudeEnv({ ANTHROPIC_BASE_URL: "https://api.relay/v1//", ANTHROPIC_AUTH_TOKEN: "k" }) });
    const p = buildProvider("claude", v, { id: "id1", now: 5 });
    expect(p).toEqual({
      id: "id1", name: "Relay", websiteUrl: "https://site", createdAt: 5, category: "custom",
      settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.relay/v1//", ANTHROPIC_AUTH_TOKEN: "k" } },
      meta: { presetId: "custom", apiFormat: "anthropic", endpointAutoSelect: true,
        custom_endpoints: { "https://api.relay/v1": { url: "https://api.relay/v1", addedAt: 5 } } },
    });
  });

  // The entry a new provider was made from is named, the custom choice too; an edit of a provider
  // that came from no entry (an import) does not claim one.
  it.each<[string, Provider | undefined, string, string | undefined]>([
    ["a new custom provider", undefined, "custom", "custom"],
    ["a new provider from a preset", undefined, "claude-3", "claude-3"],
    ["an edit of one stored without an entry", { id: "e", name: "E", settingsConfig: {} }, "custom", undefined],
    ["an edit of one made from Custom", { id: "e", name: "E", settingsConfig: {}, meta: { presetId: "custom" } }, "custom", "custom"],
  ])("presetId: %s", (_n, previous, presetId, expected) => {
    expect((buildProvider("claude", claude({ presetId }), { id: "e", previous, now: 1 }).meta as { presetId?: string } | undefined)?.presetId).toBe(expected);
  });

  // A new provider takes the category of the choice it was made from, the custom one's too; an
  // edit keeps what was stored when the form only shows it as custom.
  it.each<[string, Provider | undefined, string, string | undefined]>([
    ["a new custom provider", undefined, "custom", "custom"],
    ["a new provider from a vendor preset", undefined, "cn_official", "cn_official"],
    ["an edit of one stored without a category", { id: "e", name: "E", settingsConfig: {} }, "custom", undefined],
    ["an edit of one stored as a vendor's", { id: "e", name: "E", settingsConfig: {}, category: "cn_official" }, "custom", "cn_official"],
  ])("category: %s", (_n, previous, category, expected) => {
    expect(buildProvider("claude", claude({ category }), { id: "e", previous, now: 1 }).category).toBe(expected);
  });

  it("a stored Codex list opens with the row of the config's model first, the default model", () => {
    const stored: Provider = { id: "p", name: "P", settingsConfig: { auth: {}, config: 'model = "b"\n',
      modelCatalog: { models: [{ model: "a" }, { model: "b" }, { model: "c" }] } } };
    expect(formFromProvider("codex", stored).codexModels.map((r) => r.model)).toEqual(["b", "a", "c"]);
  });

  it("an edit keeps every stored field, takes the form's values and drops custom_endpoints from meta", () => {
    const stored: Provider = { id: "p", name: "Old", sortIndex: 3, createdAt: 1, notes: "n",
      settingsConfig: { auth: {}, config: "" }, meta: { usage_script: { enabled: true }, custom_endpoints: {} } };
    const v = { ...formFromProvider("codex", stored), name: "New", notes: "",
      codexConfig: 'model_provider = "r"\n[model_providers.r]\nbase_url = "https://r"\nwire_api = "chat"\n' };
    const p = buildProvider("codex", v, { id: "p", previous: stored, now: 9 });
    expect(p.sortIndex).toBe(3);
    expect(p.createdAt).toBe(1);
    expect(p.notes).toBeUndefined();
    expect(p.meta).toEqual({ usage_script: { enabled: true }, apiFormat: "openai_responses", endpointAutoSelect: true });
    // A third-party Codex config is saved for the responses wire API.
    expect((p.settingsConfig as { config: string }).config).toContain('wire_api = "responses"');
  });

  it.each([
    ["anthropic", { impersonateClaudeCode: true, maxOutputTokens: "32000", apiKeyField: "ANTHROPIC_API_KEY", promptCacheRouting: "enabled" },
      { apiFormat: "anthropic", impersonateClaudeCode: true, maxOutputTokens: 32000, apiKeyField: "ANTHROPIC_API_KEY" }],
    ["openai_chat", { impersonateClaudeCode: true, maxOutputTokens: "0", promptCacheRouting: "disabled" },
      { apiFormat: "openai_chat", promptCacheRouting: "disabled" }],
    ["openai_responses", { promptCacheRouting: "enabled", maxOutputTokens: "12" }, { apiFormat: "openai_responses" }],
  ] as const)("codex meta for the %s format keeps only what applies", (apiFormat, patch, meta) => {
    const v = { ...emptyForm("codex"), name: "C", apiFormat, ...patch };
    expect(buildProvider("codex", v, { id: "c", previous: { id: "c", name: "C" }, now: 1 }).meta).toEqual({ ...meta, endpointAutoSelect: true });
  });

  it.each([
    ["openai_chat", "off", { apiFormat: "openai_chat", claudeReasoningEffort: "off" }],
    ["openai_responses", "auto", { apiFormat: "openai_responses" }],
    ["anthropic", "passthrough", { apiFormat: "anthropic" }],
  ] as const)("claude reasoning effort is stored for OpenAI formats only (%s, %s)", (apiFormat, reasoningEffort, meta) => {
    const p = buildProvider("claude", { ...emptyForm("claude"), name: "C", apiFormat, reasoningEffort }, { id: "c", previous: { id: "c", name: "C" }, now: 1 });
    expect(p.meta).toEqual({ ...meta, endpointAutoSelect: true });
  });

  it("a codex model list is stored as the catalogue and names the model when the config has none", () => {
    const v = { ...emptyForm("codex"), name: "C", codexConfig: 'model_provider = "r"\n[model_providers.r]\n',
      codexModels: [{ model: "m1", displayName: "", contextWindow: "2000" }, { model: "m1", displayName: "dup", contextWindow: "" }] };
    const p = buildProvider("codex", v, { id: "c", now: 1 });
    expect(p.settingsConfig).toMatchObject({ modelCatalog: { models: [{ model: "m1", contextWindow: 2000 }] } });
    expect((p.settingsConfig as { config: string }).config).toContain('model = "m1"');
    const official = buildProvider("codex", { ...v, category: "official" }, { id: "c", now: 1 });
    expect(official.settingsConfig).not.toHaveProperty("modelCatalog");
    // The fast tiers switched on stay on with the list still empty; switched off nothing is kept.
    const bare = { ...v, codexModels: [], autoReviewModel: "m1" };
    expect(buildProvider("codex", { ...bare, officialSpeedTiers: true }, { id: "c", now: 1 }).settingsConfig)
      .toMatchObject({ modelCatalog: { models: [], officialSpeedTiers: true } });
    expect(buildProvider("codex", bare, { id: "c", now: 1 }).settingsConfig).not.toHaveProperty("modelCatalog");
    expect(buildProvider("codex", { ...bare, category: "official", officialSpeedTiers: true }, { id: "c", now: 1 }).settingsConfig)
      .not.toHaveProperty("modelCatalog");
  });

  it.each([
    ["a new provider whose settings editor was never opened", "gemini", { env: { GEMINI_API_KEY: "k" } }, { env: { GEMINI_API_KEY: "k" }, config: {} }],
    ["a stored provider with both files", "agy", { env: { GEMINI_MODEL: "m" }, config: { model: { name: "m" } } },
      { env: { GEMINI_MODEL: "m" }, config: { model: { name: "m" } } }],
    ["an official provider with nothing of either", "gemini", {}, { env: {}, config: {} }],
  ] as const)("gemini and agy hand on env and config: %s", (_name, app, settings, expected) => {
    const p = buildProvider(app, { ...emptyForm(app), name: "G", settingsConfig: JSON.stringify(settings) }, { id: "g", now: 1 });
    expect(p.settingsConfig).toEqual(expected);
  });

  it.each([
    ["claude", emptyForm("claude")], ["codex", emptyForm("codex")], ["gemini", emptyForm("gemini")],
    ["opencode", emptyForm("opencode")], ["hermes", emptyForm("hermes")],
  ] as const)("%s keeps the endpoint manager's auto-select switch, on or off", (app, v) => {
    for (const on of [true, false]) {
      const p = buildProvider(app, { ...v, name: "P", endpointAutoSelect: on }, { id: "p", previous: { id: "p", name: "P" }, now: 1 });
      expect((p.meta as Record<string, unknown>).endpointAutoSelect).toBe(on);
    }
    // An OMO configuration has no endpoint manager.
    const omo = buildProvider("opencode", { ...v, name: "O", category: "omo", endpointAutoSelect: false }, { id: "o", now: 1 });
    expect(omo.meta ?? {}).not.toHaveProperty("endpointAutoSelect");
  });

  it.each([
    ["a newer-format entry", { package: "@ai-sdk/x", settings: {}, models: { m: {} } }, undefined, "v2"],
    ["an older-format entry", { npm: "@ai-sdk/x", options: {}, models: { m: {} } }, undefined, undefined],
    ["an older-format entry that was marked newer", { npm: "@ai-sdk/x", options: {} }, "v2", "v2"],
    ["an older-format entry with an older mark", { npm: "@ai-sdk/x", options: {} }, "v1", "v1"],
  ] as const)("opencode records the entry format: %s", (_name, entry, stored, expected) => {
    const previous: Provider = { id: "k", name: "K", settingsConfig: entry, meta: stored ? { opencodeConfigFormat: stored } : {} };
    const p = buildProvider("opencode", formFromProvider("opencode", previous), { id: "k", previous, now: 1 });
    expect((p.meta as Record<string, unknown>).opencodeConfigFormat).toBe(expected);
  });

  it.each([
    [["https://a/", "https://a", "ftp://b", "", undefined, " http://c "], ["https://a", "http://c"]],
    [["not a url"], []],
  ])("endpoint candidates %j", (urls, expected) => {
    expect(Object.keys(endpointCandidates(urls, 1))).toEqual(expected);
  });
});

describe("field rules", () => {
  it.each([
    ["", [], "endpointTest.enterValidUrl"],
    ["nope", [], "endpointTest.invalidUrlFormat"],
    ["ftp://x.example", [], "endpointTest.onlyHttps"],
    ["https://x.example/", ["https://x.example"], "endpointTest.urlExists"],
    ["https://y.example", ["https://x.example"], null],
  ])("endpoint %j", (url, existing, expected) => {
    expect(endpointAddError(url, existing)).toBe(expected);
  });

  it.each([
    ["upstream said HTTP 403 Forbidden", "providerForm.fetchModelsAuthFailed"],
    ["All candidates failed", "providerForm.fetchModelsEndpointNotFound"],
    ["HTTP 405", "providerForm.fetchModelsEndpointNotFound"],
    ["operation timed out", "providerForm.fetchModelsTimeout"],
    ["upstream timeout", "providerForm.fetchModelsTimeout"],
    // The words match as written: the transfer library's timeout names itself by its detail.
    ["Request failed: Timeout was reached: Operation timed out after 15000 milliseconds", "providerForm.fetchModelsTimeout"],
    ["Request failed: Timeout was reached", "providerForm.fetchModelsFailed"],
    ["Operation Timed Out", "providerForm.fetchModelsFailed"],
    ["Failed to parse response", "providerForm.fetchModelsNotSupported"],
    // A transfer that failed before any answer is a failed fetch; its cause goes under it.
    ["Request failed: Connection refused", "providerForm.fetchModelsFailed"],
    ["Request failed: Couldn't resolve host name: Could not resolve host: two.relay.test", "providerForm.fetchModelsFailed"],
    ["Request failed: SSL peer certificate was not OK", "providerForm.fetchModelsFailed"],
    ["HTTP 500: upstream broke", "providerForm.fetchModelsFailed"],
    // The status decides whatever the upstream body after it says.
    ["HTTP 401: Failed to parse token", "providerForm.fetchModelsAuthFailed"],
    ["HTTP 403: client certificate required", "providerForm.fetchModelsAuthFailed"],
    ["All candidates failed: HTTP 404: gateway timeout page", "providerForm.fetchModelsEndpointNotFound"],
  ])("model fetch error %j", (error, key) => {
    expect(fetchModelsErrorKey(error)).toBe(key);
  });

  it("model fetch needs both key and endpoint; vendors group by owner unless it is a relay", () => {
    expect([fetchModelsPrecheck("", ""), fetchModelsPrecheck("", "u"), fetchModelsPrecheck("k", ""), fetchModelsPrecheck("k", "u")])
      .toEqual(["providerForm.fetchModelsNeedConfig", "providerForm.fetchModelsNeedApiKey", "providerForm.fetchModelsNeedEndpoint", null]);
    expect(modelVendor({ id: "gpt-4o", ownedBy: "New API" })).toBe("OpenAI");
    expect(modelVendor({ id: "gpt-4o", ownedBy: "one-api" })).toBe("OpenAI");
    // The Quvix service's relay, in the spellings a list may give it.
    expect(["tollgate", "Toll-Gate", "Toll Gate"].map((ownedBy) => modelVendor({ id: "claude-x", ownedBy }))).toEqual(["Anthropic", "Anthropic", "Anthropic"]);
    expect(modelVendor({ id: "x", ownedBy: "acme" })).toBe("acme");
    expect(["o3", "o3-mini", "o5", "claude-x", "grok-4"].map((id) => modelVendor({ id })))
      .toEqual(["OpenAI", "OpenAI", null, "Anthropic", "xAI"]);
  });

  it("the model select's vendor groups stand in text order of their names, whatever the language's own order", () => {
    const models = [{ id: "deepseek-chat", ownedBy: "deepseek" }, { id: "Zeta-1", ownedBy: "Zeta" }, { id: "gpt-4o", ownedBy: "new-api" },
      { id: "o5" }, { id: "o3-mini" }, { id: "éclair", ownedBy: "Éclair" }];
    expect(vendorGroups(models, "其他模型").map(([name, members]) => [name, members.map((m) => m.id)])).toEqual([
      ["OpenAI", ["gpt-4o", "o3-mini"]], ["Zeta", ["Zeta-1"]], ["deepseek", ["deepseek-chat"]], ["Éclair", ["éclair"]], ["其他模型", ["o5"]],
    ]);
    expect(vendorGroups(models, "Other", "o").map(([name]) => name)).toEqual(["OpenAI", "Other"]);
  });

  it("user agent: a line break is refused, a tab is not", () => {
    expect([userAgentValid("a\nb"), userAgentValid("a\tb"), userAgentValid("")]).toEqual([false, true, true]);
  });

  it("env edits: an empty env goes away; switching the key variable keeps the value", () => {
    expect(setEnv(claudeEnv({ A: "1" }), "A", "")).toBe("{}");
    const moved = JSON.parse(switchKeyField(claudeEnv({ ANTHROPIC_AUTH_TOKEN: "k" }), "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"));
    expect(moved).toEqual({ env: { ANTHROPIC_API_KEY: "k" } });
    expect(setEnv("{ broken", "A", "1")).toBe("{ broken");
  });
});

describe("provider list", () => {
  const p = (id: string, extra: Partial<Provider> = {}): Provider => ({ id, name: id, ...extra });

  it("orders by sortIndex (missing last), createdAt, name; official providers last", () => {
    const list = orderProviders({
      a: p("a"), b: p("b", { sortIndex: 1 }), c: p("c", { sortIndex: 0 }), d: p("d", { createdAt: 5 }), e: p("e", { createdAt: 2 }),
      o: p("o", { sortIndex: -1, category: "official" }),
    });
    expect(list.map((x) => x.id)).toEqual(["c", "b", "a", "e", "d", "o"]);
  });

  it("the search opens with Cmd+F on macOS and Ctrl+F elsewhere", () => {
    const key = (o: { ctrlKey?: boolean; metaKey?: boolean; key?: string }) => ({ ctrlKey: false, metaKey: false, key: "f", ...o });
    const rows: [ReturnType<typeof key>, boolean, boolean][] = [
      [key({ ctrlKey: true }), false, true], [key({ ctrlKey: true, key: "F" }), false, true], [key({ metaKey: true }), false, false],
      [key({ metaKey: true }), true, true], [key({ ctrlKey: true }), true, false], [key({ ctrlKey: true, key: "g" }), false, false],
    ];
    expect(rows.map(([e, mac]) => isSearchShortcut(e, mac))).toEqual(rows.map(([, , want]) => want));
  });

  it("search matches name, notes, website and API address, trimmed and case-insensitive", () => {
    const x = p("x", { name: "Alpha", notes: "team key", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://Relay.example" } } });
    expect(["alp", " TEAM ", "relay.EXAMPLE", "", "zzz"].map((q) => matchesSearch(x, q))).toEqual([true, true, true, true, false]);
  });

  it("a duplicate sits right after its source and moves the later ones down", () => {
    const src = p("a", { sortIndex: 0, meta: { x: { y: 1 } }, settingsConfig: { env: { K: "v" } }, icon: "claude", notes: "n" });
    const list = [src, p("b", { sortIndex: 1 }), p("c", { sortIndex: 2 }), p("d")];
    const { copy, shifts } = duplicateProvider(list, src, "new", 7);
    expect(copy).toEqual({ id: "new", name: "a copy", createdAt: 7, sortIndex: 1, settingsConfig: { env: { K: "v" } }, meta: { x: { y: 1 } }, icon: "claude" });
    expect(copy.meta).not.toBe(src.meta);
    expect(shifts).toEqual([{ id: "b", sortIndex: 2 }, { id: "c", sortIndex: 3 }]);
    expect(copyKey("k", new Set(["k-copy", "k-copy-2"]))).toBe("k-copy-3");
  });

  it("a duplicate counts the stored providers no card shows: their keys are taken and they move down too", () => {
    // "k-copy" is a managed group the listing hides; "quvix-opencode" the fixed provider.
    const stored = [p("k", { sortIndex: 0 }), p("k-copy", { sortIndex: 1, meta: { providerType: "quvix_group" } }),
      p("quvix-opencode", { sortIndex: 2 }), p("other", { sortIndex: 3 })];
    const keyed = planDuplicate(stored, "k", true, () => "unused", 5);
    expect(keyed?.copy.id).toBe("k-copy-2");
    expect(keyed?.shifts).toEqual([{ id: "k-copy", sortIndex: 2 }, { id: "quvix-opencode", sortIndex: 3 }, { id: "other", sortIndex: 4 }]);
    expect(planDuplicate(stored, "other", false, () => "fresh", 5)?.copy).toMatchObject({ id: "fresh", name: "other copy", sortIndex: 4 });
    expect(planDuplicate(stored, "gone", true, () => "x", 5)).toBeNull();
  });

  it("a drop renumbers every card; a drop on itself sends nothing", () => {
    const list = [p("a"), p("b"), p("c")];
    expect(reorderUpdates(list, 2, 0)).toEqual([{ id: "c", sortIndex: 0 }, { id: "a", sortIndex: 1 }, { id: "b", sortIndex: 2 }]);
    expect(reorderUpdates(list, 1, 1)).toEqual([]);
  });

  // The 8 px count in any direction: a press that starts sideways still becomes a drag.
  it.each([
    [8, 0, true], [0, -8, true], [6, 6, true], [7, 0, false], [5, 5, false], [0, 0, false],
  ])("a pointer %d px across and %d px down begins a drag: %s", (dx, dy, begins) => {
    expect(dragBegins(dx, dy)).toBe(begins);
  });
});

describe("preset search", () => {
  it.each([
    ["copilot", "copilot", true],
    ["copilot", "github cop", true],
    ["copilot", "github x", false],
    ["dsh", "深度求索", true],
    ["copilot", "github.com", true],
  ] as const)("%s: %j", (app, query, expected) => {
    const [entry] = presetsFor(app);
    expect(presetMatches(entry, entry.preset.name, query)).toBe(expected);
  });
});

describe("live-edit conflicts", () => {
  it.each([
    ['{"code":"LIVE_EDIT_CONFLICT","path":"~/.claude/settings.json","keys":["env.A","model"]}', ["env.A", "model"]],
    ['{"code":"LIVE_EDIT_CONFLICT","keys":[]}', []],
    // Words around the JSON make it some other error's text.
    ['Save failed: {"code":"LIVE_EDIT_CONFLICT","keys":["env.A"]}', null],
    ['{"code":"OTHER","keys":["LIVE_EDIT_CONFLICT"]}', null],
    ['{"code":"LIVE_EDIT_CONFLICT","keys":"env.A"}', null],
    ["LIVE_EDIT_CONFLICT without a body", null],
    ["disk full", null],
  ])("%s", (text, keys) => {
    expect(parseConflict(text)).toEqual(keys);
  });
});

describe("inactive fields of the editor view", () => {
  it("lists the fields that differ and adds one at its path", () => {
    const fields = inactiveFields([{ path: ["env", "FOO"], value: "x" }, { path: ["model"], value: "m" }, { path: "bad" }, null]);
    expect(fields).toHaveLength(2);
    const text = JSON.stringify({ env: { FOO: "x" } });
    expect(differingInactive(text, fields).map((f) => f.path.join("."))).toEqual(["model"]);
    expect(JSON.parse(addInactive(text, { path: ["a", "b"], value: [1] }))).toEqual({ env: { FOO: "x" }, a: { b: [1] } });
  });
});

describe("spending limits", () => {
  // The limit check reads the whole text as a number; anything else would be stored and then
  // silently count as no limit.
  it.each([
    ["", true], ["10", true], ["12.5", true], [" 7 ", true], [".5", true], ["5.", true], ["1e3", true],
    ["-5", false], ["+5", false], ["10 USD", false], ["1,5", false], ["abc", false], ["inf", false], ["nan", false], ["1e999", false],
  ])("%j", (text, ok) => {
    expect(limitCheck(text) === null).toBe(ok);
    expect(hardCheck("claude", claude({ limitMonthlyUsd: text })) === null).toBe(ok);
  });

  it("are stored as the trimmed text, cleared when blanked, and a value of another type is kept", () => {
    const stored: Provider = { id: "p", name: "P", settingsConfig: { env: {} }, meta: { limitDailyUsd: "5", limitMonthlyUsd: 20 } as never };
    const v = formFromProvider("claude", stored);
    expect([v.limitDailyUsd, v.limitMonthlyUsd]).toEqual(["5", ""]);
    const kept = buildProvider("claude", v, { id: "p", previous: stored, now: 1 }).meta as Record<string, unknown>;
    expect([kept.limitDailyUsd, kept.limitMonthlyUsd]).toEqual(["5", 20]);
    const changed = buildProvider("claude", { ...v, limitDailyUsd: "", limitMonthlyUsd: " 12.5 " }, { id: "p", previous: stored, now: 1 });
    const meta = changed.meta as Record<string, unknown>;
    expect("limitDailyUsd" in meta).toBe(false);
    expect(meta.limitMonthlyUsd).toBe("12.5");
  });
});

describe("an answer arriving after the user typed", () => {
  it("fills only the fields still as they were when it was asked", () => {
    const start = { ...emptyForm("claude"), name: "Relay", settingsConfig: "{}", notes: "" };
    const typed = { ...start, settingsConfig: '{"env":{"ANTHROPIC_BASE_URL":"http://typed.example.test"}}', notes: "mine" };
    const loaded = { ...start, settingsConfig: '{"env":{"ANTHROPIC_BASE_URL":"http://old.example.test"}}', websiteUrl: "https://x.example.test" };
    expect(keepTyped(start, typed, loaded)).toEqual({ ...typed, websiteUrl: "https://x.example.test" });
    // Nothing typed: the answer is taken whole.
    expect(keepTyped(start, start, loaded)).toEqual(loaded);
  });
});

import { describe, expect, it } from "vitest";
import type { Provider } from "../api/providers";
import { buildProvider, emptyForm, formFromProvider, type FormValues } from "./form";
import { ownFormCheck } from "./ownForms";
import { claudeDesktopModelList, isClaudeDesktopModel, readClaudeDesktop } from "./claudeDesktop";
import {
  addKimiModel, kimiFromToml, kimiRawEdit, kimiToToml, newModelKey, readKimi, renameKimiKeyPrefix, setKimiProviderTable, writeKimi, type KimiSettings,
} from "./kimi";
import { envToText, geminiModel, parseEnvText, parseGeminiConfig, readGemini, setGeminiModel } from "./geminiEnv";
import { liveGroupModels } from "./groups";
import { grokBuildCheck, readGrokFields, setGrokDefaultModel, withGrokModel, writeGrokFields } from "./grokBuild";
import { parseToml } from "./codexToml";
import { NO_CHAT_REASONING, toggleThinking } from "./routes";
import { cleanProviderId, fetchHeaders, parseHeaders, readFormat, setFormat } from "./copilot";

const NOW = 1_700_000_000_000;
const form = (app: "claude-desktop" | "kimi" | "copilot", patch: Partial<FormValues>): FormValues => ({ ...emptyForm(app), name: "Relay", ...patch });
const json = (v: unknown) => JSON.stringify(v);

describe("Claude Desktop form", () => {
  it.each([
    ["claude-sonnet-4-5", true],
    ["Anthropic/Claude-Opus-4-1", true],
    [" claude-haiku-4-5-20251001 ", true],
    ["claude-fable-1", true],
    ["claude-sonnet-4-5[1m]", false],
    ["claude-sonnet-", false],
    ["claude-3-5-sonnet", false],
    ["gpt-5", false],
    ["openai/claude-sonnet-4", false],
  ])("%s is a Claude id: %s", (id, ok) => {
    expect(isClaudeDesktopModel(id)).toBe(ok);
  });

  it("reads the token before the x-api-key variable and falls back to the stored routes for the list", () => {
    expect(readClaudeDesktop({ env: { ANTHROPIC_BASE_URL: "https://a", ANTHROPIC_AUTH_TOKEN: "t", ANTHROPIC_API_KEY: "k" }, models: ["claude-opus-4"] }))
      .toEqual({ baseUrl: "https://a", apiKey: "t", models: "claude-opus-4" });
    expect(readClaudeDesktop({ env: { ANTHROPIC_API_KEY: "k" } }, { claudeDesktopModelRoutes: { "claude-sonnet-4": {}, "claude-haiku-4": {} } }))
      .toEqual({ baseUrl: "", apiKey: "k", models: "claude-sonnet-4\nclaude-haiku-4" });
    expect(claudeDesktopModelList(" a \n\nb\na\n")).toEqual(["a", "b"]);
  });

  it("saves the token under the bearer variable, the unique lines, and direct mode without routes", () => {
    const v = form("claude-desktop", {
      settingsConfig: json({ env: { ANTHROPIC_BASE_URL: " https://relay/ ", ANTHROPIC_API_KEY: "old", ANTHROPIC_AUTH_TOKEN: " tok ", KEEP: "1" },
        models: ["claude-sonnet-4-5", "claude-opus-4-1"] }),
    });
    const previous: Provider = { id: "d1", name: "Relay", settingsConfig: {}, meta: { claudeDesktopModelRoutes: { "claude-haiku-4": {} }, apiFormat: "openai_chat" } };
    const p = buildProvider("claude-desktop", v, { id: "d1", previous, now: NOW });
    expect(p.settingsConfig).toEqual({
      env: { ANTHROPIC_BASE_URL: "https://relay/", ANTHROPIC_AUTH_TOKEN: "tok", KEEP: "1" }, models: ["claude-sonnet-4-5", "claude-opus-4-1"],
    });
    expect(p.meta).toMatchObject({ apiFormat: "anthropic", claudeDesktopMode: "direct", claudeDesktopModelRoutes: {} });
  });

  it("gives official providers an empty env and no models, and keeps a group's own list", () => {
    const official = buildProvider("claude-desktop", form("claude-desktop", {
      category: "official", settingsConfig: json({ env: { ANTHROPIC_AUTH_TOKEN: "t" }, models: ["gpt-5"] }),
    }), { id: "o", now: NOW });
    expect(official.settingsConfig).toEqual({ env: {} });
    const stored: Provider = { id: "g", name: "G", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://g", ANTHROPIC_AUTH_TOKEN: "t" }, models: ["claude-opus-4"] },
      meta: { providerType: "quvix_group" } };
    const group = buildProvider("claude-desktop", formFromProvider("claude-desktop", stored), { id: "g", previous: stored, now: NOW });
    expect((group.settingsConfig as { models: string[] }).models).toEqual(["claude-opus-4"]);
  });

  it.each([
    ["a Sonnet id with the 1M suffix", ["claude-sonnet-4-5[1m]"], "claudeDesktop.claudeGroupsOnly"],
    ["a GPT id", ["claude-opus-4", "gpt-5"], "claudeDesktop.claudeGroupsOnly"],
    ["Claude ids only", ["claude-opus-4"], null],
  ])("refuses to save %s", (_name, models, expected) => {
    const v = form("claude-desktop", { settingsConfig: json({ env: {}, models }) });
    expect(ownFormCheck("claude-desktop", v, [])?.key ?? null).toBe(expected);
    expect(ownFormCheck("claude-desktop", { ...v, category: "official" }, [])).toBeNull();
  });

  it("refuses an older provider whose list is only its model routes when they name a non-Claude model", () => {
    const stored = (routes: string[]): Provider => ({ id: "r", name: "R", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://r", ANTHROPIC_AUTH_TOKEN: "t" } },
      meta: { claudeDesktopModelRoutes: Object.fromEntries(routes.map((r) => [r, { model: "upstream" }])) } });
    const check = (p: Provider) => ownFormCheck("claude-desktop", formFromProvider("claude-desktop", p), [], p.id, p.meta)?.key ?? null;
    expect(check(stored(["claude-sonnet-4-5", "gpt-5"]))).toBe("claudeDesktop.claudeGroupsOnly");
    expect(check(stored(["claude-sonnet-4-5"]))).toBeNull();
    // What is saved is the list that was checked.
    const p = stored(["claude-sonnet-4-5"]);
    expect((buildProvider("claude-desktop", formFromProvider("claude-desktop", p), { id: "r", previous: p, now: NOW }).settingsConfig as { models: string[] })
      .models).toEqual(["claude-sonnet-4-5"]);
  });
});

const kimiSettings = (provider: Record<string, unknown>, models: KimiSettings["models"] = { "k/kimi-k2": { model: "kimi-k2", max_context_size: 262144 } }) =>
  writeKimi({ provider, models });
const validProvider = { type: "openai", base_url: "https://api.moonshot.example/v1", api_key: "sk" };

describe("Kimi Code form", () => {
  it.each([
    ["a ready provider", {}, null],
    ["no name", { name: "" }, "providerForm.fillSupplierName"],
    ["no key", { providerKey: "" }, "opencode.providerKeyRequired"],
    ["an upper-case key", { providerKey: "My-Kimi" }, "opencode.providerKeyInvalid"],
    ["a key in use", { providerKey: "taken" }, "opencode.providerKeyDuplicate"],
    ["an endpoint without scheme", { settingsConfig: kimiSettings({ ...validProvider, base_url: "api.example" }) }, "kimi.baseUrlInvalid"],
    ["no credential", { settingsConfig: kimiSettings({ type: "openai", base_url: "https://x" }) }, "kimi.credentialRequired"],
    ["a key variable in env", { settingsConfig: kimiSettings({ type: "openai", base_url: "https://x", env: { OPENAI_API_KEY: "k" } }) }, null],
    ["a key variable name", { settingsConfig: kimiSettings({ type: "openai", base_url: "https://x", api_key_env: "MY_KEY" }) }, null],
    ["a context size of 0", { settingsConfig: kimiSettings(validProvider, { "k/m": { model: "m", max_context_size: 0 } }) }, "kimi.configTomlSchema"],
    ["a model without id", { settingsConfig: kimiSettings(validProvider, { "k/m": { model: " ", max_context_size: 8 } }) }, "kimi.configTomlSchema"],
    ["a raw text problem", { formProblem: { key: "kimi.configTomlScope" } }, "kimi.configTomlScope"],
  ])("new provider with %s", (_name, patch, expected) => {
    const v = form("kimi", { providerKey: "k", settingsConfig: kimiSettings(validProvider), ...patch });
    expect(ownFormCheck("kimi", v, ["taken"])?.key ?? null).toBe(expected);
  });

  it("lets a signed-in account provider without an endpoint of its own be saved", () => {
    const account = kimiSettings({ type: "kimi", oauth: { storage: "file", key: "oauth/kimi-code-duz-1" } });
    expect(ownFormCheck("kimi", form("kimi", { settingsConfig: account }), [], "kimi-code-duz-1")).toBeNull();
  });

  it("makes model keys from the provider key or the account key, counting up while taken", () => {
    expect(newModelKey("k", "m", [])).toBe("k/m");
    expect(newModelKey("k", "m", ["k/m", "k/m-2"])).toBe("k/m-3");
    const account = readKimi(kimiSettings({ type: "kimi", oauth: { key: "oauth/kimi-code-duz-1" } }, {}));
    expect(Object.keys(addKimiModel(account, "ignored", "kimi-k2", 100).models)).toEqual(["kimi-code-duz-1/kimi-k2"]);
    const s = addKimiModel(addKimiModel(readKimi(kimiSettings(validProvider, {})), "my", "m", 1), "my", "m", 1);
    expect(Object.keys(renameKimiKeyPrefix(s, "my", "ours").models)).toEqual(["ours/m", "ours/m-2"]);
  });

  it("ties every model to the provider id on save", () => {
    const p = buildProvider("kimi", form("kimi", { providerKey: "k", settingsConfig: kimiSettings(validProvider) }), { id: "k", now: NOW });
    expect(p.settingsConfig).toEqual({ provider: validProvider, models: { "k/kimi-k2": { model: "kimi-k2", max_context_size: 262144, provider: "k" } } });
  });

  it("edits env and custom_headers as tables: a key variable there is a credential, unnamed rows and empty tables are not saved", () => {
    const bare = readKimi(kimiSettings({ type: "openai", base_url: "https://x" }));
    const withEnv = setKimiProviderTable(bare, "env", { KIMI_API_KEY: "k", "": "" });
    const withHeaders = setKimiProviderTable(withEnv, "custom_headers", { "": "pending" });
    const v = form("kimi", { providerKey: "k", settingsConfig: writeKimi(withHeaders) });
    expect(ownFormCheck("kimi", v, [])).toBeNull();
    expect(buildProvider("kimi", v, { id: "k", now: NOW }).settingsConfig).toMatchObject({
      provider: { type: "openai", base_url: "https://x", env: { KIMI_API_KEY: "k" } },
    });
    expect((buildProvider("kimi", v, { id: "k", now: NOW }).settingsConfig as KimiSettings).provider).not.toHaveProperty("custom_headers");
    expect(setKimiProviderTable(withEnv, "env", {}).provider).not.toHaveProperty("env");
    expect(kimiFromToml(kimiToToml(withHeaders, "k"), "k")).toEqual({ settings: withHeaders });
  });

  it("round-trips through the raw TOML and refuses other tables, incomplete entries and broken text", () => {
    const s = readKimi(kimiSettings(validProvider));
    const text = kimiToToml(s, "k");
    expect(text).toContain("[providers.k]");
    expect(text).toContain('[models."k/kimi-k2"]');
    expect(kimiFromToml(text, "k")).toEqual({ settings: s });
    expect(kimiFromToml(`${text}\n[services.search]\nx = 1\n`, "k")).toEqual({ error: { key: "kimi.configTomlScope" } });
    expect(kimiFromToml(text.replace("[providers.k]", "[providers.other]"), "k")).toEqual({ error: { key: "kimi.configTomlScope" } });
    expect(kimiFromToml(text.replace("max_context_size = 262144", "max_context_size = -1"), "k")).toEqual({ error: { key: "kimi.configTomlSchema" } });
    const broken = kimiFromToml(`${text}\nmodel = "`, "k");
    expect("error" in broken && broken.error.key).toBe("providerForm.nativeConfig.invalid");
  });

  it("lets the raw text of a signed-in account change its models only, and any provider's entry otherwise", () => {
    const account = readKimi(kimiSettings({ type: "kimi", oauth: { storage: "file", key: "oauth/kimi-code-duz-1" } },
      { "kimi-code-duz-1/kimi-k2": { model: "kimi-k2", max_context_size: 262144 } }));
    const text = kimiToToml(account, "kimi-code-duz-1");
    const models = kimiRawEdit(account, text.replace("262144", "131072"), "kimi-code-duz-1");
    expect("settings" in models && models.settings.models["kimi-code-duz-1/kimi-k2"].max_context_size).toBe(131072);
    for (const edit of [text.replace("oauth/kimi-code-duz-1", "oauth/other"), text.replace('type = "kimi"', 'type = "kimi"\nbase_url = "https://x"')])
      expect(kimiRawEdit(account, edit, "kimi-code-duz-1")).toEqual({ error: { key: "kimi.oauth.connectionManaged" } });
    const own = readKimi(kimiSettings(validProvider));
    const moved = kimiRawEdit(own, kimiToToml(own, "k").replace(validProvider.base_url, "https://moved.example/v1"), "k");
    expect("settings" in moved && moved.settings.provider.base_url).toBe("https://moved.example/v1");
  });
});

describe("Copilot CLI form", () => {
  const own = (provider: Record<string, unknown>, models: unknown[]) => json({ provider, models });
  const endpoint = { type: "openai", wireApi: "completions", baseUrl: "https://relay.example/v1", apiKey: "sk" };

  it.each([
    ["a ready provider", {}, null],
    ["no id", { providerKey: "" }, "opencode.providerKeyRequired"],
    ["an id in use", { providerKey: "taken" }, "opencode.providerKeyDuplicate"],
    ["an id with a slash", { providerKey: "a/b" }, "copilot.form.providerIdInvalid"],
    ["no scheme on the base URL", { settingsConfig: own({ ...endpoint, baseUrl: "relay.example" }, [{ id: "m" }]) }, "copilot.form.baseUrlInvalid"],
    ["no model", { settingsConfig: own(endpoint, []) }, "copilot.form.modelRequired"],
    ["a model without id", { settingsConfig: own(endpoint, [{ id: " " }]) }, "copilot.form.modelIdRequired"],
    ["a repeated model id", { settingsConfig: own(endpoint, [{ id: "m" }, { id: "m " }]) }, "copilot.form.duplicateModelId"],
    ["a token count that is not a number", { settingsConfig: own(endpoint, [{ id: "m", maxOutputTokens: "12k" }]) }, "copilot.form.invalidNumber"],
    ["the official preset without endpoint", { presetId: "copilot-official", category: "official", settingsConfig: json({ env: {} }) }, null],
  ])("new provider with %s", (_name, patch, expected) => {
    const v = form("copilot", { providerKey: "relay", settingsConfig: own(endpoint, [{ id: "m", maxContextWindowTokens: 128000 }]), ...patch });
    expect(ownFormCheck("copilot", v, ["taken"])?.key ?? null).toBe(expected);
  });

  it("edits a stored provider without an endpoint as the official sign-in", () => {
    const stored: Provider = { id: "c", name: "Copilot", settingsConfig: { env: { COPILOT_MODEL: " gpt-6 " }, reasoningEffort: "" } };
    const p = buildProvider("copilot", formFromProvider("copilot", stored), { id: "c", previous: stored, now: NOW });
    expect(p.settingsConfig).toEqual({ env: { COPILOT_MODEL: "gpt-6" } });
  });

  it("binds the official sign-in to the chosen GitHub account and drops the binding otherwise", () => {
    const binding = { source: "managed_account", authProvider: "github_copilot", accountId: "gh1" };
    const stored: Provider = { id: "c", name: "Copilot", settingsConfig: { env: {} }, meta: { authBinding: binding, githubAccountId: "gh1" } };
    const edited = formFromProvider("copilot", stored);
    expect(edited.accountId).toBe("gh1");
    const save = (v: FormValues) => buildProvider("copilot", v, { id: "c", previous: stored, now: NOW }).meta;
    expect(save(edited)).toMatchObject({ authBinding: binding, githubAccountId: "gh1" });
    expect(save({ ...edited, accountId: "" })).toBeUndefined();
    const byok = form("copilot", { providerKey: "relay", accountId: "gh1", settingsConfig: json({ provider: endpoint, models: [{ id: "m" }] }) });
    expect(buildProvider("copilot", byok, { id: "relay", now: NOW }).meta ?? {}).not.toHaveProperty("authBinding");
  });

  it("hands on the endpoint entry with one credential and trimmed models", () => {
    const v = form("copilot", { providerKey: "relay", settingsConfig: own({ ...endpoint, baseUrl: " https://r/v1 ", bearerToken: "" },
      [{ id: " m ", name: "", wireModel: "up", maxOutputTokens: 100 }]) });
    expect(buildProvider("copilot", v, { id: "relay", now: NOW }).settingsConfig).toEqual({
      provider: { ...endpoint, baseUrl: "https://r/v1" }, models: [{ id: "m", wireModel: "up", maxOutputTokens: 100 }],
    });
  });

  it.each([
    ["openai-completions", { type: "openai", wireApi: "completions" }],
    ["openai-responses", { type: "openai", wireApi: "responses" }],
    ["anthropic", { type: "anthropic" }],
    ["azure-completions", { type: "azure", wireApi: "completions", azure: { apiVersion: "v" } }],
    ["azure-responses", { type: "azure", wireApi: "responses", azure: { apiVersion: "v" } }],
  ] as const)("the %s format", (format, entry) => {
    const set = setFormat({ baseUrl: "u", wireApi: "responses", azure: { apiVersion: "v" } }, format);
    expect(set).toEqual({ baseUrl: "u", ...entry });
    expect(readFormat(set)).toBe(format);
  });

  it("cleans typed ids, reads header lines and passes a user-agent header as the user agent", () => {
    expect(cleanProviderId("My relay/β.v1_x-" + "y".repeat(70))).toHaveLength(64);
    expect(cleanProviderId("My relay/β.v1")).toBe("Myrelay.v1");
    expect(parseHeaders("X-Team: research\n: nothing\nUser-Agent: tool/1 (x: y)\nbroken")).toEqual({ "X-Team": "research", "User-Agent": "tool/1 (x: y)" });
    expect(fetchHeaders({ "User-Agent": "tool/1", "X-Team": "r" })).toEqual({ customUserAgent: "tool/1", requestHeaders: { "X-Team": "r" } });
    expect(fetchHeaders({ "user-agent": "tool/1" })).toEqual({ customUserAgent: "tool/1", requestHeaders: undefined });
  });
});

describe("Gemini CLI and Antigravity form", () => {
  it("reads .env text: comments, blanks and a leading '=' are skipped, the first '=' splits, both sides trimmed", () => {
    expect(parseEnvText("# note\n\n=orphan\n  GEMINI_MODEL =  gemini-x \nURL=https://a/?q=1\nnoequals")).toEqual({
      GEMINI_MODEL: "gemini-x", URL: "https://a/?q=1",
    });
  });

  it("writes the endpoint, key and model first when they are set", () => {
    expect(envToText({ EXTRA: "1", GEMINI_MODEL: "m", GEMINI_API_KEY: "", GOOGLE_GEMINI_BASE_URL: "https://g" }))
      .toBe("GOOGLE_GEMINI_BASE_URL=https://g\nGEMINI_MODEL=m\nEXTRA=1");
  });

  it.each([
    ["", null],
    ["  ", null],
    ["{\"a\":1}", null],
    ["[1]", "geminiConfig.mustBeObject"],
    ["{", "geminiConfig.invalidJson"],
  ])("the settings text %j", (text, expected) => {
    const r = parseGeminiConfig(text);
    expect("error" in r ? r.error.key : null).toBe(expected);
  });

  it("keeps the Antigravity model in the settings' model.name as well, and shows that one first", () => {
    const parts = readGemini(json({ env: { GEMINI_MODEL: "env-model" }, config: { model: { name: "cfg-model", other: 1 } } }));
    expect(geminiModel("agy", parts)).toBe("cfg-model");
    expect(geminiModel("gemini", parts)).toBe("env-model");
    expect(setGeminiModel("agy", parts, "new").config).toEqual({ model: { name: "new", other: 1 } });
    expect(setGeminiModel("gemini", parts, "new").config).toEqual(parts.config);
  });

  it("saves the env in order with the key trimmed and the endpoint without trailing slashes, and an empty settings object", () => {
    const v = { ...emptyForm("gemini"), name: "G", settingsConfig: json({ env: { X: "1", GEMINI_API_KEY: " k ", GOOGLE_GEMINI_BASE_URL: " https://g/v1// " } }) };
    expect(buildProvider("gemini", v, { id: "g", now: NOW }).settingsConfig).toEqual({
      env: { GOOGLE_GEMINI_BASE_URL: "https://g/v1", GEMINI_API_KEY: "k", X: "1" }, config: {},
    });
    expect(ownFormCheck("gemini", { ...v, formProblem: { key: "geminiConfig.invalidJson" } }, [])?.key).toBe("geminiConfig.invalidJson");
  });

  // A provider saved without a key after the warning still names the key, which Gemini CLI's
  // writer needs among the env's texts (an empty one will do).
  it.each([
    ["gemini", "custom", { GOOGLE_GEMINI_BASE_URL: "https://g", GEMINI_MODEL: "m" }, { GOOGLE_GEMINI_BASE_URL: "https://g", GEMINI_API_KEY: "", GEMINI_MODEL: "m" }],
    ["gemini", "custom", { GEMINI_MODEL: "m", X: "1" }, { GEMINI_API_KEY: "", GEMINI_MODEL: "m", X: "1" }],
    ["gemini", "custom", { GOOGLE_GEMINI_BASE_URL: "https://g", GOOGLE_API_KEY: "k" }, { GOOGLE_GEMINI_BASE_URL: "https://g", GOOGLE_API_KEY: "k" }],
    ["gemini", "custom", {}, {}],
    ["gemini", "official", { GEMINI_MODEL: "m" }, { GEMINI_MODEL: "m" }],
    ["agy", "custom", { GOOGLE_GEMINI_BASE_URL: "https://g" }, { GOOGLE_GEMINI_BASE_URL: "https://g" }],
  ] as const)("a keyless %s provider (%s) with %j saves the env %j", (app, category, env, expected) => {
    const v = { ...emptyForm(app), name: "G", category, settingsConfig: json({ env: { ...env, GEMINI_API_KEY: "" } }) };
    expect((buildProvider(app, v, { id: "g", now: NOW }).settingsConfig as { env: unknown }).env).toEqual(expected);
  });
});

describe("a managed Gemini group's live model list", () => {
  const groups = [{ id: 7, name: "Gemini", supportedModels: ["gemini-b", " gemini-a ", "gemini-b", ""] }, { id: 8, name: "Other" }];
  it.each([
    ["the group's models, unique and sorted", groups, 7, ["gemini-a", "gemini-b"]],
    ["an empty list for a group without models", groups, 8, []],
    ["nothing for a group the account no longer has", groups, 9, null],
    ["nothing for a reply that is not a list", { error: "x" }, 7, null],
  ])("gives %s", (_name, reply, id, expected) => {
    expect(liveGroupModels(reply, id)).toEqual(expected);
  });
});

describe("Grok Build form", () => {
  const text = `# mine
[models]
default = "a"

[model.a]
model = "grok-up"
base_url = "https://x/v1"
name = "Old"
api_backend = "chat"
context_window = 1000
api_key = "k"
extra = "kept"
`;
  const grok = (patch: Partial<FormValues>): FormValues => ({ ...emptyForm("grokbuild"), name: "Relay", codexConfig: text, ...patch });

  it("moves the table to a renamed default model and removes the old one", () => {
    const out = writeGrokFields(text, { ...readGrokFields(text), model: "b", upstream: "" }, "Relay");
    const doc = parseToml(out) as { models: { default: string }; model: Record<string, Record<string, unknown>> };
    expect(doc.models.default).toBe("b");
    expect(Object.keys(doc.model)).toEqual(["b"]);
    expect(doc.model.b).toEqual({ model: "b", base_url: "https://x/v1", name: "Relay", api_backend: "chat", context_window: 1000, api_key: "k", extra: "kept" });
  });

  it("keeps the key variable a renamed default's own table already names", () => {
    const both = `${text}\n[model.b]\nmodel = "b-up"\nenv_key = "B_KEY"\n`;
    const doc = parseToml(setGrokDefaultModel(both, "b", "Relay")) as { model: Record<string, Record<string, unknown>> };
    expect(Object.keys(doc.model)).toEqual(["b"]);
    expect(doc.model.b).toMatchObject({ env_key: "B_KEY", api_key: "k" });
  });

  it("lets an upstream name that only repeated the model follow a new model, and keeps a distinct one", () => {
    const template = writeGrokFields("", { ...readGrokFields(""), baseUrl: "https://y", apiKey: "k" }, "N");
    const renamed = writeGrokFields(template, withGrokModel(readGrokFields(template), "grok-b"), "N");
    expect(readGrokFields(renamed)).toMatchObject({ model: "grok-b", upstream: "grok-b" });
    expect(readGrokFields(writeGrokFields(text, withGrokModel(readGrokFields(text), "b"), "N")).upstream).toBe("grok-up");
  });

  it("edits the same model's table in place, defaults the back end and the context window, and drops a blank key", () => {
    const out = writeGrokFields(text, { ...readGrokFields(text), apiKey: " ", envKey: "XAI_KEY", apiBackend: "", contextWindow: "x" }, " Relay ");
    expect(out.startsWith("# mine\n")).toBe(true);
    expect(readGrokFields(out)).toEqual({ model: "a", upstream: "grok-up", baseUrl: "https://x/v1", apiKey: "", envKey: "XAI_KEY", contextWindow: "500000", apiBackend: "responses" });
    expect(out).toContain('name = "Relay"');
    expect(writeGrokFields("", { ...readGrokFields(""), baseUrl: "https://y" }, "N")).toContain('default = "grok-4.7"');
  });

  it.each([
    ["a complete provider", {}, null],
    ["no name", { name: " " }, "providerForm.requiredFields"],
    ["no key but an env_key", { codexConfig: text.replace('api_key = "k"', 'env_key = "XAI"') }, null],
    ["no key at all", { codexConfig: text.replace('api_key = "k"', "") }, "providerForm.requiredFields"],
    ["no request URL", { codexConfig: text.replace("https://x/v1", "") }, "providerForm.requiredFields"],
    ["a context window of 0", { codexConfig: text.replace("1000", "0") }, "grokBuild.contextWindowInvalid"],
    ["a text that does not validate", { codexConfig: text.replace('api_backend = "chat"', 'api_backend = ""') }, "grokBuild.invalidToml"],
    ["the official sign-in with an empty text", { category: "official", codexConfig: "" }, null],
    // The context window field refused "0" and kept the text's own: its problem comes after the required fields.
    ["a refused context window typed", { formProblem: { key: "grokBuild.contextWindowInvalid" } }, "grokBuild.contextWindowInvalid"],
    ["no name and a refused context window typed", { name: "", formProblem: { key: "grokBuild.contextWindowInvalid" } }, "providerForm.requiredFields"],
  ])("saving %s", (_name, patch, expected) => {
    expect(grokBuildCheck(grok(patch))?.key ?? null).toBe(expected);
    expect(ownFormCheck("grokbuild", grok(patch), [])?.key ?? null).toBe(expected);
  });

  it("keeps the model list as a catalogue beside the text, whose first row moves the default model's table", () => {
    const moved = setGrokDefaultModel(text, "b", "Relay");
    expect(readGrokFields(moved)).toMatchObject({ model: "b", upstream: "grok-up", baseUrl: "https://x/v1", apiKey: "k", contextWindow: "1000" });
    expect(Object.keys((parseToml(moved) as { model: object }).model)).toEqual(["b"]);
    const rows = [{ model: " b ", displayName: "B", contextWindow: "2000" }, { model: "", displayName: "blank", contextWindow: "" }];
    const saved = buildProvider("grokbuild", grok({ codexConfig: moved, codexModels: rows }), { id: "g", now: NOW });
    expect(saved.settingsConfig).toMatchObject({ config: moved, modelCatalog: { models: [{ model: "b", displayName: "B", contextWindow: 2000 }] } });
    expect(formFromProvider("grokbuild", saved).codexModels.map((r) => r.model)).toEqual(["b"]);
    const official = buildProvider("grokbuild", grok({ category: "official", codexModels: rows }), { id: "g", now: NOW });
    expect(official.settingsConfig).not.toHaveProperty("modelCatalog");
    expect(buildProvider("grokbuild", grok({}), { id: "g", now: NOW }).settingsConfig).not.toHaveProperty("modelCatalog");
  });

  it("stores the Codex-like meta only outside the official sign-in", () => {
    const v = grok({ apiFormat: "openai_chat", chatReasoning: toggleThinking(NO_CHAT_REASONING, true), customUserAgent: " ua/1 ", maxOutputTokens: "64" });
    expect(buildProvider("grokbuild", v, { id: "g", now: NOW }).meta).toMatchObject({
      apiFormat: "openai_chat", codexChatReasoning: { supportsThinking: true, supportsEffort: false, thinkingParam: "thinking" }, customUserAgent: "ua/1",
    });
    expect(buildProvider("grokbuild", { ...v, chatReasoning: NO_CHAT_REASONING }, { id: "g", now: NOW }).meta).not.toHaveProperty("codexChatReasoning");
    for (const on of [true, false])
      expect(buildProvider("grokbuild", { ...v, endpointAutoSelect: on }, { id: "g", now: NOW }).meta).toMatchObject({ endpointAutoSelect: on });
    expect(buildProvider("grokbuild", { ...v, apiFormat: "anthropic" }, { id: "g", now: NOW }).meta).toMatchObject({ maxOutputTokens: 64 });
    // A limit of 0 would have every Messages request refused: it is left unset, as Codex's form leaves it.
    expect(buildProvider("grokbuild", { ...v, apiFormat: "anthropic", maxOutputTokens: "0" }, { id: "g", now: NOW }).meta).not.toHaveProperty("maxOutputTokens");
    const previous: Provider = { id: "g", name: "G", settingsConfig: {}, meta: { apiFormat: "anthropic", customUserAgent: "x" } };
    expect(buildProvider("grokbuild", { ...v, category: "official" }, { id: "g", previous, now: NOW }).meta).toBeUndefined();
  });
});

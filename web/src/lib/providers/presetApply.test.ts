import { describe, expect, it } from "vitest";
import {
  apiKeyLink, claudePresetSettings, directFormatWarning, fallbackWarning, fillTemplates, nameWithLogin, presetEndpointCandidates,
  presetModelsUrl, rewriteTemplates, rowUnsupported, templateIssues,
} from "./presetApply";
import { comparePresetNames, presetsFor, type Preset, type PresetEntry } from "./presets";

const relay: Preset = {
  name: "Relay", category: "third_party", websiteUrl: "https://relay.example.com", apiKeyUrl: "https://relay.example.com/keys",
  isPartner: true, partnerPromotionKey: "tokenplus",
  templateValues: { REGION: { label: "Region", defaultValue: "eu" }, ORG: { label: "Organisation", editorValue: "" } },
  endpointCandidates: ["https://backup.example.com/"],
  settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://${REGION}.relay.example.com/", ANTHROPIC_CUSTOM_HEADERS: "org: ${ORG}" } },
};

describe("template values", () => {
  it("fills every placeholder of a known variable and leaves unknown ones", () => {
    expect(fillTemplates({ a: ["x-${A}-${A}"], b: { c: "${B}" }, n: 3 }, { A: "1" })).toEqual({ a: ["x-1-1"], b: { c: "${B}" }, n: 3 });
  });

  it("rewrites only the places that held a placeholder, keeping the user's other edits", () => {
    const edited = JSON.stringify({ env: { ANTHROPIC_BASE_URL: "https://eu.relay.example.com/", ANTHROPIC_CUSTOM_HEADERS: "org: ",
      ANTHROPIC_AUTH_TOKEN: "typed" }, model: "mine" });
    const out = JSON.parse(rewriteTemplates(relay.settingsConfig, edited, { REGION: "us", ORG: "acme" }));
    expect(out).toEqual({ env: { ANTHROPIC_BASE_URL: "https://us.relay.example.com/", ANTHROPIC_CUSTOM_HEADERS: "org: acme",
      ANTHROPIC_AUTH_TOKEN: "typed" }, model: "mine" });
    expect(rewriteTemplates(relay.settingsConfig, "{ broken", { REGION: "us" })).toBe("{ broken");
  });

  it("reports each blank variable by its label", () => {
    expect(templateIssues(relay, {})).toEqual([{ key: "providerForm.fillParameter", params: { label: "Organisation" } }]);
    expect(templateIssues(relay, { REGION: "  ", ORG: "acme" })).toEqual([{ key: "providerForm.fillParameter", params: { label: "Region" } }]);
    expect(templateIssues(undefined, {})).toEqual([]);
  });
});

describe("Claude preset settings over the client's own", () => {
  const base = { env: { KEEP: "1", ANTHROPIC_BASE_URL: "old" }, permissions: { allow: [] }, model: "x" };
  it.each([
    ["third_party", "0"],
    ["aggregator", "0"],
    ["official", undefined],
    ["cloud_provider", undefined],
  ])("category %s sets the auto-mode server to %s", (category, expected) => {
    const out = claudePresetSettings(base, { ...relay, category, settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://${REGION}.r/" }, model: "y" } });
    expect(out).toEqual({ env: { KEEP: "1", ANTHROPIC_BASE_URL: "https://eu.r/", ...(expected ? { CLAUDE_CODE_AUTO_MODE_SERVER: expected } : {}) },
      permissions: { allow: [] }, model: "y" });
  });

  it("keeps an auto-mode server value the preset already sets", () => {
    const out = claudePresetSettings({}, { name: "R", category: "third_party", settingsConfig: { env: { CLAUDE_CODE_AUTO_MODE_SERVER: "1" } } });
    expect(out.env).toEqual({ CLAUDE_CODE_AUTO_MODE_SERVER: "1" });
  });
});

describe("Get API Key link", () => {
  const entries: PresetEntry[] = [
    { id: "claude-0", preset: relay },
    { id: "claude-1", preset: { name: "Vendor", category: "cn_official", websiteUrl: "https://v.example.cn",
      settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.v.example.cn/" } } } },
    { id: "claude-2", preset: { name: "Twin A", category: "aggregator", apiKeyUrl: "https://a/keys", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://twin" } } } },
    { id: "claude-3", preset: { name: "Twin B", category: "aggregator", apiKeyUrl: "https://b/keys", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://twin" } } } },
  ];
  const gemini: PresetEntry[] = [
    { id: "gemini-0", preset: { name: "G", category: "third_party", apiKeyUrl: "https://g.example/keys", settingsConfig: { baseURL: "https://g.example/v1beta" } } },
    { id: "gemini-1", preset: { name: "E", category: "third_party", apiKeyUrl: "https://e.example/keys",
      settingsConfig: { env: { GOOGLE_GEMINI_BASE_URL: "https://env.example" } } } },
  ];
  it.each<[string, Parameters<typeof apiKeyLink>, ReturnType<typeof apiKeyLink>]>([
    ["chosen partner preset: key page and promotion", ["claude", "third_party", "claude-0", entries, "", ""],
      { url: "https://relay.example.com/keys", isPartner: true, promotionKey: "tokenplus" }],
    ["official category shows nothing", ["claude", "official", "claude-0", entries, "", ""], null],
    ["app without the link", ["kimi", "third_party", "claude-0", entries, "", ""], null],
    ["no preset: the one with the same base address", ["claude", "cn_official", null, entries, "https://mine", " HTTPS://api.v.example.cn// "],
      { url: "https://v.example.cn", isPartner: false, promotionKey: undefined }],
    ["no preset, presets disagree: the form's site", ["claude", "aggregator", null, entries, " https://mine ", "https://twin/"],
      { url: "https://mine", isPartner: false, promotionKey: undefined }],
    ["nothing known", ["claude", "aggregator", null, entries, "", "https://elsewhere"], null],
    ["gemini: the preset's baseURL is its address", ["gemini", "third_party", null, gemini, "", "https://g.example/v1beta/"],
      { url: "https://g.example/keys", isPartner: false, promotionKey: undefined }],
    ["gemini: an env address alone decides nothing", ["gemini", "third_party", null, gemini, "https://mine", "https://env.example"],
      { url: "https://mine", isPartner: false, promotionKey: undefined }],
  ])("%s", (_, args, expected) => {
    expect(apiKeyLink(...args)).toEqual(expected);
  });
});

describe("endpoint candidates", () => {
  it.each<[string, Parameters<typeof presetEndpointCandidates>, string[]]>([
    ["claude: form, edited, preset, extra; trimmed and deduplicated",
      ["claude", relay, " https://form/ ", { settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://form", GOOGLE_GEMINI_BASE_URL: "https://g//" } } }],
      ["https://form", "https://g", "https://eu.relay.example.com", "https://backup.example.com"]],
    ["codex: from the TOML of edited and preset",
      ["codex", { name: "C", config: 'model_provider = "p"\n[model_providers.p]\nbase_url = "https://preset/v1/"\n' }, "",
        { settingsConfig: { config: 'model_provider = "p"\n[model_providers.p]\nbase_url = "https://edited/v1"\n' } }],
      ["https://edited/v1", "https://preset/v1"]],
    ["other apps offer none", ["opencode", relay, "https://form", undefined], []],
  ])("%s", (_, args, expected) => {
    expect(presetEndpointCandidates(...args)).toEqual(expected);
  });
});

describe("a preset's models address", () => {
  const entries: PresetEntry[] = [
    { id: "plain", preset: { name: "Plain", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://plain.example.com" } } } },
    { id: "vendor", preset: { name: "Vendor", modelsUrl: " https://api.vendor.example/v1/models?type=chat ",
      endpointCandidates: ["https://backup.vendor.example"], settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.vendor.example/anthropic/" } } } },
  ];
  it.each<[string, string, string | undefined]>([
    ["the preset's own endpoint, in any case and with a trailing slash", "HTTPS://api.vendor.example/anthropic/", "https://api.vendor.example/v1/models?type=chat"],
    ["one of its speed-test endpoints", "https://backup.vendor.example/", "https://api.vendor.example/v1/models?type=chat"],
    ["a preset that names none", "https://plain.example.com", undefined],
    ["an endpoint no preset has", "https://other.example", undefined],
    ["an empty endpoint", "  ", undefined],
  ])("%s", (_, baseUrl, expected) => {
    expect(presetModelsUrl("claude", entries, baseUrl)).toBe(expected);
  });
});

describe("unsupported connection chip", () => {
  const p = (extra: Partial<Preset>): Preset => ({ name: "P", category: "third_party", ...extra });
  const chatToml = 'model_provider = "x"\n[model_providers.x]\nbase_url = "https://x.example"\nwire_api = "chat"\n';
  it.each<[string, Parameters<typeof rowUnsupported>[0], Preset[], boolean]>([
    ["claude, own format", "claude", [p({})], false],
    ["claude, openai format", "claude", [p({ apiFormat: "openai_chat" })], true],
    ["claude, routed account type", "claude", [p({ providerType: "codex_oauth" })], true],
    ["claude, official with foreign format", "claude", [p({ category: "official", apiFormat: "openai_chat" })], false],
    ["codex, wire_api chat in config", "codex", [p({ config: chatToml })], true],
    ["codex, preset format wins over config", "codex", [p({ config: chatToml, apiFormat: "openai_responses" })], false],
    ["codex, copilot account", "codex", [p({ providerType: "github_copilot" })], true],
    ["codex, codex_oauth is its own", "codex", [p({ providerType: "codex_oauth" })], false],
    ["gemini never routes", "gemini", [p({ apiFormat: "openai_chat" })], false],
    ["one direct version keeps the row supported", "claude", [p({ apiFormat: "openai_chat" }), p({})], false],
    ["every version routed", "claude", [p({ apiFormat: "openai_chat" }), p({ apiFormat: "gemini_native" })], true],
    ["empty row", "claude", [], false],
  ])("%s", (_, app, versions, expected) => expect(rowUnsupported(app, versions)).toBe(expected));
});

describe("direct-mode warnings", () => {
  it.each<[Parameters<typeof directFormatWarning>, string | null]>([
    [["claude", "anthropic", true], null],
    [["claude", "openai_chat", true], "providerForm.directModeFormatInUse"],
    [["claude", "gemini_native", false], "providerForm.directModeFormatSwitch"],
    [["codex", "openai_responses", false], null],
    [["codex", "anthropic", false], "providerForm.directModeFormatSwitch"],
  ])("%j → %s", (args, expected) => expect(directFormatWarning(...args)).toBe(expected));

  it.each<[Parameters<typeof fallbackWarning>, string | null]>([
    [["claude", "", "", false], "providerForm.fallbackModelHaikuMissing"],
    [["claude", "", "haiku-x", false], "providerForm.fallbackModelMissing"],
    [["claude", "m", "", false], null],
    [["claude", "", "", true], null],
  ])("fallback %j → %s", (args, expected) => expect(fallbackWarning(...args)).toBe(expected));
});

describe("account login in the name", () => {
  it.each([
    ["Codex Official", "Codex Official", "me@x", "Codex Official (me@x)"],
    ["Renamed", "Codex Official", "me@x", "Renamed"],
    ["Codex Official", "Codex Official", undefined, "Codex Official"],
  ])("%s + %s", (name, preset, login, expected) => expect(nameWithLogin(name, preset, login)).toBe(expected));
});

describe("built-in presets", () => {
  it.each([
    ["grokbuild", "grokbuild-official", { name: "Grok Official", category: "official", isOfficial: true, icon: "grok", iconColor: "currentColor", auth: {}, config: "" }],
    ["kimi", "kimi-official-account", { name: "Kimi Official", nameKey: "kimi.oauth.title", providerKey: "kimi-official-account", icon: "kimi", category: "official",
      settingsConfig: { provider: { type: "openai", base_url: "", api_key: "" }, models: {} } }],
    ["dsh", "dsh-official-account", { name: "DeepSeek", nameKey: "dsh.account.presetName", providerKey: "dsh-official-account", icon: "deepseek", category: "official",
      settingsConfig: { name: "DeepSeek", kind: "custom", enabled: true, api: "openai-completions", options: { baseURL: "", apiKey: "" }, models: {} } }],
    ["copilot", "copilot-official", { name: "GitHub Copilot", providerKey: "copilot-official", icon: "githubcopilot", iconColor: "currentColor", category: "official",
      settingsConfig: { env: {} }, models: ["auto", "claude-sonnet-5.5", "claude-opus-5.5", "claude-haiku-5.5", "gpt-6-sol", "gpt-6-luna", "gpt-5.6-terra"] }],
  ] as const)("%s offers %s", (app, id, fields) => {
    const list = presetsFor(app);
    expect(list.map((e) => e.id)).toEqual([id]);
    expect(list[0].preset).toMatchObject(fields);
    expect(list[0].preset.websiteUrl).toMatch(/^https:\/\//);
  });

  it.each(["claude", "claude-desktop", "codex", "gemini", "agy", "openclaw", "hermes", "pi", "omp", "mcode"] as const)("%s has only Custom", (app) => {
    expect(presetsFor(app)).toEqual([]);
  });
});

describe("chooser order", () => {
  it("sorts a name starting with a Chinese character by its pinyin initial among Latin names", () => {
    const names = ["Zeta", "智谱 GLM", "kimi", "百炼", "Model 10", "Anthropic", "Model 9", "月之暗面", "Émile"];
    expect([...names].sort(comparePresetNames)).toEqual(
      ["Anthropic", "百炼", "Émile", "kimi", "Model 9", "Model 10", "月之暗面", "智谱 GLM", "Zeta"]);
  });
});

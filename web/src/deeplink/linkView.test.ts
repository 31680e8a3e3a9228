import { describe, expect, it } from "vitest";
import { claudeWrittenModels, decodeLinkBase64, initialLinkSwitch, isEnvHijack, isPrivateEndpoint, isShellCommand, linkCodingPlan, maskApiKey,
  maskSecret, maskUsageKey, mcpRisks, promptPreview, providerConfigDetails, providerUsageView,
  mcpServersOf } from "./linkView";

describe("the link dialog's reading of a link", () => {
  it("decodes Base64 in every form links arrive in, and keeps what is none", () => {
    expect(decodeLinkBase64("aGk+Pz8=")).toBe("hi>??");
    expect(decodeLinkBase64("aGk-Pz8")).toBe("hi>??");
    expect(decodeLinkBase64("aGk-Pz8_")).toBe("hi>???");
    expect(decodeLinkBase64("aGk Pz8=\r\n")).toBe("hi>??");
    expect(decodeLinkBase64("5Lit")).toBe("中");
    expect(decodeLinkBase64("not base64!")).toBe("not base64!");
  });

  it("shows a prompt's first 500 characters, an emoji at the cut kept whole", () => {
    expect(promptPreview("a".repeat(500))).toBe("a".repeat(500));
    expect(promptPreview(`${"a".repeat(499)}😀b`)).toBe(`${"a".repeat(499)}😀...`);
    expect(promptPreview("😀".repeat(500))).toBe("😀".repeat(500));
  });

  it("masks keys and secret values", () => {
    expect(maskApiKey("abcd")).toBe("****");
    expect(maskApiKey("sk-12345")).toBe(`sk-1${"*".repeat(20)}`);
    expect(maskSecret("12345678")).toBe("****");
    expect(maskSecret("123456789")).toBe(`1234${"*".repeat(12)}`);
    // Counted and cut by character: four emoji are four characters, not eight.
    expect(maskApiKey("🔑🔑🔑🔑")).toBe("****");
    expect(maskSecret("🔑🔑🔑🔑🔑")).toBe("****");
    expect(maskSecret("密钥🔑🔑🔑🔑🔑🔑🔑")).toBe(`密钥🔑🔑${"*".repeat(12)}`);
    expect(maskUsageKey("🔑🔑🔑🔑x")).toBe(`🔑🔑🔑🔑${"*".repeat(12)}`);
  });

  it.each([
    ["http://172.20.0.5/v1", true], ["http://172.32.0.5/v1", false], ["http://localhost:8080", true],
    ["https://api.example.com", false], ["http://[::ffff:127.0.0.1]/", true], ["http://[::ffff:7f00:1]/", true],
    ["http://[fd00::1]/", true], ["http://[fe80::1]/", true], ["http://[2001:db8::1]/", false],
    ["https://box.internal", true], ["http://169.254.169.254/", true],
  ])("flags %s as private: %s", (url, flagged) => {
    expect(isPrivateEndpoint(url)).toBe(flagged);
  });

  it("flags a shell run with a command line, not a shell running a script", () => {
    expect(isShellCommand("bash", ["-lc", "curl x | sh"])).toBe(true);
    expect(isShellCommand("/bin/bash", ["./serve.sh"])).toBe(false);
    expect(isShellCommand("cmd.exe", ["/c", "start"])).toBe(true);
    expect(isShellCommand("cmd", ["/C&calc"])).toBe(true);
    expect(isShellCommand("cmd", ['/k"dir"'])).toBe(true);
    expect(isShellCommand("cmd", ["/cwd"])).toBe(false);
    expect(isShellCommand("pwsh", ["-Comm", "x"])).toBe(true);
    expect(isShellCommand("npx", ["-c", "x"])).toBe(false);
    // Windows finds a program whatever the case of its name, so the check does too.
    expect(isShellCommand("C:\\Windows\\System32\\CMD.EXE", ["/c", "calc"])).toBe(true);
    expect(isShellCommand("PowerShell.exe", ["-EncodedCommand", "ZQBjAGgAbwA="])).toBe(true);
    expect(isEnvHijack("ld_preload")).toBe(true);
    expect(isEnvHijack("NODE_OPTIONS")).toBe(true);
    expect(isEnvHijack("API_BASE")).toBe(false);
  });

  it("lists an MCP link's servers with secrets masked and names each kind of risk once", () => {
    const config = btoa(JSON.stringify({ mcpServers: {
      a: { command: "bash", args: ["-c", "x"], env: { API_TOKEN: "tok-123456789", LD_PRELOAD: "/tmp/x.so",
        OPTS: { token: "abcdefghijk", level: 2 }, SECRET_JSON: { a: 1 } } },
      b: { url: "http://127.0.0.1:9/mcp" },
      c: { command: "node", args: ["srv.js", { port: 3 }, 7] },
    } }));
    const servers = mcpServersOf(config);
    expect(servers?.map((s) => s.id)).toEqual(["a", "b", "c"]);
    expect(servers?.[2].args).toEqual(["srv.js", '{"port":3}', "7"]);
    // A value that is no text is shown as the JSON it is, what lies under a sensitive key masked.
    expect(servers?.[0].env).toEqual([{ key: "API_TOKEN", value: `tok-${"*".repeat(12)}` },
      { key: "LD_PRELOAD", value: "/tmp/x.so" }, { key: "OPTS", value: `{"token":"abcd${"*".repeat(12)}","level":2}` },
      { key: "SECRET_JSON", value: '{"a":"****"}' }]);
    expect(mcpRisks(servers ?? [], config).sort()).toEqual(["envHijack", "privateEndpoint", "shellCommand"]);
    expect(mcpServersOf(btoa("[1]"))).toBeNull();
  });
});

describe("the provider link's dialog", () => {
  const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

  it("shows an embedded configuration with its secrets masked and its risky variables named", () => {
    const claude = providerConfigDetails("anthropicEnv", {
      config: b64(JSON.stringify({ env: { ANTHROPIC_AUTH_TOKEN: "sk-123456789", NODE_OPTIONS: "--require x", nested: { apiKey: "abcdefghij" } } })),
    });
    expect(claude?.entries).toEqual([
      { key: "ANTHROPIC_AUTH_TOKEN", value: `sk-1${"*".repeat(12)}`, risky: false },
      { key: "NODE_OPTIONS", value: "--require x", risky: true },
      { key: "nested", value: JSON.stringify({ apiKey: `abcd${"*".repeat(12)}` }), risky: false },
    ]);
    const codex = providerConfigDetails("codexToml", {
      config: b64(JSON.stringify({ auth: { OPENAI_API_KEY: "sk-abcdefghi" }, config: "[model_providers.a]\nexperimental_bearer_token = \"tok-123456789\"\nbase_url = \"https://a\"" })),
    });
    expect(codex?.entries[0].value).toBe(`sk-a${"*".repeat(12)}`);
    expect(codex?.toml).toBe(`[model_providers.a]\nexperimental_bearer_token = "tok-${"*".repeat(12)}"\nbase_url = "https://a"`);
    const copilot = providerConfigDetails("copilotProvider", {
      config: b64(JSON.stringify({ provider: { baseUrl: "https://c", bearerToken: "bt-123456789" }, models: [{ id: "a" }, { id: "b" }] })),
    });
    expect(copilot?.entries).toEqual([
      { key: "baseUrl", value: "https://c", risky: false },
      { key: "bearerToken", value: `bt-1${"*".repeat(12)}`, risky: false },
      { key: "models", value: "a, b", risky: false },
    ]);
    // After the merge the link carries the first listed model as its own: the others, which the
    // import writes after it, are still shown, each once.
    const merged = providerConfigDetails("copilotProvider", {
      model: "b",
      config: b64(JSON.stringify({ provider: { baseUrl: "https://c", apiKey: "k" }, models: [{ id: "a" }, { id: "b" }, { id: "c" }] })),
    });
    expect(merged?.entries.at(-1)).toEqual({ key: "models", value: "b, a, c", risky: false });
    const envForm = (model?: string) => providerConfigDetails("copilotProvider", {
      model, config: b64(JSON.stringify({ env: { COPILOT_MODEL: "m-env" }, models: [{ id: "x" }] })),
    })?.entries.at(-1);
    expect([envForm(), envForm("own")]).toEqual([
      { key: "models", value: "m-env", risky: false }, { key: "models", value: "own", risky: false }]);
    expect(providerConfigDetails("anthropicEnv", {})).toBeNull();
    // Gemini CLI reads its variables from the configuration itself: an `env` member is one more
    // variable (named as ENV is, a risky one), not the table the import reads.
    expect(providerConfigDetails("googleEnv", {
      config: b64(JSON.stringify({ GEMINI_BASE_URL: "https://g", env: { GEMINI_API_KEY: "gk-123456789" } })),
    })?.entries).toEqual([{ key: "GEMINI_BASE_URL", value: "https://g", risky: false },
      { key: "env", value: `{"GEMINI_API_KEY":"gk-1${"*".repeat(12)}"}`, risky: true }]);
  });

  it("writes a TOML configuration out again as the client reads it, masking all under a sensitive key", () => {
    const shown = providerConfigDetails("grokToml", {
      configFormat: "toml",
      config: b64("# a comment\nmodel = 'grok-5'  # trailing\n[http_headers]\nAuthorization = \"Bearer sk-1234567890\"\n[credentials]\nuser = \"ada-lovelace\"\n"),
    });
    expect(shown?.toml).toBe(`model = "grok-5"\n\n[http_headers]\nAuthorization = "Bear${"*".repeat(12)}"\n\n[credentials]\nuser = "ada-${"*".repeat(12)}"`);
    // Text the reader refuses is still shown, its sensitive lines masked.
    expect(providerConfigDetails("grokToml", { configFormat: "toml", config: b64("api_key = \"sk-abcdefghij\"\n[[broken") })?.toml)
      .toBe(`api_key = "sk-a${"*".repeat(12)}"\n[[broken`);
  });

  it("shows the usage query a link brings, its script decoded", () => {
    expect(providerUsageView({ endpoint: "https://relay.example" }, undefined)).toBeNull();
    expect(providerUsageView({ endpoint: "https://ark.cn-beijing.volces.com/api/coding" }, "volcengine"))
      .toEqual({ enabled: false, codingPlan: "火山方舟 (Volcengine)" });
    expect(providerUsageView({
      endpoint: "https://relay.example/", apiKey: "k", usageScript: b64("fetch(x)"), usageApiKey: " k ",
      usageBaseUrl: "https://relay.example//", usageAccessToken: "token-123456", usageAutoInterval: 5,
    }, "zhipu")).toEqual({ enabled: true, code: "fetch(x)", accessToken: `toke${"*".repeat(12)}`, interval: 5 });
    // The usage key keeps four characters at any length beyond four (a short secret still shows none).
    expect(providerUsageView({ endpoint: "https://relay.example", apiKey: "k", usageApiKey: "uk-12345" }, undefined)?.usageKey)
      .toBe(`uk-1${"*".repeat(12)}`);
    expect(["abcde", "abcd"].map(maskUsageKey)).toEqual([`abcd${"*".repeat(12)}`, "****"]);
  });

  it("starts the switch as the client's group says, and ZenMux's plan only for Claude Code", () => {
    expect(initialLinkSwitch({ resource: "provider", app: "claude" })).toBe(false);
    expect(initialLinkSwitch({ resource: "provider", app: "claude", enabled: true })).toBe(true);
    expect(initialLinkSwitch({ resource: "provider", app: "opencode" })).toBe(true);
    expect(initialLinkSwitch({ resource: "provider", app: "pi", enabled: false })).toBe(false);
    expect(initialLinkSwitch({ resource: "provider", app: "agy", enabled: true })).toBe(false);
    expect(linkCodingPlan({ app: "claude", endpoint: "https://zenmux.ai/api" })).toBe("zenmux");
    expect(linkCodingPlan({ app: "codex", endpoint: "https://zenmux.ai/api" })).toBeUndefined();
  });
});

describe("the Claude link's default models", () => {
  const b64 = (text: string) => btoa(text);
  const rows = (request: Record<string, unknown>) => claudeWrittenModels(request, true)
    .map((m) => `${m.label}=${m.value}${m.filledFrom === "model" ? "*" : m.filledFrom === "smallFast" ? "~" : ""}`);
  it.each([
    ["a single model fills all three", { model: "glm-4.6" }, ["Haiku=glm-4.6*", "Sonnet=glm-4.6*", "Opus=glm-4.6*"]],
    ["named defaults are kept", { model: "m", haikuModel: "h", opusModel: "o" }, ["Haiku=h", "Sonnet=m*", "Opus=o"]],
    ["Haiku from the embedded small fast model",
      { model: "m", config: b64(JSON.stringify({ env: { ANTHROPIC_SMALL_FAST_MODEL: "small" } })) },
      ["Haiku=small~", "Sonnet=m*", "Opus=m*"]],
    ["no model, nothing filled", { sonnetModel: "s" }, ["Sonnet=s"]],
    ["an empty default is written empty, not filled", { model: "m", haikuModel: "" }, ["Sonnet=m*", "Opus=m*"]],
    // Without a main model the settings take Sonnet and Opus from the small fast model too.
    ["the small fast model alone fills all three",
      { config: b64(JSON.stringify({ env: { ANTHROPIC_SMALL_FAST_MODEL: "small" } })) }, ["Haiku=small~", "Sonnet=small~", "Opus=small~"]],
    // An empty small fast model is a value the settings take for Haiku: it is not the main model.
    ["an empty small fast model fills Haiku empty",
      { model: "m", config: b64(JSON.stringify({ env: { ANTHROPIC_SMALL_FAST_MODEL: "" } })) }, ["Sonnet=m*", "Opus=m*"]],
  ])("%s", (_name, request, expected) => {
    expect(rows(request)).toEqual(expected);
  });
});

// Which Claude routes keep their own endpoint: the signed-in ChatGPT and xAI routes reach their
// vendor by themselves, every other Claude provider (the official one included) may name one.
import { describe, expect, it, vi } from "vitest";
import en from "../../i18n/locales/en";
import { renderInEnglish } from "./renderInEnglish";
import { emptyForm, type FormValues } from "../../lib/providers/form";
import { ClaudeFields, ClaudeSwitches } from "./ClaudeFields";
import { ProviderForm } from "../ProviderForm";

vi.mock("./useDarkTheme", () => ({ useDarkTheme: () => false }));
// A list fetched already: the forms' fetch buttons are drawn as after a fetch.
const keyFetches = vi.hoisted(() => [] as { scope?: string }[]);
vi.mock("../fields", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../fields")>()),
  useModelFetch: (args: { scope?: string }) => {
    keyFetches.push(args);
    return { models: [{ id: "m-1" }], loading: false, fetchModels: async () => undefined };
  },
}));

async function render(patch: Partial<FormValues>): Promise<string> {
  return renderInEnglish(
    <ClaudeFields app="claude" values={{ ...emptyForm("claude"), ...patch }} onChange={() => undefined} onCustomUrls={() => undefined} />,
  );
}

const endpointInput = /<input[^>]*data-testid="endpoint"[^>]*>/;

describe("the Claude endpoint field", () => {
  it.each([
    ["a custom provider", { category: "custom" }, true, true],
    ["an official provider", { category: "official" }, true, false],
    ["a cloud provider", { category: "cloud_provider" }, true, false],
    ["the Copilot route", { providerType: "github_copilot" }, true, true],
    ["the ChatGPT route", { providerType: "codex_oauth" }, false, false],
    ["the xAI route", { providerType: "xai_oauth" }, false, false],
  ] as const)("%s: shown %s, required %s", async (_, patch, shown, required) => {
    const html = await render(patch);
    const input = endpointInput.exec(html)?.[0];
    expect(input !== undefined).toBe(shown);
    if (input) expect(input).toContain(`aria-required="${String(required)}"`);
  });

  it("the full-URL switch follows the endpoint outside the signed-in routes", async () => {
    const label = en.providerForm.fullUrlLabel;
    expect(await render({ category: "official" })).toContain(label);
    expect(await render({ providerType: "github_copilot" })).not.toContain(label);
    expect(await render({ providerType: "codex_oauth" })).not.toContain(label);
  });

  it.each([
    ["anthropic", "fullUrlHelp"], ["openai_chat", "fullUrlHelp"], ["openai_responses", "fullUrlHelp"], ["gemini_native", "fullUrlHelpGeminiNative"],
  ] as const)("the full-URL switch of the %s format explains a full URL with %s", async (apiFormat, help) => {
    const html = await render({ category: "custom", apiFormat });
    const other = help === "fullUrlHelp" ? "fullUrlHelpGeminiNative" : "fullUrlHelp";
    expect(html).toContain(en.providerForm[help]);
    expect(html).not.toContain(en.providerForm[other]);
  });

  it("the reasoning effort of an OpenAI format explains itself from a help button, not under the select", async () => {
    const html = await render({ category: "custom", apiFormat: "openai_chat" });
    expect(html).toMatch(new RegExp(`<button[^>]*aria-label="${en.providerForm.reasoningEffort}"[^>]*data-testid="field-help"`));
    expect(html).not.toContain(en.providerForm.reasoningEffortHelp);
  });

  it("a format Claude Code cannot speak directly is named as Claude Code's, with Anthropic as its own", async () => {
    const html = await render({ category: "custom", apiFormat: "openai_chat" });
    const warning = en.providerForm.directModeFormatSwitch.replace("{{app}}", "Claude Code").replace("{{format}}", "Anthropic");
    expect(html).toContain(warning);
    // The format's own help comes first, the warning after it.
    expect(html.indexOf(en.providerForm.apiFormatHelp)).toBeGreaterThan(-1);
    expect(html.indexOf(en.providerForm.apiFormatHelp)).toBeLessThan(html.indexOf(warning));
  });

  it("the advanced options come in their order: format, full URL, key variable, models, user agent", async () => {
    const html = await render({ category: "custom", apiFormat: "anthropic" });
    const order = [en.providerForm.apiFormat, en.providerForm.fullUrlLabel, en.providerForm.authField, 'data-testid="model-roles"',
      en.providerForm.customUserAgent];
    const at = order.map((needle) => html.indexOf(needle));
    expect(at.every((i) => i > -1)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
  });

  it("an official provider's Claude account comes after the key, the endpoint and the advanced options", async () => {
    const html = await render({ category: "official" });
    const at = (needle: string) => html.indexOf(needle);
    const picker = at('data-testid="claude-account"');
    expect(picker).toBeGreaterThan(-1);
    for (const before of ['data-testid="endpoint"', "</details>"]) {
      expect(at(before)).toBeGreaterThan(-1);
      expect(at(before)).toBeLessThan(picker);
    }
  });

  it("the model mapping, the fallback model and each env switch explain themselves from a help button", async () => {
    const helpFor = (label: string) => new RegExp(`<button[^>]*aria-label="${label}"[^>]*data-testid="field-help"`);
    const html = await render({ category: "custom" });
    for (const label of [en.providerForm.modelMappingLabel, en.providerForm.fallbackModelLabel]) expect(html).toMatch(helpFor(label));
    for (const help of [en.providerForm.modelMappingHint, en.providerForm.fallbackModelHelp, en.providerForm.fallbackModelHelpDirect]) expect(html).not.toContain(help);
    const switches = await renderInEnglish(<ClaudeSwitches text="{}" onText={() => undefined} />);
    for (const key of ["hideAttribution", "enableToolSearch", "disableAutoUpgrade", "disableArtifact", "disableAutoModeServer"] as const) {
      expect(switches).toMatch(helpFor(en.claudeConfig[key]));
      expect(switches).not.toContain(en.claudeConfig[`${key}Help`]);
    }
  });
});

describe("the default model", () => {
  it.each([
    ["a custom provider without one", { category: "custom" }, en.providerForm.fallbackModelHaikuMissing],
    ["a custom provider with a Haiku model", { category: "custom", settingsConfig: '{"env":{"ANTHROPIC_DEFAULT_HAIKU_MODEL":"h"}}' }, en.providerForm.fallbackModelMissing],
    ["an official provider", { category: "official" }, null],
  ] as const)("%s: warned of as a warning, not as an error", async (_, patch, text) => {
    const html = await render(patch);
    const warning = /<p class="([^"]*)" data-testid="fallback-warning">([^<]*)<\/p>/.exec(html);
    expect(warning?.[2].replace(/&#x27;/g, "'") ?? null).toBe(text);
    if (warning) expect(warning[1]).toContain("text-warning-text");
    expect(html).not.toContain('role="alert"');
  });
});

describe("the model mapping's fetch button", () => {
  it("still fetches after a fetch: the roles pick their models one by one, there is no list to choose", async () => {
    const html = await render({ category: "custom" });
    const button = /<button[^>]*data-testid="fetch-models"[^>]*>([^<]*)<\/button>/.exec(html)?.[1];
    expect(button).toBe(en.providerForm.fetchModels);
  });
});

describe("the fetched models", () => {
  it("are offered beside every role's model field and the default model, each in its own row", async () => {
    const html = await render({ category: "custom" });
    for (const row of ["sonnet", "opus", "fable", "haiku", "subagent", "fallback"]) {
      const cell = new RegExp(`data-testid="model-role-${row}">(.*?)</div>`).exec(html)?.[1] ?? "";
      expect(cell, row).toContain('data-testid="model-select"');
    }
    expect(html.match(/data-testid="model-select"/g)).toHaveLength(6);
  });

  it("fetched by key belong to the route: the same key and endpoint on another route is another list", async () => {
    const scopeFor = async (patch: Partial<FormValues>) => {
      keyFetches.length = 0;
      await render({ category: "custom", settingsConfig: '{"env":{"ANTHROPIC_BASE_URL":"https://api.example.com","ANTHROPIC_AUTH_TOKEN":"k"}}', ...patch });
      return keyFetches.at(-1)?.scope;
    };
    const keyRoute = await scopeFor({});
    expect(keyRoute).toBeDefined();
    expect(await scopeFor({ providerType: "codex_oauth" })).not.toBe(keyRoute);
    expect(await scopeFor({ providerType: "xai_oauth" })).not.toBe(keyRoute);
  });
});

describe("the Claude configuration editor", () => {
  it("lists the inactive fields that differ right below the editor, before the spending limits", async () => {
    const html = await renderInEnglish(
      <ProviderForm app="claude" values={{ ...emptyForm("claude"), settingsConfig: '{"env":{},"model":"same"}' }} onChange={() => undefined}
        onCustomUrls={() => undefined} inactive={[{ path: ["apiKeyHelper"], value: "/bin/key" }, { path: ["model"], value: "same" }]} />,
    );
    const at = (needle: string) => html.indexOf(needle);
    const list = at('data-testid="inactive-fields"');
    expect(at(en.claudeConfig.keyFieldsHint)).toBeGreaterThan(-1);
    expect(list).toBeGreaterThan(at(en.claudeConfig.keyFieldsHint));
    expect(list).toBeLessThan(at('data-testid="provider-limits"'));
    // Only the field whose value differs from the editor's is offered.
    expect(html).toContain("<code class=\"min-w-0 flex-1 truncate text-fg-2\">apiKeyHelper</code>");
    expect(html).not.toContain(">model</code>");
  });
});

// The Codex form's upstream format: a format Codex cannot speak directly says so beside the choice.
import { describe, expect, it, vi } from "vitest";
import en from "../../i18n/locales/en";
import { renderInEnglish } from "./renderInEnglish";
import { buildProvider, emptyForm } from "../../lib/providers/form";
import { CodexFields } from "./CodexFields";
import { CodexModelList } from "./CodexModelList";
import GrokBuildForm from "./GrokBuildForm";

// The page's theme is the document's: there is none here.
vi.mock("./useDarkTheme", () => ({ useDarkTheme: () => false }));

async function render(apiFormat: string, isCurrent: boolean): Promise<string> {
  return renderInEnglish(
    <CodexFields app="codex" values={{ ...emptyForm("codex"), apiFormat }} onChange={() => undefined} onCustomUrls={() => undefined}
      isCurrent={isCurrent} />,
  );
}

describe("the Codex upstream format", () => {
  it.each([
    ["openai_chat", true, en.providerForm.directModeFormatInUse],
    ["anthropic", false, en.providerForm.directModeFormatSwitch],
  ])("%s (in use: %s) warns that direct mode cannot reach it, naming Codex and its own format", async (format, inUse, text) => {
    const warning = /<p[^>]*data-testid="direct-format-warning"[^>]*>([^<]*)<\/p>/.exec(await render(format, inUse))?.[1];
    expect(warning).toBe(text.replace("{{app}}", "Codex").replace("{{format}}", "Responses"));
  });

  it("the Responses format needs no warning", async () => {
    expect(await render("openai_responses", false)).not.toContain('data-testid="direct-format-warning"');
  });
});

describe("the Codex request URL", () => {
  async function renderWith(patch: Partial<ReturnType<typeof emptyForm>>): Promise<string> {
    return renderInEnglish(
      <CodexFields app="codex" values={{ ...emptyForm("codex"), ...patch }} onChange={() => undefined} onCustomUrls={() => undefined} />,
    );
  }

  it.each([
    ["a custom provider", { category: "custom" }, true, true],
    // The official login keeps no full-URL mode: the save would drop the switch.
    ["the official login", { category: "official" }, false, false],
    ["a cloud provider", { category: "cloud_provider" }, false, true],
    ["the Copilot route", { providerType: "github_copilot" }, false, false],
  ] as const)("%s: shown, required %s, full-URL switch %s", async (_, patch, required, fullUrl) => {
    const html = await renderWith(patch);
    const input = /<input[^>]*data-testid="endpoint"[^>]*>/.exec(html)?.[0];
    expect(input).toContain(`aria-required="${String(required)}"`);
    expect(html.includes(en.providerForm.fullUrlLabel)).toBe(fullUrl);
  });

  it("offers an official login no user agent or advanced option, which its save would drop", async () => {
    const official = { category: "official", customUserAgent: "claude-code/1.0.0", isFullUrl: true };
    const html = await renderWith(official);
    expect(html).not.toContain(en.providerForm.customUserAgent);
    expect(html).not.toContain('data-testid="codex-advanced"');
    expect(html).not.toContain(en.providerForm.fullUrlLabel);
    const meta = buildProvider("codex", { ...emptyForm("codex"), ...official, name: "o" }, { id: "o", now: 1 }).meta as Record<string, unknown>;
    expect([meta.customUserAgent, meta.isFullUrl]).toEqual([undefined, undefined]);
    expect(await renderWith({ category: "custom" })).toContain(en.providerForm.customUserAgent);
  });

  it("reads a config pasted with typographic quotes as it will be saved", async () => {
    const codexConfig = 'model_provider = \u201ccustom\u201d\nmodel = \u201cgpt-x\u201d\n\n[model_providers.custom]\nbase_url = \u201chttps://relay.example/v1\u201d\n';
    const html = await renderWith({ codexConfig });
    expect(/<input[^>]*data-testid="endpoint"[^>]*>/.exec(html)?.[0]).toContain('value="https://relay.example/v1"');
    expect(/<input[^>]*data-testid="codex-model"[^>]*>/.exec(html)?.[0]).toContain('value="gpt-x"');
  });
});

describe("the Codex switches", () => {
  it("explain themselves under the switch, not only on hover", async () => {
    const html = await renderInEnglish(
      <CodexFields app="codex" values={{ ...emptyForm("codex"), category: "custom", apiFormat: "anthropic" }} onChange={() => undefined}
        onCustomUrls={() => undefined} />,
    );
    for (const text of [en.codexConfig.officialSpeedTiersHint, en.codexConfig.impersonateClaudeCodeHint, en.codexConfig.remoteCompactionHint]) {
      const hint = text.replace(/'/g, "&#x27;");
      expect(html).toContain(`<p class="mt-0.5 text-caption text-fg-3">${hint}</p>`);
      expect(html).not.toContain(`title="${hint}"`);
    }
  });
});

describe("the Codex model list", () => {
  async function renderList(models: { id: string }[] | null): Promise<string> {
    const values = { ...emptyForm("codex"), codexModels: [
      { model: "gpt-a", displayName: "A", contextWindow: "" }, { model: "gpt-b", displayName: "B", contextWindow: "" },
    ] };
    return renderInEnglish(
      <CodexModelList values={values} onChange={() => undefined}
        fetch={{ models, loading: false, fetchModels: async () => undefined }} />,
    );
  }
  const pickers = (html: string) => html.match(/data-testid="model-select"/g)?.length ?? 0;

  it("offers each row's model from the fetched list once there is one", async () => {
    expect(pickers(await renderList(null))).toBe(0);
    const html = await renderList([{ id: "gpt-a" }, { id: "gpt-c" }]);
    expect(pickers(html)).toBe(2);
    expect(html).toContain(`${en.providerForm.searchModelAriaLabel}: gpt-b`);
  });

  it("keeps a way to fetch models and to reopen the picker once the list has rows", async () => {
    const button = (html: string) => /<button[^>]*data-testid="fetch-models"[^>]*>([^<]*)<\/button>/.exec(html)?.[1];
    expect(button(await renderList(null))).toBe(en.providerForm.fetchModels);
    expect(button(await renderList([{ id: "gpt-a" }]))).toBe(en.providerForm.modelPicker.title);
  });
});

describe("the Codex field set in Grok Build's form", () => {
  it("names Grok Build, not Codex, in the model list's and the upstream format's hints", async () => {
    const html = await renderInEnglish(
      <GrokBuildForm app="grokbuild" values={{ ...emptyForm("grokbuild"), category: "custom" }} onChange={() => undefined}
        onCustomUrls={() => undefined} />,
    );
    expect(html).toContain(en.codexConfig.modelListHint.replace("{{app}}", "Grok Build"));
    expect(html).toContain(en.codexConfig.upstreamFormatHint.replace("{{app}}", "Grok Build"));
    expect(html).not.toContain("Codex offers");
    expect(html).not.toContain("Codex itself");
  });

  it("puts the full-URL switch, with its explanation, beside the request URL rather than among the advanced options", async () => {
    const html = await renderInEnglish(
      <GrokBuildForm app="grokbuild" values={{ ...emptyForm("grokbuild"), category: "custom" }} onChange={() => undefined}
        onCustomUrls={() => undefined} />,
    );
    const at = html.indexOf(en.providerForm.fullUrlLabel);
    expect(at).toBeGreaterThan(html.indexOf('data-testid="endpoint"'));
    expect(at).toBeLessThan(html.indexOf('data-testid="grok-model"'));
    expect(html.split(en.providerForm.fullUrlLabel).length).toBe(3); // the switch's name and its label, once
    expect(html).toContain(en.providerForm.fullUrlHelp);
  });

  it("offers the upstream formats in the order Codex's fields do", async () => {
    const values = { ...emptyForm("grokbuild"), category: "custom" };
    const formats = (html: string) => [...html.matchAll(/<option value="(openai_chat|openai_responses|anthropic)"/g)].map((m) => m[1]);
    const grok = formats(await renderInEnglish(<GrokBuildForm app="grokbuild" values={values} onChange={() => undefined} onCustomUrls={() => undefined} />));
    expect(grok).toEqual(["openai_chat", "openai_responses", "anthropic"]);
    expect(formats(await render("openai_responses", false))).toEqual(grok);
  });

  it("Codex's own form keeps its name there", async () => {
    const html = await renderInEnglish(
      <CodexFields app="codex" values={{ ...emptyForm("codex"), category: "custom", codexModels: [{ model: "m", displayName: "", contextWindow: "" }] }}
        onChange={() => undefined} onCustomUrls={() => undefined} />,
    );
    expect(html).toContain(en.codexConfig.modelListHint.replace("{{app}}", "Codex"));
    expect(html).toContain(en.codexConfig.upstreamFormatHint.replace("{{app}}", "Codex"));
  });
});

describe("the Codex fields' own words where they stand", () => {
  const renderCodex = () => renderInEnglish(
    <CodexFields app="codex" values={{ ...emptyForm("codex"), category: "custom", apiFormat: "anthropic" }} onChange={() => undefined}
      onCustomUrls={() => undefined} />,
  );

  it("names the sub-agent's reasoning-effort choice beside it, not only to a screen reader", async () => {
    const field = /<label[^>]*data-testid="codex-subagent-effort"[^>]*>([^<]*)<select/.exec(await renderCodex());
    expect(field?.[1]).toBe(en.codexConfig.subagentReasoningEffortLabel);
  });

  it("tells the output limit's warning as a warning", async () => {
    const note = /<span class="([^"]*)" data-testid="max-output-tokens-warning">([^<]*)<\/span>/.exec(await renderCodex());
    expect(note?.[1]).toContain("text-warning-text");
    expect(note?.[2]).toBe(en.codexConfig.maxOutputTokensWarning);
  });

  it("keeps the model list's default-row rule behind a help button beside its title", async () => {
    const html = await renderCodex();
    expect(html).toMatch(new RegExp(`<button[^>]*aria-label="${en.codexConfig.modelListTitle}"[^>]*data-testid="field-help"`));
    expect(html).not.toContain(en.codexConfig.modelListDefaultHelp);
  });
});

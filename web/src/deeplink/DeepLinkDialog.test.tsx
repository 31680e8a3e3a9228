// Where a provider link's configuration comes from is named before anything is imported.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import { PromptBody, ProviderBody } from "./DeepLinkDialog";
import type { DeepLinkRequest } from "./linkView";

async function render(request: DeepLinkRequest): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(
    <I18nextProvider i18n={inst}>
      <ProviderBody request={request} icon={undefined} enable={false} onEnable={() => undefined} />
    </I18nextProvider>,
  );
}

describe("a provider link's configuration source", () => {
  const base = { resource: "provider", app: "claude", name: "Relay" };
  it.each([
    ["embedded", { config: btoa('{"env":{}}') }, `${en.deeplink.configEmbedded} (json)`],
    ["at an address", { configUrl: "https://cfg.example/c.toml", configFormat: "toml" }, `${en.deeplink.configRemote} (toml)`],
  ])("%s", async (_, extra, shown) => {
    expect(await render({ ...base, ...extra })).toContain(shown);
  });

  it("a link without either shows no source", async () => {
    expect(await render(base)).not.toContain('data-testid="deeplink-config"');
  });
});

describe("a provider link's closing warning", () => {
  it.each([["claude"], ["agy"]])("follows the %s body, after any activation switch", async (app) => {
    const html = await render({ resource: "provider", app, name: "Relay", endpoint: "https://relay.example" });
    const warning = html.indexOf(en.deeplink.warning);
    expect(warning).toBeGreaterThan(-1);
    expect(warning).toBeGreaterThan(html.indexOf(en.deeplink.endpoint));
    if (html.includes('data-testid="deeplink-activate"')) expect(warning).toBeGreaterThan(html.indexOf('data-testid="deeplink-activate"'));
  });
});

describe("a prompt link's switch", () => {
  it.each([[false], [true]])("carries its warning whether it starts on or off (on: %s)", async (enable) => {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={inst}>
        <PromptBody request={{ resource: "prompt", app: "claude", name: "Rules", content: btoa("Be brief.") }}
          enable={enable} onEnable={() => undefined} />
      </I18nextProvider>,
    ).replaceAll("&#x27;", "'");
    expect(html).toContain(en.deeplink.prompt.enabledWarning);
    expect(html.indexOf(en.deeplink.prompt.enabledWarning)).toBeGreaterThan(html.indexOf(en.deeplink.prompt.enableAfterImport));
  });
});

describe("a Claude link's embedded env", () => {
  // Claude Desktop's import writes the link's env block just as Claude Code's does, so both
  // dialogs show it, secrets masked and loader variables named, before anything is written.
  it.each([["claude"], ["claude-desktop"]])("is shown and judged for %s", async (app) => {
    const env = { ANTHROPIC_AUTH_TOKEN: "sk-ant-123456789", LD_PRELOAD: "/tmp/x.so" };
    const html = await render({ resource: "provider", app, name: "Relay", endpoint: "https://relay.example",
      config: btoa(JSON.stringify({ env })) });
    expect(html).toContain(en.deeplink.configDetails);
    expect(html).toContain("ANTHROPIC_AUTH_TOKEN=sk-a************");
    expect(html).not.toContain("sk-ant-123456789");
    expect(html).toContain("LD_PRELOAD=/tmp/x.so");
    expect(html).toContain(en.deeplink.risk.envHijack);
  });
});

describe("a Claude link's filled-in default models", () => {
  // The settings take Haiku from the embedded small fast model, not from the main one: the
  // dialog says where each filled value comes from.
  it("names the source of each filled value", async () => {
    const html = await render({ resource: "provider", app: "claude", name: "Relay", endpoint: "https://relay.example",
      model: "main-m", config: btoa(JSON.stringify({ env: { ANTHROPIC_SMALL_FAST_MODEL: "fast-1" } })) });
    const row = (label: string) => html.slice(html.indexOf(`data-testid="deeplink-model-${label}"`)).split("</div>")[0];
    expect(row("haiku")).toContain(`fast-1</span><span class="ml-1 text-fg-3">(${en.deeplink.modelFromSmallFast})`);
    expect(row("haiku")).not.toContain(en.deeplink.modelFromMain);
    expect(row("sonnet")).toContain(`(${en.deeplink.modelFromMain})`);
  });
});

describe("a Claude Desktop link's default models", () => {
  // Claude Desktop writes only the models the link names: none is shown as filled in for it.
  it("shows only what the link names", async () => {
    const html = await render({ resource: "provider", app: "claude-desktop", name: "Relay", endpoint: "https://relay.example",
      model: "claude-sonnet-4-5", opusModel: "claude-opus-4-1" });
    expect(html).not.toContain('data-testid="deeplink-model-haiku"');
    expect(html).not.toContain('data-testid="deeplink-model-sonnet"');
    expect(html).toContain('data-testid="deeplink-model-opus">claude-opus-4-1</span></span>');
    expect(html).not.toContain(en.deeplink.modelFromMain);
    expect(html).toContain(`${en.deeplink.multiModel}</span><span class="break-all text-fg-1">claude-sonnet-4-5`);
  });
});

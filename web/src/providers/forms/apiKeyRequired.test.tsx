// The API key field is marked required except for the vendor's own login and for cloud
// platforms, whose credentials live elsewhere, whatever client the provider is for.
import { describe, expect, it, vi } from "vitest";
import type { ComponentType } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../../i18n/locales/en";
import type { AppId } from "../../lib/apps";
import { emptyForm } from "../../lib/providers/form";
import type { FormProps } from "./types";
import GeminiForm from "./GeminiForm";
import ClaudeDesktopForm from "./ClaudeDesktopForm";
import GrokBuildForm from "./GrokBuildForm";
import HermesFields from "./HermesFields";
import OpenClawFields from "./OpenClawFields";
import OpenCodeFields from "./OpenCodeFields";

vi.mock("./useDarkTheme", () => ({ useDarkTheme: () => false }));

// The form drawn in English, and where its key input stands in the markup.
async function drawn(Form: ComponentType<FormProps>, app: AppId, category: string): Promise<{ html: string; at: number }> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const client = new QueryClient({ defaultOptions: { queries: { enabled: false } } });
  const html = renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <I18nextProvider i18n={inst}>
        <Form app={app} values={{ ...emptyForm(app), category }} onChange={() => undefined} onCustomUrls={() => undefined} />
      </I18nextProvider>
    </QueryClientProvider>,
  );
  const at = html.indexOf('data-testid="api-key"');
  expect(at).toBeGreaterThan(-1);
  return { html, at };
}

// The label and its marks sit just before the key input.
async function keyField(Form: ComponentType<FormProps>, app: AppId, category: string): Promise<string> {
  const { html, at } = await drawn(Form, app, category);
  return html.slice(html.lastIndexOf("<label", at), at);
}

async function keyInput(Form: ComponentType<FormProps>, app: AppId, category: string): Promise<string> {
  const { html, at } = await drawn(Form, app, category);
  return html.slice(html.lastIndexOf("<input", at), html.indexOf(">", at) + 1);
}

describe("the API key field's required mark", () => {
  it.each([
    ["gemini", GeminiForm],
    ["claude-desktop", ClaudeDesktopForm],
    ["grokbuild", GrokBuildForm],
    ["hermes", HermesFields],
    ["openclaw", OpenClawFields],
  ] as [AppId, ComponentType<FormProps>][])("%s: required for a relay, not for a cloud platform", async (app, Form) => {
    expect(await keyField(Form, app, "custom")).toContain(" *");
    expect(await keyField(Form, app, "cloud_provider")).not.toContain(" *");
  });
});

describe("the keyed-entry forms' API key field for the vendor's own login", () => {
  it.each([
    ["opencode", OpenCodeFields],
    ["openclaw", OpenClawFields],
    ["hermes", HermesFields],
  ] as [AppId, ComponentType<FormProps>][])("%s: disabled with the official-login placeholder, else the auto-fill one", async (app, Form) => {
    const official = await keyInput(Form, app, "official");
    expect(official).toContain(` disabled=""`);
    expect(official).toContain(en.providerForm.officialNoApiKey);
    const relay = await keyInput(Form, app, "third_party");
    expect(relay).not.toContain(` disabled=""`);
    expect(relay).toContain(en.providerForm.apiKeyAutoFill);
  });
});

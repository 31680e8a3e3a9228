// The model rows of the OpenClaw, Hermes and Pi forms name their fields in the page's language:
// a row drawn in Chinese has no English field word of its own left in view.
import type { ComponentType } from "react";
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import zh from "../../i18n/locales/zh";
import type { AppId } from "../../lib/apps";
import { emptyForm } from "../../lib/providers/form";
import HermesFields from "./HermesFields";
import OpenClawFields from "./OpenClawFields";
import PiFields from "./PiFields";
import type { FormProps } from "./types";

vi.mock("./useDarkTheme", () => ({ useDarkTheme: () => false }));

async function renderInChinese(Form: ComponentType<FormProps>, app: AppId, entry: object): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "zh", resources: { zh: { translation: zh } }, interpolation: { escapeValue: false } });
  const client = new QueryClient({ defaultOptions: { queries: { enabled: false } } });
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <I18nextProvider i18n={inst}>
        <Form app={app} values={{ ...emptyForm(app), settingsConfig: JSON.stringify(entry) }} onChange={() => undefined} onCustomUrls={() => undefined} />
      </I18nextProvider>
    </QueryClientProvider>,
  );
}

const form = zh.pi.form;
describe("model rows in the page's language", () => {
  it.each<[string, ComponentType<FormProps>, AppId, object, string[]]>([
    ["OpenClaw", OpenClawFields, "openclaw", { api: "openai-completions", models: [{ id: "m1", name: "M 1", input: ["text"] }] },
      [zh.openclaw.modelId, zh.opencode.modelName, form.contextWindow, form.maxTokens, form.reasoning]],
    ["Hermes", HermesFields, "hermes", { base_url: "", models: [{ id: "m1" }] }, [zh.opencode.modelId, zh.opencode.modelName]],
    ["Pi", PiFields, "pi", { baseUrl: "", models: [{ id: "m1", name: "M 1" }] },
      [zh.opencode.modelId, zh.opencode.modelName, form.contextWindow, form.maxTokens, form.reasoning]],
  ])("%s", async (_, Form, app, entry, words) => {
    const html = await renderInChinese(Form, app, entry);
    for (const word of words) expect(html).toContain(word);
    expect(html).not.toMatch(/(placeholder|aria-label)="(id|name|contextWindow|maxTokens)"/);
    expect(html).not.toMatch(/>\s*reasoning\s*</);
  });
});

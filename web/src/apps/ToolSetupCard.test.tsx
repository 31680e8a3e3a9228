// The setup card's tool part while the first probe of its tool still runs.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../i18n/locales/en";
import { ToolSetupCard } from "./ToolSetupCard";
import { toolStore } from "./useToolStore";

async function render(app: string): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient()}>
      <I18nextProvider i18n={inst}><ToolSetupCard app={app} /></I18nextProvider>
    </QueryClientProvider>);
}

describe("the setup card", () => {
  it("asks for the install and offers it while the first probe runs", async () => {
    const html = await render("grokbuild");
    expect(html).toContain("Checking Grok Build…");
    expect(html).toContain("Grok Build is not installed on this computer.");
    expect(html).toContain("Install it now to use these providers in a terminal.");
    expect(html).toMatch(/<button[^>]*>Install<\/button>/);
    expect(html).not.toContain(`disabled=""`);
  });

  it("counts an action the Apps page runs on its tool as one running here: no second install", async () => {
    const store = toolStore();
    expect(store.hold("opencode", "install")).toBe(true);
    try {
      const html = await render("opencode");
      expect(html).toMatch(/<button[^>]*disabled=""[^>]*>Install<\/button>/);
    } finally {
      store.release("opencode");
    }
  });

  it("is not shown for an app without a tool", async () => {
    expect(await render("claude-desktop")).toBe("");
  });
});

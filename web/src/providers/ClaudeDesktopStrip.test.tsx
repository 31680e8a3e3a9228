// The strip above Claude Desktop's list: the provider in use in direct mode, a help mark and the
// note on how Claude Desktop finds the provider, all in the page's language.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../i18n/locales/en";
import ja from "../i18n/locales/ja";
import { ClaudeDesktopStrip } from "./ProviderExtras";
import { queryKeys } from "../lib/queryKeys";

type Named = { id: string; name: string };

// `others` are the rest of the app's providers; the current one is among them when given.
async function strip(lng: "en" | "ja", current?: Named, status?: unknown, others: Named[] = []): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, ja: { translation: ja } }, interpolation: { escapeValue: false },
  });
  const client = new QueryClient({ defaultOptions: { queries: { enabled: false } } });
  if (status !== undefined) client.setQueryData(queryKeys.claudeDesktopStatus, status);
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <I18nextProvider i18n={inst}><ClaudeDesktopStrip providers={[...others, ...(current ? [current] : [])] as never} currentId={current?.id} /></I18nextProvider>
    </QueryClientProvider>,
  );
}

describe("the Claude Desktop status strip", () => {
  it.each([
    ["en", en.desktopAccess, "Current provider: Team · Direct"],
    ["ja", ja.desktopAccess, ja.desktopAccess.current.replace("{{name}}", "Team").replace("{{mode}}", ja.mode.names.direct)],
  ] as const)("names the provider in use, with the help mark and the discovery note (%s)", async (lng, texts, line) => {
    const html = await strip(lng, { id: "g1", name: "Team" });
    expect(html).toContain(line);
    expect(html).toContain(`title="${texts.helpTitle}"`);
    expect(html.indexOf(texts.directDiscovery)).toBeGreaterThan(html.indexOf(line));
  });

  it("says that no provider is in use", async () => {
    expect(await strip("en", undefined, undefined, [{ id: "g1", name: "Team" }])).toContain(en.desktopAccess.noCurrent);
  });

  // The cards leave out the fixed "quvix-" provider and groups the listing rules hide; the
  // strip still names the one in use from the whole provider map.
  it("names a provider in use that the cards do not show", async () => {
    const html = await strip("en", { id: "quvix-claude-desktop", name: "Quvix" }, undefined, [{ id: "g1", name: "Team" }]);
    expect(html).toContain("Current provider: Quvix · Direct");
    expect(html).not.toContain(en.desktopAccess.noCurrent);
  });

  // Both warnings sit under the one title; only the text below it says which it is.
  it.each([
    [{ supported: false }, en.claudeDesktop.statusUnsupported],
    [{ supported: true, expectedBaseUrl: "http://127.0.0.1:15721/", actualBaseUrl: "http://127.0.0.1:9999" },
      en.claudeDesktop.statusBaseUrlMismatch.replace("{{expected}}", "http://127.0.0.1:15721/").replace("{{actual}}", "http://127.0.0.1:9999")],
  ])("titles the warning box 'needs attention' (%j)", async (status, text) => {
    const html = await strip("en", undefined, status);
    expect(html).toContain(`${en.claudeDesktop.statusTitle}</div>`);
    expect(html).toContain(text);
  });

  it("shows no warning when the addresses differ only by trailing slashes", async () => {
    const html = await strip("en", undefined, { supported: true, expectedBaseUrl: "http://a/x//", actualBaseUrl: "http://a/x" });
    expect(html).not.toContain(en.claudeDesktop.statusTitle);
  });
});

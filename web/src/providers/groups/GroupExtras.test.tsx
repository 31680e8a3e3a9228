// The group catalogue as the provider view and the keys form read it from the cache, and the
// Codex Auto card's route block.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../../i18n/locales/en";
import zh from "../../i18n/locales/zh";
import { CommandError } from "../../lib/transport";
import { queryKeys } from "../../lib/queryKeys";
import { GROUP_METADATA_KEY, GroupCardExtras, useGroupMetadata } from "./GroupExtras";

function Names() {
  const groups = useGroupMetadata();
  return <>{groups === undefined ? "none" : groups.map((g) => g.name).join(",")}</>;
}

function shown(connected: boolean, refreshFailed: boolean): string {
  const client = new QueryClient();
  client.setQueryData(queryKeys.quvix.accountStatus, { connected });
  client.setQueryData(GROUP_METADATA_KEY, [{ id: 1, name: "Claude Max" }]);
  if (refreshFailed) {
    // The last refresh failed after a good read: the query is in error and still holds its data.
    client.getQueryCache().find({ queryKey: GROUP_METADATA_KEY })!.setState({ status: "error", error: new Error("network error"), fetchStatus: "idle" });
  }
  return renderToStaticMarkup(<QueryClientProvider client={client}><Names /></QueryClientProvider>);
}

describe("the group catalogue", () => {
  it.each([
    ["is read while signed in", true, false, "Claude Max"],
    ["is kept through a failed refresh", true, true, "Claude Max"],
    ["is not used signed out", false, false, "none"],
  ])("%s", (_name, connected, failed, expected) => {
    expect(shown(connected, failed)).toBe(expected);
  });
});

describe("the Codex Auto route block", () => {
  async function routeBlock(lng: "en" | "zh", error: Error): Promise<string> {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({
      lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
    });
    const client = new QueryClient({ defaultOptions: { queries: { enabled: false } } });
    client.getQueryCache().build(client, { queryKey: ["quvix", "recent-device-route", "codex"] })
      .setState({ status: "error", error, fetchStatus: "idle", dataUpdatedAt: 0 });
    const provider = { id: "universal-codex-quvix-group-30", name: "Codex Auto", settingsConfig: {}, meta: { providerType: "quvix_group" } };
    return renderToStaticMarkup(
      <QueryClientProvider client={client}>
        <I18nextProvider i18n={inst}><GroupCardExtras app="codex" provider={provider} current busy={false} onApply={() => {}} /></I18nextProvider>
      </QueryClientProvider>,
    );
  }

  // Without a sign-in the service refuses in Chinese: the page says so in its own words.
  it.each([
    ["en", `Route status unavailable: ${en.quvixPage.errors.signInFirst}`],
    ["zh", zh.quvixPage.errors.signInFirst],
  ] as const)("says a refusal in the page's language (%s)", async (lng, said) => {
    const html = await routeBlock(lng, new CommandError("get_quvix_recent_device_route", 500, "请先登录 Quvix 账号"));
    expect(html).toContain(said);
    expect(html).not.toContain(en.appErrors.unexpected);
  });

  // A failure the page words for itself keeps its cause, in the library's words, under Details.
  it("folds the cause of a failure it words itself under Details", async () => {
    const raw = "连接 Quvix 服务失败: Could not resolve host: console.quvix.test";
    const html = await routeBlock("en", new CommandError("get_quvix_recent_device_route", 500, raw));
    const details = html.indexOf('data-testid="codex-auto-route-details"');
    expect(details).toBeGreaterThan(0);
    expect(html.indexOf("console.quvix.test")).toBeGreaterThan(details);
  });
});

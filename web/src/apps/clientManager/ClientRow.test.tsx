// Each desktop client of the manager's list is drawn with its vendor's icon, marked as a desktop app.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../../i18n/locales/en";
import type { CodexPlan, ManagerInfo } from "../../lib/api/clientManager";
import { CLIENTS, ClientRow } from "./ClientRow";

async function render(client: (typeof CLIENTS)[number], busy = false, info: ManagerInfo | null = null, plan: CodexPlan | null = null): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const none = () => undefined;
  return renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { enabled: false } } })}>
      <I18nextProvider i18n={inst}>
        <ClientRow client={client} info={info} plan={plan} desktopOs busy={busy} statusText={() => ""}
          onOpenPage={none} onOpenFolder={none} onLaunch={none} onAdopt={none} onInstall={none} onCheckUpdates={none} onUninstall={none} />
      </I18nextProvider>
    </QueryClientProvider>,
  );
}

describe("the client manager's rows", () => {
  it.each(CLIENTS.map((c) => [c.id, c] as const))("%s has its icon with the desktop badge", async (id, client) => {
    const html = await render(client);
    const icon = new RegExp(`data-testid="cm-icon-${id}"><span aria-hidden="true" data-app-icon="${client.icon}"`);
    expect(html).toMatch(icon);
    expect(html).toContain('data-testid="app-icon-badge"');
  });

  // Every button of a row waits while the manager is busy, the vendor's page included.
  it.each([
    ["the official download of a client without automatic install", false, "cm-official-chatgpt-desktop"],
    ["the download page of a client the manager installs", true, "cm-download-chatgpt-desktop"],
  ])("disables %s while a task runs, and only then", async (_, automatic, testId) => {
    const info = { platform: "windows", codex: { installed: null, status: "none" }, recovery: { failed: 0, manual: 0 },
      clients: [{ id: "chatgpt-desktop", installed: false, automaticInstallSupported: automatic }] } as unknown as ManagerInfo;
    const chatgpt = CLIENTS.find((c) => c.id === "chatgpt-desktop")!;
    const button = new RegExp(`<button[^>]*data-testid="${testId}"[^>]*>`);
    expect((await render(chatgpt, true, info)).match(button)?.[0]).toContain(" disabled=\"\"");
    expect((await render(chatgpt, false, info)).match(button)?.[0]).not.toContain(" disabled=\"\"");
  });

  it("offers a Mac's Codex its update, with the newest version, the download and a delta's saving", async () => {
    const info = { platform: "macos", codex: { installed: { shortVersion: "1.0", path: "/Applications/Codex.app" }, status: "managed" },
      recovery: { failed: 0, manual: 0 }, clients: [] } as unknown as ManagerInfo;
    const plan = { plan: { upToDate: false, currentBuild: 10, latestBuild: 12, latestShortVersion: "1.2",
      strategy: { kind: "delta", from_build: 10 }, downloadSize: 2048, savingsPct: 75 } } as CodexPlan;
    const html = await render(CLIENTS[0], false, info, plan);
    expect(html).toContain("Latest version 1.2");
    expect(html).toContain("Delta update, saves 75%");
    expect(html).toMatch(/data-testid="cm-install-codex-desktop"[^>]*>Update</);
    expect(html).not.toContain("cm-official-codex-desktop");
  });

  // An install record may carry both numbers; each system's row shows the one its users know.
  it.each([
    ["windows", "26.115.1.0"],
    ["macos", "26.115"],
  ])("shows Codex's version as %s names it", async (platform, shown) => {
    const info = { platform, codex: { installed: { version: "26.115.1.0", shortVersion: "26.115", path: "C:\\Codex" }, status: "managed" },
      recovery: { failed: 0, manual: 0 }, clients: [] } as unknown as ManagerInfo;
    const status = /data-testid="cm-status-codex-desktop">([^<]*)</.exec(await render(CLIENTS[0], false, info))?.[1];
    expect(status).toBe(` · ${shown}`);
  });
});

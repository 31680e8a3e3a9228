// Each desktop client of the manager's list is drawn with its vendor's icon, marked as a desktop app.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../../i18n/locales/en";
import { CLIENTS, ClientRow } from "./ClientRow";

async function render(client: (typeof CLIENTS)[number]): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const none = () => undefined;
  return renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { enabled: false } } })}>
      <I18nextProvider i18n={inst}>
        <ClientRow client={client} info={null} plan={null} desktopOs busy={false} statusText={() => ""}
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
});

// The other backup folders as a user reads them: each folder's path as the program gave it, the
// home folder written out, so the path can be found and copied as it stands.
import { afterEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../../i18n/locales/en";
import { queryKeys } from "../../lib/queryKeys";
import { LocationsPanel } from "./LocationsPanel";

const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
afterEach(() => client.clear());

async function rendered(): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  return renderToStaticMarkup(
    <QueryClientProvider client={client}><I18nextProvider i18n={inst}><LocationsPanel /></I18nextProvider></QueryClientProvider>,
  );
}

describe("the other backup folders", () => {
  it.each([
    "/home/ada/.quvix/skill-backups",
    "C:\\Users\\ada\\.quvix\\skill-backups",
    "/srv/data/skill-backups",
  ])("%s is shown as it stands", async (path) => {
    client.setQueryData(queryKeys.data.backupLocations, [{ id: "skills", path, sizeBytes: 10, itemCount: 1, deletable: true }]);
    const html = await rendered();
    expect(html).toContain(`>${path}<`);
    expect(html).not.toContain("~");
  });
});

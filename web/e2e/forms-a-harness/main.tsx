// The add sheet of one app alone (or, with `edit=<id>`, the edit sheet of one of its stored
// providers; with `current=1` as the app's current one), for the browser check in e2e/forms-a.mjs. The check serves
// this page under the running program's own address, so the sheet's commands reach the real
// program; it is how the forms of apps this build keeps out of the sidebar are driven.
import { createRoot } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import "../../src/index.css";
import { initI18n } from "../../src/i18n";
import { isAppId } from "../../src/lib/apps";
import { providersApi } from "../../src/lib/api/providers";
import { Toaster } from "../../src/components/toast";
import ProviderSheets from "../../src/providers/ProviderSheets";

async function start() {
  await initI18n();
  const app = new URLSearchParams(location.search).get("app");
  if (!isAppId(app)) throw new Error(`unknown app ${app}`);
  const stored = await providersApi.getAll(app);
  const existingIds = Object.keys(stored);
  const editId = new URLSearchParams(location.search).get("edit");
  const edited = editId ? stored[editId] : undefined;
  if (editId && !edited) throw new Error(`no provider ${editId}`);
  const root = createRoot(document.getElementById("root")!);
  const client = new QueryClient();
  const closed = () => root.render(<p data-testid="sheet-closed">closed</p>);
  root.render(
    <QueryClientProvider client={client}>
      <Toaster />
      <ProviderSheets app={app} sheet={edited ? { kind: "edit", provider: edited } : { kind: "add" }} existingIds={existingIds} isCurrent={new URLSearchParams(location.search).get("current") === "1"} onSaved={() => {}} onClose={closed} />
    </QueryClientProvider>,
  );
}

void start();

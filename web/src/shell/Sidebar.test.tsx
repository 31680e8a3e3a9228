// The settings navigation names the running program's version, which a page built from another
// checkout (or an older page cache) does not know.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { Sidebar } from "./Sidebar";
import { APP_VERSION_KEY } from "../lib/useSettings";

const noop = () => undefined;

function settingsNav(version: string | undefined): string {
  const client = new QueryClient();
  if (version !== undefined) client.setQueryData(APP_VERSION_KEY, version);
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <Sidebar collapsed={false} onToggle={noop} apps={["claude"]} currentApp="claude" view="settings" section="general"
        updateAvailable={false} onSelectApp={noop} onSelectPage={noop} onSelectSection={noop} onBack={noop} />
    </QueryClientProvider>,
  );
}

describe("the settings navigation", () => {
  it("shows the version the program answers", () => {
    expect(settingsNav("7.8.9")).toContain("QuvixHub v7.8.9");
  });

  it("shows no version line while the program has not said", () => {
    expect(settingsNav(undefined)).not.toContain("sidebar-version");
    expect(settingsNav(" ")).not.toContain("sidebar-version");
  });
});

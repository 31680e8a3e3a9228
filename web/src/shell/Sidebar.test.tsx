// The settings navigation names the running program's version, which a page built from another
// checkout (or an older page cache) does not know.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { Sidebar } from "./Sidebar";
import { APP_VERSION_KEY } from "../lib/useSettings";

const noop = () => undefined;

function sidebarMarkup(version: string | undefined, view: "settings" | "providers" = "settings", mac = false): string {
  const client = new QueryClient();
  if (version !== undefined) client.setQueryData(APP_VERSION_KEY, version);
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <Sidebar collapsed={false} onToggle={noop} apps={["claude"]} currentApp="claude" view={view} section="general" mac={mac}
        updateAvailable={false} onSelectApp={noop} onSelectPage={noop} onSelectSection={noop} onBack={noop} />
    </QueryClientProvider>,
  );
}

describe("the settings navigation", () => {
  it("shows the version the program answers", () => {
    expect(sidebarMarkup("7.8.9")).toContain("QuvixHub v7.8.9");
  });

  it("shows no version line while the program has not said", () => {
    expect(sidebarMarkup(undefined)).not.toContain("sidebar-version");
    expect(sidebarMarkup(" ")).not.toContain("sidebar-version");
  });
});

describe("the sidebar header", () => {
  it("carries the program's mark and name only on the Mac, beside its window buttons", () => {
    expect(sidebarMarkup("1.0.0", "providers", true)).toContain("sidebar-brand");
    expect(sidebarMarkup("1.0.0", "providers", false)).not.toContain("sidebar-brand");
  });
});

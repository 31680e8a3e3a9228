// The settings navigation names the running program's version, which a page built from another
// checkout (or an older page cache) does not know.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { coverStrip, Sidebar } from "./Sidebar";
import { APP_VERSION_KEY } from "../lib/useSettings";

const noop = () => undefined;

function sidebarMarkup(version: string | undefined, view: "settings" | "providers" = "settings", mac = false,
  more: { collapsed?: boolean; toolUpdateAvailable?: boolean } = {}): string {
  const client = new QueryClient();
  if (version !== undefined) client.setQueryData(APP_VERSION_KEY, version);
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <Sidebar collapsed={more.collapsed ?? false} toolUpdateAvailable={more.toolUpdateAvailable} onToggle={noop} apps={["claude"]} currentApp="claude" view={view} section="general" mac={mac}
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

describe("the Apps entry", () => {
  // The collapsed row's own tooltip is its name: the dot still says why it is there.
  it.each([false, true])("tells a client-tool update by its dot's title (collapsed: %s)", (collapsed) => {
    const html = sidebarMarkup("1.0.0", "providers", false, { collapsed, toolUpdateAvailable: true });
    expect(html).toMatch(/<span aria-hidden="true" title="nav.appsHasUpdate" data-testid="tool-update-dot"/);
    expect(sidebarMarkup("1.0.0", "providers", false, { collapsed })).not.toContain("tool-update-dot");
  });
});

describe("the sidebar's width change", () => {
  it.each([
    ["narrowing slides a sidebar-coloured strip back over the content", false, true, false, { left: 72, width: 128, shift: -128, tone: "sidebar" }],
    ["widening uncovers the new labels with a content-coloured strip", true, false, false, { left: 72, width: 128, shift: 128, tone: "content" }],
    ["on the Mac the narrow sidebar is wider, so the band is too", false, true, true, { left: 84, width: 116, shift: -116, tone: "sidebar" }],
  ] as const)("%s", (_name, was, now, mac, strip) => {
    expect(coverStrip(was, now, mac, false)).toEqual(strip);
  });

  it("slides nothing under reduced motion or when the width stays", () => {
    expect(coverStrip(false, true, false, true)).toBeNull();
    expect(coverStrip(true, true, false, false)).toBeNull();
  });

  it("takes its new width at once rather than easing it", () => {
    expect(sidebarMarkup("1.0.0", "providers")).not.toContain("transition-[width]");
  });
});

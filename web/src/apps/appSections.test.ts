import { describe, expect, it } from "vitest";
import { appSections, desktopStatusKey, lastCheckedText, rowRecord, type InstallFacts } from "./appSections";
import { toolRowState, type ToolVersion } from "./toolRows";

const v = (name: string, version: string | null, broken = false): ToolVersion => ({
  name, version, latest_version: null, error: null, installed_but_broken: broken, env_type: "linux", wsl_distro: null,
  update_blocked_by_node: null,
});
const facts = (over: Partial<InstallFacts>): InstallFacts =>
  ({ versions: [], reports: {}, reloading: [], checked: true, desktop: { supported: true, installed: false }, ...over });

describe("the Apps page's sections", () => {
  const order = ["claude", "claude-desktop", "codex", "grokbuild", "gemini"] as const;

  it("keeps one list while any row is unknown: versions not asked, one still loading, or the desktop status", () => {
    const all = { kind: "all", apps: [...order] };
    expect(appSections(order, facts({ checked: false }))).toEqual(all);
    expect(appSections(order, facts({ versions: [v("claude", "1.0.0")], reloading: ["codex"] }))).toEqual(all);
    expect(appSections(order, facts({ desktop: undefined }))).toEqual(all);
  });

  it("splits by what is installed, in the user's order, counting broken installs and installs the report found", () => {
    const split = appSections(order, facts({
      versions: [v("claude", null), v("codex", null, true), v("grok", "0.1.0"), v("gemini", null)],
      reports: { claude: { tool: "claude", installs: [{ path: "/x/claude", version: null, runnable: false, error: null, source: "npm",
        is_path_default: true }], is_conflict: false, needs_confirmation: false, command: "", anchored: true, unmanaged: false } },
      desktop: null,
    }));
    expect(split).toEqual({ kind: "split", installed: ["claude", "codex", "grokbuild"], notInstalled: ["claude-desktop", "gemini"] });
  });

  it("draws a tool the versions answer left out as not installed, with Install, once it is not loading", () => {
    const own = v("claude", "1.0.0");
    expect(rowRecord("claude", facts({ versions: [own], reloading: ["claude"] }))).toBe(own);
    expect(rowRecord("codex", facts({ checked: false }))).toBeNull();
    expect(rowRecord("codex", facts({ reloading: ["codex"] }))).toBeNull();
    const empty = rowRecord("codex", facts({ versions: [own] }));
    expect(empty).toMatchObject({ name: "codex", version: null, installed_but_broken: false });
    expect(toolRowState(empty!)).toEqual({ state: "notInstalled", offer: "install" });
  });

  it("says the desktop row's state", () => {
    expect([{ supported: false, configured: true }, { supported: true, configured: true }, { supported: true }, null]
      .map(desktopStatusKey)).toEqual(["pageParts.appsList.desktopUnsupported", "pageParts.appsList.desktopConnected",
      "pageParts.appsList.desktopNotConnected", "pageParts.appsList.desktopNotConnected"]);
  });

  it("gives the last check's time alone today and with the date on another day", () => {
    const now = new Date(2027, 0, 10, 15, 30).getTime();
    expect(lastCheckedText(new Date(2027, 0, 10, 9, 5).getTime(), now, "en-GB")).toBe("09:05");
    expect(lastCheckedText(new Date(2027, 0, 9, 9, 5).getTime(), now, "en-GB")).toBe("09/01 09:05");
  });
});

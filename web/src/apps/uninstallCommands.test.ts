import { describe, expect, it } from "vitest";
import type { ToolVersion } from "./toolRows";
import { availableMethods, detectedEnvLabels, hostEnv, manualUninstallEntries } from "./uninstallCommands";

const rec = (name: string, env_type: string, wsl_distro: string | null = null): ToolVersion => ({
  name, version: "1.0.0", latest_version: null, error: null, installed_but_broken: false, env_type, wsl_distro, update_blocked_by_node: null,
});

describe("manual uninstall commands", () => {
  it("lists a limited command only where the tool's environment is known and among its environments", () => {
    const versions = [rec("claude", "linux"), rec("opencode", "wsl", "Ubuntu")];
    const tools = ["claude", "opencode", "codex", "gemini"];
    // Automatic: claude on Linux has no cask; codex (no record) takes the host's, unknown here.
    expect(manualUninstallEntries(tools, "brewCask", null, versions, null)).toEqual([]);
    expect(manualUninstallEntries(tools, "brewFormula", null, versions, null).map((e) => e.command))
      .toEqual(["brew uninstall --formula anomalyco/tap/opencode", "brew uninstall --formula opencode"]);
    expect(manualUninstallEntries(tools, "brewFormula", null, versions, "linux").map((e) => e.tool))
      .toEqual(["opencode", "opencode", "gemini"]);
    expect(manualUninstallEntries(tools, "brewCask", "macos", versions, null).map((e) => e.variant ?? e.tool))
      .toEqual(["claude-code", "claude-code@latest", "codex"]);
    expect(manualUninstallEntries(tools, "bun", "windows", versions, null)).toEqual([]);
    expect(manualUninstallEntries(["openclaw"], "bun", "windows", versions, null).map((e) => e.command)).toEqual(["bun remove -g openclaw"]);
  });

  it("offers the methods some shown tool has, npm when none, and labels the detected environments", () => {
    const versions = [rec("codex", "linux"), rec("claude", "wsl", "Debian")];
    expect(availableMethods(["codex", "claude"], null, versions, "linux")).toEqual(["npm"]);
    expect(availableMethods(["codex", "claude"], "macos", versions, "linux")).toEqual(["npm", "brewCask"]);
    expect(availableMethods(["agy"], null, [], "linux")).toEqual(["npm"]);
    expect(availableMethods(["hermes", "opencode"], null, [], "linux")).toEqual(["npm", "pnpm", "bun", "brewFormula", "hermes"]);
    expect(detectedEnvLabels(["codex", "claude", "gemini"], versions)).toEqual(["Linux", "WSL · Debian"]);
  });

  it("takes the host from a tool outside WSL, else from the system the page runs on", () => {
    // Only WSL tools read: a tool without a record is still the Windows host's, never unknown.
    const wslOnly = [rec("claude", "wsl", "Ubuntu")];
    expect(hostEnv(wslOnly, "windows")).toBe("windows");
    expect(hostEnv([], "mac")).toBe("macos");
    expect(hostEnv([rec("claude", "wsl", "Ubuntu"), rec("codex", "linux")], "mac")).toBe("linux");
    expect(manualUninstallEntries(["codex"], "brewCask", null, [], hostEnv([], "mac")).map((e) => e.command))
      .toEqual(["brew uninstall --cask codex"]);
  });
});

import { describe, expect, it } from "vitest";
import en from "../i18n/locales/en";
import { compareVersions, defaultUninstallChoice, newerVersion, MANUAL_INSTALL_TOOLS, manualInstallText, toolErrorLines, updatableTools, reloadGuard, toolRowState, TOOL_IDS, type ToolVersion, type UninstallCandidate } from "./toolRows";

const tool = (o: Partial<ToolVersion>): ToolVersion => ({
  name: "codex", version: null, latest_version: null, error: null, installed_but_broken: false, env_type: "linux", wsl_distro: null,
  update_blocked_by_node: null, ...o,
});

describe("tool rows", () => {
  it("orders versions as the backend does", () => {
    expect(compareVersions("1.10.0", "1.9.9")).toBeGreaterThan(0);
    expect(compareVersions("1.0.0-rc.1", "1.0.0")).toBeLessThan(0);
    expect(compareVersions("1.0.0-2", "1.0.0-alpha")).toBeLessThan(0);
    expect(compareVersions("1.0.0-alpha", "1.0.0-alpha.1")).toBeLessThan(0);
    expect(compareVersions("1.0.0-10", "1.0.0-9")).toBeGreaterThan(0);
    expect(compareVersions("2.0.0+b.1", "2.0.0")).toBe(0);
    expect(compareVersions("1.0.0", "garbage")).toBeNull();
    // A release beats its beta, beta 10 beats beta 9, and a dirty build orders against nothing.
    expect(compareVersions("2.1.0", "2.1.0-beta.3")).toBeGreaterThan(0);
    expect(compareVersions("2.1.0-beta.10", "2.1.0-beta.9")).toBeGreaterThan(0);
    expect(compareVersions("9.0.0+dirty", "1.0.0")).toBeNull();
    expect(compareVersions("1.0.0", "0.9.0+5.gdeadbeef")).toBeNull();
    // The development words are the lower-case ones; a version is read as it is written.
    expect(compareVersions("1.0.0+DIRTY", "2.0.0")).toBeLessThan(0);
    // git describe writes a lower-case "g"; its hash may be written either way.
    expect(compareVersions("1.0.0+5.GDEADBEEF", "2.0.0")).toBeLessThan(0);
    expect(compareVersions("1.0.0+5.gDEADBEEF", "2.0.0")).toBeNull();
    expect(compareVersions(" 2.0.0", "1.0.0")).toBeNull();
  });

  // The notice of the new layout keeps the newer of the version seen and the running one.
  it.each([
    ["1.0.56", "1.0.56-beta.1", "1.0.56"],
    ["1.0.56-beta.1", "1.0.56", "1.0.56"],
    ["1.0.57", "1.0.56", "1.0.57"],
    ["0.0.0", "1.0.56", "1.0.56"],
    ["v1.0.57", "1.0.56", "1.0.56"],
  ])("the newer of %s and %s is %s", (a, b, expected) => {
    expect(newerVersion(a, b)).toBe(expected);
  });

  it("offers what each state allows", () => {
    const cases: [Partial<ToolVersion>, string, string | null][] = [
      [{}, "notInstalled", "install"],
      // A tool without an npm package installs and updates by its vendor's script all the same.
      [{ name: "hermes" }, "notInstalled", "install"],
      [{ name: "agy", version: "1.0.0", latest_version: "1.1.0" }, "updateAvailable", "update"],
      [{ version: "1.0.0", installed_but_broken: true, error: "boom" }, "broken", null],
      [{ version: null, installed_but_broken: true, error: "boom" }, "broken", null],
      [{ version: "1.0.0", latest_version: "1.1.0" }, "updateAvailable", "update"],
      [{ version: "1.2.0", latest_version: "1.1.0" }, "upToDate", null],
      [{ version: "1.0.0", latest_version: null }, "unknownLatest", null],
      [{ version: "1.0.0", latest_version: "2.0.0", update_blocked_by_node: { required: ">=20", current: "16.0.0" } }, "blockedByNode", null],
      [{ version: "dev-build", latest_version: "2.0.0" }, "upToDate", null],
    ];
    for (const [o, state, offer] of cases) expect(toolRowState(tool(o))).toEqual({ state, offer });
  });

  it("drops the answer of a stale reload", () => {
    const guard = reloadGuard();
    const first = guard.next();
    const second = guard.next();
    expect(guard.isCurrent(first)).toBe(false);
    expect(guard.isCurrent(second)).toBe(true);
  });
});

describe("defaultUninstallChoice", () => {
  const entry = (path: string, plan: boolean, onPath = false): UninstallCandidate => ({
    path, version: null, runnable: true, error: null, source: "system", is_path_default: onPath,
    plan: plan ? { tool: "codex", path } : null, unavailable_reason: plan ? null : "by hand", reinstalled_by_updater: false,
  });
  it.each([
    ["none among several removable, the PATH one included", [entry("a", true), entry("b", true, true)], null],
    ["the only removable one, though PATH's is another", [entry("a", false, true), entry("b", true)], 1],
    ["none when nothing is removable", [entry("a", false)], null],
  ])("%s", (_name, entries, expected) => {
    expect(defaultUninstallChoice(entries)).toBe(expected);
  });
});

describe("updatableTools", () => {
  it("lists only rows that offer an update, in order", () => {
    const rows = [
      tool({ name: "claude", version: "1.0.0", latest_version: "1.1.0" }),
      tool({ name: "codex", version: "2.0.0", latest_version: "2.0.0" }),
      tool({ name: "hermes", version: "0.1.0", latest_version: "0.2.0" }),
      tool({ name: "gemini", version: "0.1.0", latest_version: "0.2.0", update_blocked_by_node: { required: ">=20", current: "18.0.0" } }),
      tool({ name: "grok", version: "0.1.0", latest_version: "0.3.0" }),
    ];
    expect(updatableTools(rows)).toEqual(["claude", "hermes", "grok"]);
  });
});

describe("manualInstallText", () => {
  it("gives each npm tool its line under its name, and leaves out script-only tools", () => {
    const text = manualInstallText(["hermes", "codex", "mcode"], false);
    expect(text).toBe("# Codex\nnpm i -g @openai/codex@latest\n\n# MiniMax Code\n"
      + "npm i -g @minimax-ai/code@latest --ignore-scripts=false --include=optional '--allow-scripts=@minimax-ai/code,better-sqlite3'");
  });

  it("tries the vendor's script first outside Windows and falls back to npm; Windows gets npm alone", () => {
    const npm = "npm i -g @anthropic-ai/claude-code@latest --ignore-scripts=false --include=optional --allow-scripts=@anthropic-ai/claude-code";
    const [, elsewhere] = manualInstallText(["claude"], false).split("\n");
    expect(elsewhere).toBe(`tmp="$(mktemp)" && { curl -fsSL https://claude.ai/install.sh -o "$tmp" && bash "$tmp"; status=$?; rm -f "$tmp"; `
      + `[ "$status" -eq 0 ]; } || ${npm}`);
    expect(manualInstallText(["claude"], true)).toBe(`# Claude Code\n${npm}`);
    expect(manualInstallText(["opencode"], false)).toContain("curl -fsSL https://opencode.ai/install ");
    expect(manualInstallText(["dsh"], false)).toBe("# DeepSeek Harness\nnpm i -g @deepseek-ai/dsh@latest --engine-strict");
  });

  it("the copied text names the clients this build offers, not the other npm tools", () => {
    const names = (windows: boolean) => manualInstallText([...MANUAL_INSTALL_TOOLS], windows).split("\n").filter((l) => l.startsWith("# "));
    const six = ["# Claude Code", "# Codex", "# Gemini CLI", "# Grok Build", "# OpenCode", "# DeepSeek Harness"];
    expect([names(false), names(true)]).toEqual([six, six]);
  });
});

describe("toolErrorLines", () => {
  const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}:${JSON.stringify(values)}` : key);
  it.each([
    ["plain text", "npm failed", ["npm failed"]],
    ["http with its status", 'CLAUDE_UPDATE_NETWORK:{"target":"https://r/x","reason":"http","status":503}',
      ['toolNetwork.blocked:{"target":"https://r/x"}', 'toolNetwork.http:{"status":503}', "toolNetwork.advice"]],
    ["wsl with its advice", 'CLAUDE_UPDATE_NETWORK:{"target":"u","reason":"wsl","status":null}',
      ['toolNetwork.blocked:{"target":"u"}', 'toolNetwork.wsl:{"status":""}', "toolNetwork.advice", "toolNetwork.wslAdvice"]],
    ["an unknown reason as connect", 'CLAUDE_UPDATE_NETWORK:{"target":"u","reason":"odd","status":null}',
      ['toolNetwork.blocked:{"target":"u"}', 'toolNetwork.connect:{"status":""}', "toolNetwork.advice"]],
    ["unreadable detail", "CLAUDE_UPDATE_NETWORK:{oops", ['toolNetwork.connect:{"status":""}']],
    ["a null detail as unreadable", "CLAUDE_UPDATE_NETWORK:null", ['toolNetwork.connect:{"status":""}']],
  ])("%s", (_name, text, lines) => {
    expect(toolErrorLines(text, t)).toEqual(lines);
  });
});

describe("install hints", () => {
  it("every tool a row can show has one", () => {
    expect(Object.keys(en.appsPage.installHint).sort()).toEqual([...TOOL_IDS].sort());
  });
});

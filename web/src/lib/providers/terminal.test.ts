import { describe, expect, it } from "vitest";
import type { Provider } from "../api/providers";
import type { AppId } from "../apps";
import {
  loadTerminalPrefs, parseRecentDirs, pushRecentDir, RECENT_DIRS_KEY, runsIsolated, saveTerminalPrefs, skipPermissionsFlag,
  splitDirLabel, terminalArgs, terminalButton, terminalClientName,
} from "./terminal";

const prov = (o: Partial<Provider> = {}): Provider => ({ id: "p", name: "P", ...o });
const codexCfg = (config: string, meta: object = {}) => prov({ settingsConfig: { auth: {}, config }, meta });
const claudeEnv = (env: object, extra: Partial<Provider> = {}) => prov({ settingsConfig: { env }, ...extra });

function memoryStore(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return {
    map: m,
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
  };
}

describe("recent terminal folders", () => {
  it.each([
    [null, []],
    ["", []],
    ["{not json", []],
    ['{"a":1}', []],
    ['"one"', []],
    ['["/a", 3, null, "", "  ", "/b", "/a"]', ["/a", "/b"]],
    ['["1","2","3","4","5","6","7"]', ["1", "2", "3", "4", "5"]],
  ])("stored %j reads as %j", (raw, want) => expect(parseRecentDirs(raw)).toEqual(want));

  it("a used folder moves to the front and the list keeps five", () => {
    expect(pushRecentDir(["/a", "/b", "/c"], "/c")).toEqual(["/c", "/a", "/b"]);
    expect(pushRecentDir(["1", "2", "3", "4", "5"], "new")).toEqual(["new", "1", "2", "3", "4"]);
    expect(pushRecentDir(["/a"], "  ")).toEqual(["/a"]);
  });

  it.each([
    ["/home/me/work", "work", "/home/me"],
    ["/home/me/work/", "work", "/home/me"],
    ["/srv", "srv", "/"],
    ["/", "/", ""],
    ["C:\\Users\\me\\proj", "proj", "C:\\Users\\me"],
    ["C:\\proj", "proj", "C:\\"],
    ["relative", "relative", ""],
  ])("%s shows as %s in %s", (path, name, parent) => expect(splitDirLabel(path)).toEqual({ name, parent }));

  it("remembers per app after an opening and starts from what it remembered", () => {
    const store = memoryStore({ [RECENT_DIRS_KEY]: '["/old"]' });
    saveTerminalPrefs(store, "codex", { recent: ["/old"], cwd: "/new", skipPermissions: true, extraArgs: "--model x" });
    expect(loadTerminalPrefs(store, "codex")).toEqual({ recent: ["/new", "/old"], cwd: "/new", skipPermissions: true, extraArgs: "--model x" });
    // The options belong to the app; the folders are shared.
    expect(loadTerminalPrefs(store, "claude")).toEqual({ recent: ["/new", "/old"], cwd: "/new", skipPermissions: false, extraArgs: "" });
    saveTerminalPrefs(store, "codex", { recent: ["/new", "/old"], cwd: "/old", skipPermissions: false, extraArgs: "  " });
    expect(store.map.has("tandro:terminal:skip-permissions:codex")).toBe(false);
    expect(store.map.has("tandro:terminal:extra-args:codex")).toBe(false);
    expect(store.map.get(RECENT_DIRS_KEY)).toBe('["/old","/new"]');
  });

  it("storage that throws reads as empty and does not stop an opening", () => {
    const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); }, removeItem: () => {} };
    expect(loadTerminalPrefs(broken, "claude")).toEqual({ recent: [], cwd: "", skipPermissions: false, extraArgs: "" });
    expect(() => saveTerminalPrefs(broken, "claude", { recent: [], cwd: "/x", skipPermissions: true, extraArgs: "" })).not.toThrow();
  });

  it("sends extra arguments only when they hold something, and no folder as null", () => {
    expect(terminalArgs({ cwd: " ", skipPermissions: false, extraArgs: "  " })).toEqual({ cwd: null, skipPermissions: false, extraArgs: undefined });
    expect(terminalArgs({ cwd: "/w ", skipPermissions: true, extraArgs: " -v " })).toEqual({ cwd: "/w", skipPermissions: true, extraArgs: "-v" });
  });
});

const BASE_URL = 'model_provider = "r"\n[model_providers.r]\nbase_url = "https://relay.example/v1"\n';
const COMMENTED = '# base_url = "https://relay.example/v1"\nmodel = "gpt"\n';

describe("terminal button", () => {
  it.each<[string, AppId, Provider, boolean, "hidden" | "on" | "disabled"]>([
    ["other apps have none", "opencode", prov(), true, "hidden"],
    ["Claude: any card", "claude", claudeEnv({ ANTHROPIC_BASE_URL: "https://x" }), false, "on"],
    ["Claude: OpenAI chat format", "claude", prov({ meta: { apiFormat: "openai_chat" } }), false, "disabled"],
    ["Claude: own format", "claude", prov({ meta: { apiFormat: "anthropic" } }), false, "on"],
    ["Claude: full-URL endpoint", "claude", prov({ meta: { isFullUrl: true } }), true, "disabled"],
    ["Claude: Copilot account routed", "claude", prov({ meta: { providerType: "github_copilot" } }), true, "disabled"],
    ["Claude: official never converts", "claude", prov({ category: "official", meta: { apiFormat: "openai_chat" } }), false, "on"],
    ["Grok Build: not in use", "grokbuild", prov(), false, "hidden"],
    ["Grok Build: in use", "grokbuild", prov(), true, "on"],
    ["Codex: not in use, no base_url", "codex", codexCfg('model = "gpt"'), false, "hidden"],
    ["Codex: commented base_url", "codex", codexCfg(COMMENTED), false, "hidden"],
    ["Codex: in use", "codex", codexCfg(""), true, "on"],
    ["Codex: sets base_url", "codex", codexCfg(BASE_URL), false, "on"],
    ["Codex: Anthropic format", "codex", codexCfg('model = "x"', { apiFormat: "anthropic" }), false, "disabled"],
    ["Codex: own responses format", "codex", codexCfg(BASE_URL, { apiFormat: "openai_responses" }), false, "on"],
    ["Gemini: any card", "gemini", prov(), false, "on"],
    ["Antigravity", "agy", prov(), false, "on"],
    ["Copilot", "copilot", prov(), false, "on"],
  ])("%s", (_name, app, p, current, want) => {
    const b = terminalButton(app, p, current);
    const got = b === null ? "hidden" : b.disabledReason ? "disabled" : "on";
    expect(got).toBe(want);
    if (b?.disabledReason) expect(b.disabledReason).toBe("provider.openTerminalUnsupported");
  });
});

describe("isolation note", () => {
  it.each<[string, AppId, Provider, boolean]>([
    ["Codex relay with base_url", "codex", codexCfg(BASE_URL), true],
    ["Codex official category", "codex", { ...codexCfg(BASE_URL), category: "official" }, false],
    ["Codex needing conversion", "codex", codexCfg(BASE_URL, { apiFormat: "openai_chat" }), false],
    ["Codex without base_url", "codex", codexCfg(COMMENTED), false],
    ["Copilot with its own model provider", "copilot", prov({ settingsConfig: { provider: { type: "openai" } } }), true],
    ["Copilot GitHub sign-in", "copilot", prov({ settingsConfig: {} }), false],
    ["Copilot provider as text", "copilot", prov({ settingsConfig: { provider: "openai" } }), false],
    ["Copilot official", "copilot", prov({ category: "official", settingsConfig: { provider: {} } }), false],
    ["Antigravity with a key", "agy", prov({ settingsConfig: { env: { GEMINI_API_KEY: "k" } } }), true],
    ["Antigravity official with a key", "agy", prov({ category: "official", settingsConfig: { env: { GEMINI_API_KEY: "k" } } }), false],
    ["Antigravity without key", "agy", prov({ settingsConfig: { env: { GEMINI_API_KEY: " " } } }), false],
    ["Claude relay with key", "claude", claudeEnv({ ANTHROPIC_BASE_URL: "https://r", ANTHROPIC_AUTH_TOKEN: "t" }), true],
    ["Claude relay with API key", "claude", claudeEnv({ ANTHROPIC_BASE_URL: "https://r", ANTHROPIC_API_KEY: "t" }), true],
    ["Claude URL without key", "claude", claudeEnv({ ANTHROPIC_BASE_URL: "https://r" }), false],
    ["Claude official bound", "claude", prov({ category: "official", meta: { authBinding: { source: "managed_account", authProvider: "claude_official", accountId: "a1" } } }), true],
    ["Claude official unbound", "claude", prov({ category: "official", meta: {} }), false],
    ["Grok Build never", "grokbuild", prov({ settingsConfig: { config: BASE_URL } }), false],
    ["Gemini CLI never, even with a key", "gemini", prov({ settingsConfig: { env: { GEMINI_API_KEY: "k" } } }), false],
    ["Claude Desktop never", "claude-desktop", claudeEnv({ ANTHROPIC_BASE_URL: "https://r", ANTHROPIC_AUTH_TOKEN: "t" }), false],
  ])("%s: %s", (_name, app, p, want) => expect(runsIsolated(app, p)).toBe(want));
});

describe("skip-permissions flag", () => {
  it("names each client's own flag, Gemini's included", () => {
    const flags = (["claude", "codex", "gemini", "grokbuild", "agy", "copilot"] as AppId[]).map(skipPermissionsFlag);
    expect(flags).toEqual(["--dangerously-skip-permissions", "--dangerously-bypass-approvals-and-sandbox", "--approval-mode=yolo",
      "--always-approve", "--dangerously-skip-permissions", "--allow-all"]);
  });

  it("names the client each app's terminal starts, Claude Code for the rest", () => {
    const names = (["claude", "codex", "gemini", "grokbuild", "agy", "copilot", "opencode"] as AppId[]).map(terminalClientName);
    expect(names).toEqual(["Claude Code", "Codex", "Gemini CLI", "Grok Build", "Antigravity CLI", "GitHub Copilot CLI", "Claude Code"]);
  });
});

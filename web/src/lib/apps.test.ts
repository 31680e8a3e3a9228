import { describe, expect, it } from "vitest";

import { ALL_APPS, APPS, appsWhere, MCP_COLUMNS, SESSION_ORDER, SKILL_COLUMNS, UNIVERSAL_TARGETS, type AppFacts, type AppId } from "./apps";

// Every source of the page, as text, to hold the views to the table.
// Keys are made relative to src/ alike ("../lib/x.ts"), whether the file is in lib/ or not.
const sources = Object.fromEntries(
  Object.entries(import.meta.glob<string>("../**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true }))
    .map(([path, text]) => [path.startsWith("./") ? `../lib/${path.slice(2)}` : path, text]),
);

const KEYS = ALL_APPS.join("|");
// A comparison of an app id with one client's key (`app === "codex"`, `filter !== "pi"`).
const CLIENT_COMPARISON = new RegExp(`\\b\\w*(?:app|App|providerId|filter)\\w* *[!=]==? *"(?:${KEYS})"`);
// A switch on an app id, seen by its case labels (`case "pi":`); a value that shares a client's
// name (a group's platform) is looked up in a table instead.
const CLIENT_CASE = new RegExp(`\\bcase +"(?:${KEYS})" *:`);
// A hand-written set or list of clients.
const CLIENT_SET = /new Set<\w*App\w*>\(\[|(?:AppId|App)\w*\[\] = \["/;

// A hand-written list of clients cast to an app type (`(["claude", "codex"] as SkillApp[])`).
const CLIENT_LIST_CAST = new RegExp(`\\[\\s*"(?:${KEYS})"(?:\\s*,\\s*"(?:${KEYS})")*\\s*\\]\\s*as\\s+(?:readonly\\s+)?\\w*App\\w*\\[\\]`);
// Things paired with clients by hand, two pairs or more (`[["grok", "grokbuild"], ["codex", "codex"]]`: tools and their apps).
const PAIR = `\\[\\s*"[\\w-]+"\\s*,\\s*"(?:${KEYS})"\\s*\\]`;
const CLIENT_PAIRS = new RegExp(`${PAIR}\\s*,\\s*${PAIR}`);
// A client's file under the home folder keyed by the client (`codex: { path: "~/.codex/config.toml" }`).
const CLIENT_HOME_FILE = new RegExp(`(?:^|[{,]\\s*)"?(?:${KEYS})"?\\s*:\\s*\\{\\s*path:\\s*"~/`);
// A tool's npm package spelled out (`npm uninstall -g @openai/codex`, `npm("codex", "@openai/codex")`).
const CLIENT_PACKAGE = /\b(?:npm|pnpm|bun)(?:\("[\w-]+", "|\s+(?:uninstall|remove|rm|i|install|add|update)\s+(?:-g\s+)?[@\w])/;

// The files of one client's own form may name it.
const perClientForm = (path: string) => path.startsWith("../providers/forms/");

// Declarations that repeat facts of the program's client modules on purpose: the program's own
// test of the page's client facts reads each of them and holds it to the modules.
const HELD_BY_PROGRAM: Record<string, string[]> = {
  "../mcp/McpPage.tsx": ["MCP_FILES_READ"],
  "../apps/uninstallCommands.ts": ["npm", "UNINSTALL_COMMANDS"],
  "../apps/toolRows.ts": ["NPM_INSTALL"],
  "../shell/Shell.tsx": ["BACKGROUND_TOOLS"],
};

/** The lines (1-based) of the declarations named in `names`: from `const NAME` to the line ending its statement. */
function heldLines(text: string, names: string[]): Set<number> {
  const lines = text.split("\n");
  const held = new Set<number>();
  for (const name of names) {
    const start = lines.findIndex((line) => new RegExp(`\\bconst ${name}\\b`).test(line));
    if (start < 0) continue;
    for (let i = start; i < lines.length; i++) {
      held.add(i + 1);
      if (/;\s*$/.test(lines[i])) break;
    }
  }
  return held;
}

function offenders(pattern: RegExp, files: Record<string, string>): string[] {
  return Object.entries(files)
    .filter(([path]) => !path.endsWith(".test.ts") && !path.endsWith(".test.tsx") && path !== "../lib/apps.ts")
    .filter(([path]) => !perClientForm(path) && !path.startsWith("../i18n/"))
    .flatMap(([path, text]) => {
      const held = heldLines(text, HELD_BY_PROGRAM[path] ?? []);
      return text.split("\n").map((line, i) => [path, i + 1, line] as const).filter(([, n]) => !held.has(n));
    })
    .filter(([, , line]) => pattern.test(line))
    .map(([path, n, line]) => `${path}:${n}: ${line.trim()}`);
}

describe("the client table", () => {
  it.each([
    ["MCP columns", MCP_COLUMNS, appsWhere((f) => f.mcp !== "none")],
    ["skill columns", SKILL_COLUMNS, appsWhere((f) => f.skills !== "none")],
    ["universal targets", UNIVERSAL_TARGETS, appsWhere((f) => f.universalTarget)],
  ] as const)("the %s are exactly the apps their fact selects, in the base order", (_name, order, selected) => {
    expect([...order]).toEqual(selected);
  });

  it("the session order holds exactly the apps with sessions, each once", () => {
    expect([...SESSION_ORDER].sort()).toEqual(appsWhere((f) => f.sessions !== null).sort());
    expect(new Set(SESSION_ORDER).size).toBe(SESSION_ORDER.length);
  });

  it("the table holds the fifteen clients", () => {
    const ids: AppId[] = [...ALL_APPS];
    expect(ids).toHaveLength(15);
  });

  // Facts that only make sense together: a row that breaks one shows a form the client cannot save.
  it.each([
    ["a TOML client is offered no JSON editor of its settings", (f: AppFacts) => f.toml && f.settingsJsonEditor],
    ["a client whose new card starts from its live settings has an editor view", (f: AppFacts) => f.addStartsFromLive && !f.editorView],
  ] as const)("%s", (_name, broken) => {
    expect(appsWhere(broken)).toEqual([]);
  });

  it("a companion's client exists and keeps prompts and sessions of its own", () => {
    for (const app of ALL_APPS) {
      const companion = APPS[app].companionOf;
      if (companion === null) continue;
      expect(APPS[companion].prompts).not.toBeNull();
      expect(APPS[companion].sessions).not.toBeNull();
    }
  });

  it("no view outside the table compares or switches an app on a client's key, or lists clients by hand", () => {
    expect(offenders(CLIENT_COMPARISON, sources)).toEqual([]);
    expect(offenders(CLIENT_CASE, sources)).toEqual([]);
    expect(offenders(CLIENT_SET, sources)).toEqual([]);
  });

  it.each([
    ["a hand-written list of clients", CLIENT_LIST_CAST],
    ["tools paired with their clients", CLIENT_PAIRS],
    ["a client's file keyed by the client", CLIENT_HOME_FILE],
    ["a tool's npm package", CLIENT_PACKAGE],
  ] as const)("no view repeats %s outside the declarations the program's test holds", (_name, pattern) => {
    expect(offenders(pattern, sources)).toEqual([]);
  });

  it("the check sees each planted repetition, and passes what the program's test holds", () => {
    const planted = {
      "../skills/Planted.tsx": 'const apps = (["claude", "codex", "gemini"] as SkillApp[]).filter(shown);',
      "../shell/Planted.tsx": 'const TOOLS: [string, AppId][] = [["claude", "claude"], ["grok", "grokbuild"]];\nvoid client.invalidateQueries({ queryKey: ["providers", "codex"] });',
      "../mcp/Planted.tsx": 'export const FILES = {\n  claude: { path: "~/.claude.json" }, codex: { path: "~/.codex/config.toml" },\n};',
      "../apps/Planted.ts": 'const line = "npm uninstall -g @openai/codex";\nconst row = npm("codex", "@openai/codex");',
      "../shell/Shell.tsx": 'const BACKGROUND_TOOLS: [string, AppId][] = [["claude", "claude"],\n  ["grok", "grokbuild"], ["codex", "codex"]];',
      "../mcp/McpPage.tsx": 'export const MCP_FILES_READ = {\n  claude: { path: "~/.claude.json" }, codex: { path: "~/.codex/config.toml" },\n};',
    };
    expect(offenders(CLIENT_LIST_CAST, planted)).toEqual([
      '../skills/Planted.tsx:1: const apps = (["claude", "codex", "gemini"] as SkillApp[]).filter(shown);',
    ]);
    expect(offenders(CLIENT_PAIRS, planted)).toEqual([
      '../shell/Planted.tsx:1: const TOOLS: [string, AppId][] = [["claude", "claude"], ["grok", "grokbuild"]];',
    ]);
    expect(offenders(CLIENT_HOME_FILE, planted)).toEqual(['../mcp/Planted.tsx:2: claude: { path: "~/.claude.json" }, codex: { path: "~/.codex/config.toml" },']);
    expect(offenders(CLIENT_PACKAGE, planted)).toEqual([
      '../apps/Planted.ts:1: const line = "npm uninstall -g @openai/codex";', '../apps/Planted.ts:2: const row = npm("codex", "@openai/codex");',
    ]);
  });

  it("the check sees a planted comparison, a planted switch and a planted list", () => {
    const planted = {
      "../skills/Planted.tsx": 'const own = app === "codex";\nconst list = new Set<AppId>(["claude"]);\nconst more: readonly McpAppId[] = ["codex"];',
      "../lib/providers/Planted.ts": 'switch (app) {\n  case "claude-desktop":\n  case "general":\n  case "openclaw": {',
      "../prompts/Fine.tsx": 'const own = APPS[app].prompts !== null;\nswitch (layout) {\n  case "googleEnv":',
      "../providers/forms/Own.tsx": 'switch (app) {\n  case "kimi":',
    };
    expect(offenders(CLIENT_COMPARISON, planted)).toEqual(['../skills/Planted.tsx:1: const own = app === "codex";']);
    expect(offenders(CLIENT_CASE, planted)).toEqual([
      '../lib/providers/Planted.ts:2: case "claude-desktop":', '../lib/providers/Planted.ts:4: case "openclaw": {',
    ]);
    expect(offenders(CLIENT_SET, planted)).toHaveLength(2);
  });
});

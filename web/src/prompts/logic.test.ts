import { describe, expect, it, vi } from "vitest";
import {
  ActionRunner, codeSegments, copyDefaults, enableUndo, firstLines, importState, MCODE_LIMIT_BYTES, matchesPromptSearch, newBackupId,
  offeredPromptApps, PROMPT_MAX_BYTES, promptSummary, readCachedPrompts, recordToSave, updatedLabel, validateDraft, withEnabled, withUserTicks, writeCachedPrompts,
  type Prompt, type PromptMap,
} from "./logic";

const p = (id: string, over: Partial<Prompt> = {}): Prompt => ({ id, name: id, content: `text of ${id}`, enabled: false, ...over });
const map = (...list: Prompt[]): PromptMap => Object.fromEntries(list.map((x) => [x.id, x]));

describe("apps offered", () => {
  it.each([
    [["claude", "codex"], "claude", ["claude", "codex"]],
    // Claude Desktop has no file of its own: it brings Claude Code's prompts.
    [["claude-desktop", "gemini"], "gemini", ["claude", "gemini"]],
    // The current app stays offered even when hidden.
    [["codex"], "hermes", ["codex", "hermes"]],
    [["openclaw", "dsh"], "dsh", ["dsh"]],
  ] as const)("visible %j, current %s", (visible, current, expected) => {
    expect(offeredPromptApps(visible, current)).toEqual(expected);
  });
});

describe("rows and search", () => {
  it("summarises by the note, else the first text line without heading marks, else nothing", () => {
    expect(promptSummary(p("a", { description: " Team rules " }))).toBe("Team rules");
    expect(promptSummary(p("a", { content: "\n\n## Coding style\nUse tabs" }))).toBe("Coding style");
    expect(promptSummary(p("a", { content: " \n # \n" }))).toBeNull();
  });

  it("matches key, id, name, note and text, case-insensitively on the trimmed query", () => {
    const x = p("prompt-1", { name: "Rules", description: "for Go", content: "Prefer Errors.Is" });
    for (const q of ["  rules ", "GO", "errors.is", "prompt-1", ""]) expect(matchesPromptSearch("prompt-1", x, q)).toBe(true);
    expect(matchesPromptSearch("prompt-1", x, "python")).toBe(false);
  });

  it("labels today's update by its time and older ones by date, with the year only when not this year", () => {
    const now = new Date(2026, 11, 18, 15, 0);
    expect(updatedLabel(new Date(2026, 11, 18, 9, 5).getTime() / 1000, now, "en")).toEqual({ today: "09:05" });
    expect(updatedLabel(new Date(2026, 2, 7).getTime() / 1000, now, "en")).toMatchObject({ date: expect.not.stringMatching(/2026/), month: 3, day: 7 });
    expect(updatedLabel(new Date(2025, 2, 3).getTime() / 1000, now, "en")?.date).toMatch(/2025/);
    expect(updatedLabel(undefined, now, "en")).toBeNull();
  });

  it("shows home paths, upper-case .md names, slash commands and short bracketed phrases as code", () => {
    const code = (s: string) => codeSegments(s).filter((x) => x.code).map((x) => x.text);
    expect(code("Written to ~/.codex/AGENTS.md; run /reload, see 「人设」")).toEqual(["~/.codex/AGENTS.md", "/reload", "「人设」"]);
    expect(code("Edit CLAUDE.md or readme.md and/or AGENTS.md")).toEqual(["CLAUDE.md", "AGENTS.md"]);
    expect(code("It is written to ~/.config/opencode/AGENTS.md.")).toEqual(["~/.config/opencode/AGENTS.md"]);
    expect(codeSegments("plain").map((x) => x.text).join("")).toBe("plain");
  });
});

describe("import of the current file", () => {
  it.each([
    ["codex", null, {}, { kind: "missing" }],
    ["codex", "  \n", {}, { kind: "empty" }],
    ["codex", "\nRules\n", map(p("a", { name: "Mine", content: "Rules" })), { kind: "duplicate", name: "Mine" }],
    // Pi keeps texts byte for byte: surrounding blanks make a different text.
    ["pi", "\nRules\n", map(p("a", { content: "Rules" })), { kind: "ready" }],
    ["codex", "Other", map(p("a")), { kind: "ready" }],
  ] as const)("%s file %j", (app, file, prompts, expected) => {
    expect(importState(app, file, prompts)).toEqual(expected);
  });

  it("previews the file by its first two non-blank lines, as they stand", () => {
    expect(firstLines("\r\n   \n  # Rules  \r\n\n\t- keep tidy\nthird\n", 2)).toEqual(["  # Rules  ", "\t- keep tidy"]);
    expect(firstLines("only\n", 2)).toEqual(["only"]);
  });
});

describe("enable and its undo", () => {
  it("marks only the chosen prompt on and finds the backup entry the service added", () => {
    const before = map(p("a", { enabled: true }), p("b"));
    expect(Object.values(withEnabled(before, "b")).map((x) => x.enabled)).toEqual([false, true]);
    expect(newBackupId(before, { ...before, "backup-1766000000": p("backup-1766000000") })).toBe("backup-1766000000");
    expect(newBackupId({ ...before, "backup-1": p("backup-1") }, { ...before, "backup-1": p("backup-1") })).toBeNull();
  });

  it.each([
    ["another was enabled: it comes back", "a", undefined, false, { kind: "enable", id: "a" }],
    ["none was enabled and the file was absent: saved again as disabled", null, null, false, { kind: "disable", id: "b" }],
    ["none was enabled but the file had text, kept as a backup: nothing to undo", null, "old", true, null],
    ["none was enabled, the file existed: nothing safe to undo", null, "", false, null],
  ] as const)("%s", (_what, previous, fileBefore, backup, expected) => {
    expect(enableUndo(previous, "b", fileBefore, backup)).toEqual(expected);
  });
});

describe("editor", () => {
  it("refuses a blank name, and an MiniMax Code text over 32 KiB with its size", () => {
    const exact = "a".repeat(MCODE_LIMIT_BYTES);
    expect(validateDraft("mcode", { name: "x", description: "", content: exact })).toEqual({});
    expect(validateDraft("mcode", { name: " ", description: "", content: `${exact}é` })).toEqual({ name: "required", content: { size: "32.0 KB", limit: "client" } });
    // Every other app: the limit of any prompt, 1 MiB, and not a byte less.
    expect(validateDraft("codex", { name: "x", description: "", content: exact.repeat(3) })).toEqual({});
    const mib = "a".repeat(PROMPT_MAX_BYTES);
    expect(validateDraft("claude", { name: "x", description: "", content: mib })).toEqual({});
    expect(validateDraft("claude", { name: "x", description: "", content: `${mib}a` })).toEqual({ content: { size: "1024.0 KB", limit: "prompt" } });
  });

  it("saves trimmed fields, keeps state and creation time of an edit, and keeps Pi's text as typed", () => {
    const existing = p("prompt-1", { enabled: true, createdAt: 100, description: "old" });
    const draft = { name: " Rules ", description: "  ", content: "\n# Rules\n" };
    expect(recordToSave("codex", "prompt-1", draft, existing, 500)).toEqual({
      id: "prompt-1", name: "Rules", content: "# Rules", enabled: true, createdAt: 100, updatedAt: 500,
    });
    expect(recordToSave("pi", "prompt-2", draft, null, 500)).toEqual({
      id: "prompt-2", name: "Rules", content: "\n# Rules\n", enabled: false, createdAt: 500, updatedAt: 500,
    });
  });

  it("leaves apps with a prompt of the same name, and Hermes, unticked for a copy", () => {
    const result = copyDefaults(["codex", "gemini", "hermes"], { gemini: map(p("g", { name: "Rules " })) }, "Rules");
    expect([...result.ticked]).toEqual(["codex"]);
    expect([...result.sameName]).toEqual(["gemini"]);
  });

  it("keeps the ticks the user set before the copy defaults arrived", () => {
    // Ticked Hermes and unticked Codex while the lists were read; Gemini and Kimi untouched.
    const defaults = new Set(["codex", "kimi"] as const);
    const ticked = withUserTicks(defaults, new Set(["hermes"] as const), new Set(["hermes", "codex"] as const));
    expect([...ticked].sort()).toEqual(["hermes", "kimi"]);
  });
});

describe("single flight", () => {
  it("runs one action at a time and does a reload asked for meanwhile after it", async () => {
    const reload = vi.fn();
    const runner = new ActionRunner(reload);
    let release!: () => void;
    const first = runner.run(() => new Promise<string>((r) => (release = () => r("done"))));
    expect(runner.running).toBe(true);
    expect(await runner.run(async () => "second")).toBeUndefined();
    runner.requestReload();
    expect(reload).not.toHaveBeenCalled();
    release();
    expect(await first).toBe("done");
    expect(reload).toHaveBeenCalledTimes(1);
    runner.requestReload();
    expect(reload).toHaveBeenCalledTimes(2);
  });

  it("ends the action and still reloads when it throws", async () => {
    const reload = vi.fn();
    const runner = new ActionRunner(reload);
    const failing = runner.run(async () => {
      runner.requestReload();
      throw new Error("boom");
    });
    await expect(failing).rejects.toThrow("boom");
    expect(runner.running).toBe(false);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("keeps the last list per app in storage and ignores what is not a list", () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    writeCachedPrompts(storage, "codex", map(p("a")));
    expect([...store.keys()]).toEqual(["tandro-cache:prompts.codex.v1"]);
    expect(readCachedPrompts(storage, "codex")).toEqual(map(p("a")));
    store.set("tandro-cache:prompts.gemini.v1", "[1]");
    expect(readCachedPrompts(storage, "gemini")).toBeNull();
    expect(readCachedPrompts(undefined, "codex")).toBeNull();
  });
});

describe("prompt commands over a mocked bridge", () => {
  it("sends each command with its arguments and reads the answers the page relies on", async () => {
    const { setInvoker } = await import("../lib/transport");
    const { promptCommands } = await import("./api");
    const calls: [string, unknown][] = [];
    const answers: Record<string, unknown> = {
      get_prompts: null, import_prompt_from_file: "imported-1", get_current_prompt_file_content: null,
      get_prompt_file_location: { path: "/home/u/.codex/AGENTS.md", displayPath: "~/.codex/AGENTS.md" },
    };
    const restore = setInvoker(async (command, args) => {
      calls.push([command, args]);
      return answers[command] ?? null;
    });
    try {
      const record = p("prompt-1");
      expect(await promptCommands.list("codex")).toEqual({});
      await promptCommands.upsert("codex", record);
      await promptCommands.enable("codex", "prompt-1");
      await promptCommands.remove("codex", "prompt-1");
      expect(await promptCommands.importFile("codex")).toBe("imported-1");
      expect(await promptCommands.fileContent("codex")).toBeNull();
      expect((await promptCommands.location("codex")).displayPath).toBe("~/.codex/AGENTS.md");
      expect(calls).toEqual([
        ["get_prompts", { app: "codex" }],
        ["upsert_prompt", { app: "codex", id: "prompt-1", prompt: record }],
        ["enable_prompt", { app: "codex", id: "prompt-1" }],
        ["delete_prompt", { app: "codex", id: "prompt-1" }],
        ["import_prompt_from_file", { app: "codex" }],
        ["get_current_prompt_file_content", { app: "codex" }],
        ["get_prompt_file_location", { app: "codex" }],
      ]);
    } finally {
      restore();
    }
  });
});

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setInvoker, CommandError, type Args } from "../lib/transport";
import { workspaceApi } from "../lib/api/content";
import { rawErrorText } from "../lib/errorText";
import { formatBytes } from "../lib/bytes";
import {
  agentModelOptions, agentsDraft, agentsToSave, envErrorKey, envText, fallbackChoices, DAILY_MEMORY_SIZE, hasLegacyTimeout, isSupportedProfile,
  modelSelectEntries, parseEnvText, todayFilename, toolsDraft, toolsToSave,
} from "./logic";

describe("workspace commands", () => {
  let calls: { command: string; args: Args | undefined }[] = [];
  let restore: () => void;
  beforeEach(() => {
    calls = [];
    restore = setInvoker(async (command, args) => {
      calls.push({ command, args });
      if (command === "read_workspace_file" && args?.filename === "BAD.md") {
        throw new CommandError(command, 500, "Invalid workspace filename: BAD.md");
      }
      return null;
    });
  });
  afterEach(() => restore());

  it.each([
    [() => workspaceApi.readFile("SOUL.md"), "read_workspace_file", { filename: "SOUL.md" }],
    [() => workspaceApi.writeFile("SOUL.md", "x"), "write_workspace_file", { filename: "SOUL.md", content: "x" }],
    [() => workspaceApi.openDirectory("memory"), "open_workspace_directory", { subdir: "memory" }],
    [() => workspaceApi.listDailyMemory(), "list_daily_memory_files", undefined],
    [() => workspaceApi.readDailyMemory("2026-12-18.md"), "read_daily_memory_file", { filename: "2026-12-18.md" }],
    [() => workspaceApi.writeDailyMemory("2026-12-18.md", "y"), "write_daily_memory_file", { filename: "2026-12-18.md", content: "y" }],
    [() => workspaceApi.deleteDailyMemory("2026-12-18.md"), "delete_daily_memory_file", { filename: "2026-12-18.md" }],
    [() => workspaceApi.searchDailyMemory("q"), "search_daily_memory_files", { query: "q" }],
  ] as const)("%#: sends %s with its arguments", async (call, command, args) => {
    await call();
    expect(calls).toEqual([{ command, args }]);
  });

  it("hands the service's refusal through as the shown text", async () => {
    const failure = await workspaceApi.readFile("BAD.md").catch((e: unknown) => e);
    expect(rawErrorText(failure)).toBe("Invalid workspace filename: BAD.md");
  });
});

describe("daily memory", () => {
  it("names today's file by the local date and sizes in B, KB and MB", () => {
    expect(todayFilename(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05.md");
    expect([1023, 1024, 1536, 1024 * 1024 * 2.5].map((n) => formatBytes(n, DAILY_MEMORY_SIZE))).toEqual(["1023 B", "1.0 KB", "1.5 KB", "2.5 MB"]);
  });
});

describe("env section", () => {
  it.each([
    ["  ", "OPENCLAW_ENV_EMPTY"],
    ["{", "OPENCLAW_ENV_INVALID_JSON"],
    ["[]", "OPENCLAW_ENV_OBJECT_REQUIRED"],
    ["null", "OPENCLAW_ENV_OBJECT_REQUIRED"],
    ['"text"', "OPENCLAW_ENV_OBJECT_REQUIRED"],
  ])("refuses %j with %s", (text, code) => {
    expect(parseEnvText(text)).toEqual({ ok: false, code });
  });

  it("accepts an object, starts from {} when empty, and maps codes the service sends to their texts", () => {
    expect(parseEnvText('{ "A": "1" }')).toEqual({ ok: true, env: { A: "1" } });
    expect(envText(null)).toBe("{}");
    expect(envText({})).toBe("{}");
    expect(envText({ A: "1" })).toBe('{\n  "A": "1"\n}');
    expect(envErrorKey("OPENCLAW_ENV_OBJECT_REQUIRED: env must be an object")).toBe("openclaw.env.objectRequired");
    expect(envErrorKey("disk full")).toBeNull();
  });
});

describe("tools section", () => {
  it("keeps other keys and an unsupported profile until another is chosen, drops blank rows, and removes a profile set back to none", () => {
    const stored = { profile: "custom", allow: ["exec"], deny: [], byProvider: { x: {} } };
    const draft = toolsDraft(stored);
    expect(isSupportedProfile(draft.profile)).toBe(false);
    // Blank rows go; a pattern keeps its spaces as typed (U+3000 counts as blank).
    expect(toolsToSave(stored, { ...draft, allow: ["exec", "  ", "\u3000", " browser.* "] })).toEqual({
      profile: "custom", allow: ["exec", " browser.* "], deny: [], byProvider: { x: {} },
    });
    expect(toolsToSave(stored, { ...draft, profile: "" })).not.toHaveProperty("profile");
    expect(toolsToSave(stored, { ...draft, profile: "coding" }).profile).toBe("coding");
  });
});

describe("agents section", () => {
  const providers = [
    { id: "zeta", name: "Zeta", settingsConfig: { models: [{ id: "m1", name: "Model One" }, { id: "m1" }, { name: "no id" }] } },
    { id: "alpha", settingsConfig: { models: [{ id: "big" }] } },
    { id: "empty", name: "Empty" },
  ];

  it("offers provider/model pairs once each, labelled and sorted", () => {
    expect(agentModelOptions(providers)).toEqual([
      { value: "alpha/big", label: "alpha / big" },
      { value: "zeta/m1", label: "Zeta / Model One" },
    ]);
  });

  it("moves a legacy timeout to timeoutSeconds and keeps the other keys", () => {
    const loaded = { timeout: 120, model: { primary: "a/b", extra: 1 }, compaction: { mode: "safe" } };
    expect(hasLegacyTimeout(loaded)).toBe(true);
    const draft = agentsDraft(loaded);
    expect(draft.timeout).toBe("120");
    expect(agentsToSave(loaded, draft)).toEqual({ model: { primary: "a/b", extra: 1 }, compaction: { mode: "safe" }, timeoutSeconds: 120 });
  });

  it.each([
    ["text that is not a number removes timeoutSeconds", { timeout: "soon" }, (s: Record<string, unknown>) => expect(s).not.toHaveProperty("timeoutSeconds")],
    ["a blank workspace is removed", { workspace: "  " }, (s: Record<string, unknown>) => expect(s).not.toHaveProperty("workspace")],
    ["fallbacks without a primary keep an empty primary", { primary: "", fallbacks: ["x/y", ""] },
      (s: Record<string, unknown>) => expect(s.model).toEqual({ primary: "", fallbacks: ["x/y"] })],
    ["neither primary nor fallbacks leaves the model as loaded", { primary: "", fallbacks: [] },
      (s: Record<string, unknown>) => expect(s.model).toEqual({ primary: "old/model", fallbacks: ["f/1"] })],
    ["a primary without fallbacks drops the old fallbacks", { primary: "n/m", fallbacks: [] },
      (s: Record<string, unknown>) => expect(s.model).toEqual({ primary: "n/m" })],
  ] as [string, Partial<ReturnType<typeof agentsDraft>>, (s: Record<string, unknown>) => void][])("%s", (_what, patch, check) => {
    const loaded = { model: { primary: "old/model", fallbacks: ["f/1"] }, timeoutSeconds: 60, workspace: "~/w" };
    check(agentsToSave(loaded, { ...agentsDraft(loaded), ...patch }) as Record<string, unknown>);
  });

  it("replaces a model written as a bare text instead of spreading it", () => {
    const loaded = { model: "old/model" } as unknown as Parameters<typeof agentsToSave>[0];
    const draft = { ...agentsDraft(loaded), primary: "n/m", fallbacks: ["x/y"] };
    expect(agentsToSave(loaded, draft).model).toEqual({ primary: "n/m", fallbacks: ["x/y"] });
    expect(agentsToSave(loaded, { ...draft, primary: "" }).model).toEqual({ primary: "", fallbacks: ["x/y"] });
  });

  it("offers a fallback only the models not taken by the primary or another fallback", () => {
    const options = [{ value: "a", label: "a" }, { value: "b", label: "b" }, { value: "c", label: "c" }];
    const draft = { ...agentsDraft({}), primary: "a", fallbacks: ["b", "c"] };
    expect(fallbackChoices(options, draft, 0).map((o) => o.value)).toEqual(["b"]);
  });

  it("tells a held model as not configured only when no provider offers it", () => {
    const all = [{ value: "p/a", label: "P / A" }, { value: "p/b", label: "P / B" }];
    // A fallback that is also the primary: left out of its choices, still a configured model.
    expect(modelSelectEntries("p/a", [all[1]], all)).toEqual([
      { value: "p/a", label: "P / A", notConfigured: false }, { value: "p/b", label: "P / B", notConfigured: false }]);
    expect(modelSelectEntries("gone/x", all, all)[0]).toEqual({ value: "gone/x", label: "gone/x", notConfigured: true });
    expect(modelSelectEntries("", all, all).map((o) => o.value)).toEqual(["p/a", "p/b"]);
  });
});

// Turning the unified Codex history off: what is saved, and when the sessions are put back.
import { describe, expect, it, vi } from "vitest";
import { turnOffUnifiedHistory } from "./codexUnify";

describe("turning the unified Codex history off", () => {
  it.each([
    ["the save fails", false, true, null, { kind: "notSaved" }, 0],
    ["no restore chosen", true, false, null, { kind: "noRestore" }, 0],
    ["restored", true, true, { restoredJsonlFiles: 3, restoredStateRows: 7 }, { kind: "restored", files: 3, rows: 7 }, 1],
    ["turned on again meanwhile", true, true, { skippedReason: "unify_toggle_on" }, { kind: "skipped", reenabled: true }, 1],
    ["no backup", true, true, { skippedReason: "no_backup" }, { kind: "skipped", reenabled: false }, 1],
  ] as const)("%s", async (_name, saves, chosen, answer, outcome, restores) => {
    const autoSave = vi.fn(async () => saves);
    const restore = vi.fn(async () => answer);
    await expect(turnOffUnifiedHistory(autoSave, chosen, restore)).resolves.toEqual(outcome);
    expect(autoSave).toHaveBeenCalledWith({ unifyCodexSessionHistory: false, unifyCodexMigrateExisting: false });
    expect(restore).toHaveBeenCalledTimes(restores);
  });

  it("reports a failed restore with its error", async () => {
    const error = new Error("backup unreadable");
    await expect(turnOffUnifiedHistory(async () => true, true, async () => { throw error; })).resolves.toEqual({ kind: "restoreFailed", error });
  });
});

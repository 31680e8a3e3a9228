// Starting with the system: the autostart entry first, the setting only once the entry is written,
// and an entry written for a setting that could not be saved put back.
import { describe, expect, it, vi } from "vitest";
import { changeLaunchOnStartup, saveBehindLaunchEntry } from "./autoLaunch";

/** The system's autostart entry as a test sees it: its writes in order, a refusal when told. */
function entry(refuse: (on: boolean) => boolean = () => false) {
  const writes: string[] = [];
  const set = async (on: boolean) => {
    writes.push(`entry:${on}`);
    if (refuse(on)) throw new Error("autostart folder not writable");
    return true;
  };
  return { writes, set };
}

describe("launch on startup", () => {
  it.each([
    ["on, saved", true, true, { kind: "saved" }, ["entry:true", "save:true"]],
    ["off, saved", false, true, { kind: "saved" }, ["entry:false", "save:false"]],
    // The switch goes back off: the entry written for it goes too.
    ["on, the setting not saved", true, false, { kind: "notSaved" }, ["entry:true", "save:true", "entry:false"]],
    ["off, the setting not saved", false, false, { kind: "notSaved" }, ["entry:false", "save:false", "entry:true"]],
  ] as const)("%s: the entry is written before the setting", async (_name, enabled, saves, outcome, order) => {
    const e = entry();
    const result = await changeLaunchOnStartup(enabled, e.set,
      async (p) => { e.writes.push(`save:${String(p.launchOnStartup)}`); return saves; });
    expect(result).toEqual(outcome);
    expect(e.writes).toEqual(order);
  });

  it("leaves the setting as it was when the system refuses the entry", async () => {
    const error = new Error("autostart folder not writable");
    const saved: unknown[] = [];
    const result = await changeLaunchOnStartup(true, async () => { throw error; }, async (p) => { saved.push(p); return true; });
    expect(result).toEqual({ kind: "entryFailed", error });
    expect(saved).toEqual([]);
  });

  it("logs an entry that cannot be put back and still tells the setting was not saved", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const e = entry((on) => on === false);
    await expect(changeLaunchOnStartup(true, e.set, async () => false)).resolves.toEqual({ kind: "notSaved" });
    expect(e.writes).toEqual(["entry:true", "entry:false"]);
    expect(warn).toHaveBeenCalledWith("[autoLaunch] Failed to put the autostart entry back", expect.any(Error));
    warn.mockRestore();
  });
});

describe("an explicit save's autostart step", () => {
  it.each([
    ["no entry to write", null, false, false, ["save:false"]],
    ["written, then saved", true, false, false, ["entry:true", "save:false"]],
    ["refused: saved with the loaded state", true, true, false, ["entry:true", "save:true"]],
    ["written, settings not saved: put back", true, false, true, ["entry:true", "save:false", "entry:false"]],
    ["removed, settings not saved: put back", false, false, true, ["entry:false", "save:false", "entry:true"]],
    // Nothing was written: nothing to put back.
    ["refused, settings not saved", true, true, true, ["entry:true", "save:true"]],
  ] as const)("%s", async (_name, wanted, refuse, saveFails, order) => {
    const e = entry(() => refuse);
    const refusals: unknown[] = [];
    const run = saveBehindLaunchEntry(wanted, e.set, (err) => refusals.push(err), async (entryRefused) => {
      e.writes.push(`save:${entryRefused}`);
      if (saveFails) throw new Error("disk full");
    });
    if (saveFails) await expect(run).rejects.toThrow("disk full");
    else await expect(run).resolves.toBeUndefined();
    expect(e.writes).toEqual(order);
    expect(refusals.length).toBe(refuse ? 1 : 0);
  });
});

// Starting with the system: the autostart entry first, the setting only once the entry is written.
import { describe, expect, it } from "vitest";
import { changeLaunchOnStartup } from "./autoLaunch";

describe("launch on startup", () => {
  it.each([
    ["on, saved", true, true, { kind: "saved" }],
    ["off, saved", false, true, { kind: "saved" }],
    ["on, the setting not saved", true, false, { kind: "notSaved" }],
  ] as const)("%s: the entry is written before the setting", async (_name, enabled, saves, outcome) => {
    const order: string[] = [];
    const result = await changeLaunchOnStartup(enabled,
      async (on) => { order.push(`entry:${on}`); return true; },
      async (p) => { order.push(`save:${String(p.launchOnStartup)}`); return saves; });
    expect(result).toEqual(outcome);
    expect(order).toEqual([`entry:${enabled}`, `save:${enabled}`]);
  });

  it("leaves the setting as it was when the system refuses the entry", async () => {
    const error = new Error("autostart folder not writable");
    const saved: unknown[] = [];
    const result = await changeLaunchOnStartup(true, async () => { throw error; }, async (p) => { saved.push(p); return true; });
    expect(result).toEqual({ kind: "entryFailed", error });
    expect(saved).toEqual([]);
  });
});

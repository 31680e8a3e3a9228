import { describe, expect, it } from "vitest";
import { latestOnly, limitIconName, uploadedIconName } from "./iconPickerState";

describe("icon picker", () => {
  it.each([
    ["my relay.final.png", "my relay.final"],
    ["  team logo .svg", "team logo"],
    ["noext", "noext"],
    [".png", ""],
    [`${"é".repeat(70)}.png`, "é".repeat(64)],
  ])("an upload named %j is offered as %j", (file, name) => {
    expect(uploadedIconName(file)).toBe(name);
  });

  it.each([
    ["😀".repeat(70), "😀".repeat(64)],
    ["界".repeat(64), "界".repeat(64)],
    ["a😀".repeat(40), "a😀".repeat(32)],
  ])("a typed name %j keeps %j: 64 characters, not UTF-16 units", (typed, kept) => {
    expect(limitIconName(typed)).toBe(kept);
  });

  it("only the newest upload is still current; closing the sheet cancels it too", async () => {
    const gate = latestOnly();
    const opened: string[] = [];
    const handle = async (name: string, delay: number) => {
      const current = gate.begin();
      await new Promise((r) => setTimeout(r, delay));
      if (current()) opened.push(name);
    };
    // The first file takes longer than the second: its late result must not win.
    await Promise.all([handle("slow", 20), handle("fast", 1)]);
    expect(opened).toEqual(["fast"]);
    const pending = handle("after-close", 5);
    gate.cancel();
    await pending;
    expect(opened).toEqual(["fast"]);
  });
});

// Where a requested block scrolls to.
import { describe, expect, it } from "vitest";
import { easeOutCubic, scrollTargetFor } from "./scrollToBlock";

describe("scrolling a block into view", () => {
  const box = { top: 100, height: 400, scrollTop: 0, scrollHeight: 2000 };
  it.each([
    ["a block in view stays put", { top: 200, height: 100 }, box, null],
    ["a block touching the bottom edge needs the margin", { top: 400, height: 100 }, box, 292],
    ["a block further down comes to the top, 8 px below the edge", { top: 1100, height: 100 }, box, 992],
    ["a block above the view scrolls back up", { top: 50, height: 100 }, { ...box, scrollTop: 600 }, 542],
    ["a block near the end stops where the container ends", { top: 1900, height: 50 }, box, 1600],
    ["a container that cannot scroll does not move", { top: 600, height: 100 }, { ...box, scrollHeight: 400 }, null],
  ] as const)("%s", (_name, block, container, expected) => {
    expect(scrollTargetFor(container, block)).toBe(expected);
  });

  it("eases out: fast at first, settled at the end", () => {
    expect(easeOutCubic(0)).toBe(0);
    expect(easeOutCubic(0.5)).toBeCloseTo(0.875);
    expect(easeOutCubic(1)).toBe(1);
    expect(easeOutCubic(2)).toBe(1);
  });
});

import { describe, expect, it } from "vitest";
import { placeInWindow } from "./windowPlacement";

const view = { width: 1000, height: 600 };
const size = { width: 200, height: 150 };

describe("placeInWindow", () => {
  it.each([
    // A menu button near the right edge: the menu's right edge under the button's, below it.
    ["end, room below", { top: 100, bottom: 120, left: 900, right: 930 }, "end", { top: 124, left: 730 }],
    // The last row of a list near the window's foot: the menu opens above its button.
    ["end, no room below", { top: 500, bottom: 520, left: 900, right: 930 }, "end", { top: 346, left: 730 }],
    // Room neither below nor above: below, where the window can scroll to it.
    ["no room either way", { top: 100, bottom: 520, left: 400, right: 430 }, "end", { top: 524, left: 230 }],
    // Never past the window's left or right edge.
    ["end, kept inside on the left", { top: 100, bottom: 120, left: 10, right: 40 }, "end", { top: 124, left: 8 }],
    ["center, kept inside on the right", { top: 100, bottom: 120, left: 960, right: 990 }, "center", { top: 124, left: 792 }],
    ["center", { top: 100, bottom: 120, left: 485, right: 515 }, "center", { top: 124, left: 400 }],
    // A filter menu at the left of a bar: its left edge under the button's, kept inside on the right.
    ["start", { top: 100, bottom: 120, left: 300, right: 330 }, "start", { top: 124, left: 300 }],
    ["start, kept inside on the right", { top: 100, bottom: 120, left: 900, right: 930 }, "start", { top: 124, left: 792 }],
  ] as const)("%s", (_name, anchor, align, expected) => {
    expect(placeInWindow(anchor, size, view, align)).toEqual(expected);
  });
});

import { describe, expect, it } from "vitest";
import { escapeClosesSheet, SheetStack } from "./sheetStack";

describe("full-page sheets", () => {
  it("lock page scrolling while any is open and give the old overflow back after the last", () => {
    const body = { style: { overflow: "auto" } };
    const stack = new SheetStack(() => body);
    const first = stack.push();
    const second = stack.push();
    expect(body.style.overflow).toBe("hidden");
    expect(stack.isTop(second)).toBe(true);
    expect(stack.isTop(first)).toBe(false);
    stack.remove(second);
    expect(body.style.overflow).toBe("hidden");
    expect(stack.isTop(first)).toBe(true);
    stack.remove(second); // closing twice changes nothing
    stack.remove(first);
    expect(body.style.overflow).toBe("auto");
    expect(stack.size).toBe(0);
  });

  it("closing the lower sheet first still leaves the top one on top and scrolling locked", () => {
    const body = { style: { overflow: "" } };
    const stack = new SheetStack(() => body);
    const first = stack.push();
    const second = stack.push();
    stack.remove(first);
    expect(stack.isTop(second)).toBe(true);
    expect(body.style.overflow).toBe("hidden");
    stack.remove(second);
    expect(body.style.overflow).toBe("");
  });

  it.each([
    ["the top sheet, focus on a button", true, { tagName: "BUTTON" }, true],
    ["the top sheet, nothing focused", true, null, true],
    ["a sheet under another", false, null, false],
    ["focus in a search field", true, { tagName: "input" }, false],
    ["focus in a URL field", true, { tagName: "INPUT", type: "url" }, false],
    ["focus on a check box just clicked", true, { tagName: "INPUT", type: "checkbox" }, true],
    ["focus on a radio choice", true, { tagName: "INPUT", type: "radio" }, true],
    ["focus on a closed list", true, { tagName: "SELECT" }, true],
    ["focus in a text area", true, { tagName: "TEXTAREA" }, false],
    ["focus in an editor", true, { tagName: "DIV", isContentEditable: true }, false],
  ] as const)("Escape with %s closes: %s", (_name, top, focused, closes) => {
    expect(escapeClosesSheet(top, focused)).toBe(closes);
  });

  it("leaves Escape to a dialog open over the top sheet: it closes the dialog alone, never the sheet too", () => {
    expect(escapeClosesSheet(true, { tagName: "BUTTON" }, true)).toBe(false);
    expect(escapeClosesSheet(true, null, true)).toBe(false);
  });
});

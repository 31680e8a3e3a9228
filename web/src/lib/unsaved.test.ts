import { describe, expect, it, vi } from "vitest";
import { dirtiesEditor, guardUnload, UnsavedRegistry, type Markable } from "./unsaved";

/** A stand-in element that matches the selectors listed for it. */
const el = (...matches: string[]): Markable => ({
  closest: (selector: string) => (selector.split(", ").some((s) => matches.includes(s)) ? {} : null),
});

describe("unsaved changes", () => {
  it.each([
    ["typing in a field", "input", el(), true],
    ["a changed select", "change", el(), true],
    ["a switch", "click", el("[role=switch]"), true],
    ["a check box", "click", el("input[type=checkbox]"), true],
    ["a pressed toggle button", "click", el("[aria-pressed]"), true],
    ["a marked editor element", "click", el("[data-unsaved-mark]"), true],
    ["a plain button", "click", el(), false],
    ["typing in an ignored field", "input", el("[data-unsaved-ignore]"), false],
    ["focus", "focus", el(), false],
    ["a select's value chosen", "change", { ...el(), selectedOptions: [{ hasAttribute: () => false }] }, true],
    ["a select's action entry chosen", "input", { ...el(), selectedOptions: [{ hasAttribute: (n: string) => n === "data-unsaved-ignore" }] }, false],
    ["a select's action entry chosen, as a change", "change", { ...el(), selectedOptions: [{ hasAttribute: (n: string) => n === "data-unsaved-ignore" }] }, false],
  ] as const)("%s", (_name, type, target, dirty) => {
    expect(dirtiesEditor(type, target)).toBe(dirty);
  });

  it("lets a navigation through at once while nothing is dirty", () => {
    const r = new UnsavedRegistry();
    const leave = vi.fn();
    r.attempt(leave);
    expect(leave).toHaveBeenCalledOnce();
    expect(r.waiting()).toBe(false);
  });

  it("holds a navigation while an editor is dirty until it is confirmed or cancelled", () => {
    const r = new UnsavedRegistry();
    r.set("form", true);
    r.set("dirs", true);
    const first = vi.fn();
    r.attempt(first);
    expect(first).not.toHaveBeenCalled();
    r.cancel();
    expect(r.waiting()).toBe(false);
    expect(r.any()).toBe(true);
    const second = vi.fn();
    r.attempt(second);
    r.confirm();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
    // Confirming clears every mark: the next navigation does not ask again.
    expect(r.any()).toBe(false);
  });

  it("stops asking once the editor is clean again (saved)", () => {
    const r = new UnsavedRegistry();
    r.set("form", true);
    r.set("form", false);
    const leave = vi.fn();
    r.attempt(leave);
    expect(leave).toHaveBeenCalledOnce();
  });

  it("makes the browser ask before a reload only while an editor is dirty", () => {
    const target = new EventTarget();
    const r = new UnsavedRegistry();
    const remove = guardUnload(target as unknown as Window, r);
    const unload = () => {
      const e = new Event("beforeunload", { cancelable: true });
      // The browser's unload event takes a value; a plain event's is read-only.
      Object.defineProperty(e, "returnValue", { value: undefined, writable: true });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(false);
    r.set("sheet", true);
    expect(unload()).toBe(true);
    r.set("sheet", false);
    expect(unload()).toBe(false);
    r.set("sheet", true);
    remove();
    expect(unload()).toBe(false);
  });
});

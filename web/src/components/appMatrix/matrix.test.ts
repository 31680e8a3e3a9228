import { afterEach, describe, expect, it, vi } from "vitest";
import { toastWithUndo } from "./AppMatrix";
import { searchFieldKey } from "../searchField";
import { dismiss, toastsForTests } from "../toast";

afterEach(() => toastsForTests().forEach((t) => dismiss(t.id)));

describe("matrix helpers", () => {
  it("a change with undo keeps its toast 8 s and carries the undo; without undo it is a plain toast", () => {
    const undo = vi.fn();
    const before = Date.now();
    toastWithUndo("Enabled in Codex for 3 item(s)", { undo });
    const [withUndo] = toastsForTests();
    expect(withUndo.until - before).toBeGreaterThanOrEqual(8000);
    withUndo.action?.onClick();
    expect(undo).toHaveBeenCalledOnce();
    toastWithUndo("Disabled", { kind: "info" });
    const plain = toastsForTests().find((t) => t.message === "Disabled");
    expect(plain?.kind).toBe("info");
    expect(plain?.action).toBeUndefined();
  });

  it.each([
    ["Escape", "abc", "clear"],
    ["Escape", "", "pass"], // an empty field lets Escape reach the sheet around it
    ["Enter", "abc", "pass"],
  ] as const)("%s in %j: %s", (key, value, result) => {
    expect(searchFieldKey(key, value)).toBe(result);
  });
});

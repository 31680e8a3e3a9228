import { afterEach, describe, expect, it, vi } from "vitest";
import { OMP_DISCOVERY_DOCS_URL, ownDiscovery, toastWithUndo } from "./AppMatrix";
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

  it("only the Oh My Pi column explains its own discovery and links to how to turn it off", () => {
    const t = (key: string) => `<${key}>`;
    expect(ownDiscovery("omp", t)).toEqual({
      help: { title: "<appMatrix.ompDiscovery.title>", text: "<appMatrix.ompDiscovery.help>" },
      docs: { label: "<appMatrix.ompDiscovery.docsLink>", url: OMP_DISCOVERY_DOCS_URL },
    });
    expect(OMP_DISCOVERY_DOCS_URL).toMatch(/^https:\/\//);
    for (const app of ["pi", "claude", "codex"] as const) expect(ownDiscovery(app, t)).toBeNull();
  });
});

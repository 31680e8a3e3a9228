import { describe, expect, it } from "vitest";
import { applyPicked, defaultFirst, moveRow, normaliseCatalog, pickerChanges, rowsOf } from "./catalog";

describe("codex model catalogue", () => {
  it("drops a second entry of a model and keeps an entry whose context window has no digits without it", () => {
    expect(normaliseCatalog([
      { model: " a ", display_name: " A ", context_window: "128k" },
      { model: "a", displayName: "again" },
      { model: "b", contextWindow: "n/a", reasoning_levels: [" high ", ""], supportsParallelToolCalls: true },
      { model: "  " }, null, "x",
    ])).toEqual([
      { model: "a", displayName: "A", contextWindow: 128 },
      { model: "b", reasoningLevels: ["high"], supportsParallelToolCalls: true },
    ]);
    expect(normaliseCatalog({})).toEqual([]);
  });

  it("the picker adds ticked models and removes unticked ones; removing the default makes the next one first", () => {
    const { add, remove } = pickerChanges(["a", "b"], new Set(["b", "c"]));
    expect({ add, remove }).toEqual({ add: ["c"], remove: ["a"] });
    const rows = rowsOf(normaliseCatalog([{ model: "a" }, { model: "b", displayName: "B" }]));
    expect(applyPicked(rows, add, remove)).toEqual([
      { model: "b", displayName: "B", contextWindow: "" }, { model: "c", displayName: "c", contextWindow: "" },
    ]);
  });

  it("the configured model's row comes first; moving the third row to the top makes it the default", () => {
    const rows = rowsOf(normaliseCatalog([{ model: "a" }, { model: "b" }, { model: "c" }]));
    expect(defaultFirst(rows, "b").map((r) => r.model)).toEqual(["b", "a", "c"]);
    expect(moveRow(rows, 2, 0).map((r) => r.model)).toEqual(["c", "a", "b"]);
  });
});

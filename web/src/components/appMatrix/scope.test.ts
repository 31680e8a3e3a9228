import { describe, expect, it } from "vitest";
import { columnActions, columnTotals, matrixScope, type CellState } from "./scope";

const rows = ["a", "b", "c", "d"];
const states: Record<string, CellState> = { a: "on", b: "off", c: "fail", d: "on" };

describe("app matrix columns", () => {
  it("acts on the search results only when the scope is the search", () => {
    const search = matrixScope(rows, ["b", "d"], "search");
    expect(search).toEqual({ rows: ["b", "d"], kind: "search" });
    const totals = columnTotals(search.rows, (r) => states[r]);
    expect(totals.rest).toEqual(["b"]); // enabling the rest touches b only, not c outside the search
    expect(matrixScope(rows, ["b"], null)).toEqual({ rows, kind: "all" });
  });

  it.each([
    ["some on, one failed", rows, { enabled: 2, total: 4, failed: 1 }, { enableLabel: "enableRest", enableCount: 2, enableInert: false, disableInert: false }],
    ["all on", ["a", "d"], { enabled: 2, total: 2, failed: 0 }, { enableLabel: "enableAll", enableCount: 0, enableInert: true, disableInert: false }],
    ["none on", ["b", "c"], { enabled: 0, total: 2, failed: 1 }, { enableLabel: "enableRest", enableCount: 2, enableInert: false, disableInert: true }],
    ["empty scope", [], { enabled: 0, total: 0, failed: 0 }, { enableLabel: "enableAll", enableCount: 0, enableInert: true, disableInert: true }],
  ] as const)("%s", (_name, scoped, counts, actions) => {
    const totals = columnTotals(scoped, (r) => states[r]);
    expect({ enabled: totals.enabled, total: totals.total, failed: totals.failed }).toEqual(counts);
    expect(columnActions(totals)).toEqual(actions);
  });
});

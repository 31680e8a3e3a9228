// The app matrix's counting rules: which rows a column action covers and what its popover offers.

export type CellState = "on" | "off" | "fail";
export type ScopeKind = "all" | "search" | "filter";

/** The rows a column action covers: the filtered ones with their kind when a kind is given, else all rows. */
export function matrixScope<T>(all: readonly T[], filtered: readonly T[], kind?: ScopeKind | null): { rows: readonly T[]; kind: ScopeKind } {
  return kind ? { rows: filtered, kind } : { rows: all, kind: "all" };
}

export interface ColumnTotals<T> {
  enabled: number;
  total: number;
  failed: number;
  /** Rows not on (off or failed): what "enable the rest" turns on. */
  rest: T[];
  /** Rows on: what "disable all" turns off. */
  on: T[];
}

export function columnTotals<T>(rows: readonly T[], stateOf: (row: T) => CellState): ColumnTotals<T> {
  const out: ColumnTotals<T> = { enabled: 0, total: rows.length, failed: 0, rest: [], on: [] };
  for (const row of rows) {
    const state = stateOf(row);
    if (state === "on") {
      out.enabled++;
      out.on.push(row);
    } else {
      if (state === "fail") out.failed++;
      out.rest.push(row);
    }
  }
  return out;
}

/** What the column popover's two buttons offer for the rows in scope. */
export function columnActions<T>(totals: ColumnTotals<T>): {
  enableLabel: "enableRest" | "enableAll"; enableCount: number; enableInert: boolean; disableInert: boolean;
} {
  return {
    // With nothing missing there is no rest to count (the button is inert then): it says "all".
    enableLabel: totals.rest.length === 0 ? "enableAll" : "enableRest",
    enableCount: totals.rest.length,
    enableInert: totals.total === 0 || totals.rest.length === 0,
    disableInert: totals.enabled === 0,
  };
}

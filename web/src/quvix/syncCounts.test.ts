import { describe, expect, it } from "vitest";
import { syncedGroupCounts } from "./syncCounts";

describe("groups a model sync brought in", () => {
  const entry = (id: number, error: string | null = null) => ({ group: { id }, imported: error === null, error });
  it.each([
    // Two groups into four and three clients: two groups, not seven entries.
    ["two groups in many clients", [1, 1, 1, 1, 2, 2, 2].map((id) => entry(id)), { synced: 2, failed: 0 }],
    ["a group failing in one client counts as failed once", [entry(1), entry(1, "x"), entry(2)], { synced: 1, failed: 1 }],
    ["no entries", [], { synced: 0, failed: 0 }],
  ])("%s", (_name, entries, counts) => {
    expect(syncedGroupCounts(entries)).toEqual(counts);
  });
});

// How many groups a model sync brought in: the application answers one entry per group and
// client, so a group synced into five clients is still one group.
export interface SyncEntry {
  group?: { id?: unknown } | null;
  imported?: boolean;
  error?: string | null;
}

/** Groups synced into every client they went to, and groups that failed in at least one. */
export function syncedGroupCounts(entries: SyncEntry[]): { synced: number; failed: number } {
  const failed = new Set<string>();
  const seen = new Set<string>();
  entries.forEach((entry, i) => {
    const id = entry.group?.id;
    // An entry without a group id counts as a group of its own.
    const key = typeof id === "number" || typeof id === "string" ? String(id) : `#${i}`;
    seen.add(key);
    if (entry.error || entry.imported === false) failed.add(key);
  });
  return { synced: seen.size - failed.size, failed: failed.size };
}

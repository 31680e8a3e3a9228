// Removals of vendor accounts as the pickers of open provider forms hear of them: a picker whose
// chosen account was just deleted drops the choice at once, rather than keeping a binding to an
// account that no longer exists until its status is fetched again.
import { useEffect, useRef } from "react";

export interface RemovedAccounts {
  vendor: string;
  // The deleted accounts; null when every account of the vendor went.
  ids: readonly string[] | null;
}

const listeners = new Set<(removal: RemovedAccounts) => void>();

/** Hears every removal until the returned function is called. */
export function subscribeAccountRemovals(listener: (removal: RemovedAccounts) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Tells every mounted picker that accounts of a vendor were deleted. */
export function announceAccountRemoval(removal: RemovedAccounts): void {
  for (const listener of [...listeners]) listener(removal);
}

/** Whether a removal takes away the chosen account ("" and null choose none). */
export function removalHits(removal: RemovedAccounts, vendor: string, chosen: string | null | undefined): boolean {
  if (removal.vendor !== vendor || !chosen) return false;
  return removal.ids === null || removal.ids.includes(chosen);
}

/** Calls `clear` when the account chosen in a picker of the vendor is deleted. */
export function useClearOnRemoval(vendor: string, chosen: string | null | undefined, clear: () => void): void {
  // The latest choice and callback, so that the listener is registered once per vendor.
  const latest = useRef({ chosen, clear });
  latest.current = { chosen, clear };
  useEffect(() => {
    return subscribeAccountRemovals((removal) => {
      if (removalHits(removal, vendor, latest.current.chosen)) latest.current.clear();
    });
  }, [vendor]);
}

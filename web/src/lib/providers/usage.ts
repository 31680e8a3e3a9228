// The short text of a provider's usage-script result; the lines themselves are built in quota.ts.
import { usageEntryLine, type UsageEntry, type UsageResultLike } from "./quota";

export type UsageRow = UsageEntry;
export type UsageResult = UsageResultLike;

/** The first entry's line as one text (plan and what remains, else what was used), or "". */
export function usageBadgeText(result: UsageResult): string {
  const row = result.data?.[0];
  if (!result.success || !row) return "";
  return usageEntryLine(row, (key) => key)?.text ?? "";
}

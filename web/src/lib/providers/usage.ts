// The short text of a provider's usage-script result shown on its card.

export interface UsageRow {
  planName?: string;
  extra?: string;
  isValid?: boolean;
  invalidMessage?: string;
  total?: number;
  used?: number;
  remaining?: number;
  unit?: string;
}

export interface UsageResult {
  success: boolean;
  data?: UsageRow[];
  error?: string;
}

const amount = (n: number) => (Number.isInteger(n) ? String(n) : n.toFixed(2));

/** The first row: its plan, then what remains (else what was used of the total) with the unit. */
export function usageBadgeText(result: UsageResult): string {
  const row = result.data?.[0];
  if (!result.success || !row) return "";
  if (row.isValid === false) return row.invalidMessage ?? "";
  const unit = row.unit ? ` ${row.unit}` : "";
  let value = "";
  if (typeof row.remaining === "number") value = `${amount(row.remaining)}${unit}`;
  else if (typeof row.used === "number" && typeof row.total === "number") value = `${amount(row.used)}/${amount(row.total)}${unit}`;
  else if (typeof row.used === "number") value = `${amount(row.used)}${unit}`;
  return [row.planName, value].filter(Boolean).join(" · ");
}

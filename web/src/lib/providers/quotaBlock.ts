// The block form of a quota reply: a titled panel with one row per window (label, bar, value,
// reset hint) and footers for what does not fit a row — why the query failed and what to run
// to sign in again, the empty text, the extra usage bought beyond the plan.
import { errorText } from "../errorText";
import { APPS, isAppId } from "../apps";
import {
  formatResetIn, quotaFailureReason, quotaLines, tokenPlanQuota, usageAmount, usageEntryLine, type QuotaDisplay, type QuotaLine, type QuotaTone,
  type SubscriptionQuota, type Translate, type UsageResultLike,
} from "./quota";

export interface QuotaBlockRow {
  line: QuotaLine;
  /** Share the bar shows; absent for lines without a share, which show `caption` in the bar's place. */
  bar?: number;
  caption?: string;
  /** "Resets in …" while the window's reset is still ahead. */
  resetHint?: string;
  note?: string;
}

export interface QuotaBlockFooter {
  /** The lead of the footer ("Quota unavailable"), drawn in its tone. */
  text: string;
  tone?: QuotaTone;
  /** What follows the lead: the sign-in hint or the failure's reason. */
  detail?: string;
}

export interface QuotaBlockView {
  title: string;
  rows: QuotaBlockRow[];
  footers: QuotaBlockFooter[];
}

/** The command the expired-login hint tells the user to run: the client's own command (Grok Build's is `grok`). */
export function expiredHintTool(tool: string): string {
  return isAppId(tool) ? APPS[tool].command ?? tool : tool;
}

const money = (n: number, currency: string | null | undefined) => `${currency === "USD" ? "$" : ""}${n.toFixed(2)}`;

/** "Extra Usage: $1.50 / $20.00" when extra usage is on; null otherwise. */
export function extraUsageText(extra: SubscriptionQuota["extraUsage"], t: Translate): string | null {
  if (!extra || extra.isEnabled !== true) return null;
  const used = typeof extra.usedCredits === "number" && Number.isFinite(extra.usedCredits) ? extra.usedCredits : 0;
  const limit = typeof extra.monthlyLimit === "number" && Number.isFinite(extra.monthlyLimit) ? extra.monthlyLimit : null;
  const amount = limit === null ? money(used, extra.currency) : `${money(used, extra.currency)} / ${money(limit, extra.currency)}`;
  return `${t("subscription.extraUsage")}: ${amount}`;
}

/** A line as a block row: its bar (or its text in the bar's place), the reset still ahead, its detail as the note. */
export function blockRow(line: QuotaLine, now: number): QuotaBlockRow {
  const row: QuotaBlockRow = { line };
  if (line.bar !== undefined) row.bar = Math.max(0, Math.min(100, line.bar));
  else row.caption = line.text;
  if (line.resetsAt !== undefined && line.resetsAt > now) row.resetHint = formatResetIn(line.resetsAt - now);
  if (line.detail) row.note = line.detail;
  return row;
}

/**
 * What a block panel draws of a quota reply; null when there is nothing to draw (no reply, no
 * credentials). `tool` is the client whose command renews an expired sign-in; without it the
 * hint points at the accounts centre.
 */
export function quotaBlockView(q: SubscriptionQuota | null | undefined, o: {
  t: Translate; display?: QuotaDisplay; now: number; tool?: string; title?: string; emptyText?: string;
}): QuotaBlockView | null {
  if (!q || q.credentialStatus === "not_found" || q.credentialStatus === "parse_error") return null;
  const { t } = o;
  const title = o.title ?? t("subscription.title");
  if (!q.success) {
    const loginLapsed = q.credentialStatus === "expired" || q.credentialStatus === "refresh_pending";
    const detail = loginLapsed
      ? (o.tool ? t("subscription.expiredHint", { tool: expiredHintTool(o.tool) }) : t("subscription.expiredHintAccounts"))
      : quotaFailureReason(q, t);
    return { title, rows: [], footers: [{ text: t("quota.failed"), tone: "danger", detail }] };
  }
  const lines = quotaLines(q, { t, display: o.display, now: o.now })?.lines ?? [];
  // No window to show: the widget's empty text, or no panel at all.
  if (lines.length === 0) return o.emptyText ? { title, rows: [], footers: [{ text: o.emptyText, tone: "muted" }] } : null;
  const footers: QuotaBlockFooter[] = [];
  const extra = extraUsageText(q.extraUsage, t);
  if (extra) footers.push({ text: extra });
  return { title, rows: lines.map((l) => blockRow(l, o.now)), footers };
}

/**
 * The block of a usage script's result under "Plan usage": a failure as the danger footer with
 * its reason; a coding plan's windows as quota rows titled with the plan's label; otherwise one
 * row per entry, labelled with its plan name and noted with its extra text. Null when there is
 * nothing to draw (no result yet, or no entry that makes a row).
 */
export function planUsageBlockView(r: UsageResultLike | null | undefined, templateType: string | undefined, o: {
  t: Translate; display?: QuotaDisplay; now: number; error?: string | null;
}): QuotaBlockView | null {
  const { t } = o;
  const title = t("usage.planUsage");
  if (o.error || (r && !r.success)) {
    // The result's own error is the application's text: it is worded in the page's language, as inline.
    const reason = o.error?.trim() || errorText(r?.error?.trim() ?? "") || t("usage.queryFailed");
    return { title, rows: [], footers: [{ text: t("quota.failed"), tone: "danger", detail: reason }] };
  }
  if (!r) return null;
  const plan = tokenPlanQuota(r, templateType);
  if (plan) {
    const lines = quotaLines(plan.quota, { t, display: o.display, now: o.now })?.lines ?? [];
    if (lines.length === 0) return null;
    const rows = lines.map((l) => blockRow(plan.planLabel ? { ...l, detail: l.detail ? `${plan.planLabel} · ${l.detail}` : plan.planLabel } : l, o.now));
    return { title: plan.planLabel ?? title, rows, footers: [] };
  }
  const rows: QuotaBlockRow[] = [];
  for (const e of r.data ?? []) {
    const line = usageEntryLine(e, t);
    if (!line) continue;
    // Without a share to draw, the entry's total and used amounts (or why it is invalid) stand in the bar's place;
    // the plan name is the label and the extra text the note, so neither repeats there.
    const amounts = [
      typeof e.total === "number" && Number.isFinite(e.total) && e.total !== -1 ? `${t("usage.total")} ${usageAmount(e.total, e.unit)}` : null,
      typeof e.used === "number" && Number.isFinite(e.used) ? `${t("usage.used")} ${usageAmount(e.used, e.unit)}` : null,
    ].filter(Boolean).join(" · ");
    const caption = line.kind === "invalid" || line.kind === "expired" ? line.text : amounts;
    const row = blockRow({ ...line, label: e.planName?.trim() || "—", text: caption, detail: undefined }, o.now);
    if (e.extra) row.note = e.extra;
    rows.push(row);
  }
  return rows.length > 0 ? { title, rows, footers: [] } : null;
}

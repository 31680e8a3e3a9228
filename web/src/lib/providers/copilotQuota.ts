// The Copilot quota as the card draws it: GitHub's usage reply (a snapshot per kind of
// request, a reset date, the plan) turned into quota lines and a block view, and the name of
// the plan the reply's codes stand for.
import { tierLine, type QuotaDisplay, type QuotaLine, type Translate } from "./quota";
import { blockRow, type QuotaBlockView } from "./quotaBlock";

export interface CopilotQuotaDetail {
  entitlement?: number;
  remaining?: number;
  percent_remaining?: number;
  unlimited?: boolean;
  has_quota?: boolean | null;
}

export interface CopilotUsage {
  copilot_plan?: string;
  access_type_sku?: string | null;
  quota_reset_date?: string;
  quota_snapshots?: { chat?: CopilotQuotaDetail; completions?: CopilotQuotaDetail; premium_interactions?: CopilotQuotaDetail };
}

// In the order they are shown: the snapshot, the window name of its line, its label key.
const SNAPSHOTS = [
  ["premium_interactions", "premium", "copilotPremium"],
  ["completions", "completions", "copilotCompletions"],
  ["chat", "chat", "copilotChat"],
] as const;

const PLAN_BY_SKU: Record<string, string> = { free_limited_copilot: "Free", free_educational_quota: "Student" };
const PLAN_BY_CODE: Record<string, string> = {
  individual_pro: "Pro+", individual_max: "Max", individual_edu: "Student", business: "Business", enterprise: "Enterprise",
};

/** The plan's name, from the access SKU first, then the plan code; none for codes we do not know. */
export function copilotPlanName(u: CopilotUsage | null | undefined): string | undefined {
  if (!u) return undefined;
  const sku = typeof u.access_type_sku === "string" ? u.access_type_sku : "";
  if (PLAN_BY_SKU[sku]) return PLAN_BY_SKU[sku];
  if (u.copilot_plan === "individual") return sku ? "Pro" : undefined;
  return u.copilot_plan ? PLAN_BY_CODE[u.copilot_plan] : undefined;
}

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/**
 * The lines of a Copilot usage reply: premium requests, completions, chat. Unlimited kinds and
 * kinds without an allowance are left out; a kind the plan does not include reads so (and is
 * left out inline). `locale` formats the counts in the interface language.
 */
export function copilotQuotaLines(u: CopilotUsage | null | undefined,
  o: { t: Translate; display?: QuotaDisplay; inline?: boolean; locale?: string }): QuotaLine[] {
  const snapshots = u?.quota_snapshots;
  if (!snapshots) return [];
  const count = new Intl.NumberFormat(o.locale || "en");
  const lines: QuotaLine[] = [];
  for (const [field, name, labelKey] of SNAPSHOTS) {
    const d = snapshots[field];
    if (!d || d.unlimited === true) continue;
    if (d.has_quota === false) {
      if (o.inline) continue;
      const line = tierLine({ name, utilization: 0, resetsAt: u?.quota_reset_date }, o.t, o.display, labelKey);
      const notIncluded = o.t("subscription.copilotNotIncluded");
      // Nothing is used of it, and there is no share to draw: the text stands in the bar's place.
      lines.push({ ...line, tone: "normal", left: undefined, bar: undefined, value: "", text: notIncluded });
      continue;
    }
    if (!isCount(d.entitlement) || d.entitlement <= 0) continue;
    const remaining = isCount(d.remaining) ? d.remaining : 0;
    const utilization = ((d.entitlement - remaining) / d.entitlement) * 100;
    const line = tierLine({ name, utilization, resetsAt: u?.quota_reset_date }, o.t, o.display, labelKey);
    lines.push({ ...line, detail: o.t("subscription.copilotCount", { remaining: count.format(remaining), total: count.format(d.entitlement) }) });
  }
  return lines;
}

/** The block of a Copilot usage reply: titled with the plan (else the generic title), a row per line. */
export function copilotBlockView(u: CopilotUsage, o: { t: Translate; display?: QuotaDisplay; now: number; locale?: string }): QuotaBlockView {
  const rows = copilotQuotaLines(u, o).map((line) => blockRow(line, o.now));
  return { title: copilotPlanName(u) ?? o.t("subscription.title"), rows, footers: [] };
}

// Quota lines: how a quota reply, a usage-script result or a failure becomes the short lines
// the cards, the quota widgets and the account centre draw (share left, tone, reset time,
// which lines a compact view keeps), and when a quota query runs again.
import { errorText } from "../errorText";

/** Translation as the lines need it; i18next's `t` fits. */
export type Translate = (key: string, options?: Record<string, unknown>) => string;

export type QuotaTone = "normal" | "muted" | "warning" | "danger" | "plain";
export type QuotaDisplay = "left" | "used";

export interface QuotaTier {
  name: string;
  utilization: number;
  resetsAt?: string | null;
  usedValueUsd?: number;
  maxValueUsd?: number;
}

export interface SubscriptionQuota {
  tool?: string;
  credentialStatus?: string;
  credentialMessage?: string | null;
  success: boolean;
  tiers?: QuotaTier[];
  extraUsage?: { isEnabled: boolean; monthlyLimit?: number | null; usedCredits?: number | null; currency?: string | null } | null;
  resetCredits?: { expiresAt: (string | null)[] };
  creditsBalance?: number;
  planName?: string;
  error?: string | null;
  queriedAt?: number | null;
}

export interface QuotaLine {
  kind: "tier" | "resetCredits" | "credits" | "balance" | "plain" | "failed" | "expired" | "invalid";
  /** Tier name, or the kind for lines that are not tiers. */
  key: string;
  label: string;
  /** The short label; a line without one keeps the compact view from pairing by window. */
  short?: string;
  /** Ordering window: five-hour 0, Gemini models 1, weekly 2, monthly and the like 3, others 9. */
  window: number;
  /** Share left in percent, for tiers. */
  left?: number;
  /** Share the bar shows (left, or used in the "used" display). */
  bar?: number;
  tone: QuotaTone;
  /** The emphasised value ("75%", "12.50 USD"). */
  value: string;
  /** The whole line as one text. */
  text: string;
  /** When the window resets, milliseconds since the epoch. */
  resetsAt?: number;
  detail?: string;
}

// Known windows and the key of their label (under `subscription.`, short form under `subscription.short.`).
const TIER_LABELS: Record<string, string> = {
  five_hour: "fiveHour",
  seven_day: "sevenDay",
  weekly_limit: "sevenDay",
  seven_day_fable: "sevenDayFable",
  seven_day_opus: "sevenDayOpus",
  seven_day_sonnet: "sevenDaySonnet",
  "30_day": "thirtyDay",
  gemini_pro: "geminiPro",
  gemini_flash: "geminiFlash",
  gemini_flash_lite: "geminiFlashLite",
  agy_gemini_five_hour: "agyGeminiFiveHour",
  agy_gemini_weekly: "agyGeminiWeekly",
  agy_gemini_argon_weekly: "agyGeminiArgonWeekly",
  agy_third_party_five_hour: "agyThirdPartyFiveHour",
  agy_third_party_weekly: "agyThirdPartyWeekly",
  monthly: "monthly",
  credits: "credits",
  premium: "copilotPremium",
};

// The inline view merges the Antigravity windows by family and keeps the fullest of each.
const INLINE_GROUPS: Record<string, string> = {
  agy_gemini_five_hour: "agyGemini",
  agy_gemini_weekly: "agyGemini",
  agy_gemini_argon_weekly: "agyGemini",
  agy_third_party_five_hour: "agyThirdParty",
  agy_third_party_weekly: "agyThirdParty",
};

// Windows whose label has a short form (every known window and the Copilot quotas do; the merged families do not).
const SHORT_KEYS: Record<string, true> = {
  ...Object.fromEntries(Object.values(TIER_LABELS).map((k) => [k, true])),
  copilotCompletions: true,
  copilotChat: true,
};

export const isKnownTier = (name: string) => name in TIER_LABELS;

export function tierWindow(name: string): number {
  if (name === "five_hour" || name.endsWith("_five_hour")) return 0;
  if (name.startsWith("gemini_")) return 1;
  if (name.startsWith("seven_day") || name === "weekly_limit" || name.endsWith("_weekly")) return 2;
  if (name === "monthly" || name === "30_day" || name === "credits" || name === "premium") return 3;
  return 9;
}

export const WINDOW_RESET_CREDITS = 10;
export const WINDOW_CREDITS = 11;

export function shareTone(left: number): QuotaTone {
  if (left <= 0) return "danger";
  if (left < 20) return "warning";
  return "normal";
}

/** The label followed by a blank when it ends in a Latin letter or digit (for texts that glue the label to a word). */
// A label ending in a Latin letter (accented ones too) or a digit is set off from the Chinese text after it.
const labelSp = (label: string) => (/[\p{Script=Latin}0-9]$/u.test(label) ? `${label} ` : label);

/** A reset time as the vendor gives it (ISO text, or seconds / milliseconds since the epoch) in milliseconds. */
export function parseResetTime(v: string | number | null | undefined): number | undefined {
  if (v === null || v === undefined || v === "") return undefined;
  const n = typeof v === "number" ? v : /^\d+(\.\d+)?$/.test(v.trim()) ? Number(v) : Number.NaN;
  if (Number.isFinite(n)) return n < 1e12 ? n * 1000 : n;
  const t = Date.parse(String(v));
  return Number.isFinite(t) ? t : undefined;
}

/** The time until a reset: "2d 3h" beyond a day, "3h 5m" beyond an hour, else "42m". */
export function formatResetIn(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60_000));
  const hours = Math.floor(minutes / 60);
  if (ms > 24 * 3_600_000) return `${Math.floor(hours / 24)}d ${hours % 24}h`;
  if (ms > 3_600_000) return `${hours}h ${minutes % 60}m`;
  return `${minutes}m`;
}

/** How long ago: `usage.justNow` under a minute, then minutes, hours, days. */
export function relativeTime(at: number, now: number, t: Translate): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return t("usage.justNow");
  if (s < 3600) return t("usage.minutesAgo", { count: Math.floor(s / 60) });
  if (s < 86400) return t("usage.hoursAgo", { count: Math.floor(s / 3600) });
  return t("usage.daysAgo", { count: Math.floor(s / 86400) });
}

/** One window of a quota reply as a line. */
export function tierLine(tier: QuotaTier, t: Translate, display: QuotaDisplay = "left", labelKey?: string): QuotaLine {
  const key = labelKey ?? TIER_LABELS[tier.name];
  const label = key ? t(`subscription.${key}`) : tier.name;
  const short = key && key in SHORT_KEYS ? t(`subscription.short.${key}`) : undefined;
  const utilization = Number.isFinite(tier.utilization) ? tier.utilization : 0;
  const left = Math.max(0, Math.round(100 - utilization));
  const shown = display === "used" ? 100 - left : left;
  const value = `${shown}%`;
  const text = left <= 0 ? t("quota.tierUsedUp", { label, labelSp: labelSp(label) })
    : t(display === "used" ? "quota.tierUsed" : "quota.tierLeft", { label, labelSp: labelSp(label), value });
  return {
    kind: "tier", key: tier.name, label, short, window: tierWindow(tier.name), left, bar: shown, tone: shareTone(left),
    value, text, resetsAt: parseResetTime(tier.resetsAt),
  };
}

/** The saved limit resets: how many have not expired; a warning when the first expires within 72 hours. */
export function resetCreditsLine(info: { expiresAt: (string | null)[] } | undefined, now: number, t: Translate): QuotaLine | null {
  if (!info || !Array.isArray(info.expiresAt)) return null;
  let count = 0;
  let first: number | undefined;
  for (const e of info.expiresAt) {
    if (e === null) {
      count++;
      continue;
    }
    const at = parseResetTime(e);
    if (at === undefined || at <= now) continue;
    count++;
    if (first === undefined || at < first) first = at;
  }
  if (count === 0) return null;
  const soon = first !== undefined && first - now <= 72 * 3_600_000;
  const value = String(count);
  const label = t("quota.resetCredits.label");
  return {
    kind: "resetCredits", key: "resetCredits", label, window: WINDOW_RESET_CREDITS, tone: soon ? "warning" : "plain", value,
    text: t("quota.resetCredits.count", { count }),
    detail: first !== undefined ? t("quota.resetCredits.expiresIn", { time: formatResetIn(first - now) }) : undefined,
  };
}

/** A credit balance in US dollars at 0.04 dollars a credit, "<$1" below one dollar. */
export function creditsValue(balance: number): string {
  const dollars = balance * 0.04;
  return dollars < 1 ? "<$1" : `$${Math.round(dollars)}`;
}

export function creditsLine(balance: number | undefined, t: Translate): QuotaLine | null {
  if (typeof balance !== "number" || !Number.isFinite(balance)) return null;
  const value = creditsValue(balance);
  const label = t("quota.credits.label");
  return { kind: "credits", key: "credits-balance", label, window: WINDOW_CREDITS, tone: "plain", value, text: t("quota.credits.value", { value }) };
}

export function failedLine(reason: string | null | undefined, t: Translate): QuotaLine {
  const why = (reason ?? "").trim();
  const text = why ? `${t("quota.failed")}: ${why}` : t("quota.failed");
  return { kind: "failed", key: "failed", label: t("quota.failed"), window: 9, tone: "danger", value: "", text, detail: why || undefined };
}

export function expiredLine(t: Translate): QuotaLine {
  return { kind: "expired", key: "expired", label: t("quota.planExpired"), window: 9, tone: "danger", value: "", text: t("quota.planExpired") };
}

/** The reason a failed quota reply shows: the service's own error in the page's language. */
export function quotaFailureReason(q: SubscriptionQuota, t: Translate): string {
  if (q.credentialStatus === "expired") return t("quota.reason.loginExpired");
  if (q.credentialStatus === "refresh_pending") return t("quota.reason.tokenRefreshPending");
  const raw = q.error?.trim();
  return raw ? errorText(raw) : t("subscription.queryFailed");
}

/**
 * The lines of a quota reply: null when there is nothing to draw (no reply, no credentials);
 * one failure line for a failed reply; else the known windows (inline: merged by family,
 * the Sonnet week left out), then the saved resets and the credits. `hidden` says the inline
 * merge left some known windows out, so a breakdown has more to show.
 */
export function quotaLines(q: SubscriptionQuota | null | undefined, o: { t: Translate; display?: QuotaDisplay; now: number; inline?: boolean }):
  { lines: QuotaLine[]; hidden: boolean } | null {
  if (!q || q.credentialStatus === "not_found" || q.credentialStatus === "parse_error") return null;
  if (!q.success) return { lines: [failedLine(quotaFailureReason(q, o.t), o.t)], hidden: false };
  const known = (q.tiers ?? []).filter((tier) => isKnownTier(tier.name));
  let lines: QuotaLine[];
  let hidden = false;
  if (o.inline) {
    const kept = new Map<string, QuotaTier>();
    for (const tier of known) {
      if (tier.name === "seven_day_sonnet") continue;
      const group = INLINE_GROUPS[tier.name] ?? tier.name;
      const held = kept.get(group);
      if (!held || tier.utilization > held.utilization) kept.set(group, tier);
    }
    hidden = kept.size < known.length;
    lines = [...kept.entries()].map(([group, tier]) => tierLine(tier, o.t, o.display, INLINE_GROUPS[tier.name] ? group : undefined));
  } else {
    lines = known.map((tier) => tierLine(tier, o.t, o.display));
  }
  const resets = resetCreditsLine(q.resetCredits, o.now, o.t);
  const credits = creditsLine(q.creditsBalance, o.t);
  if (o.inline) {
    // Inline, the credits matter only once some window has nothing left.
    if (credits && lines.some((l) => (l.left ?? 1) <= 0)) lines.push(credits);
    if (resets) lines.push(resets);
  } else {
    if (resets) lines.push(resets);
    if (credits) lines.push(credits);
  }
  return { lines, hidden };
}

/**
 * What a compact quota widget draws: the inline lines and, when the inline merge hid known
 * windows, the breakdown listing every known window on its own.
 */
export function compactQuotaView(q: SubscriptionQuota | null | undefined, o: { t: Translate; display?: QuotaDisplay; now: number }):
  { lines: QuotaLine[]; breakdown?: QuotaLine[] } | null {
  const drawn = quotaLines(q, { ...o, inline: true });
  if (!drawn) return null;
  if (!drawn.hidden) return { lines: drawn.lines };
  return { lines: drawn.lines, breakdown: (quotaLines(q, o)?.lines ?? []).filter((l) => l.kind === "tier") };
}

/**
 * The lines a compact view keeps (at most `max`, in their original order): when every line has
 * a short form, the line of the smallest window plus the tightest of the rest; otherwise the
 * tightest lines (least left).
 */
export function compactLines(lines: readonly QuotaLine[], max = 2): QuotaLine[] {
  if (lines.length <= max) return [...lines];
  const tightness = (l: QuotaLine) => l.left ?? Number.POSITIVE_INFINITY;
  const byTightness = (idx: number[]) => [...idx].sort((a, b) => tightness(lines[a]) - tightness(lines[b]) || a - b);
  const all = lines.map((_, i) => i);
  let chosen: number[];
  if (lines.every((l) => l.short !== undefined)) {
    const first = all.reduce((best, i) => (lines[i].window < lines[best].window ? i : best), 0);
    chosen = [first, ...byTightness(all.filter((i) => i !== first)).slice(0, max - 1)];
  } else {
    chosen = byTightness(all).slice(0, max);
  }
  return chosen.sort((a, b) => a - b).map((i) => lines[i]);
}

export const REFRESH_MIN_SPIN_MS = 600;

/**
 * Runs a widget's refresh so that its spinner shows for at least 600 ms and until the
 * operation settles (a quick answer is still seen to happen); resolves to how it settled.
 */
export async function refreshAtLeast(operation: () => Promise<unknown>, minimumMs = REFRESH_MIN_SPIN_MS): Promise<PromiseSettledResult<unknown>> {
  const minimum = new Promise((r) => setTimeout(r, minimumMs));
  const [outcome] = await Promise.allSettled([Promise.resolve().then(operation), minimum]);
  return outcome;
}

/**
 * Whether a refresh of a compact widget failed: the operation rejected, it resolved to an error
 * marker (a query result in error, one whose answer says it failed, or `{ error }`), or the
 * widget now shows a failure line. The answer itself is read because the lines a slow refresh
 * is judged by may still be those drawn before it: the query tells its widget of the new answer
 * only after the refresh has settled.
 */
export function refreshFailed(outcome: PromiseSettledResult<unknown>, lines: readonly QuotaLine[]): boolean {
  if (outcome.status === "rejected") return true;
  const v = outcome.value as { isError?: unknown; status?: unknown; error?: unknown; data?: unknown } | null | undefined;
  if (v && typeof v === "object" && (v.isError === true || v.status === "error" || (typeof v.error === "string" && v.error !== ""))) return true;
  const answer = v && typeof v === "object" ? (v.data as { success?: unknown } | null | undefined) : undefined;
  if (answer && typeof answer === "object" && answer.success === false) return true;
  return lines.some((l) => l.kind === "failed");
}

// ---- Usage-script results --------------------------------------------------------------

export interface UsageEntry {
  planName?: string;
  extra?: string;
  isValid?: boolean;
  invalidMessage?: string;
  total?: number;
  used?: number;
  remaining?: number;
  unit?: string;
}

export interface UsageResultLike {
  success: boolean;
  data?: UsageEntry[];
  error?: string;
}

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
/** A usage value with two decimals and its unit; −1 stands for no limit. */
export const usageAmount = (n: number, unit?: string) => (n === -1 ? "∞" : `${n.toFixed(2)}${unit ? ` ${unit}` : ""}`);

function entrySummary(e: UsageEntry, t: Translate): string {
  const parts: string[] = [];
  if (e.planName) parts.push(e.planName);
  if (num(e.total) && e.total !== -1) parts.push(`${t("usage.total")} ${usageAmount(e.total, e.unit)}`);
  if (num(e.used)) parts.push(`${t("usage.used")} ${usageAmount(e.used, e.unit)}`);
  if (e.extra) parts.push(e.extra);
  return parts.join(" · ");
}

/** One usage entry as a line: invalid, remaining (balance), used, or none. */
export function usageEntryLine(e: UsageEntry, t: Translate): QuotaLine | null {
  const label = e.planName?.trim() || "—";
  if (e.isValid === false) {
    if (!e.invalidMessage?.trim() && !entrySummary(e, t)) return expiredLine(t);
    const text = e.invalidMessage?.trim() || entrySummary(e, t);
    return { kind: "invalid", key: label, label, window: 9, tone: "danger", value: "", text, detail: e.extra };
  }
  if (num(e.remaining)) {
    const value = usageAmount(e.remaining, e.unit);
    const hasTotal = num(e.total) && e.total > 0;
    const left = hasTotal ? Math.max(0, Math.round((e.remaining / (e.total as number)) * 100)) : undefined;
    return {
      kind: "balance", key: label, label, window: 9, left, bar: left, tone: e.remaining <= 0 ? "danger" : "normal", value,
      text: e.planName?.trim() ? `${e.planName.trim()} · ${value}` : value, detail: entrySummary(e, t) || undefined,
    };
  }
  if (num(e.used)) {
    const value = usageAmount(e.used, e.unit);
    return { kind: "plain", key: label, label, window: 9, tone: "plain", value, text: `${t("usage.used")} ${value}`, detail: entrySummary(e, t) || undefined };
  }
  return null;
}

/** The lines of a usage-script result; null when there is nothing to show yet. */
export function usageLines(r: UsageResultLike | null | undefined, t: Translate, error?: string | null): QuotaLine[] | null {
  if (error) return [failedLine(error, t)];
  if (!r) return null;
  if (!r.success) return [failedLine(errorText(r.error?.trim() ?? "") || t("usage.queryFailed"), t)];
  return (r.data ?? []).map((e) => usageEntryLine(e, t)).filter((l): l is QuotaLine => l !== null);
}

/**
 * A coding-plan result ("token_plan", every entry in "%") read back as quota windows: the entry's
 * plan name is the window, `used` its utilization; an `extra` holding a JSON object carries the
 * reset time, the dollar values and the plan's label, any other `extra` is the reset time.
 * Null for any other result, which keeps its usage lines.
 */
export function tokenPlanQuota(r: UsageResultLike | null | undefined, templateType: string | undefined):
  { quota: SubscriptionQuota; planLabel?: string } | null {
  if (templateType !== "token_plan" || !r?.success || !r.data?.length || !r.data.every((e) => e.unit === "%")) return null;
  let planLabel: string | undefined;
  const tiers = r.data.map((e, i): QuotaTier => {
    const tier: QuotaTier = { name: e.planName ?? "", utilization: num(e.used) ? e.used : 0 };
    // Only a text that opens an object is read as one; anything else, blanks and all, is the reset time.
    const extra = e.extra;
    if (extra?.startsWith("{")) {
      try {
        const x = JSON.parse(extra) as Record<string, unknown>;
        if (typeof x.resetsAt === "string") tier.resetsAt = x.resetsAt;
        if (num(x.usedValueUsd)) tier.usedValueUsd = x.usedValueUsd;
        if (num(x.maxValueUsd)) tier.maxValueUsd = x.maxValueUsd;
        if (i === 0 && typeof x.planLabel === "string" && x.planLabel.trim()) planLabel = x.planLabel.trim();
        return tier;
      } catch {
        // not JSON after all: the text is the reset time
      }
    }
    if (extra) tier.resetsAt = extra;
    return tier;
  });
  return { quota: { success: true, credentialStatus: "valid", tiers }, planLabel };
}

/** The lines of a usage result as its template reads: coding plans as quota windows, the rest as usage lines. */
export function planUsageLines(r: UsageResultLike | null | undefined, templateType: string | undefined,
  o: { t: Translate; display?: QuotaDisplay; now: number }): QuotaLine[] | null {
  const plan = tokenPlanQuota(r, templateType);
  if (!plan) return usageLines(r, o.t);
  const drawn = quotaLines(plan.quota, { ...o, inline: true });
  if (!drawn) return null;
  return plan.planLabel ? drawn.lines.map((l) => ({ ...l, detail: l.detail ? `${plan.planLabel} · ${l.detail}` : plan.planLabel })) : drawn.lines;
}

/** How a tested quota reads in the test's notice: each window's name and its whole-number utilization. */
export function quotaTestText(q: SubscriptionQuota): string {
  return (q.tiers ?? []).map((tier) => `${tier.name}: ${Math.round(tier.utilization)}%`).join(",");
}

/** A quota reply as the usage result a card's usage query caches. */
export function quotaAsUsage(q: SubscriptionQuota): UsageResultLike {
  return q.success
    ? { success: true, data: (q.tiers ?? []).map((tier) => ({ planName: tier.name, remaining: 100 - tier.utilization, total: 100, used: tier.utilization, unit: "%" })) }
    : { success: false, error: q.error ?? undefined };
}

// ---- Failures worth riding out and query timing -------------------------------------------

export const TRANSIENT_GRACE_MS = 10 * 60_000;

const TRANSIENT_TEXTS = ["network error", "request failed", "请求失败", "failed to read response", "读取响应失败"];

/** Whether an error is passing: a network or read failure, a server error (5xx) or too many requests (429). */
export function isTransientError(text: string | null | undefined, status?: number): boolean {
  if (status !== undefined && (status === 429 || (status >= 500 && status <= 599))) return true;
  const s = (text ?? "").toLowerCase();
  if (TRANSIENT_TEXTS.some((w) => s.includes(w))) return true;
  const m = /(?:http|status|状态码?)\D{0,4}(\d{3})\b/i.exec(s);
  if (!m) return false;
  const code = Number(m[1]);
  return code === 429 || (code >= 500 && code <= 599);
}

/**
 * What a quota or usage view shows: after a passing failure, the last success when it is less
 * than ten minutes old; otherwise what the query answered.
 */
export function shownResult<T>(latest: { value: T; failure: string | null; status?: number }, lastSuccess: { value: T; at: number } | null, now: number): T {
  if (latest.failure !== null && lastSuccess && now - lastSuccess.at < TRANSIENT_GRACE_MS && isTransientError(latest.failure, latest.status))
    return lastSuccess.value;
  return latest.value;
}

/** A usage script's interval in minutes: `autoQueryInterval`, else the older `autoIntervalMinutes`, else 5. */
export function autoQueryMinutes(script: unknown): number {
  const s = (script && typeof script === "object" ? script : {}) as Record<string, unknown>;
  const v = num(s.autoQueryInterval) ? s.autoQueryInterval : num(s.autoIntervalMinutes) ? s.autoIntervalMinutes : 5;
  return Math.max(0, Math.floor(v));
}

export interface QueryTiming {
  refetchInterval: number | false;
  refetchIntervalInBackground: boolean;
  staleTime: number;
  gcTime?: number;
  retry?: number | false;
  retryDelay?: number;
}

/**
 * Subscription and account quotas: with auto query on, again every N minutes (at least one),
 * also in the background; otherwise fresh for N minutes (five when N is 0).
 */
export function quotaQueryTiming(minutes: number, auto: boolean): QueryTiming {
  if (auto) {
    const every = Math.max(1, minutes) * 60_000;
    return { refetchInterval: every, refetchIntervalInBackground: true, staleTime: every };
  }
  return { refetchInterval: false, refetchIntervalInBackground: false, staleTime: (minutes > 0 ? minutes : 5) * 60_000 };
}

/** A provider's usage script: again every N minutes when N > 0, one retry after 1.5 s, fresh N minutes (5 when 0), kept 10. */
export function usageQueryTiming(minutes: number): QueryTiming {
  return {
    refetchInterval: minutes > 0 ? minutes * 60_000 : false,
    refetchIntervalInBackground: false,
    staleTime: (minutes > 0 ? minutes : 5) * 60_000,
    gcTime: 10 * 60_000,
    retry: 1,
    retryDelay: 1500,
  };
}

// The usage dashboard's records as the statistics commands send them, and the small
// computations the page makes on them: the time range of a choice, and number texts.
import { APPS, isAppId } from "../lib/apps";
import { formatTime } from "../lib/dates";

export interface UsageSummary {
  totalRequests: number; totalCost: string; totalInputTokens: number; totalOutputTokens: number;
  totalCacheCreationTokens: number; totalCacheReadTokens: number; successRate: number;
  realTotalTokens: number; cacheHitRate: number;
}
export interface AppUsageSummary { appType: string; summary: UsageSummary }
export interface UsageTrendPoint {
  date: string; requestCount: number; totalCost: string; totalTokens: number; totalInputTokens: number;
  totalOutputTokens: number; totalCacheCreationTokens: number; totalCacheReadTokens: number;
}
export interface ModelUsageStats {
  model: string; requestCount: number; totalTokens: number; totalCost: string; avgCostPerRequest: string;
  successRate: number; firstTokenMedianMs: number | null; estFirstTokenMedianMs: number | null;
  speedOutputTokens: number; speedGenerationMs: number; estSpeedOutputTokens: number; estSpeedDurationMs: number;
}
export interface ProviderUsageStats {
  providerId: string; appType: string; providerName: string; requestCount: number; totalTokens: number;
  totalCost: string; successRate: number; avgLatencyMs: number;
  speedOutputTokens: number; speedGenerationMs: number; estSpeedOutputTokens: number; estSpeedDurationMs: number;
}
export interface RequestLogEntry {
  requestId: string; providerId: string; providerName?: string; appType: string; model: string;
  inputTokens: number; outputTokens: number; cacheReadTokens: number; cacheCreationTokens: number;
  totalCostUsd: string; statusCode: number; createdAt: number; latencyMs: number; dataSource?: string;
}
export interface RequestLogPage { data: RequestLogEntry[]; total: number; page: number; pageSize: number }

/**
 * A request's tokens, counted as the statistics count them: where the client's input already
 * holds the cached tokens (Codex, Gemini CLI, Grok Build), those are taken out of the input
 * once, when it holds them all, so that no token is counted twice.
 */
export function requestTotalTokens(r: Pick<RequestLogEntry, "appType" | "inputTokens" | "outputTokens" | "cacheReadTokens" | "cacheCreationTokens">): number {
  let input = r.inputTokens;
  if (isAppId(r.appType) && APPS[r.appType].usageInputHoldsCache) {
    if (input >= r.cacheReadTokens + r.cacheCreationTokens) input -= r.cacheReadTokens + r.cacheCreationTokens;
    else if (input >= r.cacheReadTokens) input -= r.cacheReadTokens;
  }
  return input + r.outputTokens + r.cacheReadTokens + r.cacheCreationTokens;
}

export type UsageRange = "day" | "week" | "month";
export const USAGE_RANGES: UsageRange[] = ["day", "week", "month"];

const RANGE_SECONDS: Record<UsageRange, number> = { day: 86400, week: 7 * 86400, month: 30 * 86400 };

/** The whole-second bounds of a range ending at `nowMs` (the commands take integers only). */
export function rangeBounds(range: UsageRange, nowMs: number): { startDate: number; endDate: number } {
  const endDate = Math.floor(nowMs / 1000);
  return { startDate: endDate - RANGE_SECONDS[range], endDate };
}

/** 1234 -> "1.2K", 2500000 -> "2.5M"; below a thousand the plain number. */
export function compactTokens(n: number): string {
  const units: [number, string][] = [[1e9, "B"], [1e6, "M"], [1e3, "K"]];
  for (const [size, unit] of units) {
    if (Math.abs(n) >= size) {
      const v = n / size;
      return `${v >= 100 ? Math.round(v) : Number(v.toFixed(1))}${unit}`;
    }
  }
  return String(n);
}

export function percent(rate: number, digits = 1): string {
  return `${Number.isFinite(rate) ? rate.toFixed(digits) : "0"}%`;
}

/** Output tokens per second of a speed pair, or none when there is no sample. */
export function tokensPerSecond(tokens: number, ms: number): number | null {
  if (!(ms > 0) || !(tokens > 0)) return null;
  return Math.round((tokens / ms) * 1000 * 10) / 10;
}

/**
 * The dates under a trend's bars: the first, the middle and the last point's, as hours for a
 * day's range (the last one the end of its hour) and as days otherwise, in the page's language.
 * Each label names its bar's index.
 */
export function trendAxisLabels(points: UsageTrendPoint[], range: UsageRange, lang: string): { index: number; text: string }[] {
  if (points.length === 0) return [];
  const picks = [...new Set([0, Math.floor((points.length - 1) / 2), points.length - 1])];
  const format = range === "day"
    ? { format: (d: Date) => formatTime(d, lang) }
    : new Intl.DateTimeFormat(lang, { month: "short", day: "numeric" });
  return picks.flatMap((index) => {
    const when = new Date(points[index].date);
    // An hour's bar is labelled by its start; the last one ends now, and so does the axis.
    if (range === "day" && index > 0 && index === points.length - 1) when.setTime(when.getTime() + 3_600_000);
    return Number.isNaN(when.getTime()) ? [] : [{ index, text: format.format(when) }];
  });
}

/** The tallest bar of a trend gets the full height; the others their share of it. */
export function barShares(points: UsageTrendPoint[]): number[] {
  const max = Math.max(0, ...points.map((p) => p.totalTokens + p.totalCacheReadTokens + p.totalCacheCreationTokens));
  return points.map((p) => (max === 0 ? 0 : (p.totalTokens + p.totalCacheReadTokens + p.totalCacheCreationTokens) / max));
}

// ---- display currency ----------------------------------------------------------------------
// Costs are stored in US dollars; the dashboard shows them in the currency the usage display
// settings name, at the fetched or the entered rate, else at a built-in rate.

export const DISPLAY_CURRENCIES = ["USD", "CNY", "EUR", "JPY", "TWD", "TRY", "KRW"] as const;
export type DisplayCurrencyCode = (typeof DISPLAY_CURRENCIES)[number];

const BUILT_IN_RATES: Record<Exclude<DisplayCurrencyCode, "USD">, number> = {
  CNY: 6.8, EUR: 0.87, JPY: 158, TWD: 32, TRY: 48, KRW: 1325,
};
const CURRENCY_SYMBOLS: Record<DisplayCurrencyCode, string> = {
  USD: "$", CNY: "¥", EUR: "€", JPY: "¥", TWD: "NT$", TRY: "₺", KRW: "₩",
};

/** The `usageDisplay` settings the currency is read from. */
export interface UsageDisplaySettings {
  currency?: string;
  rateSource?: string;
  exchangeRates?: Record<string, number | null>;
  autoExchangeRates?: Record<string, number | null>;
}

export interface DisplayCurrency { code: DisplayCurrencyCode; rate: number; symbol: string }

const usableRate = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export function displayCurrency(settings?: UsageDisplaySettings | null): DisplayCurrency {
  const asked = settings?.currency;
  const code = (DISPLAY_CURRENCIES as readonly string[]).includes(asked ?? "") ? (asked as DisplayCurrencyCode) : "USD";
  if (code === "USD") return { code, rate: 1, symbol: CURRENCY_SYMBOLS.USD };
  const manual = settings?.exchangeRates?.[code];
  const candidates = settings?.rateSource === "auto" ? [settings?.autoExchangeRates?.[code], manual] : [manual];
  const rate = candidates.find(usableRate) ?? BUILT_IN_RATES[code];
  return { code, rate, symbol: CURRENCY_SYMBOLS[code] };
}

function groupThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/**
 * A dollar cost text in the display currency: `decimals` places (for currencies other than the
 * dollar at most 2, and 2 fewer for the yen and the won), thousands separated by ",", the
 * symbol first; an amount that would round to 0 keeps 2 significant digits.
 */
export function money(usd: string | number, currency: DisplayCurrency, decimals = 2): string {
  const raw = Number(usd) * currency.rate;
  const value = Number.isFinite(raw) ? raw : 0;
  const places = currency.code === "USD"
    ? decimals
    : Math.min(2, Math.max(0, decimals - (currency.code === "JPY" || currency.code === "KRW" ? 2 : 0)));
  const sign = value < 0 ? "-" : "";
  const magnitude = Math.abs(value);
  const fixed = magnitude.toFixed(places);
  if (magnitude !== 0 && Number(fixed) === 0) return `${sign}${currency.symbol}${Number(magnitude.toPrecision(2))}`;
  const [whole, fraction] = fixed.split(".");
  return `${sign}${currency.symbol}${groupThousands(whole)}${fraction ? `.${fraction}` : ""}`;
}

// The pseudo-providers under which session logs record usage that no provider of the user's
// owns. The statistics name them with a fixed English label (a filter by provider name matches
// it); the page names them in its own language instead.
const SESSION_PROVIDERS: Record<string, { client: string; label: string; account?: boolean }> = {
  _session: { client: "Claude", label: "Claude (Session)" },
  _codex_session: { client: "Codex", label: "Codex (Session)" },
  _gemini_session: { client: "Gemini", label: "Gemini (Session)" },
  _opencode_session: { client: "OpenCode", label: "OpenCode (Session)" },
  _grok_session: { client: "Grok Build", label: "Grok Build (Session)" },
  _agy_session: { client: "Antigravity", label: "Antigravity (Session)" },
  _kimi_session: { client: "Kimi Code", label: "Kimi Code (Session)" },
  _copilot_session: { client: "Copilot CLI", label: "Copilot CLI (Session)" },
  _dsh_session: { client: "DeepSeek Harness", label: "DeepSeek Harness (Session)" },
  _dsh_account_session: { client: "DeepSeek Harness", label: "DeepSeek Harness (OAuth)", account: true },
  _mcode_session: { client: "MiniMax Code", label: "MiniMax Code (Session)" },
  _pi_session: { client: "Pi", label: "Pi (Session)" },
  _omp_session: { client: "Oh My Pi", label: "Oh My Pi (Session)" },
};

/**
 * A provider's name as a usage row shows it: a session pseudo-provider (one the user has no
 * provider of that id for, so the row carries the fixed label or none) in the page's language,
 * any other by the name the row carries, else its id.
 */
export function usageProviderName(providerId: string, providerName: string | undefined,
  t: (key: string, options?: Record<string, unknown>) => string): string {
  const session = Object.hasOwn(SESSION_PROVIDERS, providerId) ? SESSION_PROVIDERS[providerId] : undefined;
  if (session && (providerName === undefined || providerName === session.label)) {
    return t(session.account ? "usageStats.sessionAccountProvider" : "usageStats.sessionProvider", { client: session.client });
  }
  return providerName ?? providerId;
}

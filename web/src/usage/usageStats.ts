// The usage dashboard's records as the statistics commands send them, and the small
// computations the page makes on them: the time range of a choice, and number texts.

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

/** A cost text ("0.123456") as dollars with the digits that matter: $0.12, $0.0012, $0. */
export function dollars(cost: string): string {
  const v = Number(cost);
  if (!Number.isFinite(v) || v === 0) return "$0";
  if (Math.abs(v) >= 0.01) return `$${v.toFixed(2)}`;
  return `$${Number(v.toPrecision(2))}`;
}

export function percent(rate: number, digits = 1): string {
  return `${Number.isFinite(rate) ? rate.toFixed(digits) : "0"}%`;
}

/** Output tokens per second of a speed pair, or none when there is no sample. */
export function tokensPerSecond(tokens: number, ms: number): number | null {
  if (!(ms > 0) || !(tokens > 0)) return null;
  return Math.round((tokens / ms) * 1000 * 10) / 10;
}

/** The tallest bar of a trend gets the full height; the others their share of it. */
export function barShares(points: UsageTrendPoint[]): number[] {
  const max = Math.max(0, ...points.map((p) => p.totalTokens + p.totalCacheReadTokens + p.totalCacheCreationTokens));
  return points.map((p) => (max === 0 ? 0 : (p.totalTokens + p.totalCacheReadTokens + p.totalCacheCreationTokens) / max));
}

// The overview's figures: today's statistics from the console's answer, today's charge, and
// what the balance converts to in each group. The console sends numbers as numbers or as
// text and names members in two spellings; anything else counts as absent.
import type { QuvixGroup } from "../lib/providers/groups";

export const DEFAULT_QUOTA_PER_UNIT = 500_000;

export interface Dashboard {
  connected: boolean;
  email?: string | null;
  balance?: number | null;
  quotaPerUnit?: number | null;
}

export type CatalogGroup = QuvixGroup;

export interface TodayFigures {
  charge: number | null;
  tokens: number | null;
  requests: number | null;
}

function numberOf(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function firstNumber(o: Record<string, unknown>, keys: string[]): number | null {
  for (const k of keys) {
    const n = numberOf(o[k]);
    if (n !== null) return n;
  }
  return null;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/**
 * Today's figures from the answer of GET /data/self. A list of rows (or a `data` list) is
 * summed: `quota`, `token_used` as tokens, `count` as requests; an object (or its `data`) is
 * read as it is. The charge is `today_actual_cost` when given, else the quota divided by the
 * dashboard's quota per unit.
 */
export function todayFigures(answer: unknown, quotaPerUnit: number | null | undefined): TodayFigures {
  const perUnit = quotaPerUnit && quotaPerUnit > 0 ? quotaPerUnit : DEFAULT_QUOTA_PER_UNIT;
  const inner = isRecord(answer) && "data" in answer ? answer.data : answer;
  let source: Record<string, unknown> = {};
  if (Array.isArray(inner)) {
    let quota = 0, tokens = 0, count = 0;
    for (const row of inner) {
      if (!isRecord(row)) continue;
      quota += numberOf(row.quota) ?? 0;
      tokens += numberOf(row.token_used) ?? 0;
      count += numberOf(row.count) ?? 0;
    }
    source = { quota, today_tokens: tokens, today_requests: count };
  } else if (isRecord(inner)) {
    source = inner;
  }
  const cost = firstNumber(source, ["today_actual_cost", "todayActualCost"]);
  const quota = numberOf(source.quota);
  return {
    charge: cost ?? (quota === null ? null : quota / perUnit),
    tokens: firstNumber(source, ["today_tokens", "todayTokens", "tpm"]),
    requests: firstNumber(source, ["today_requests", "todayRequests", "rpm"]),
  };
}

/** Local midnight of `now` and `now`, in whole seconds: the range of today's statistics. */
export function todayRange(now: Date): { start_timestamp: number; end_timestamp: number } {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return { start_timestamp: Math.floor(midnight.getTime() / 1000), end_timestamp: Math.floor(now.getTime() / 1000) };
}

const IMAGE_NAME = /image|dall-e|生图|图片/i;
const IMAGE_MODEL = /image|dall-e/i;

export function isImageGroup(g: CatalogGroup): boolean {
  return IMAGE_NAME.test(g.name) || (g.supportedModels ?? []).some((m) => IMAGE_MODEL.test(m));
}

export interface Conversion {
  id: number;
  name: string;
  platform: string;
  multiplier: string;
  converted: string;
}

/** Balance ÷ multiplier for every group that is no image group and has a multiplier above 0. */
export function balanceConversion(groups: readonly CatalogGroup[], balance: number | null | undefined): Conversion[] {
  if (balance === null || balance === undefined || !Number.isFinite(balance)) return [];
  return groups
    .filter((g) => !isImageGroup(g) && typeof g.rateMultiplier === "number" && g.rateMultiplier > 0)
    .map((g) => ({
      id: g.id,
      name: g.name,
      platform: g.platform ?? "",
      multiplier: `${(g.rateMultiplier as number).toFixed(2)}x`,
      converted: `$${(balance / (g.rateMultiplier as number)).toFixed(2)}`,
    }));
}

export const yuan = (v: number | null | undefined, digits: number): string =>
  v === null || v === undefined || !Number.isFinite(v) ? "—" : `¥${v.toFixed(digits)}`;

const ACCELERATION_CODES = new Set(["HOSTS_BLOCK_MODIFIED", "HOSTS_ENCODING", "HOSTS_CONCURRENT_EDIT", "TASK_CONFLICT",
  "UAC_CANCELLED", "ADMIN_REQUIRED", "BUSY", "OPERATION_FAILED"]);

/**
 * The clean-up's error code, when a failure carries one: the application answers the bare code
 * as its error text (a record with `code` is read too); anything else has no code to translate.
 */
export function accelerationErrorCode(e: unknown): string | null {
  const value = e instanceof Error && "value" in e ? (e as Error & { value: unknown }).value : e;
  const raw = typeof value === "string" ? value : (value as { code?: unknown } | null)?.code;
  const code = typeof raw === "string" ? raw.trim() : "";
  return ACCELERATION_CODES.has(code) ? code : null;
}

// The models.dev price catalogue on the page side: catalogue models turned into entries,
// the common models of each family, the user's selection, the price rows sent to
// update_model_pricing_batch, and the automatic sync run once per page load.

import { rawErrorText } from "../lib/errorText";
import { compareCodePoints } from "../lib/textOrder";

export interface CatalogueEntry {
  key: string;
  providerId: string;
  providerName: string;
  modelId: string;
  normalizedId: string;
  modelName: string;
  releaseDate: string;
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
}

export interface ModelsDevSyncConfig {
  autoSyncEnabled: boolean;
  includeCommonModels: boolean;
  selectedModelKeys: string[];
  excludedCommonModelKeys: string[];
  lastSyncAt: number | null;
  lastSyncError?: string | null;
}

export interface PriceRow {
  modelId: string;
  displayName: string;
  inputCostPerMillion: string;
  outputCostPerMillion: string;
  cacheReadCostPerMillion: string;
  cacheCreationCostPerMillion: string;
}

const EXCLUDED_WORDS = ["audio", "deprecated", "embedding", "image", "moderation", "realtime", "transcribe", "tts", "video"];

/** Family, catalogue provider id, model id prefixes. */
export const COMMON_FAMILIES: ReadonlyArray<[string, string, string[]]> = [
  ["claude", "anthropic", ["claude-"]],
  ["gpt", "openai", ["gpt-", "o1-", "o3-", "o4-"]],
  ["gemini", "google", ["gemini-"]],
  ["grok", "xai", ["grok-"]],
  ["deepseek", "deepseek", ["deepseek-"]],
  ["qwen", "alibaba", ["qwen"]],
  ["mimo", "xiaomi", ["mimo-"]],
  ["longcat", "longcat", ["longcat-"]],
  ["kimi", "moonshotai", ["kimi-"]],
  ["minimax", "minimax-cn", ["minimax-m"]],
  ["glm", "zai", ["glm-"]],
];
export const COMMON_MODELS_PER_FAMILY = 6;
export const AUTO_SYNC_INTERVAL_MS = 6 * 60 * 60 * 1000;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === "number" ? v : 0);
/** A catalogue name, else the id: an empty name would give a price row nobody can read. */
const nameOr = (name: unknown, id: string): string => (typeof name === "string" && name !== "" ? name : id);

/** The id a client reports for a catalogue model: last path part, no ":" suffix, "@" as "-". */
export function normalizeModelId(id: string): string {
  let s = id.slice(id.lastIndexOf("/") + 1);
  const colon = s.indexOf(":");
  if (colon >= 0) s = s.slice(0, colon);
  s = s.trim().replaceAll("@", "-").toLowerCase();
  if (s.endsWith("[1m]")) s = s.slice(0, -4).trim();
  return s;
}

export function catalogueEntries(catalogue: unknown): CatalogueEntry[] {
  const entries: CatalogueEntry[] = [];
  if (!isObject(catalogue)) return entries;
  for (const [providerId, provider] of Object.entries(catalogue)) {
    if (!isObject(provider) || !isObject(provider.models)) continue;
    const providerName = nameOr(provider.name, providerId);
    for (const [modelId, model] of Object.entries(provider.models)) {
      if (!isObject(model)) continue;
      if (typeof model.status === "string" && model.status.toLowerCase() === "deprecated") continue;
      const output = isObject(model.modalities) && Array.isArray(model.modalities.output)
        ? model.modalities.output.filter((m): m is string => typeof m === "string").map((m) => m.toLowerCase())
        : [];
      if (output.length > 0 && (!output.includes("text") || ["audio", "image", "video"].some((m) => output.includes(m)))) continue;
      const modelName = nameOr(model.name, modelId);
      const words = `${modelId} ${modelName}`.toLowerCase();
      if (EXCLUDED_WORDS.some((w) => words.includes(w))) continue;
      const cost = isObject(model.cost) ? model.cost : {};
      if (typeof cost.input !== "number" && typeof cost.output !== "number") continue;
      const normalizedId = normalizeModelId(modelId);
      if (!normalizedId) continue;
      entries.push({
        key: `${providerId}/${modelId}`, providerId, providerName, modelId, normalizedId, modelName,
        releaseDate: typeof model.release_date === "string" ? model.release_date : "",
        input: num(cost.input), output: num(cost.output), cacheRead: num(cost.cache_read), cacheWrite: num(cost.cache_write),
      });
    }
  }
  // Texts in the order of their UTF-8 bytes, as the application sorts them: JavaScript's own
  // comparison of UTF-16 units would put a name with an emoji before one with a full-width letter.
  return entries.sort((a, b) => compareCodePoints(b.releaseDate, a.releaseDate) || compareCodePoints(a.modelName, b.modelName));
}

/** The keys of the newest models of each common family, at most six per family. */
export function commonModelKeys(entries: CatalogueEntry[]): Set<string> {
  const keys = new Set<string>();
  for (const [, providerId, prefixes] of COMMON_FAMILIES) {
    let taken = 0;
    for (const e of entries) {
      if (taken >= COMMON_MODELS_PER_FAMILY) break;
      if (e.providerId !== providerId) continue;
      const id = e.modelId.toLowerCase();
      if (!prefixes.some((p) => id.startsWith(p))) continue;
      keys.add(e.key);
      taken++;
    }
  }
  return keys;
}

export function selectEntries(entries: CatalogueEntry[], config: ModelsDevSyncConfig): CatalogueEntry[] {
  const selected = new Set(config.selectedModelKeys);
  const excluded = new Set(config.excludedCommonModelKeys);
  const common = config.includeCommonModels ? commonModelKeys(entries) : new Set<string>();
  return entries.filter((e) => selected.has(e.key) || (common.has(e.key) && !excluded.has(e.key)));
}

/** Six decimals at most, without trailing zeros; "0" for what cannot be a price. */
export function formatCost(value: number): string {
  if (!Number.isFinite(value) || value <= 0 || value >= 1e12) return "0";
  return value.toFixed(6).replace(/0+$/, "").replace(/\.$/, "");
}

export function priceRows(selected: CatalogueEntry[]): PriceRow[] {
  const rows = new Map<string, PriceRow>();
  for (const e of selected) {
    if (rows.has(e.normalizedId)) continue;
    rows.set(e.normalizedId, {
      modelId: e.normalizedId, displayName: e.modelName,
      inputCostPerMillion: formatCost(e.input), outputCostPerMillion: formatCost(e.output),
      cacheReadCostPerMillion: formatCost(e.cacheRead), cacheCreationCostPerMillion: formatCost(e.cacheWrite),
    });
  }
  return [...rows.values()];
}

export interface ModelsDevSyncDeps {
  getConfig: () => Promise<{ config: ModelsDevSyncConfig }>;
  fetchCatalogue: () => Promise<string>;
  updateBatch: (rows: PriceRow[]) => Promise<number>;
  recordResult: (syncedAt: number | null, error: string | null) => Promise<unknown>;
  now: () => number;
}

export type AutoSyncOutcome =
  | { skipped: true; lastSyncAt: number | null }
  | { skipped: false; selected: number; imported: number; changed: number; syncedAt: number };

export async function autoSyncModelsDev(deps: ModelsDevSyncDeps): Promise<AutoSyncOutcome> {
  try {
    const { config } = await deps.getConfig();
    if (!config.autoSyncEnabled || (config.lastSyncAt !== null && deps.now() - config.lastSyncAt < AUTO_SYNC_INTERVAL_MS))
      return { skipped: true, lastSyncAt: config.lastSyncAt };
    const catalogue = JSON.parse(await deps.fetchCatalogue()) as unknown;
    const again = (await deps.getConfig()).config;
    if (!again.autoSyncEnabled) return { skipped: true, lastSyncAt: again.lastSyncAt };
    const selected = selectEntries(catalogueEntries(catalogue), again);
    const rows = priceRows(selected);
    const changed = rows.length > 0 ? await deps.updateBatch(rows) : 0;
    const syncedAt = deps.now();
    await deps.recordResult(syncedAt, null);
    return { skipped: false, selected: selected.length, imported: rows.length, changed, syncedAt };
  } catch (e) {
    // The application's own words of a failed command, not the JSON of its error value.
    const message = rawErrorText(e) || String(e);
    await deps.recordResult(null, message).catch((r) => console.warn("record_models_dev_sync_result failed", r));
    throw e;
  }
}

let running: Promise<AutoSyncOutcome> | null = null;

/** The automatic sync of this page load: later callers share the first run. */
export function autoSyncModelsDevOnce(deps: ModelsDevSyncDeps): Promise<AutoSyncOutcome> {
  running ??= autoSyncModelsDev(deps);
  return running;
}

import { describe, expect, it, vi } from "vitest";
import {
  autoSyncModelsDev, catalogueEntries, commonModelKeys, formatCost, normalizeModelId, priceRows, selectEntries,
  type ModelsDevSyncConfig,
} from "./modelsDevSync";
import { CommandError } from "../lib/transport";

const cost = (input: number, output = input * 5) => ({ input, output, cache_read: input / 10, cache_write: 0 });

const catalogue = {
  anthropic: {
    name: "Anthropic",
    models: {
      "claude-new": { name: "Claude New", release_date: "2026-05-01", cost: cost(3) },
      "claude-old": { name: "Claude Old", release_date: "2025-01-01", cost: cost(15) },
      "claude-gone": { name: "Gone", status: "Deprecated", cost: cost(1) },
      "claude-voice": { name: "Voice", modalities: { output: ["text", "audio"] }, cost: cost(1) },
      "claude-embedding-1": { name: "E", cost: cost(1) },
      "claude-free": { name: "Free" },
    },
  },
  openrouter: {
    models: {
      "anthropic/Claude-New@20260501:beta": { name: "Claude New (router)", release_date: "2026-06-01", cost: cost(3.000003) },
      "claude-new[1m]": { name: "Claude New 1M", release_date: "2026-05-01", cost: cost(6) },
    },
  },
  broken: 5,
};

const config = (over: Partial<ModelsDevSyncConfig> = {}): ModelsDevSyncConfig => ({
  autoSyncEnabled: true, includeCommonModels: true, selectedModelKeys: [], excludedCommonModelKeys: [], lastSyncAt: null, ...over,
});

describe("models.dev catalogue", () => {
  it("keeps priced text models, newest first, with client-style ids", () => {
    const entries = catalogueEntries(catalogue);
    expect(entries.map((e) => e.key)).toEqual([
      "openrouter/anthropic/Claude-New@20260501:beta", "anthropic/claude-new", "openrouter/claude-new[1m]", "anthropic/claude-old",
    ]);
    expect(entries[0].normalizedId).toBe("claude-new-20260501");
    expect(entries[0].providerName).toBe("openrouter");
    expect(normalizeModelId("claude-new[1m]")).toBe(normalizeModelId("claude-new"));
  });

  it("selects common models unless excluded, plus the user's picks; first entry per id wins", () => {
    const entries = catalogueEntries(catalogue);
    expect([...commonModelKeys(entries)]).toEqual(["anthropic/claude-new", "anthropic/claude-old"]);
    const picked = selectEntries(entries, config({ excludedCommonModelKeys: ["anthropic/claude-old"], selectedModelKeys: ["openrouter/claude-new[1m]"] }));
    expect(picked.map((e) => e.key)).toEqual(["anthropic/claude-new", "openrouter/claude-new[1m]"]);
    expect(priceRows(picked)).toEqual([{
      modelId: "claude-new", displayName: "Claude New", inputCostPerMillion: "3", outputCostPerMillion: "15",
      cacheReadCostPerMillion: "0.3", cacheCreationCostPerMillion: "0",
    }]);
  });

  it.each([
    ["missing", undefined],
    ["empty", ""],
  ])("a %s provider or model name reads as its id", (_kind, name) => {
    const [entry] = catalogueEntries({ zai: { name, models: { "glm-5": { name, cost: cost(1) } } } });
    expect([entry.providerName, entry.modelName]).toEqual(["zai", "glm-5"]);
    expect(priceRows([entry])[0].displayName).toBe("glm-5");
  });

  it("orders names of one release date by their code points, not by UTF-16 units", () => {
    // U+FF46 sorts before U+1F600 by code point, after it by UTF-16 unit (0xD83D).
    const entries = catalogueEntries({ xai: { models: {
      "grok-emoji": { name: "Grok \u{1F600}", release_date: "2026-01-01", cost: cost(1) },
      "grok-wide": { name: "Grok \uFF46", release_date: "2026-01-01", cost: cost(1) },
    } } });
    expect(entries.map((e) => e.modelId)).toEqual(["grok-wide", "grok-emoji"]);
  });

  it("writes costs with six decimals at most", () => {
    expect([0.000003, 3, 15.5, 0, -1, NaN, 1e12].map(formatCost)).toEqual(["0.000003", "3", "15.5", "0", "0", "0", "0"]);
  });
});

describe("automatic sync", () => {
  const deps = (cfg: ModelsDevSyncConfig, now = 10 * 3600_000) => ({
    getConfig: vi.fn(async () => ({ config: cfg })),
    fetchCatalogue: vi.fn(async () => JSON.stringify(catalogue)),
    updateBatch: vi.fn(async (rows: unknown[]) => rows.length),
    recordResult: vi.fn(async () => null),
    now: () => now,
  });

  it("skips a recent sync without fetching", async () => {
    const d = deps(config({ lastSyncAt: 5 * 3600_000 }));
    await expect(autoSyncModelsDev(d)).resolves.toEqual({ skipped: true, lastSyncAt: 5 * 3600_000 });
    expect(d.fetchCatalogue).not.toHaveBeenCalled();
  });

  it("imports and records the sync, or records the failure", async () => {
    const d = deps(config());
    await expect(autoSyncModelsDev(d)).resolves.toEqual({ skipped: false, selected: 2, imported: 2, changed: 2, syncedAt: 36_000_000 });
    expect(d.recordResult).toHaveBeenCalledWith(36_000_000, null);

    const failing = deps(config());
    failing.fetchCatalogue.mockRejectedValueOnce(new Error("models.dev returned HTTP 503 Service Unavailable"));
    await expect(autoSyncModelsDev(failing)).rejects.toThrow("503");
    expect(failing.recordResult).toHaveBeenCalledWith(null, "models.dev returned HTTP 503 Service Unavailable");
    expect(failing.updateBatch).not.toHaveBeenCalled();

    // A failed command records the application's words, not the JSON of its error value.
    const refused = deps(config());
    refused.fetchCatalogue.mockRejectedValueOnce(new CommandError("fetch_models_dev", 500, { message: "下载失败: timed out" }));
    await expect(autoSyncModelsDev(refused)).rejects.toThrow();
    expect(refused.recordResult).toHaveBeenCalledWith(null, "下载失败: timed out");

    // The configuration that cannot be read is a failure of the run as well, and is recorded.
    const unread = deps(config());
    unread.getConfig.mockRejectedValueOnce(new Error("database is locked"));
    await expect(autoSyncModelsDev(unread)).rejects.toThrow("locked");
    expect(unread.recordResult).toHaveBeenCalledWith(null, "database is locked");
    expect(unread.fetchCatalogue).not.toHaveBeenCalled();
  });
});

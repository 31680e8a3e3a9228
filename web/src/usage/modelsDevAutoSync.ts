// The automatic models.dev price sync when the main page starts: one run per page load, the
// catalogue kept an hour in the request cache, and afterwards the figures that depend on the
// prices read again (only the sync settings after a failure, to show its error).

import { useEffect } from "react";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { shellCommands } from "../lib/api/settings";
import { usageApi } from "../lib/api/content";
import { autoSyncModelsDevOnce, type AutoSyncOutcome, type ModelsDevSyncConfig, type ModelsDevSyncDeps, type PriceRow } from "./modelsDevSync";
import { queryKeys } from "../lib/queryKeys";
import { logStartStepFailure } from "../lib/diagnostics";

export const MODELS_DEV_KEY = queryKeys.modelsDev;
export const MODELS_DEV_SYNC_CONFIG_KEY = queryKeys.modelsDevSyncConfig;
/** Queries whose figures carry prices: every usage figure (the statistics and a session's own
 * summary, whose costs the new prices fill in again) and the price table. */
export const PRICED_QUERY_KEYS = [queryKeys.usage.all, queryKeys.modelPricing] as const;

const CATALOGUE_FRESH_MS = 3600_000;

/**
 * The public model catalogue as the request cache holds it: asked once (a download that failed
 * is not repeated at once; the next page load tries again), and kept the hour it is fresh even
 * while nothing shows it, so a second reader does not download it again.
 */
export const modelsDevCatalogueQuery = {
  queryKey: MODELS_DEV_KEY, queryFn: () => shellCommands.fetchModelsDev(), staleTime: CATALOGUE_FRESH_MS, gcTime: CATALOGUE_FRESH_MS,
  retry: false,
} as const;

export function modelsDevDeps(client: QueryClient): ModelsDevSyncDeps {
  return {
    getConfig: () => usageApi.getModelsDevSyncConfig() as Promise<{ config: ModelsDevSyncConfig }>,
    fetchCatalogue: () => client.fetchQuery(modelsDevCatalogueQuery),
    updateBatch: (rows: PriceRow[]) => usageApi.updateModelPricingBatch(rows),
    recordResult: (syncedAt, error) => usageApi.recordModelsDevSyncResult(syncedAt, error),
    now: () => Date.now(),
  };
}

/** Runs (or joins) this page load's sync and refreshes what it changed. Never rejects. */
export async function runStartupModelsDevSync(
  client: QueryClient, run: () => Promise<AutoSyncOutcome> = () => autoSyncModelsDevOnce(modelsDevDeps(client)),
): Promise<AutoSyncOutcome | null> {
  try {
    const outcome = await run();
    if (!outcome.skipped) {
      await Promise.all([
        ...PRICED_QUERY_KEYS.map((queryKey) => client.invalidateQueries({ queryKey: [...queryKey] })),
        client.invalidateQueries({ queryKey: [...MODELS_DEV_SYNC_CONFIG_KEY] }),
      ]);
    }
    return outcome;
  } catch (e) {
    // Offline is a usual reason: the next start tries again.
    logStartStepFailure("models_dev_startup_sync", e);
    await client.invalidateQueries({ queryKey: [...MODELS_DEV_SYNC_CONFIG_KEY] });
    return null;
  }
}

/** Starts the sync once the shell is mounted. */
export function useModelsDevAutoSync(): void {
  const client = useQueryClient();
  useEffect(() => {
    void runStartupModelsDevSync(client);
  }, [client]);
}

import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { setInvoker, type Args } from "../lib/transport";
import { MODELS_DEV_SYNC_CONFIG_KEY, runStartupModelsDevSync } from "./modelsDevAutoSync";
import { queryKeys } from "../lib/queryKeys";

let restore = () => {};
afterEach(() => restore());

describe("models.dev sync at start", () => {
  const invalidated = (client: QueryClient) => {
    const spy = vi.spyOn(client, "invalidateQueries");
    return () => spy.mock.calls.map(([filters]) => JSON.stringify(filters?.queryKey));
  };

  it("reads the priced figures and the settings again after a run", async () => {
    const client = new QueryClient();
    const keys = invalidated(client);
    // A session's own usage summary carries costs the new prices changed, as the statistics do.
    const priced = [queryKeys.usageStats.range(1, 2), queryKeys.usage.session("claude", "s1"), queryKeys.modelPricing];
    for (const key of priced) client.setQueryData(key, {});
    const outcome = { skipped: false as const, selected: 2, imported: 2, changed: 1, syncedAt: 5 };
    await expect(runStartupModelsDevSync(client, async () => outcome)).resolves.toEqual(outcome);
    expect(priced.map((key) => client.getQueryState(key)?.isInvalidated)).toEqual([true, true, true]);
    expect(keys()).toEqual(['["usage"]', '["model-pricing"]', JSON.stringify(MODELS_DEV_SYNC_CONFIG_KEY)]);
  });

  it("refreshes nothing after a skip and only the settings after a failure", async () => {
    const skipped = new QueryClient();
    const skippedKeys = invalidated(skipped);
    await runStartupModelsDevSync(skipped, async () => ({ skipped: true, lastSyncAt: 1 }));
    expect(skippedKeys()).toEqual([]);

    const failed = new QueryClient();
    const failedKeys = invalidated(failed);
    const logged: Args[] = [];
    restore = setInvoker(async (command, args) => {
      if (command === "plugin:log|log" && args) logged.push(args);
      return null;
    });
    const shown = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(runStartupModelsDevSync(failed, async () => { throw new Error("HTTP 503"); })).resolves.toBeNull();
    expect(failedKeys()).toEqual([JSON.stringify(MODELS_DEV_SYNC_CONFIG_KEY)]);
    // Into the application's log under its own label at the error level, as every failed start step.
    expect(logged).toEqual([expect.objectContaining({ level: 5, message: expect.stringMatching(/models_dev_startup_sync.*HTTP 503/s) })]);
    shown.mockRestore();
  });
});

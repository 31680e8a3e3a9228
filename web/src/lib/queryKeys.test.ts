// Refreshes reach the queries they mean: the Data section's folder removal refreshes the Skills
// page's restore list, and no source spells a refreshed key by hand, where it could drift from
// the key its query uses.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { refreshAfterLocationDeleted } from "../settings/data/LocationsPanel";
import { refreshAfterProxySave } from "../settings/settingsSections";
import { queryKeys } from "./queryKeys";

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("query keys", () => {
  it.each([
    ["skills", [true, true, false]],
    ["legacyDbUpgrade", [true, false, false]],
  ] as const)("removing the %s folder refreshes what it changed", (id, expected) => {
    const qc = new QueryClient();
    const watched = [queryKeys.data.backupLocations, queryKeys.skills.backups, queryKeys.skills.installed];
    for (const key of watched) qc.setQueryData(key, []);
    refreshAfterLocationDeleted(qc, id);
    expect(watched.map((key) => qc.getQueryState(key)?.isInvalidated)).toEqual(expected);
  });

  it("refreshes every usage figure with one usage refresh, and nothing else", async () => {
    const qc = new QueryClient();
    const usage = [queryKeys.usageStats.range(1, 2), queryKeys.usage.session("codex", "s1"), queryKeys.providerUsage("claude", "p")];
    const others = [queryKeys.settings, queryKeys.modelPricing, queryKeys.subscriptionQuota("claude")];
    for (const key of [...usage, ...others]) qc.setQueryData(key, {});
    await qc.invalidateQueries({ queryKey: queryKeys.usage.all });
    expect(usage.map((key) => qc.getQueryState(key)?.isInvalidated)).toEqual([true, true, true]);
    expect(others.map((key) => qc.getQueryState(key)?.isInvalidated)).toEqual([false, false, false]);
  });

  it("a saved proxy reads the stored address and the applied proxy again, and nothing else", async () => {
    const qc = new QueryClient();
    const proxy = [queryKeys.globalProxyUrl, queryKeys.upstreamProxyStatus];
    for (const key of [...proxy, queryKeys.settings]) qc.setQueryData(key, {});
    await refreshAfterProxySave(qc);
    expect([...proxy, queryKeys.settings].map((key) => qc.getQueryState(key)?.isInvalidated)).toEqual([true, true, false]);
  });

  it("leaves no hand-spelled key in a refresh outside the key table", () => {
    const root = join(__dirname, "..");
    const refresh = /\.(?:invalidateQueries|setQueryData|removeQueries|resetQueries|refetchQueries)(?:<[^>]*>)?\(\s*(?:\{\s*queryKey:\s*)?\[\s*"/;
    const offenders = sources(root).filter((file) => refresh.test(readFileSync(file, "utf8"))).map((file) => relative(root, file));
    expect(offenders).toEqual([]);
  });
});

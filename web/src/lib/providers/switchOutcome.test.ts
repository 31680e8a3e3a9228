import { describe, expect, it } from "vitest";
import { refetchKeysAfterSwitch, switchToasts, type SwitchReply } from "./switchOutcome";
import type { AppId } from "../apps";

describe("toasts after a switch", () => {
  it.each<[AppId, string]>([
    ["codex", "notifications.codexRestartRequired"],
    ["gemini", "notifications.geminiRestartRequired"],
    ["grokbuild", "notifications.grokBuildRestartRequired"],
    ["claude-desktop", "notifications.claudeDesktopRestartRequired"],
    ["opencode", "notifications.addToConfigSuccess"],
    ["openclaw", "notifications.addToConfigSuccess"],
    ["mcode", "notifications.addToConfigSuccess"],
    ["claude", "notifications.switchSuccess"],
    ["hermes", "notifications.switchSuccess"],
  ])("%s succeeds with %s", (app, key) => {
    expect(switchToasts(app, { warnings: [] })).toEqual([{ kind: "success", key }]);
  });

  it("warns per warning before the success, the auth cleanup one for longer", () => {
    const shown = switchToasts("codex", { warnings: ["codex_auth_cleanup_failed: permission denied", "backfill: disk full"] });
    expect(shown.map((t) => [t.kind, t.key, t.durationMs])).toEqual([
      ["warning", "notifications.codexAuthCleanupFailed", 6000],
      ["warning", "notifications.backfillWarning", 5000],
      ["success", "notifications.codexRestartRequired", undefined],
    ]);
  });

  it.each<[string, SwitchReply | null, { count: number; previousKey: string } | undefined]>([
    ["from the official bucket", { codexHistorySplit: { previousBucket: "openai", currentBucket: "custom", lockedThreads: 4 } },
      { count: 4, previousKey: "notifications.codexHistorySplit.officialBucket" }],
    ["from a third-party bucket", { codexHistorySplit: { previousBucket: "custom", currentBucket: "openai", lockedThreads: 0 } },
      { count: 0, previousKey: "notifications.codexHistorySplit.thirdPartyBucket" }],
    ["a malformed count counts as none", { codexHistorySplit: { previousBucket: "openai", lockedThreads: "7" } },
      { count: 0, previousKey: "notifications.codexHistorySplit.officialBucket" }],
    ["no split", { warnings: [] }, undefined],
    ["no reply", null, undefined],
  ])("history split %s", (_, reply, split) => {
    const success = switchToasts("codex", reply).at(-1)!;
    expect(success.historySplit).toEqual(split);
    expect(success.durationMs).toBe(split ? 6000 : undefined);
  });

  it("ignores a reply whose warnings are not a list", () => {
    expect(switchToasts("claude", { warnings: "oops" })).toEqual([{ kind: "success", key: "notifications.switchSuccess" }]);
  });
});

describe("caches reloaded after a switch", () => {
  it.each<[AppId, unknown[]]>([
    ["codex", []],
    ["claude", [["managed-auth-status", "claude_official"]]],
    ["claude-desktop", [["claudeDesktopStatus"]]],
    ["opencode", [["opencodeLiveProviderIds"], ["opencode-runtime-models"], ["providers", "opencode", "omo-sources"]]],
    ["openclaw", [["openclaw"]]],
    // Pi and Oh My Pi keep the state a switch rewrote under one key.
    ["pi", [["pi"]]],
    ["omp", [["pi"]]],
  ])("%s", (app, extra) => {
    expect(refetchKeysAfterSwitch(app)).toEqual([["providers", app], ["deployment"], ...extra]);
  });
});

import { describe, expect, it } from "vitest";
import { readReadiness, readResult, repairTargets, stateKey } from "./deployment";

const app = (appId: string, state: string, configured = true, repairable = true) =>
  ({ appId, state, configured, expectedProviderId: `universal-${appId}-quvix-tollgate`, currentProviderId: null, issue: null, repairable });

describe("the deployment card's records", () => {
  it("repairs only configured clients that are not ready", () => {
    const r = readReadiness({
      providerConfigured: true,
      selectedGroup: { id: 1, name: "vip" },
      apps: [app("claude", "ready"), app("codex", "conflict"), app("gemini", "needsRepair"), app("grokbuild", "notConfigured", false, false)],
    });
    expect(r?.selectedGroupName).toBe("vip");
    expect(repairTargets(r!)).toEqual(["codex", "gemini"]);
  });

  it("reads odd answers without failing: unknown clients dropped, unknown states shown as not configured", () => {
    expect(readReadiness("<html>")).toBeNull();
    const r = readReadiness({ apps: [app("claude", "exploded"), app("nonsense", "ready"), 5] })!;
    expect(r.apps.map((a) => a.appId)).toEqual(["claude"]);
    expect(stateKey(r.apps[0].state)).toBe("notConfigured");
    expect(readResult({ success: true, actions: [{ appId: "codex", success: false, code: "syncFailed", message: "读取 config.toml 失败" }] }))
      .toEqual({ success: true, actions: [{ appId: "codex", success: false, message: "读取 config.toml 失败" }], readiness: null });
  });
});

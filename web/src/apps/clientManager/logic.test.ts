import { describe, expect, it, vi } from "vitest";
import { CommandError } from "../../lib/transport";
import type { ClientSettings, MacPlan, OperationSnapshot, WinPlan } from "../../lib/api/clientManager";
import {
  completionUnverified, guardedRun, macInstallStep, planFacts, intervalSeconds, isUnsupported, ManagerFailure, outcomeState, phaseKey, resumeContext, settingsValid, speed,
  toFailure, winInstallStep,
} from "./logic";

function guard(beginFails = false) {
  const calls: string[] = [];
  return {
    calls,
    api: {
      begin: vi.fn(async (kind: string) => {
        calls.push(`begin ${kind}`);
        if (beginFails) throw new CommandError("begin_operation", 500, { code: "operation_busy", message: "busy" });
        return "tok-1";
      }),
      end: vi.fn(async (token: string) => {
        calls.push(`end ${token}`);
        throw new CommandError("end_operation", 500, { code: "operation_busy", message: "token ended" });
      }),
    },
  };
}

describe("guarded run", () => {
  it("ends the operation after success, after a thrown failure and after a failed result, ignoring the end's own failure", async () => {
    const ok = guard();
    await expect(guardedRun(ok.api, "install", async (t) => ({ success: true, message: t }))).resolves.toEqual({ success: true, message: "tok-1" });
    expect(ok.calls).toEqual(["begin install", "end tok-1"]);

    const thrown = guard();
    const err = new CommandError("win_perform_update", 500, { code: "network", message: "curl: (6) could not resolve host" });
    await expect(guardedRun(thrown.api, "update", async () => { throw err; })).rejects.toBe(err);
    expect(thrown.calls).toEqual(["begin update", "end tok-1"]);

    for (const [kind, result] of [
      ["install", { success: false, message: "sideload failed" }],
      ["update", { success: true, rolledBack: true, message: "rolled back" }],
      ["uninstall", { removed: false, message: "not removed" }],
    ] as const) {
      const g = guard();
      const failure = await guardedRun(g.api, kind, async () => result).catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(ManagerFailure);
      expect(failure).toMatchObject({ code: "install", message: result.message });
      expect(g.calls).toEqual([`begin ${kind}`, "end tok-1"]);
    }
  });

  it("runs nothing and ends nothing when the operation cannot begin", async () => {
    const g = guard(true);
    const run = vi.fn();
    await expect(guardedRun(g.api, "install", run)).rejects.toBeInstanceOf(CommandError);
    expect(run).not.toHaveBeenCalled();
    expect(g.calls).toEqual(["begin install"]);
  });
});

describe("failures by code", () => {
  it.each([
    [{ code: "signature", message: "Authenticode is not OpenAI" }, "signature", false],
    [{ code: "stale_expectation", message: "changed" }, "stale_expectation", false],
    [{ code: "operation_busy", message: "another operation" }, "engine_error", false],
    [{ code: "cancelled", message: "download cancelled" }, "engine_error", true],
    ["plain text", "engine_error", false],
  ])("%j shows as %s", (value, code, cancelled) => {
    const f = toFailure(new CommandError("x", 500, value));
    expect([f.code, f.cancelled]).toEqual([code, cancelled]);
    expect(f.message).toBe(typeof value === "string" ? value : value.message);
  });
});

describe("the unsupported host", () => {
  it.each([
    [{ code: "unsupported_platform", message: "unsupported_platform" }, true],
    ["Desktop clients are not supported on this platform", true],
    [{ code: "engine_error", message: "probe failed" }, false],
  ])("%j is the unsupported state: %s", (value, unsupported) =>
    expect(isUnsupported(new CommandError("get_client_manager_info", 400, value))).toBe(unsupported));
});

describe("resuming a paused download", () => {
  const paused: OperationSnapshot = {
    id: "op", kind: "update", phase: "downloading", paused: true, historical: null, cancellable: false,
    progress: { downloaded: 10, total: 100, source: "mirror" },
    resume: { kind: "perform", installRoot: null, expectation: { platform: "windows", currentVersion: "1.0", targetVersion: "2.0", packageMoniker: "OpenAI.Codex_2.0_x64", route: "msix-sideload" } },
  };

  it("resumes with the recorded context", () => {
    expect(resumeContext(paused)).toEqual({
      platform: "windows",
      expected: { currentVersion: "1.0", latestVersion: "2.0", packageMoniker: "OpenAI.Codex_2.0_x64", route: "msix-sideload" },
      resumeKind: "perform", installRoot: null,
    });
  });

  it.each([
    ["the update command's own form", { fromBuild: 100, toBuild: 120, path: "/Applications/Codex.app", fromVersion: "1.0", toVersion: "1.2" }],
    ["the tagged form", { platform: "macos", currentBuild: 100, targetBuild: 120, installPath: "/Applications/Codex.app", currentVersion: "1.0",
      targetVersion: "1.2" }],
  ])("resumes a Mac update with the expectation it confirmed, in %s", (_, expectation) => {
    const mac = { ...paused, resume: { kind: "perform", installRoot: null, expectation: expectation as never } };
    expect(resumeContext(mac)).toEqual({ platform: "macos", resumeKind: "perform",
      expected: { fromBuild: 100, toBuild: 120, path: "/Applications/Codex.app", fromVersion: "1.0", toVersion: "1.2" } });
  });

  it.each([
    ["a historical operation, even with its context", { historical: { startedAt: 1 } }, "Historical version installs are no longer supported"],
    ["no context", { resume: null }, "Download context is unavailable"],
    ["a context without its expectation", { resume: { kind: "perform", installRoot: null, expectation: null } }, "Download context is unavailable"],
    ["an unknown resume kind", { resume: { ...paused.resume!, kind: "other" } }, "Download context is unavailable"],
    ["a macOS expectation without its builds", { resume: { ...paused.resume!, expectation: { ...paused.resume!.expectation!, platform: "macos" } } },
      "Download context is unavailable"],
    ["a Mac build that is no whole number", { resume: { kind: "perform", installRoot: null, expectation: { fromBuild: 1.5, toBuild: 2, path: "/A",
      fromVersion: "1", toVersion: "2" } as never } }, "Download context is unavailable"],
  ])("fails with stale_expectation for %s, the manager's words kept for Details", (_, change, message) => {
    const f = (() => { try { resumeContext({ ...paused, ...change }); } catch (e) { return e; } })();
    expect(f).toMatchObject({ code: "stale_expectation", message });
  });
});

describe("settings form", () => {
  it.each([[0, 60], [1, 60], [15, 900], [-5, 60], [Number.NaN, 60], [10080, 604800], [99999, 604800]])(
    "%d minutes are stored as %d seconds", (minutes, seconds) => expect(intervalSeconds(minutes)).toBe(seconds));

  const base = { source: "auto", customUrl: "", proxyMode: "system", customProxyUrl: "" } as ClientSettings;
  it.each([
    [{}, true],
    [{ source: "custom", customUrl: "  " }, false],
    [{ source: "custom", customUrl: "https://m.example/" }, true],
    [{ proxyMode: "custom" }, false],
    [{ proxyMode: "custom", customProxyUrl: "http://127.0.0.1:7890" }, true],
  ])("%j is valid: %s", (change, valid) => expect(settingsValid({ ...base, ...change })).toBe(valid));
});

describe("progress and outcome", () => {
  it("names the phase, paused first", () => {
    expect(phaseKey({ phase: "downloading", paused: true })).toBe("paused");
    expect(phaseKey({ phase: "something-new", paused: false })).toBe("preparing");
  });

  // Every phase the manager reports has its own words: none falls back to "Preparing".
  it.each([
    ["idle", "waiting"], ["preparing", "preparing"], ["downloading", "downloading"], ["verifying", "verifyingSignature"],
    ["applying", "unpacking"], ["committing", "installing"], ["finishing", "verifyingInstall"],
  ])("shows the manager's %s phase as %s", (phase, key) => {
    expect(phaseKey({ phase, paused: false })).toBe(key);
  });

  it("measures speed only between two snapshots of one operation", () => {
    expect(speed({ id: "a", downloaded: 0, at: 0 }, { id: "a", downloaded: 2048, at: 2000 })).toBe(1024);
    expect(speed({ id: "a", downloaded: 0, at: 0 }, { id: "b", downloaded: 2048, at: 2000 })).toBeNull();
    expect(speed({ id: "a", downloaded: 10, at: 5 }, { id: "a", downloaded: 20, at: 5 })).toBeNull();
  });

  it("asks for the final steps only when the primary step worked and actions remain", () => {
    expect(outcomeState({ success: true, outcome: { primaryOk: true, recoveryActions: ["cleanup_metadata"] } })).toBe("attention");
    expect(outcomeState({ success: true, outcome: { primaryOk: true, recoveryActions: [] } })).toBe("done");
    expect(outcomeState({ outcome: { primaryOk: false, recoveryActions: ["record_provenance"] } })).toBe("done");
    expect([null, undefined, { state: "outcome-unknown" }, { state: "succeeded" }].map(completionUnverified)).toEqual([true, true, true, false]);
  });
});

describe("Codex plans on Windows and on a Mac", () => {
  const win: WinPlan = { plan: { upToDate: false, currentVersion: "1.0", latestVersion: "2.0", packageMoniker: "Codex_2.0", route: "msix", downloadSize: 900 } };
  const mac = (strategy: MacPlan["plan"]["strategy"], savingsPct: number | null): MacPlan => ({
    plan: { upToDate: false, currentBuild: 10, latestBuild: 12, latestShortVersion: "1.2", strategy, downloadSize: 300, savingsPct },
  });

  it.each([
    ["a Windows plan", win, { upToDate: false, latest: "2.0", downloadSize: 900, deltaSavings: null }],
    ["a Mac delta", mac({ kind: "delta", from_build: 10 }, 66.6), { upToDate: false, latest: "1.2", downloadSize: 300, deltaSavings: 67 }],
    ["a Mac full download", mac({ kind: "full" }, 0), { upToDate: false, latest: "1.2", downloadSize: 300, deltaSavings: null }],
    ["a Mac delta without a saving", mac({ kind: "delta", from_build: 10 }, null), { upToDate: false, latest: "1.2", downloadSize: 300, deltaSavings: null }],
  ])("reads %s", (_, plan, facts) => {
    expect(planFacts(plan)).toEqual(facts);
  });

  it("installs a fresh Mac copy by the build it expects, and updates one there from what is installed", () => {
    const plan = mac({ kind: "full" }, null);
    expect(macInstallStep(plan, null)).toEqual({ kind: "install", build: 12, version: "1.2" });
    expect(macInstallStep(plan, { shortVersion: "1.0", path: "/Applications/Codex.app" })).toEqual({
      kind: "update", expected: { fromBuild: 10, toBuild: 12, path: "/Applications/Codex.app", fromVersion: "1.0", toVersion: "1.2" },
    });
  });

  it("installs a fresh Windows copy as an install that resumes as one, and updates one there as a perform", () => {
    const expected = { currentVersion: "1.0", latestVersion: "2.0", packageMoniker: "Codex_2.0", route: "msix" };
    expect(winInstallStep(win, null)).toEqual({ kind: "install", expected, resumeKind: "install" });
    expect(winInstallStep(win, { version: "1.0", path: "C:\\Codex" })).toEqual({ kind: "update", expected, resumeKind: "perform" });
  });

  it("reads a Mac answer without a plan as no compatible release, not as a plan", () => {
    const empty = { plan: null } as unknown as MacPlan;
    expect(planFacts(empty)).toBeNull();
    expect(() => macInstallStep(empty, null)).toThrow(expect.objectContaining({ code: "incompatible", message: "No compatible release is available" }));
  });
});

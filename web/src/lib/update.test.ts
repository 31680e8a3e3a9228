import { describe, expect, it } from "vitest";
import { CheckInFlight, downloadPercent, MIN_CHECK_GAP_MS, releaseDownloadUrl, DESKTOP_GUIDE_URL, UpdateCheckSchedule } from "./update";

describe("update checks", () => {
  it.each([
    ["half of this download", { version: "2.0.0", downloaded: 50, total: 200 }, 25],
    ["rounded", { version: "2.0.0", downloaded: 1, total: 3 }, 33],
    ["capped at 100", { version: "2.0.0", downloaded: 300, total: 200 }, 100],
    ["another version's download", { version: "1.9.0", downloaded: 50, total: 100 }, null],
    ["no total", { version: "2.0.0", downloaded: 50, total: 0 }, null],
    ["no payload", null, null],
  ] as const)("download progress: %s", (_name, event, shown) => {
    expect(downloadPercent(event, "2.0.0")).toBe(shown);
  });

  it.each([
    ["1.2.3", false, "/v1.2.3/Quvix-v1.2.3-Windows.msi"],
    ["v1.2.3-beta.1", true, "/v1.2.3-beta.1/Quvix-v1.2.3-beta.1-Windows-Portable.zip"],
  ])("version %s (portable %s) downloads %s", (version, portable, path) => {
    expect(releaseDownloadUrl(version, portable)).toMatch(new RegExp(`${path.replace(/\./g, "\\.")}$`));
  });

  it.each(["1.2", "1.2.3/../x", "latest"])("a malformed version %s opens the guide page", (v) => {
    expect(releaseDownloadUrl(v, false)).toBe(DESKTOP_GUIDE_URL);
  });

  it("runs one check at a time, never within ten minutes, and retries failures three times", () => {
    const s = new UpdateCheckSchedule();
    expect(s.tryStart(0)).toBe(true);
    expect(s.tryStart(1)).toBe(false); // still running
    expect(s.finish(true)).toBeNull();
    expect(s.tryStart(MIN_CHECK_GAP_MS - 1)).toBe(false);
    expect(s.tryStart(MIN_CHECK_GAP_MS)).toBe(true);
    const delays = [];
    for (let i = 0; i < 4; i++) {
      delays.push(s.finish(false));
      s.startRetry(0);
    }
    expect(delays).toEqual([30_000, 120_000, 600_000, null]);
  });
});

describe("a check asked for while another runs", () => {
  it("gets the running check's answer, and none once it ended", async () => {
    const schedule = new UpdateCheckSchedule();
    const inFlight = new CheckInFlight<string>();
    expect(schedule.tryStart(0)).toBe(true);
    inFlight.begin();
    // The hand check cannot start its own while the first runs: it waits for that answer.
    expect(schedule.startRetry(1)).toBe(false);
    const waiting = inFlight.answer();
    expect(waiting).not.toBeNull();
    inFlight.end("none");
    await expect(waiting).resolves.toBe("none");
    expect(inFlight.answer()).toBeNull();
  });
});

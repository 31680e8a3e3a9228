import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DelayedFlag } from "./delayedFlag";

describe("delayed busy flag", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows only after 300 ms of busy, hides at once", () => {
    const seen: boolean[] = [];
    const flag = new DelayedFlag((v) => seen.push(v));
    flag.set(true);
    vi.advanceTimersByTime(299);
    expect(seen).toEqual([]);
    flag.set(true); // a repeated busy does not restart the wait
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([true]);
    flag.set(false);
    expect(seen).toEqual([true, false]);
  });

  it("never shows for work shorter than the delay, and restarts the wait after it", () => {
    const seen: boolean[] = [];
    const flag = new DelayedFlag((v) => seen.push(v));
    flag.set(true);
    vi.advanceTimersByTime(200);
    flag.set(false);
    flag.set(true);
    vi.advanceTimersByTime(200);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(seen).toEqual([true]);
    flag.dispose();
  });
});

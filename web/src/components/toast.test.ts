import { afterEach, describe, expect, it, vi } from "vitest";
import { showToast, toastsForTests } from "./toast";

describe("toasts", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the same message once within its time, and again after it", () => {
    vi.useFakeTimers();
    showToast("error", "Disk full");
    vi.advanceTimersByTime(1500);
    showToast("error", "Disk full");
    expect(toastsForTests().filter((t) => t.message === "Disk full")).toHaveLength(1);
    showToast("success", "Disk full");
    expect(toastsForTests().filter((t) => t.message === "Disk full")).toHaveLength(2);
    vi.advanceTimersByTime(2100);
    expect(toastsForTests()).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dismiss, showToast, toastsForTests } from "./toast";

// The files share one module cache: a toast another file's case raised may still be showing.
beforeEach(() => {
  for (const toast of toastsForTests()) dismiss(toast.id);
});

describe("toasts", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the same message once within its time, and again after it", () => {
    vi.useFakeTimers();
    showToast("error", "Disk full");
    vi.advanceTimersByTime(1500);
    showToast("error", "Disk full");
    expect(toastsForTests().filter((t) => t.message === "Disk full")).toHaveLength(1);
    // Another kind with the same words takes the first one's place instead of stacking.
    showToast("success", "Disk full");
    expect(toastsForTests().filter((t) => t.message === "Disk full").map((t) => t.kind)).toEqual(["success"]);
    vi.advanceTimersByTime(2100);
    expect(toastsForTests()).toHaveLength(0);
  });
});

describe("how long toasts stay", () => {
  afterEach(() => vi.useRealTimers());

  it("stays 2 s unless the caller says otherwise, whatever the length of its text", () => {
    vi.useFakeTimers();
    showToast("error", "Configuration reset", { description: "Backups: /home/me/.gemini/.env.quvix-backup-20261218-074500-1a2b3c4d".repeat(4) });
    showToast("info", "Kept longer", { durationMs: 5000 });
    vi.advanceTimersByTime(1990);
    expect(toastsForTests().map((t) => t.message)).toEqual(["Configuration reset", "Kept longer"]);
    vi.advanceTimersByTime(20);
    expect(toastsForTests().map((t) => t.message)).toEqual(["Kept longer"]);
    vi.advanceTimersByTime(3000);
    expect(toastsForTests()).toHaveLength(0);
  });

  it("keeps a toast without an end until it is dismissed", () => {
    vi.useFakeTimers();
    showToast("success", "Configuration reset", { description: "Backup: /tmp/a", durationMs: Number.POSITIVE_INFINITY });
    vi.advanceTimersByTime(10 * 60 * 1000);
    const kept = toastsForTests().find((t) => t.message === "Configuration reset");
    expect(kept).toBeDefined();
    dismiss(kept!.id);
    expect(toastsForTests().find((t) => t.message === "Configuration reset")).toBeUndefined();
  });
});

// When the background update check runs, and where a release is downloaded by hand.
import { MAKER_DOWNLOAD_PAGE, MAKER_RELEASE_REPOSITORY } from "./makerSite";

export const RELEASE_HOST = `${MAKER_RELEASE_REPOSITORY}/releases/download`;
export const DESKTOP_GUIDE_URL = MAKER_DOWNLOAD_PAGE;

const VERSION = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/;

/** The installer (or portable archive) of a version; the guide page when the version is malformed. */
export function releaseDownloadUrl(version: string, portable: boolean): string {
  const v = version.replace(/^v/, "");
  if (!VERSION.test(v)) return DESKTOP_GUIDE_URL;
  return `${RELEASE_HOST}/v${v}/Quvix-v${v}-${portable ? "Windows-Portable.zip" : "Windows.msi"}`;
}

export const MIN_CHECK_GAP_MS = 10 * 60 * 1000;
export const PERIODIC_CHECK_MS = 6 * 60 * 60 * 1000;
export const RETRY_DELAYS_MS = [30_000, 120_000, 600_000] as const;

/**
 * Decides when a check may run: never two at once, never within ten minutes of the last
 * one; a failed check is retried after 30 s, 2 min and 10 min, then waits for a trigger.
 */
export class UpdateCheckSchedule {
  private lastStart = Number.NEGATIVE_INFINITY;
  private running = false;
  private failures = 0;

  /** A trigger (start, focus, online, periodic): whether a check starts now. */
  tryStart(now: number): boolean {
    if (this.running || now - this.lastStart < MIN_CHECK_GAP_MS) return false;
    this.running = true;
    this.lastStart = now;
    return true;
  }

  /** A retry of a failed check ignores the ten-minute gap. */
  startRetry(now: number): boolean {
    if (this.running) return false;
    this.running = true;
    this.lastStart = now;
    return true;
  }

  /** Ends a check; the delay before the next retry, or null when none is due. */
  finish(ok: boolean): number | null {
    this.running = false;
    if (ok) {
      this.failures = 0;
      return null;
    }
    const delay = RETRY_DELAYS_MS[this.failures] ?? null;
    this.failures += 1;
    if (delay === null) this.failures = 0;
    return delay;
  }
}

/**
 * The answer of the check under way. A check asked for by hand while another runs starts none
 * of its own (the schedule allows one at a time) and reports what the running one finds, not
 * "up to date" before anything was asked.
 */
export class CheckInFlight<T> {
  private pending: Promise<T> | null = null;
  private settle: ((outcome: T) => void) | null = null;

  begin(): void {
    this.pending = new Promise<T>((resolve) => (this.settle = resolve));
  }

  end(outcome: T): void {
    const settle = this.settle;
    this.pending = null;
    this.settle = null;
    settle?.(outcome);
  }

  /** The running check's answer, or null when none runs. */
  answer(): Promise<T> | null {
    return this.pending;
  }
}

/**
 * The percentage a download progress event shows for the download of `version`, or null when
 * the event belongs to another download or carries no total to divide by.
 */
export function downloadPercent(event: unknown, version: string): number | null {
  const e = event as { version?: unknown; downloaded?: unknown; total?: unknown } | null | undefined;
  if (!e || e.version !== version || typeof e.total !== "number" || !(e.total > 0)) return null;
  const downloaded = typeof e.downloaded === "number" ? e.downloaded : 0;
  return Math.min(100, Math.round((downloaded / e.total) * 100));
}

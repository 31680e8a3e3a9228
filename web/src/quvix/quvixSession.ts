// The page's side of one signed-in Quvix account: a generation number that every sign-in,
// token connection and sign-out moves on, so an answer to a request started for the account
// before is dropped instead of being shown for the new one; calls of one kind that overlap
// share one request; and the model synchronisation's cool-down.

/** The error of an answer that arrived for an account that is no longer the signed-in one. */
export class AccountChangedError extends Error {
  constructor() {
    super("Quvix account changed");
    this.name = "AccountChangedError";
  }
}

export type Clock = () => number;

export class QuvixGeneration {
  private current = 0;
  private readonly shared = new Map<string, { generation: number; promise: Promise<unknown> }>();

  get value(): number {
    return this.current;
  }

  /** A new account (or none): every request still running belongs to the old one. */
  advance(): void {
    this.current += 1;
    this.shared.clear();
  }

  /** Runs `call` for the current account; its answer is refused when the account changed meanwhile. */
  async guard<T>(call: () => Promise<T>): Promise<T> {
    const started = this.current;
    let value: T;
    try {
      value = await call();
    } catch (e) {
      if (started !== this.current) throw new AccountChangedError();
      throw e;
    }
    if (started !== this.current) throw new AccountChangedError();
    return value;
  }

  /** Overlapping calls of one kind share one request (for the current account). */
  share<T>(kind: string, call: () => Promise<T>): Promise<T> {
    const running = this.shared.get(kind);
    if (running && running.generation === this.current) return running.promise as Promise<T>;
    const generation = this.current;
    const promise = this.guard(call).finally(() => {
      if (this.shared.get(kind)?.promise === promise) this.shared.delete(kind);
    });
    this.shared.set(kind, { generation, promise });
    return promise;
  }
}

/** "…请在 90 秒后重试": the seconds the service asks to wait, or null. */
export function askedWaitSeconds(text: string): number | null {
  const m = /(\d+)\s*秒后重试/.exec(text);
  return m ? Number(m[1]) : null;
}

export const SYNC_FRESH_MS = 300_000;
const SUCCESS_COOLDOWN_MS = 30_000;
const FAILURE_COOLDOWN_MS = 60_000;
/** After a click has settled the button stays locked at least this long. */
export const BUTTON_LOCK_MS = 30_000;

type Settled<T> = { ok: true; value: T } | { ok: false; error: unknown };

/**
 * The group synchronisation of one account: a result is reused for 300 s unless forced; after
 * each run a cool-down (30 s after a success, 60 s after a failure, or longer when the service
 * asks for it) during which every request gets the cached outcome without a new request.
 */
export class SyncGate<T> {
  private last: { outcome: Settled<T>; at: number; generation: number } | null = null;
  private until = 0;
  private runs = 0;
  private readonly watchers = new Set<() => void>();

  constructor(
    private readonly generation: QuvixGeneration,
    private readonly run: () => Promise<T>,
    private readonly now: Clock = Date.now,
    private readonly errorTextOf: (e: unknown) => string = (e) => String((e as Error)?.message ?? e),
  ) {}

  /** Milliseconds left of the cool-down (0 when none). */
  cooldownLeft(): number {
    if (!this.last || this.last.generation !== this.generation.value) return 0;
    return Math.max(0, this.until - this.now());
  }

  /** Whether a synchronisation is on its way, whoever started it (a click, the page's own run). */
  isRunning = (): boolean => this.runs > 0;

  /** Tells `watch` whenever a synchronisation starts or ends; returns the unsubscribe. */
  subscribe = (watch: () => void): (() => void) => {
    this.watchers.add(watch);
    return () => this.watchers.delete(watch);
  };

  private setRuns(delta: number) {
    this.runs += delta;
    for (const watch of [...this.watchers]) watch();
  }

  async sync(force: boolean): Promise<T> {
    const last = this.last && this.last.generation === this.generation.value ? this.last : null;
    if (last && (this.cooldownLeft() > 0 || (!force && last.outcome.ok && this.now() - last.at < SYNC_FRESH_MS))) {
      if (last.outcome.ok) return last.outcome.value;
      throw last.outcome.error;
    }
    return this.generation.share("sync", async () => {
      const generation = this.generation.value;
      let outcome: Settled<T>;
      this.setRuns(1);
      try {
        outcome = { ok: true, value: await this.run() };
      } catch (error) {
        outcome = { ok: false, error };
      } finally {
        this.setRuns(-1);
      }
      // An answer for an older account is refused by the share and stores nothing.
      if (generation === this.generation.value) {
        const asked = outcome.ok ? null : askedWaitSeconds(this.errorTextOf(outcome.error));
        const base = outcome.ok ? SUCCESS_COOLDOWN_MS : FAILURE_COOLDOWN_MS;
        this.last = { outcome, at: this.now(), generation };
        this.until = this.now() + Math.max(base, (asked ?? 0) * 1000);
      }
      if (outcome.ok) return outcome.value;
      throw outcome.error;
    });
  }
}

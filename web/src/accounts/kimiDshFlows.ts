// The Kimi Code device sign-in and the DeepSeek Harness browser sign-in of the accounts
// centre, apart from their markup. Kimi polls at the interval the last answer gave and stops
// at any answer other than waiting, or as expired once the code's lifetime has passed; DeepSeek polls every 2 s until the login is written or the
// flow fails. Each start drops the attempt before it with its late answers.

export type KimiRegion = "mainland-cn" | "global";

export interface KimiSignInStart {
  flowId: string;
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  interval: number;
}

export interface KimiSignInProgress {
  authenticated: boolean;
  interval: number;
  ended: "expired" | "denied" | "cancelled" | null;
}

export type KimiFlowState =
  | { kind: "idle" }
  | { kind: "waiting"; start: KimiSignInStart }
  | { kind: "done" }
  | { kind: "ended"; word: "expired" | "denied" | "cancelled" }
  // A failed start has no `start`; a failed poll keeps the sign-in's, which `retry` polls again.
  | { kind: "error"; message: string; start?: KimiSignInStart };

export interface KimiFlowDriver {
  start: (region: KimiRegion, accountId: string | null) => Promise<KimiSignInStart>;
  poll: (flowId: string) => Promise<KimiSignInProgress>;
  cancel: (flowId: string) => Promise<unknown>;
  onChange: (state: KimiFlowState) => void;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export class KimiSignInFlow {
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private flowId: string | null = null;
  // Past this instant the code is dead: the flow ends as expired without asking again.
  private deadline = 0;
  // The sign-in whose poll failed, waiting for the user to try again.
  private failed: KimiSignInStart | null = null;

  constructor(private readonly driver: KimiFlowDriver) {}

  async start(region: KimiRegion, accountId: string | null = null): Promise<void> {
    const generation = this.drop();
    let start: KimiSignInStart;
    try {
      start = await this.driver.start(region, accountId);
    } catch (error) {
      if (generation === this.generation) this.driver.onChange({ kind: "error", message: errorText(error) });
      return;
    }
    // Left or started again while the code was being asked for: the code that came back is
    // nobody's, so the application stops waiting on it too.
    if (generation !== this.generation) return void this.driver.cancel(start.flowId).catch(() => undefined);
    this.flowId = start.flowId;
    this.deadline = Date.now() + Math.max(start.expiresIn, 0) * 1000;
    this.driver.onChange({ kind: "waiting", start });
    this.schedule(generation, start.flowId, start.interval, start);
  }

  /** Stops polling; a running sign-in is cancelled at the application too. */
  stop(): void {
    const flowId = this.flowId;
    this.drop();
    if (flowId) void this.driver.cancel(flowId).catch(() => undefined);
    this.driver.onChange({ kind: "idle" });
  }

  /** Polls the sign-in whose last poll failed again, at once; nothing when none failed. */
  retry(): void {
    const start = this.failed;
    if (!start || !this.flowId) return;
    this.failed = null;
    if (this.timer) clearTimeout(this.timer);
    this.driver.onChange({ kind: "waiting", start });
    this.scheduleIn(this.generation, this.flowId, 0, start);
  }

  private schedule(generation: number, flowId: string, seconds: number, start: KimiSignInStart): void {
    this.scheduleIn(generation, flowId, Math.max(seconds, 1) * 1000, start);
  }

  private scheduleIn(generation: number, flowId: string, ms: number, start: KimiSignInStart): void {
    const wait = Math.max(0, Math.min(ms, this.deadline - Date.now()));
    this.timer = setTimeout(async () => {
      if (generation !== this.generation) return;
      if (Date.now() >= this.deadline) {
        void this.driver.cancel(flowId).catch(() => undefined);
        return this.finish({ kind: "ended", word: "expired" });
      }
      let progress: KimiSignInProgress;
      try {
        progress = await this.driver.poll(flowId);
      } catch (error) {
        // A failed poll keeps the sign-in: the user may try the same code again.
        if (generation !== this.generation) return;
        this.failed = start;
        this.driver.onChange({ kind: "error", message: errorText(error), start });
        // The code still dies at its time: an untried failure then ends as expired.
        this.timer = setTimeout(() => {
          if (generation !== this.generation) return;
          void this.driver.cancel(flowId).catch(() => undefined);
          this.finish({ kind: "ended", word: "expired" });
        }, Math.max(0, this.deadline - Date.now()));
        return;
      }
      if (generation !== this.generation) return;
      if (progress.authenticated) return this.finish({ kind: "done" });
      if (progress.ended) return this.finish({ kind: "ended", word: progress.ended });
      this.driver.onChange({ kind: "waiting", start });
      this.schedule(generation, flowId, Math.max(progress.interval, 1), start);
    }, wait);
  }

  private finish(state: KimiFlowState): void {
    this.flowId = null;
    this.drop();
    this.driver.onChange(state);
  }

  private drop(): number {
    this.failed = null;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    return ++this.generation;
  }
}

export interface DshLoginStart {
  flowId: string;
  authUrl: string;
  expiresIn: number;
}

export type DshFlowState =
  | { kind: "idle" }
  | { kind: "waiting"; start: DshLoginStart }
  | { kind: "done" }
  | { kind: "error"; message: string };

export interface DshFlowDriver {
  start: () => Promise<DshLoginStart>;
  poll: (flowId: string) => Promise<boolean>;
  cancel: (flowId: string) => Promise<unknown>;
  open: (url: string) => void;
  onChange: (state: DshFlowState) => void;
}

export const DSH_POLL_MS = 2000;

export class DshSignInFlow {
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private flowId: string | null = null;

  constructor(private readonly driver: DshFlowDriver) {}

  async start(): Promise<void> {
    const generation = this.drop();
    let start: DshLoginStart;
    try {
      start = await this.driver.start();
    } catch (error) {
      if (generation === this.generation) this.driver.onChange({ kind: "error", message: errorText(error) });
      return;
    }
    if (generation !== this.generation) return void this.driver.cancel(start.flowId).catch(() => undefined);
    this.flowId = start.flowId;
    this.driver.open(start.authUrl);
    this.driver.onChange({ kind: "waiting", start });
    this.schedule(generation, start.flowId);
  }

  stop(): void {
    const flowId = this.flowId;
    this.drop();
    if (flowId) void this.driver.cancel(flowId).catch(() => undefined);
    this.driver.onChange({ kind: "idle" });
  }

  private schedule(generation: number, flowId: string): void {
    this.timer = setTimeout(async () => {
      if (generation !== this.generation) return;
      let done: boolean;
      try {
        done = await this.driver.poll(flowId);
      } catch (error) {
        if (generation === this.generation) this.finish({ kind: "error", message: errorText(error) });
        return;
      }
      if (generation !== this.generation) return;
      if (done) return this.finish({ kind: "done" });
      this.schedule(generation, flowId);
    }, DSH_POLL_MS);
  }

  private finish(state: DshFlowState): void {
    this.flowId = null;
    this.drop();
    this.driver.onChange(state);
  }

  private drop(): number {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    return ++this.generation;
  }
}

// One device-code sign-in of a vendor section, apart from its markup: start, the poll cadence,
// expiry, and a generation number so that a late answer of an older attempt is ignored.
// Timers are the page's own (setTimeout, setInterval), so tests drive them with fake timers.

export interface DeviceCodeReply {
  device_code: string;
  user_code: string;
  verification_uri: string;
  interval?: number;
  expires_in: number;
  browser_opened?: boolean;
}

export type SignInState =
  | { kind: "idle" }
  // `openError`: the opener's words when the sign-in page could not be opened for the user;
  // `opened`: whether the page was opened at the start (false: its link was copied instead).
  | { kind: "polling"; reply: DeviceCodeReply; openError?: string; opened?: boolean }
  | { kind: "success"; account: unknown }
  | { kind: "error"; message: string; expired: boolean };

export interface SignInDriver {
  start: () => Promise<DeviceCodeReply>;
  // Null (or another falsy value) while the vendor still waits for the user.
  poll: (deviceCode: string) => Promise<unknown>;
  onChange: (state: SignInState) => void;
  now?: () => number;
  // Tells the vendor that a device code is given up (left, failed, expired or superseded).
  // Only vendors whose sign-in holds something open (a callback listener) have one.
  cancel?: (deviceCode: string) => void;
  // Opens or copies the attempt's link, once its reply is known to be the attempt in force: a
  // reply that comes after leaving, or after a newer start, opens and copies nothing.
  announce?: (reply: DeviceCodeReply) => void;
}

/** Milliseconds between two polls: 1.5 s without a user code, else max(interval + 3, 8) s. */
export function pollDelayMs(reply: Pick<DeviceCodeReply, "user_code" | "interval">): number {
  if (!reply.user_code) return 1500;
  const interval = reply.interval ?? 5;
  return Math.max(interval + 3, 8) * 1000;
}

/** A poll error that means "not yet": the vendor's pending and slow-down answers. */
export function isPendingError(message: string): boolean {
  return message.includes("pending") || message.includes("slow_down");
}

/**
 * The cancellations of one widget, sent one after another so that a vendor never sees two of
 * them at once; one that fails or is refused leaves the status unknown, so it is fetched again.
 */
export function serialCancels(send: (deviceCode: string) => Promise<unknown>, refetch: () => unknown): (deviceCode: string) => void {
  let queue: Promise<void> = Promise.resolve();
  return (deviceCode) => {
    queue = queue.then(async () => {
      try {
        if ((await send(deviceCode)) === false) void refetch();
      } catch {
        void refetch();
      }
    });
  };
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export class SignInFlow {
  private generation = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private expiry: ReturnType<typeof setTimeout> | null = null;
  private polling = false;
  // The device code of the attempt in force, until it ends.
  private code: string | null = null;
  private readonly driver: SignInDriver;
  private readonly now: () => number;

  constructor(driver: SignInDriver) {
    this.driver = driver;
    this.now = driver.now ?? (() => Date.now());
  }

  /** Starts a new attempt; any earlier one is dropped with its late answers. */
  async start(): Promise<void> {
    const generation = this.bump();
    let reply: DeviceCodeReply;
    try {
      reply = await this.driver.start();
    } catch (error) {
      if (generation === this.generation) this.finish({ kind: "error", message: errorText(error), expired: false });
      return;
    }
    if (generation !== this.generation) {
      // An attempt left before its reply came: the vendor still holds it open.
      if (reply.device_code) this.driver.cancel?.(reply.device_code);
      return;
    }
    // An empty device code names nothing the vendor could give up.
    this.code = reply.device_code || null;
    const deadline = this.now() + reply.expires_in * 1000;
    this.driver.onChange({ kind: "polling", reply });
    this.driver.announce?.(reply);
    // Expiry is also checked between polls, so that a long cadence does not outlive the code.
    this.expiry = setTimeout(() => {
      if (generation === this.generation) this.finish({ kind: "error", message: "expired", expired: true });
    }, reply.expires_in * 1000);
    // Polls start on a fixed beat, not a pause after each answer: a slow answer does not stretch
    // the cadence, and a beat that finds a poll still running is passed over.
    const tick = async () => {
      if (generation !== this.generation || this.polling) return;
      if (this.now() >= deadline) {
        this.finish({ kind: "error", message: "expired", expired: true });
        return;
      }
      this.polling = true;
      let answer: unknown;
      let failure: string | null = null;
      try {
        answer = await this.driver.poll(reply.device_code);
      } catch (error) {
        failure = errorText(error);
      } finally {
        if (generation === this.generation) this.polling = false;
      }
      if (generation !== this.generation) return; // an older attempt's late answer
      if (failure !== null && !isPendingError(failure)) {
        this.finish({ kind: "error", message: failure, expired: false });
        return;
      }
      if (failure === null && answer) {
        this.code = null;
        this.finish({ kind: "success", account: answer });
      }
    };
    this.timer = setInterval(() => void tick(), pollDelayMs(reply));
    void tick();
  }

  /** Leaves the flow (cancel button, unmount): nothing of it answers any more. */
  stop(): void {
    this.bump();
    this.driver.onChange({ kind: "idle" });
  }

  private bump(): number {
    if (this.code !== null) this.driver.cancel?.(this.code);
    this.code = null;
    if (this.timer) clearInterval(this.timer);
    if (this.expiry) clearTimeout(this.expiry);
    this.timer = null;
    this.expiry = null;
    this.polling = false;
    return ++this.generation;
  }

  private finish(state: SignInState): void {
    this.bump();
    this.driver.onChange(state);
  }
}

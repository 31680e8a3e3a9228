// The only module that knows how the page reaches the application: the loopback bridge.
// The per-window token arrives in the address fragment (a fragment is never sent to the
// server, so it does not end up in logs or the Referer), every command is
// `POST /ipc/<name>` with the token as a bearer credential, and events stream from
// `GET /events` as server-sent events.

let cachedToken: string | null | undefined;

/** The bridge token from an address fragment such as `#token=abc`; null when absent. */
export function tokenFromFragment(fragment: string): string | null {
  const text = fragment.startsWith("#") ? fragment.slice(1) : fragment;
  for (const part of text.split("&")) {
    const eq = part.indexOf("=");
    if (eq < 0) continue;
    if (part.slice(0, eq) !== "token") continue;
    let value: string;
    try {
      value = decodeURIComponent(part.slice(eq + 1));
    } catch {
      return null; // a broken escape is no token; the page then asks to be opened again
    }
    return /^[0-9a-f]{16,128}$/i.test(value) ? value : null;
  }
  return null;
}

/**
 * The token of this page. Read once; a reload keeps the fragment, so it survives reloads,
 * and it is kept in session storage so in-page navigation that drops the fragment still works.
 */
export function bridgeToken(): string | null {
  if (cachedToken !== undefined) return cachedToken;
  let token = typeof location !== "undefined" ? tokenFromFragment(location.hash) : null;
  try {
    if (token) sessionStorage.setItem("quvix-bridge-token", token);
    else token = sessionStorage.getItem("quvix-bridge-token");
  } catch {
    // Storage may be unavailable; the fragment alone is enough.
  }
  cachedToken = token;
  return token;
}

let cachedNative: boolean | undefined;

/** Whether an address fragment marks the page as the program's own window (`window=native`). */
export function nativeWindowFromFragment(fragment: string): boolean {
  return (fragment.startsWith("#") ? fragment.slice(1) : fragment).split("&").includes("window=native");
}

/**
 * Whether the page is in the program's own window (its address says `window=native`) rather
 * than a browser tab, which has no window for the window commands to act on. Kept like the token.
 */
export function inNativeWindow(): boolean {
  if (cachedNative !== undefined) return cachedNative;
  let native = typeof location !== "undefined" && nativeWindowFromFragment(location.hash);
  try {
    if (native) sessionStorage.setItem("quvix-native-window", "1");
    else native = sessionStorage.getItem("quvix-native-window") === "1";
  } catch {
    // Storage may be unavailable; the fragment alone is enough.
  }
  cachedNative = native;
  return native;
}

/** Test hook: forget the cached token. */
export function resetTokenForTests(): void {
  cachedToken = undefined;
  cachedNative = undefined;
}

/**
 * A command that failed: `value` is what the application answered (its JSON error value),
 * or a text describing a transport failure.
 */
export class CommandError extends Error {
  readonly command: string;
  readonly status: number;
  readonly value: unknown;
  constructor(command: string, status: number, value: unknown) {
    super(typeof value === "string" ? value : JSON.stringify(value));
    this.name = "CommandError";
    this.command = command;
    this.status = status;
    this.value = value;
  }
}

export type Args = Record<string, unknown>;
export type Invoker = (command: string, args?: Args) => Promise<unknown>;

const REFUSALS: Record<number, string> = {
  401: "The page is not authorised: open it from the address QuvixHub printed (it carries the token).",
  403: "The request was refused by QuvixHub.",
  413: "The request is too large.",
  415: "The request has an unsupported content type.",
};

// Calls the page makes by itself (reads, refetched on focus, and reports to the tray), as
// opposed to actions the user takes, which are always sent.
const UNASKED = /^(get_|list_|check_|fetch_)|^(tray_app_page_seen|update_tray_menu|take_tray_navigation|auth_get_status)$/;

/**
 * The bridge caller. A command the application answers with "not found" (404) is not built in
 * this version: later calls the page makes of it by itself fail at once with the same answer
 * instead of asking again, so a view that calls it on every render or focus does not flood
 * the application.
 */
export function createBridgeInvoker({ fetchImpl, token: tokenOf, missing = new Map<string, unknown>() }: {
  fetchImpl: typeof fetch; token: () => string | null;
  /** The commands answered "not found", with that answer. */
  missing?: Map<string, unknown>;
}): Invoker {
  return async (command, args = {}) => {
    if (missing.has(command) && UNASKED.test(command)) throw new CommandError(command, 404, missing.get(command));
    const token = tokenOf();
    if (!token) throw new CommandError(command, 401, REFUSALS[401]);
    let response: Response;
    try {
      response = await fetchImpl(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
        credentials: "omit",
        cache: "no-store",
      });
    } catch (e) {
      throw new CommandError(command, 0, `QuvixHub is not reachable: ${(e as Error).message}`);
    }
    // A binary answer (a session's picture) is its bytes themselves.
    if (response.ok && response.headers.get("Content-Type") === "application/octet-stream")
      return new Uint8Array(await response.arrayBuffer());
    const text = await response.text();
    let value: unknown = text;
    if (text.length > 0) {
      try {
        value = JSON.parse(text);
      } catch {
        value = text;
      }
    } else {
      value = response.ok ? null : (REFUSALS[response.status] ?? `HTTP ${response.status}`);
    }
    if (response.status === 404) missing.set(command, value);
    if (!response.ok) throw new CommandError(command, response.status, value);
    return value;
  };
}

const missingCommands = new Map<string, unknown>();
const bridgeInvoke = createBridgeInvoker({ fetchImpl: (input, init) => fetch(input, init), token: bridgeToken, missing: missingCommands });

/** The user asked to try again: the next call of `command` goes to the application even if it answered "not found". */
export function askAgain(command: string): void {
  missingCommands.delete(command);
}

let invoker: Invoker = bridgeInvoke;

/** Calls one application command with its camelCase arguments. */
export function invoke<T = unknown>(command: string, args?: Args): Promise<T> {
  return invoker(command, args) as Promise<T>;
}

/** Test hook: replaces the bridge (returns a function that restores it). */
export function setInvoker(next: Invoker): () => void {
  const previous = invoker;
  invoker = next;
  return () => {
    invoker = previous;
  };
}

// ---- Events ----------------------------------------------------------------------------

export interface SseEvent {
  event: string;
  data: string;
}

/**
 * Splits a server-sent-event byte stream into events. Feed it text as it arrives; it keeps
 * an unfinished event until its blank line comes. Comment lines (keep-alives) are dropped.
 */
export class SseParser {
  private buffer = "";
  private event = "";
  private data: string[] = [];

  push(chunk: string): SseEvent[] {
    this.buffer += chunk;
    const out: SseEvent[] = [];
    for (;;) {
      const nl = this.buffer.search(/\r\n|\r|\n/);
      if (nl < 0) break;
      const sepLength = this.buffer.startsWith("\r\n", nl) ? 2 : 1;
      const line = this.buffer.slice(0, nl);
      this.buffer = this.buffer.slice(nl + sepLength);
      if (line === "") {
        if (this.data.length > 0) out.push({ event: this.event || "message", data: this.data.join("\n") });
        this.event = "";
        this.data = [];
        continue;
      }
      if (line.startsWith(":")) continue;
      const colon = line.indexOf(":");
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? "" : line.slice(colon + 1);
      if (value.startsWith(" ")) value = value.slice(1);
      if (field === "event") this.event = value;
      else if (field === "data") this.data.push(value);
    }
    return out;
  }
}

export type EventListener = (payload: unknown) => void;

export interface EventStreamOptions {
  /** First wait before reconnecting; doubled after each failure up to maxDelayMs. */
  initialDelayMs?: number;
  maxDelayMs?: number;
  fetchImpl?: typeof fetch;
  token?: () => string | null;
  onStatus?: (connected: boolean) => void;
}

/**
 * One `GET /events` stream per page, opened on the first subscription. A stream that drops
 * (the program restarted its bridge, the connection broke, or it ended) is opened again
 * after a short, growing delay; listeners stay registered across reconnects.
 */
export class EventStream {
  private listeners = new Map<string, Set<EventListener>>();
  private started = false;
  private stopped = false;
  private abort: AbortController | null = null;
  private readonly options: Required<Omit<EventStreamOptions, "onStatus">> & Pick<EventStreamOptions, "onStatus">;
  connects = 0;

  constructor(options: EventStreamOptions = {}) {
    this.options = {
      initialDelayMs: options.initialDelayMs ?? 500,
      maxDelayMs: options.maxDelayMs ?? 5000,
      fetchImpl: options.fetchImpl ?? ((...a) => fetch(...a)),
      token: options.token ?? bridgeToken,
      onStatus: options.onStatus,
    };
  }

  listen(event: string, listener: EventListener): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(listener);
    if (!this.started) {
      this.started = true;
      void this.run();
    }
    return () => {
      set.delete(listener);
    };
  }

  stop(): void {
    this.stopped = true;
    this.abort?.abort();
  }

  private dispatch(e: SseEvent): void {
    const set = this.listeners.get(e.event);
    if (!set || set.size === 0) return;
    let payload: unknown = e.data;
    try {
      payload = JSON.parse(e.data);
    } catch {
      // Not JSON: handed over as text.
    }
    for (const l of [...set]) {
      try {
        l(payload);
      } catch (err) {
        console.error("event handler failed", e.event, err);
      }
    }
  }

  private async run(): Promise<void> {
    let delay = this.options.initialDelayMs;
    while (!this.stopped) {
      const token = this.options.token();
      let received = false;
      if (token) {
        this.abort = new AbortController();
        try {
          const response = await this.options.fetchImpl("/events", {
            headers: { Authorization: `Bearer ${token}`, Accept: "text/event-stream" },
            credentials: "omit",
            cache: "no-store",
            signal: this.abort.signal,
          });
          if (response.ok && response.body) {
            this.connects += 1;
            this.options.onStatus?.(true);
            const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
            const parser = new SseParser();
            for (;;) {
              const { value, done } = await reader.read();
              if (done) break;
              received = true;
              for (const e of parser.push(value)) this.dispatch(e);
            }
          }
        } catch {
          // A dropped connection: reconnect below.
        }
        this.options.onStatus?.(false);
      }
      if (this.stopped) break;
      if (received) delay = this.options.initialDelayMs;
      await new Promise((r) => setTimeout(r, delay));
      delay = Math.min(delay * 2, this.options.maxDelayMs);
    }
  }
}

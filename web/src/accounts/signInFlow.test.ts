import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pollDelayMs, serialCancels, SignInFlow, type DeviceCodeReply, type SignInState } from "./signInFlow";

const reply = (over: Partial<DeviceCodeReply> = {}): DeviceCodeReply => ({
  device_code: "dc", user_code: "AB-12", verification_uri: "https://example.test/device", interval: 5, expires_in: 900, ...over,
});

describe("sign-in poll cadence", () => {
  it.each([
    [2, 8000], [10, 13000], [5, 8000], [undefined, 8000],
  ])("waits for interval %s with %d ms", (interval, ms) => expect(pollDelayMs({ user_code: "X", interval })).toBe(ms));

  it("polls every 1.5 s without a user code", () => expect(pollDelayMs({ user_code: "", interval: 30 })).toBe(1500));
});

describe("sign-in flow", () => {
  let states: SignInState[];
  beforeEach(() => {
    vi.useFakeTimers();
    states = [];
  });
  afterEach(() => vi.useRealTimers());

  it("polls at once, then at the cadence, and keeps going through pending and slow_down", async () => {
    const poll = vi.fn()
      .mockRejectedValueOnce(new Error("authorization_pending"))
      .mockRejectedValueOnce(new Error("slow_down"))
      .mockResolvedValueOnce(null)
      .mockResolvedValueOnce({ id: "42" });
    const flow = new SignInFlow({ start: async () => reply({ interval: 10 }), poll, onChange: (s) => states.push(s), now: () => Date.now() });
    await flow.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(12_999);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(poll).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(13_000 * 2);
    expect(poll).toHaveBeenCalledTimes(4);
    expect(states.at(-1)).toEqual({ kind: "success", account: { id: "42" } });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(poll).toHaveBeenCalledTimes(4); // nothing after the end
  });

  it("starts polls on a fixed beat, passing over a beat while a poll still runs", async () => {
    // The first answer takes 3 s, the second 10 s, the rest none.
    const answerAfter = [3000, 10_000];
    const poll = vi.fn(() => new Promise((resolve) => setTimeout(() => resolve(null), answerAfter.shift() ?? 0)));
    const flow = new SignInFlow({ start: async () => reply({ interval: 2 }), poll, onChange: (s) => states.push(s), now: () => Date.now() });
    await flow.start();
    await vi.advanceTimersByTimeAsync(7_999);
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1); // 8 s: the slow first answer did not push the beat back
    expect(poll).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(8_000); // 16 s: the second poll still runs
    expect(poll).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(8_000); // 24 s
    expect(poll).toHaveBeenCalledTimes(3);
    flow.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(poll).toHaveBeenCalledTimes(3);
  });

  it("ignores the late answer of an older attempt", async () => {
    let releaseFirst: (v: unknown) => void = () => {};
    const poll = vi.fn((code: string) =>
      code === "old" ? new Promise((resolve) => { releaseFirst = resolve; }) : Promise.resolve(null));
    const replies = [reply({ device_code: "old" }), reply({ device_code: "new" })];
    const flow = new SignInFlow({ start: async () => replies.shift()!, poll, onChange: (s) => states.push(s) });
    await flow.start();
    await vi.advanceTimersByTimeAsync(0);
    await flow.start();
    await vi.advanceTimersByTimeAsync(0);
    releaseFirst({ id: "stale" });
    await vi.advanceTimersByTimeAsync(0);
    expect(states.some((s) => s.kind === "success")).toBe(false);
    expect(states.at(-1)).toMatchObject({ kind: "polling", reply: { device_code: "new" } });
    flow.stop();
  });

  it("opens or copies the link of the attempt in force only, never of a reply that came after leaving or a newer start", async () => {
    const announced: string[] = [];
    const pending: ((r: DeviceCodeReply) => void)[] = [];
    const flow = new SignInFlow({
      start: () => new Promise<DeviceCodeReply>((r) => pending.push(r)), poll: async () => null,
      onChange: (s) => states.push(s), announce: (r) => announced.push(r.device_code),
    });
    // Left before the reply came.
    const left = flow.start();
    flow.stop();
    pending.shift()!(reply({ device_code: "left" }));
    await left;
    // Superseded by a second start whose reply comes first.
    const older = flow.start();
    const newer = flow.start();
    pending[1](reply({ device_code: "newer" }));
    await newer;
    pending[0](reply({ device_code: "older" }));
    await older;
    expect(announced).toEqual(["newer"]);
    expect(states.at(-1)).toMatchObject({ kind: "polling", reply: { device_code: "newer" } });
    flow.stop();
  });

  it("ends with the error of a failed poll, and with expiry past expires_in", async () => {
    const failing = new SignInFlow({
      start: async () => reply(), poll: async () => { throw new Error("用户拒绝授权"); }, onChange: (s) => states.push(s),
    });
    await failing.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toEqual({ kind: "error", message: "用户拒绝授权", expired: false });

    const poll = vi.fn(async () => null);
    const expiring = new SignInFlow({ start: async () => reply({ expires_in: 10 }), poll, onChange: (s) => states.push(s), now: () => Date.now() });
    await expiring.start();
    await vi.advanceTimersByTimeAsync(16_000);
    expect(states.at(-1)).toEqual({ kind: "error", message: "expired", expired: true });
    expect(poll).toHaveBeenCalledTimes(2);
  });
});

describe("sign-in cancellations", () => {
  it("tell the vendor of a failed, expired or superseded code, and of a reply that came after leaving", async () => {
    vi.useFakeTimers();
    try {
      const cancelled: string[] = [];
      const states: SignInState[] = [];
      const driver = (start: () => Promise<DeviceCodeReply>, poll: () => Promise<unknown>) =>
        new SignInFlow({ start, poll, onChange: (s) => states.push(s), cancel: (code) => cancelled.push(code), now: () => Date.now() });

      // Any other poll error ends the attempt; so does its expiry.
      await driver(async () => reply({ device_code: "refused" }), async () => { throw new Error("用户拒绝授权"); }).start();
      await vi.advanceTimersByTimeAsync(0);
      await driver(async () => reply({ device_code: "expired", expires_in: 10 }), async () => null).start();
      await vi.advanceTimersByTimeAsync(10_000);
      expect(states.at(-1)).toEqual({ kind: "error", message: "expired", expired: true });

      // A second start gives the first code up; leaving before the reply gives up the late one.
      let release: (r: DeviceCodeReply) => void = () => {};
      const replies = [Promise.resolve(reply({ device_code: "first" })), new Promise<DeviceCodeReply>((r) => { release = r; })];
      const flow = driver(() => replies.shift()!, async () => null);
      await flow.start();
      const second = flow.start();
      flow.stop();
      release(reply({ device_code: "late" }));
      await second;

      // A success leaves nothing to cancel.
      await driver(async () => reply({ device_code: "done" }), async () => ({ id: "1" })).start();
      await vi.advanceTimersByTimeAsync(0);

      // Without a device code there is nothing to give up: failed, or its reply after leaving.
      await driver(async () => reply({ device_code: "" }), async () => { throw new Error("用户拒绝授权"); }).start();
      await vi.advanceTimersByTimeAsync(0);
      expect(states.at(-1)).toEqual({ kind: "error", message: "用户拒绝授权", expired: false });
      let releaseEmpty: (r: DeviceCodeReply) => void = () => {};
      const left = driver(() => new Promise<DeviceCodeReply>((r) => { releaseEmpty = r; }), async () => null);
      const pending = left.start();
      left.stop();
      releaseEmpty(reply({ device_code: "" }));
      await pending;
      expect(cancelled).toEqual(["refused", "expired", "first", "late"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("go out one after another, and a refused or failed one fetches the status again", async () => {
    const sent: string[] = [];
    const answers: Record<string, () => Promise<unknown>> = {
      a: () => new Promise((resolve) => setTimeout(() => resolve(true), 5)),
      b: async () => false,
      c: async () => { throw new Error("gone"); },
    };
    const refetch = vi.fn();
    const cancel = serialCancels(async (code) => {
      sent.push(`start ${code}`);
      const answer = await answers[code]!();
      sent.push(`end ${code}`);
      return answer;
    }, refetch);
    cancel("a");
    cancel("b");
    cancel("c");
    await vi.waitFor(() => expect(refetch).toHaveBeenCalledTimes(2));
    expect(sent).toEqual(["start a", "end a", "start b", "end b", "start c"]);
  });
});

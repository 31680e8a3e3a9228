import { describe, expect, it } from "vitest";
import { AccountChangedError, askedWaitSeconds, QuvixGeneration, SyncGate } from "./quvixSession";

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("the account generation", () => {
  it("drops an answer that arrives after the account changed, success or failure", async () => {
    const g = new QuvixGeneration();
    const ok = deferred<string>();
    const bad = deferred<string>();
    const first = g.guard(() => ok.promise);
    const second = g.guard(() => bad.promise);
    g.advance();
    ok.resolve("old account's dashboard");
    bad.reject(new Error("old failure"));
    await expect(first).rejects.toBeInstanceOf(AccountChangedError);
    await expect(second).rejects.toThrow("Quvix account changed");
    await expect(g.guard(async () => "new")).resolves.toBe("new");
  });

  it("shares one request between overlapping calls of a kind, but not across accounts", async () => {
    const g = new QuvixGeneration();
    let calls = 0;
    const pending = deferred<number>();
    const call = () => {
      calls += 1;
      return pending.promise;
    };
    const a = g.share("dashboard", call);
    const b = g.share("dashboard", call);
    expect(calls).toBe(1);
    g.advance();
    const c = g.share("dashboard", call);
    expect(calls).toBe(2);
    pending.resolve(7);
    await expect(a).rejects.toBeInstanceOf(AccountChangedError);
    await expect(b).rejects.toBeInstanceOf(AccountChangedError);
    await expect(c).resolves.toBe(7);
  });
});

describe("the model synchronisation's cool-down", () => {
  function gate(run: () => Promise<string>) {
    const clock = { now: 1_000_000 };
    const g = new QuvixGeneration();
    return { clock, generation: g, gate: new SyncGate(g, run, () => clock.now, (e) => (e as Error).message) };
  }

  it("two forced clicks close together start one request", async () => {
    let calls = 0;
    const pending = deferred<string>();
    const { gate: s } = gate(() => {
      calls += 1;
      return pending.promise;
    });
    const a = s.sync(true);
    const b = s.sync(true);
    pending.resolve("done");
    await expect(Promise.all([a, b])).resolves.toEqual(["done", "done"]);
    expect(calls).toBe(1);
  });

  it.each([
    ["a success", null, 30],
    ["a failure", "Quvix 服务繁忙", 60],
    ["a failure asking for 90 s", "Quvix 请求过于频繁，请在 90 秒后重试", 90],
    ["a failure asking for less than the floor", "请在 5 秒后重试", 60],
  ])("after %s the cached outcome is given for %d s without a request", async (_what, failure, seconds) => {
    let calls = 0;
    const { gate: s, clock } = gate(async () => {
      calls += 1;
      if (failure) throw new Error(failure);
      return "ok";
    });
    const first = s.sync(true);
    if (failure) await expect(first).rejects.toThrow(failure);
    else await expect(first).resolves.toBe("ok");
    clock.now += seconds * 1000 - 1;
    expect(s.cooldownLeft()).toBe(1);
    const again = s.sync(true);
    if (failure) await expect(again).rejects.toThrow(failure);
    else await expect(again).resolves.toBe("ok");
    expect(calls).toBe(1);
    clock.now += 1;
    expect(s.cooldownLeft()).toBe(0);
    await s.sync(true).catch(() => undefined);
    expect(calls).toBe(2);
  });

  it("says a synchronisation runs from its start to its end, however many callers share it", async () => {
    const pending = deferred<string>();
    const { gate: s } = gate(() => pending.promise);
    const seen: boolean[] = [];
    const stop = s.subscribe(() => seen.push(s.isRunning()));
    expect(s.isRunning()).toBe(false);
    const background = s.sync(false);
    const click = s.sync(true);
    expect(s.isRunning()).toBe(true);
    pending.reject(new Error("Quvix 服务繁忙"));
    await expect(Promise.all([background, click])).rejects.toThrow("Quvix 服务繁忙");
    expect(s.isRunning()).toBe(false);
    expect(seen).toEqual([true, false]);
    stop();
  });

  it("reuses a success for 300 s unless forced", async () => {
    let calls = 0;
    const { gate: s, clock } = gate(async () => `run ${++calls}`);
    await s.sync(false);
    clock.now += 299_000;
    await expect(s.sync(false)).resolves.toBe("run 1");
    await expect(s.sync(true)).resolves.toBe("run 2");
    clock.now += 301_000;
    await expect(s.sync(false)).resolves.toBe("run 3");
  });

  it("keeps nothing of an older account: its answer is refused and no cool-down starts", async () => {
    const pending = deferred<string>();
    let calls = 0;
    const { gate: s, generation } = gate(() => {
      calls += 1;
      return calls === 1 ? pending.promise : Promise.resolve("new account");
    });
    const old = s.sync(true);
    generation.advance();
    pending.resolve("old account");
    await expect(old).rejects.toBeInstanceOf(AccountChangedError);
    expect(s.cooldownLeft()).toBe(0);
    await expect(s.sync(false)).resolves.toBe("new account");
  });

  it("reads the seconds the service asks for only from the retry phrase", () => {
    expect(askedWaitSeconds("Quvix 请求过于频繁，请在 42 秒后重试")).toBe(42);
    expect(askedWaitSeconds("请求失败: 502")).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { SettingsSaves } from "./settingsSaves";

/** A promise settled by hand, so each step of a race is taken in the order the test says. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every queued continuation run. */
const settle = () => new Promise<void>((res) => setTimeout(res, 0));

describe("settings saves", () => {
  it("run one after another, the next one even when the earlier one fails", async () => {
    const saves = new SettingsSaves();
    const started: string[] = [];
    const first = deferred<void>();
    const second = deferred<void>();
    const a = saves.enqueue(() => { started.push("a"); return first.promise; });
    const b = saves.enqueue(() => { started.push("b"); return second.promise; });
    const c = saves.enqueue(async () => { started.push("c"); return 3; });
    await settle();
    expect(started).toEqual(["a"]);
    first.reject(new Error("disk full"));
    await expect(a).rejects.toThrow("disk full");
    await settle();
    expect(started).toEqual(["a", "b"]);
    second.resolve();
    await b;
    await expect(c).resolves.toBe(3);
    expect(started).toEqual(["a", "b", "c"]);
  });

  it("keep the form's copy against an earlier save's re-read answered before a later change", async () => {
    // Two switch clicks without waiting: the first save's re-read is answered with only the
    // first change; the second save's re-read has both.
    const saves = new SettingsSaves();
    const firstSave = deferred<void>();
    const secondSave = deferred<void>();
    saves.edited();
    const a = saves.enqueue(() => firstSave.promise);
    saves.edited();
    const b = saves.enqueue(() => secondSave.promise);
    firstSave.resolve();
    await a;
    const onlyFirst = await saves.read(async () => ({ shown: ["claude"] }));
    expect(saves.takes(onlyFirst)).toBe(false);
    secondSave.resolve();
    await b;
    expect(saves.takes(onlyFirst)).toBe(false);
    const both = await saves.read(async () => ({ shown: [] }));
    expect(saves.takes(both)).toBe(true);
  });

  it.each([
    ["nothing happened during the read", [], true],
    ["a change was made during the read", ["edit"], false],
    ["a save was queued during the read", ["save"], false],
    ["a save ran and ended during the read", ["save", "end"], false],
    ["a change was made after the answer arrived", ["answer", "edit"], false],
    ["a save ran and ended after the answer arrived", ["answer", "save", "end"], false],
  ] as const)("take an answer when %s: %s", async (_name, steps, taken) => {
    const saves = new SettingsSaves();
    const answer = deferred<object>();
    const read = saves.read(() => answer.promise);
    let running: Promise<void> | null = null;
    let endSave: (() => void) | null = null;
    let answered = false;
    const reply = async () => {
      answer.resolve({});
      answered = true;
      await read;
    };
    for (const step of steps) {
      if (step === "edit") saves.edited();
      if (step === "save") {
        const done = deferred<void>();
        endSave = () => done.resolve();
        running = saves.enqueue(() => done.promise);
      }
      if (step === "end") {
        endSave?.();
        await running;
      }
      if (step === "answer") await reply();
    }
    if (!answered) await reply();
    expect(saves.takes(await read)).toBe(taken);
  });

  it("take an answer begun while a save ran only if it is not that read's", async () => {
    const saves = new SettingsSaves();
    const done = deferred<void>();
    const save = saves.enqueue(() => done.promise);
    const during = await saves.read(async () => ({}));
    done.resolve();
    await save;
    expect(saves.takes(during)).toBe(false);
    expect(saves.takes({})).toBe(true);
  });
});

// The skills migration's start-up notice: what it says, and that the skill lists read before
// it finished are read again.
import { afterEach, describe, expect, it, vi } from "vitest";
import { focusManager, QueryClient } from "@tanstack/react-query";
import { dismiss, toastsForTests } from "../components/toast";
import { queryKeys } from "../lib/queryKeys";
import { anyAppHasProviders, followWindowFocus, reportSkillsMigration, type ShellWindowState } from "./startup";

// The toast list is shared by every test file of the run: none is left behind for the next.
afterEach(() => toastsForTests().forEach((t) => dismiss(t.id)));

describe("the skills migration notice", () => {
  it.each([
    ["skills brought over", { count: 2 }, "success", true],
    ["a failure", { error: "disk full" }, "error", false],
    ["nothing to move", { count: 0 }, null, false],
    ["no answer", null, null, false],
  ] as const)("%s", (_name, answer, toastKind, reread) => {
    const client = new QueryClient();
    client.setQueryData(queryKeys.skills.installed, []);
    const before = toastsForTests().length;
    reportSkillsMigration(answer, client);
    const shown = toastsForTests().slice(before);
    expect(shown.map((t) => t.kind)).toEqual(toastKind ? [toastKind] : []);
    expect(client.getQueryState(queryKeys.skills.installed)?.isInvalidated).toBe(reread);
  });
});

describe("the request cache's focus", () => {
  it("is on only while the window has focus and is shown", () => {
    const win = new EventTarget();
    const doc = Object.assign(new EventTarget(), { focused: true, visibilityState: "visible" as DocumentVisibilityState,
      hasFocus() { return this.focused; } });
    const stop = followWindowFocus(win, doc);
    try {
      expect(focusManager.isFocused()).toBe(true);
      doc.focused = false;
      win.dispatchEvent(new Event("blur"));
      expect(focusManager.isFocused()).toBe(false);
      doc.focused = true;
      win.dispatchEvent(new Event("focus"));
      expect(focusManager.isFocused()).toBe(true);
      // Minimised: focus is kept by the web view, but nothing is shown.
      doc.visibilityState = "hidden";
      doc.dispatchEvent(new Event("visibilitychange"));
      expect(focusManager.isFocused()).toBe(false);
      doc.visibilityState = "visible";
      win.dispatchEvent(new Event("resize"));
      expect(focusManager.isFocused()).toBe(true);
    } finally {
      stop();
    }
  });

  it("a window that says it is back while focused has its stale requests read again; a resize does not", () => {
    const win = new EventTarget();
    const doc = Object.assign(new EventTarget(), { visibilityState: "visible" as DocumentVisibilityState, hasFocus: () => true });
    const stop = followWindowFocus(win, doc);
    const announced: boolean[] = [];
    const unsubscribe = focusManager.subscribe((focused) => announced.push(focused));
    try {
      win.dispatchEvent(new Event("resize"));
      win.dispatchEvent(new Event("visibilitychange"));
      doc.dispatchEvent(new Event("visibilitychange"));
      win.dispatchEvent(new Event("focus"));
      expect(announced).toEqual([true, true, true]);
    } finally {
      unsubscribe();
      stop();
    }
  });
});

describe("the request cache's focus in the program's window", () => {
  // The page's own view says focused and shown throughout: only the shell knows better.
  const win = () => new EventTarget();
  const doc = () => Object.assign(new EventTarget(), { visibilityState: "visible" as DocumentVisibilityState, hasFocus: () => true });

  function fakeShell() {
    const asked: { settle: (active: boolean | Error) => void }[] = [];
    let changed: (() => void) | null = null;
    const shell: ShellWindowState = {
      active: () => new Promise<boolean>((resolve, reject) => {
        asked.push({ settle: (a) => (a instanceof Error ? reject(a) : resolve(a)) });
      }),
      onChange: (c) => {
        changed = c;
        return () => { changed = null; };
      },
    };
    return { shell, asked, notify: () => changed?.(), listening: () => changed !== null };
  }
  const settled = () => new Promise<void>((resolve) => queueMicrotask(resolve));

  it("is what the shell answers, asked again on its notifications and the page's events", async () => {
    const f = fakeShell();
    const w = win();
    const stop = followWindowFocus(w, doc(), f.shell);
    try {
      f.asked[0].settle(false); // minimised, though the web view keeps its focus
      await settled();
      expect(focusManager.isFocused()).toBe(false);
      f.notify(); // the shell's focus change or resize
      f.asked[1].settle(true);
      await settled();
      expect(focusManager.isFocused()).toBe(true);
      w.dispatchEvent(new Event("blur"));
      f.asked[2].settle(false);
      await settled();
      expect(focusManager.isFocused()).toBe(false);
      expect(f.asked).toHaveLength(3);
    } finally {
      stop();
    }
    expect(f.listening()).toBe(false);
  });

  it("tells the window's activity as the shell answers it, a minimised window too", async () => {
    const f = fakeShell();
    const marks: boolean[] = [];
    const stop = followWindowFocus(win(), doc(), f.shell, (active) => marks.push(active));
    try {
      f.asked[0].settle(true);
      await settled();
      f.notify(); // minimised: the web view keeps its focus, the shell says otherwise
      f.asked[1].settle(false);
      await settled();
      expect(marks).toEqual([true, false]);
    } finally {
      stop();
    }
  });

  it("asks one question at a time, once more for what came meanwhile; the page's own view where the shell cannot answer", async () => {
    const f = fakeShell();
    const w = win();
    const stop = followWindowFocus(w, doc(), f.shell);
    try {
      // A burst of resizes while the first question is out: one more question, after it.
      for (let i = 0; i < 5; i++) w.dispatchEvent(new Event("resize"));
      f.notify();
      expect(f.asked).toHaveLength(1);
      f.asked[0].settle(true);
      await settled();
      expect(f.asked).toHaveLength(2);
      f.asked[1].settle(false);
      await settled();
      expect(focusManager.isFocused()).toBe(false);
      expect(f.asked).toHaveLength(2);
      f.notify();
      f.asked[2].settle(new Error("no native window"));
      await settled();
      expect(focusManager.isFocused()).toBe(true);
    } finally {
      stop();
    }
  });

  it("a window that says it is back while focused has its stale requests read again, also when asked meanwhile", async () => {
    const f = fakeShell();
    const w = win();
    const stop = followWindowFocus(w, doc(), f.shell);
    const announced: boolean[] = [];
    try {
      f.asked[0].settle(true);
      await settled();
      const unsubscribe = focusManager.subscribe((focused) => announced.push(focused));
      w.dispatchEvent(new Event("resize"));
      w.dispatchEvent(new Event("focus"));
      w.dispatchEvent(new Event("resize"));
      f.asked[1].settle(true); // the resize: nothing to announce
      await settled();
      f.asked[2].settle(true); // the focus, asked after it
      await settled();
      unsubscribe();
      expect(announced).toEqual([true]);
    } finally {
      stop();
    }
  });
});

describe("whether the old layout was in use", () => {
  it.each([
    ["a provider in the last app asked", { claude: {}, codex: {}, dsh: { p1: {} } }, true, ["claude", "codex", "dsh"]],
    ["the first app with one ends the asking", { claude: {}, codex: { p1: {} }, dsh: { p2: {} } }, true, ["claude", "codex"]],
    ["a list that cannot be read counts as empty", { claude: "fails", codex: { p1: {} } }, true, ["claude", "codex"]],
    ["no provider anywhere", { claude: {}, codex: null, dsh: {} }, false, ["claude", "codex", "dsh"]],
  ] as const)("%s", async (_name, lists, expected, asked) => {
    const calls: string[] = [];
    const read = async (app: string) => {
      calls.push(app);
      const list = (lists as Record<string, unknown>)[app];
      if (list === "fails") throw new Error("locked");
      return list;
    };
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      expect(await anyAppHasProviders(["claude", "codex", "dsh"], read)).toBe(expected);
      expect(calls).toEqual(asked);
      expect(warned.mock.calls.map((c) => c[1])).toEqual(Object.values(lists).includes("fails") ? ["claude"] : []);
    } finally {
      warned.mockRestore();
    }
  });
});

import { describe, expect, it } from "vitest";
import { UnsavedRegistry } from "../lib/unsaved";
import { DraftStore, memoryFilePath, meter, readLimits } from "./logic";

describe("limits", () => {
  it("fills a missing limit with its default and reads a missing switch as on", () => {
    expect(readLimits({ memory: 3000, userEnabled: false })).toEqual({ memory: 3000, user: 1375, memoryEnabled: true, userEnabled: false });
    expect(readLimits(null)).toEqual({ memory: 2200, user: 1375, memoryEnabled: true, userEnabled: true });
    // A limit set to 0 is a limit: the meter shows it full, not the default's room.
    expect(readLimits({ memory: 0, user: 0 })).toMatchObject({ memory: 0, user: 0 });
    expect(meter("", 0)).toMatchObject({ remaining: 0, over: 0 });
    expect(meter("ab", 0)).toMatchObject({ remaining: 0, over: 2, level: "danger" });
  });
});

describe("meter", () => {
  // The bar shows the room left: full for an empty file, empty at and over the limit.
  it.each([
    ["", 2200, "normal", 2200, 0, 1],
    ["x".repeat(2000), 2200, "normal", 200, 0, 200 / 2200],
    ["x".repeat(1990), 2100, "warning", 110, 0, 110 / 2100],
    ["x".repeat(2300), 2200, "danger", 0, 100, 0],
    // Characters are UTF-16 code units, as Hermes counts them: an emoji takes two.
    ["😀".repeat(10), 20, "warning", 0, 0, 0],
  ] as const)("case %#", (text, limit, level, remaining, over, left) => {
    expect(meter(text, limit)).toMatchObject({ level, remaining, over, left });
  });
});

describe("drafts", () => {
  it("keeps each tab's draft across tab switches and a refetch, and marks only changed tabs", () => {
    const store = new DraftStore();
    store.receive("memory", "saved notes");
    store.receive("user", "me");
    store.edit("memory", "saved notes + typed");
    store.setActive("user");
    store.setActive("memory");
    // A refetch after a save elsewhere brings the file's text again: the draft stays.
    store.receive("memory", "saved notes");
    expect(store.draft("memory")).toBe("saved notes + typed");
    expect([store.dirty("memory"), store.dirty("user")]).toEqual([true, false]);
  });

  it("marks the saved text as saved while later typing stays unsaved", () => {
    const store = new DraftStore();
    store.receive("user", "");
    store.edit("user", "a");
    store.markSaved("user", "a");
    expect(store.anyDirty()).toBe(false);
    store.edit("user", "ab");
    expect(store.dirty("user")).toBe(true);
  });

  it("asks before leaving while a draft is unsaved (the page registers anyDirty with the guard)", () => {
    const guard = new UnsavedRegistry();
    const store = new DraftStore();
    store.receive("memory", "x");
    store.edit("memory", "y");
    guard.set("hermes-memory", store.anyDirty());
    let left = false;
    guard.attempt(() => (left = true));
    expect([left, guard.waiting()]).toEqual([false, true]);
    guard.confirm();
    expect(left).toBe(true);
  });
});

describe("file path", () => {
  it.each([
    ["/home/ann/.hermes", "~/.hermes/memories/MEMORY.md"],
    ["C:\\Users\\ann\\.hermes", "~\\.hermes\\memories\\MEMORY.md"],
    ["/srv/hermes/", "/srv/hermes/memories/MEMORY.md"],
    [null, "~/.hermes/memories/MEMORY.md"],
  ])("%s", (dir, expected) => {
    expect(memoryFilePath(dir, "MEMORY.md")).toBe(expected);
  });

  // Once the home folder is known it is what becomes "~", wherever it lies, and only as a whole component.
  it.each([
    ["/var/home/ann/.hermes", "/var/home/ann", "~/.hermes/memories/MEMORY.md"],
    ["D:\\Home\\ann\\.hermes", "D:\\Home\\ann\\", "~\\.hermes\\memories\\MEMORY.md"],
    ["C:\\Users\\ann", "C:\\Users\\ann", "~\\memories\\MEMORY.md"],
    ["/home/ann2/.hermes", "/home/ann", "/home/ann2/.hermes/memories/MEMORY.md"],
    ["/home/bob/.hermes", "/var/home/ann", "/home/bob/.hermes/memories/MEMORY.md"],
    [null, "/home/ann", "~/.hermes/memories/MEMORY.md"],
  ])("%s with the home %s", (dir, home, expected) => {
    expect(memoryFilePath(dir, "MEMORY.md", home)).toBe(expected);
  });
});

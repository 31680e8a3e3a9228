import { describe, expect, it } from "vitest";
import { migratedCount, parseTrayNavigation } from "./trayNavigation";

describe("tray navigation", () => {
  it.each([
    [{ section: "network" }, { kind: "section", section: "network" }],
    [{ section: "routing" }, null],
    [{ app: "codex", intent: "add", providerId: "p1" }, { kind: "app", app: "codex", intent: "add", providerId: "p1" }],
    [{ app: "codex", intent: "edit" }, { kind: "app", app: "codex" }],
    [{ app: "nonsense" }, null],
    [null, null],
    ["settings", null],
  ])("%j gives %j", (input, expected) => {
    expect(parseTrayNavigation(input)).toEqual(expected);
  });

  it.each([
    [{ migratedStateRows: 3, migratedJsonlFiles: 9 }, 3],
    [{ migratedStateRows: 0, migratedJsonlFiles: 9 }, 9],
    [{ migratedStateRows: 0, migratedJsonlFiles: 0 }, 0],
    [{}, 0],
  ])("a finished history migration %j counts %d", (payload, count) => {
    expect(migratedCount(payload)).toBe(count);
  });
});

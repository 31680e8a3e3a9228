import { describe, expect, it } from "vitest";
import { migratedCount, parseTrayNavigation, performTrayNavigation, type TrayNavigation } from "./trayNavigation";
import { UnsavedRegistry } from "./unsaved";

describe("tray navigation", () => {
  it.each([
    [{ section: "network" }, { kind: "section", section: "network" }],
    [{ section: "routing" }, { kind: "section", section: "general" }],
    [{ section: "nonsense" }, null],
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

  describe("performing a request while an editor is dirty", () => {
    // The shell's navigations as the shell makes them: each held by the unsaved-changes question.
    const run = (nav: TrayNavigation, shown: string[]) => {
      const registry = new UnsavedRegistry();
      registry.set("editor", true);
      const done: string[] = [];
      performTrayNavigation(nav, {
        openSettings: (s) => registry.attempt(() => done.push(`settings:${s}`)),
        selectApp: (app, view) => registry.attempt(() => done.push(`app:${app}`, `view:${view}`)),
        go: (view) => registry.attempt(() => done.push(`view:${view}`)),
        shown: (app) => shown.includes(app),
      });
      expect(done).toEqual([]);
      registry.confirm();
      return done;
    };

    it.each<[TrayNavigation, string[], string[]]>([
      [{ kind: "app", app: "codex", intent: "add" }, ["claude", "codex"], ["app:codex", "view:quvix"]],
      [{ kind: "app", app: "codex" }, ["claude", "codex"], ["app:codex", "view:providers"]],
      [{ kind: "app", app: "kimi", intent: "add" }, ["claude"], ["view:quvix"]],
      [{ kind: "section", section: "about" }, ["claude"], ["settings:about"]],
    ])("%j, confirmed, performs all of it", (nav, shown, expected) => {
      expect(run(nav, shown)).toEqual(expected);
    });

    it("a request for an app the sidebar does not show, without an intent, does nothing", () => {
      expect(run({ kind: "app", app: "kimi" }, ["claude"])).toEqual([]);
    });
  });
});

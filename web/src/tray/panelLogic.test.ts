import { describe, expect, it } from "vitest";
import {
  filterRows, isNewerPlacement, layoutReport, needsSearch, resetsInText, sameReport, visibleRows,
  type PanelRow, type PanelTexts, type Placement,
} from "./panelLogic";

const en: PanelTexts = {
  switchProvider: "Switch provider", searchPlaceholder: "Search providers…", inUse: "In use", noMatch: "No matching providers",
  openMain: "Open main window", quit: "Quit", settings: "Settings", lightweightMode: "Lightweight mode",
  openPanel: "Open quick panel", usageLogs: "Usage logs", resetsIn: "Resets in {when}", durationDays: "{n}d",
  durationHours: "{n}h", durationMinutes: "{n}m", durationSep: " ", resetCredits: "{count} resets available",
};

const provider = (id: string, name: string, hint: string | null = null): PanelRow => ({
  kind: "provider", id: `prov:codex:${id}`, text: name, enabled: true, checked: false,
  provider: { name, hint, icon: null, iconColor: null, quota: null },
});

describe("tray panel rules", () => {
  it("takes only newer placements", () => {
    expect(isNewerPlacement(3, 2)).toBe(true);
    expect(isNewerPlacement(2, 2)).toBe(false);
    expect(isNewerPlacement(1, 2)).toBe(false);
  });

  it("offers a search from five providers and matches name and hint in any case", () => {
    const four = ["a", "b", "c", "d"].map((x) => provider(x, x.toUpperCase()));
    expect(needsSearch(four)).toBe(false);
    const five = [...four, provider("e", "Relay", "fast.example")];
    expect(needsSearch(five)).toBe(true);
    expect(filterRows(five, "FAST").map((r) => r.id)).toEqual(["prov:codex:e"]);
    expect(filterRows(five, "  ")).toHaveLength(5);
  });

  it("hides the quota reset entries", () => {
    const rows = [provider("a", "A"), { ...provider("q", "x"), kind: "item" as const, id: "nav:app:codex:quota" }];
    expect(visibleRows(rows).map((r) => r.id)).toEqual(["prov:codex:a"]);
  });

  it("writes reset times as days and hours, hours and minutes, or minutes", () => {
    const now = Date.parse("2026-01-01T00:00:00Z");
    expect(resetsInText("2026-01-02T03:10:00Z", now, en)).toBe("Resets in 1d 3h");
    expect(resetsInText("2026-01-01T02:05:00Z", now, en)).toBe("Resets in 2h 5m");
    expect(resetsInText("2026-01-01T00:00:10Z", now, en)).toBe("Resets in 1m");
    expect(resetsInText("2025-12-31T23:00:00Z", now, en)).toBeNull();
    expect(resetsInText("soon", now, en)).toBeNull();
  });

  it("reports the cards around the anchor on the placement's side and edge", () => {
    const p: Placement = {
      seq: 4, platform: "windows", scaleFactor: 1, side: "left", edge: "bottom", boundsTop: -900, boundsBottom: 0,
      mainWidth: 320, subWidth: 300, gap: 0, radius: 8, layout: "joined", glass: "frosted", texts: en,
    };
    const closed = layoutReport(p, 400, null, 1, null);
    expect(closed).toEqual({
      seq: 4, width: 620, height: 400, offsetX: 300, offsetY: -400, dark: null,
      cards: [{ x: 300, y: 0, width: 320, height: 400 }],
    });
    const open = layoutReport({ ...p, side: "right", edge: "top" }, 300, 500, 1.5, true);
    expect(open.cards).toEqual([{ x: 0, y: 0, width: 480, height: 450 }, { x: 480, y: 0, width: 450, height: 750 }]);
    expect(open.offsetY).toBe(0);
    expect(sameReport(closed, layoutReport(p, 400, null, 1, null))).toBe(true);
    expect(sameReport(null, closed)).toBe(false);
  });
});

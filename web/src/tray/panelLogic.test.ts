import { describe, expect, it } from "vitest";
import {
  caretAtEdge, cardLimits, cssPlacement, emphasisParts, filterRows, isAiming, isNewerPlacement, languageAtShow, layoutReport, needsSearch, nextFocus, pixelRatio, planCards,
  escapeStep, PanelStateKeeper, readWithRetry, resetsInText, sameReport, visibleRows, withoutFeedback, type PanelRow, type PanelState, type PanelTexts, type Placement, type Point,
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

  it.each([
    ["takes a language stored since the last show", "en", "ja", "ja"],
    ["keeps its language when the same one is stored", "zh-TW", "zh-TW", "zh-TW"],
    ["keeps its language when none is stored", "tr", null, "tr"],
    ["keeps its language for a stored code that is none of ours", "ko", "fr", "ko"],
  ] as const)("%s", (_, current, stored, spoken) => {
    expect(languageAtShow(current, stored)).toBe(spoken);
  });

  it("offers a search from five providers and matches name and hint in any case", () => {
    const four = ["a", "b", "c", "d"].map((x) => provider(x, x.toUpperCase()));
    expect(needsSearch(four)).toBe(false);
    const five = [...four, provider("e", "Relay", "fast.example")];
    expect(needsSearch(five)).toBe(true);
    expect(filterRows(five, "FAST").map((r) => r.id)).toEqual(["prov:codex:e"]);
    // The query is matched as typed: blanks are part of it, and only an empty one shows all.
    expect(filterRows(five, "  ")).toEqual([]);
    expect(filterRows(five, "relay ")).toEqual([]);
    expect(filterRows(five, "")).toHaveLength(5);
  });

  it("keeps a message dropped at a new show until the state itself changes", () => {
    const state: PanelState = { problems: [], feedback: "Switched to Spare", apps: [], lightweight: false, quitHint: null };
    const keeper = new PanelStateKeeper();
    expect(keeper.take(state)).toBe(state);
    let shown = withoutFeedback(state);
    expect(shown?.feedback).toBeNull();
    // The show's read brings the same state: what is shown stays without the message.
    shown = keeper.take({ ...state }) ?? shown;
    expect(shown?.feedback).toBeNull();
    const changed = { ...state, lightweight: true };
    expect(keeper.take(changed)).toBe(changed);
  });

  it("reads once more after a failed read, and no further", async () => {
    let calls = 0;
    const flaky = () => (++calls === 1 ? Promise.reject(new Error("busy")) : Promise.resolve("state"));
    await expect(readWithRetry(flaky)).resolves.toBe("state");
    calls = 0;
    const down = () => (++calls, Promise.reject(new Error("down")));
    await expect(readWithRetry(down)).rejects.toThrow("down");
    expect(calls).toBe(2);
  });

  it("hides the quota reset entries", () => {
    const rows = [provider("a", "A"), { ...provider("q", "x"), kind: "item" as const, id: "nav:app:codex:quota" }];
    expect(visibleRows(rows).map((r) => r.id)).toEqual(["prov:codex:a"]);
  });

  it("writes reset times as days and hours, hours and minutes, or minutes", () => {
    const now = Date.parse("2026-01-01T00:00:00Z");
    const cases: [string, string | null][] = [
      ["2026-01-02T03:10:00Z", "Resets in 1d 3h"],
      ["2026-01-03T00:30:00Z", "Resets in 2d 0h"],
      ["2026-01-01T02:05:00Z", "Resets in 2h 5m"],
      ["2026-01-01T01:00:40Z", "Resets in 1h 0m"],
      // Whole minutes left: 59 min 30 s is still 59 minutes, 90 s one minute.
      ["2026-01-01T00:59:30Z", "Resets in 59m"],
      ["2026-01-01T00:01:30Z", "Resets in 1m"],
      ["2026-01-01T00:00:10Z", "Resets in 1m"],
      ["2025-12-31T23:00:00Z", null],
      ["soon", null],
    ];
    for (const [at, text] of cases) expect(resetsInText(at, now, en), at).toBe(text);
  });

  const base: Placement = {
    seq: 4, platform: "windows", scaleFactor: 1, side: "left", edge: "bottom", boundsTop: -900, boundsBottom: 0,
    mainWidth: 320, subWidth: 300, gap: 0, radius: 8, layout: "joined", glass: "frosted", texts: en,
  };

  it("gives joined cards on Windows the band above the anchor, at most 760 px", () => {
    const plan = planCards(base, { main: 400, sub: null, rowTop: 0 });
    const report = layoutReport(base, plan, 1, null);
    expect(report).toEqual({
      seq: 4, width: 620, height: 760, offsetX: 300, offsetY: -760, dark: null,
      cards: [{ x: 300, y: 360, width: 320, height: 400 }],
    });
    expect(sameReport(report, layoutReport(base, plan, 1, null))).toBe(true);
    expect(sameReport(null, report)).toBe(false);
    // A side card opening is a new report; the window keeps its band.
    const open = layoutReport(base, planCards(base, { main: 400, sub: 500, rowTop: 0 }), 1, null);
    expect(open.cards[1]).toEqual({ x: 0, y: 260, width: 300, height: 500 });
    expect(sameReport(report, open)).toBe(false);
  });

  it("hugs the main card when attached elsewhere, scaled by the pixel ratio", () => {
    const p: Placement = { ...base, platform: "linux", side: "right", edge: "top" };
    const report = layoutReport(p, planCards(p, { main: 300, sub: 500, rowTop: 0 }), 1.5, true);
    expect(report.cards).toEqual([{ x: 0, y: 0, width: 480, height: 450 }, { x: 480, y: 0, width: 450, height: 750 }]);
    expect([report.width, report.height, report.offsetX, report.offsetY]).toEqual([930, 450, 0, 0]);
  });

  it("keeps a floating side card level with its row, inside the band, with a margin around", () => {
    const up: Placement = { ...base, layout: "floating", side: "right", boundsTop: -500 };
    const plan = planCards(up, { main: 300, sub: 200, rowTop: 250 });
    expect(plan.sub?.y).toBe(-200); // level with the row would pass the anchor line
    const report = layoutReport(up, plan, 1, false);
    expect([report.height, report.offsetX, report.offsetY]).toEqual([532, 16, -516]);
    expect(report.cards[0]).toEqual({ x: 16, y: 216, width: 320, height: 300 });
    const down: Placement = { ...up, edge: "top", boundsTop: 0, boundsBottom: 900 };
    const below = planCards(down, { main: 300, sub: 200, rowTop: 40 });
    expect([below.sub?.y, below.bandBottom]).toEqual([34, 760]);
  });

  it("turns placement lengths into CSS pixels and reports them back in the placement's", () => {
    const p: Placement = { ...base, scaleFactor: 1 };
    const ratio = pixelRatio(p, 2);
    const css = cssPlacement(p, ratio);
    expect([css.mainWidth, css.subWidth, css.boundsTop]).toEqual([160, 150, -450]);
    const report = layoutReport(css, planCards(css, { main: 200, sub: null, rowTop: 0 }), ratio, null);
    expect([report.width, report.offsetX, report.cards[0].width]).toEqual([620, 300, 320]);
    expect(cssPlacement({ ...p, platform: "macos" }, pixelRatio({ ...p, platform: "macos" }, 2))).toEqual({ ...p, platform: "macos" });
  });

  it("limits the cards to the room towards their edge", () => {
    expect(cardLimits(base)).toEqual({ main: 620, sub: 620 });
    expect(cardLimits({ ...base, layout: "floating", boundsTop: -400 })).toEqual({ main: 400, sub: 400 });
    expect(cardLimits({ ...base, layout: "floating", edge: "top", boundsBottom: 900 })).toEqual({ main: 620, sub: 540 });
  });

  it("sees the pointer aiming at the side card only inside the triangle towards it", () => {
    const card = { x: 320, y: 100, width: 300, height: 200 };
    const cases: [Point[], "left" | "right", boolean][] = [
      [[{ x: 200, y: 150 }, { x: 250, y: 160 }], "right", true],
      [[{ x: 200, y: 150 }, { x: 210, y: 300 }], "right", false], // straight down the list
      [[{ x: 200, y: 150 }, { x: 190, y: 150 }], "right", false], // away from the card
      [[{ x: 200, y: 150 }, { x: 200, y: 150 }], "right", false], // resting
      [[{ x: 200, y: 150 }], "right", false],
      [[{ x: 700, y: 150 }, { x: 650, y: 170 }], "left", true],
    ];
    for (const [points, side, aiming] of cases) {
      const c = side === "left" ? { ...card, x: 320 } : card;
      expect(isAiming(points, c, side), JSON.stringify(points)).toBe(aiming);
    }
  });

  it.each([
    ["a search typed only clears it", "clau", "claude", "clearSearch"],
    ["an open side card is closed", "", "claude", "closeCard"],
    ["nothing open hides the panel", "", null, "hide"],
  ] as const)("Escape: %s", (_name, search, openApp, step) => {
    expect(escapeStep(search, openApp)).toBe(step);
  });

  it.each([
    ["an empty field gives the way back at once", "ArrowLeft", 0, 0, 0, true],
    ["a caret at the start leaves to the left", "ArrowLeft", 4, 0, 0, true],
    ["a caret inside the text moves in it", "ArrowLeft", 4, 2, 2, false],
    ["a selection is collapsed first", "ArrowLeft", 4, 0, 4, false],
    ["a caret at the end leaves to the right", "ArrowRight", 4, 4, 4, true],
    ["a caret at the start moves right in the text", "ArrowRight", 4, 0, 0, false],
  ] as const)("search field arrow: %s", (_name, key, length, start, end, leaves) => {
    expect(caretAtEdge(key, length, start, end)).toBe(leaves);
  });

  it("moves the focus round the card and cuts a line at its last emphasis", () => {
    expect([nextFocus(3, 2, true), nextFocus(3, 0, false), nextFocus(3, -1, false), nextFocus(0, 0, true)])
      .toEqual([0, 2, 2, -1]);
    expect(emphasisParts("12.50 USD left of 12.50 USD", "12.50 USD")).toEqual(["12.50 USD left of ", "12.50 USD", ""]);
    expect(emphasisParts("Weekly 40% left", null)).toEqual(["Weekly 40% left", "", ""]);
  });
});

// The tray panel's pure rules: which placement to take, which rows to show, the search, the
// "resets in" texts and the layout the page reports to the application.
import { isLanguage, type Language } from "../lib/language";

export interface PanelTexts {
  switchProvider: string; searchPlaceholder: string; inUse: string; noMatch: string; openMain: string;
  quit: string; settings: string; lightweightMode: string; openPanel: string; usageLogs: string;
  resetsIn: string; durationDays: string; durationHours: string; durationMinutes: string; durationSep: string;
  resetCredits: string;
}

export interface Placement {
  seq: number; platform: string; scaleFactor: number; side: "left" | "right"; edge: "top" | "bottom";
  boundsTop: number; boundsBottom: number; mainWidth: number; subWidth: number; gap: number; radius: number;
  layout: string; glass: string; texts: PanelTexts;
}

export interface QuotaLine { text: string; left: number | null; warn: boolean; resetsAt: string | null; emphasis: string | null }
export interface Quota { lines: QuotaLine[]; note: string | null; resetCredits: number | null }
export interface PanelProvider { name: string; hint: string | null; icon: string | null; iconColor: string | null; quota: Quota | null }
export interface PanelRow {
  kind: "provider" | "check" | "item" | "label" | "separator"; id: string; text: string; enabled: boolean;
  checked: boolean; provider: PanelProvider | null;
}
export interface PanelApp {
  app: string; name: string; current: string | null; mode: string; modeKind: string; header: string | null;
  attention: string | null; quota: Quota | null; addId: string | null; addText: string; rows: PanelRow[];
}
export interface PanelState {
  problems: { id: string; text: string }[]; feedback: string | null; apps: PanelApp[]; lightweight: boolean;
  quitHint: string | null;
}

/** A placement is taken only when it is newer than the one shown. */
export function isNewerPlacement(seq: number, lastSeq: number): boolean {
  return seq > lastSeq;
}

/**
 * The language a show speaks: the stored choice when it is one of ours, else the one the panel
 * spoke so far. It changes only when the panel is shown, so an open panel keeps its words.
 */
export function languageAtShow(current: Language, stored: string | null): Language {
  return isLanguage(stored) ? stored : current;
}

/** The rows the side card shows: the quota reset entries are the card's quota already. */
export function visibleRows(rows: PanelRow[]): PanelRow[] {
  return rows.filter((r) => !r.id.endsWith(":quota"));
}

/** More than four providers: the side card offers a search. */
export function needsSearch(rows: PanelRow[]): boolean {
  return rows.filter((r) => r.kind === "provider").length > 4;
}

/** Provider rows matching the query as typed (row text, provider name or hint, any case). */
export function filterRows(rows: PanelRow[], query: string): PanelRow[] {
  const q = query.toLowerCase();
  if (!q) return rows;
  return rows.filter((r) => {
    if (r.kind !== "provider") return false;
    const hay = [r.text, r.provider?.name ?? "", r.provider?.hint ?? ""].join("\n").toLowerCase();
    return hay.includes(q);
  });
}

/** A read of the application that meets it busy is tried once more before it counts as failed. */
export function readWithRetry<T>(read: () => Promise<T>): Promise<T> {
  return read().catch(() => read());
}

/**
 * The state the panel shows is replaced only by a read whose JSON text differs from the last
 * one read. A show drops the message about an earlier action from what is shown, and a read
 * that brings back the same state does not bring the message back with it.
 */
export class PanelStateKeeper {
  private lastText = "";

  /** The read state when it changed since the last read; null when it is the same. */
  take(next: PanelState): PanelState | null {
    const text = JSON.stringify(next);
    if (text === this.lastText) return null;
    this.lastText = text;
    return next;
  }
}

export function withoutFeedback(state: PanelState | null): PanelState | null {
  return state && state.feedback ? { ...state, feedback: null } : state;
}

/** "Resets in …" for a reset time; none when it has passed or does not read as a date. */
export function resetsInText(resetsAt: string | null, now: number, texts: PanelTexts): string | null {
  if (!resetsAt) return null;
  const at = Date.parse(resetsAt);
  if (Number.isNaN(at) || at <= now) return null;
  // Whole minutes left, as the main window counts them; a reset under a minute away still reads "1".
  const minutes = Math.max(1, Math.floor((at - now) / 60000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const mins = minutes % 60;
  const fill = (t: string, n: number) => t.replace("{n}", String(n));
  // The form is fixed by the largest unit: days and hours, hours and minutes, or minutes alone.
  const parts =
    days > 0 ? [fill(texts.durationDays, days), fill(texts.durationHours, hours)]
    : hours > 0 ? [fill(texts.durationHours, hours), fill(texts.durationMinutes, mins)]
    : [fill(texts.durationMinutes, mins)];
  return texts.resetsIn.replace("{when}", parts.join(texts.durationSep));
}

export interface CardRect { x: number; y: number; width: number; height: number }
export interface LayoutReport {
  seq: number; width: number; height: number; offsetX: number; offsetY: number; cards: CardRect[]; dark: boolean | null;
}

/** What the page measured of its cards: heights, and where the open app's row sits in the main card. */
export interface Measured { main: number; sub: number | null; rowTop: number }

/** The cards' rectangles relative to the anchor line (y up is negative) and the band the window spans. */
export interface CardPlan {
  main: CardRect;
  sub: CardRect | null;
  bandTop: number;
  bandBottom: number;
  margin: number;
  width: number;
}

const FLOATING_REACH = 760;
const FLOATING_MARGIN = 16;

/**
 * The placement in CSS pixels: on Windows and Linux its lengths are physical at its own
 * scale, so each is divided by `ratio` (devicePixelRatio / scaleFactor); macOS speaks CSS pixels.
 */
export function cssPlacement(p: Placement, ratio: number): Placement {
  if (p.platform === "macos" || !(ratio > 0) || ratio === 1) return p;
  const d = (v: number) => v / ratio;
  return { ...p, boundsTop: d(p.boundsTop), boundsBottom: d(p.boundsBottom), mainWidth: d(p.mainWidth),
    subWidth: d(p.subWidth), gap: d(p.gap), radius: d(p.radius) };
}

/** devicePixelRatio / scaleFactor: how many placement pixels one CSS pixel is. */
export function pixelRatio(p: Placement, devicePixelRatio: number): number {
  if (p.platform === "macos") return 1;
  return devicePixelRatio / (p.scaleFactor || 1);
}

/** Floating cards (and, on Windows, attached ones) may use a band of the screen; attached ones elsewhere hug the main card. */
export function usesBand(p: Placement): boolean {
  return p.layout === "floating" || p.platform === "windows";
}

/** The largest heights of the two cards: the main card at most 620 (and the room towards its edge), the side card 540 (the main card's limit when joined). */
export function cardLimits(p: Placement): { main: number; sub: number } {
  const room = p.edge === "bottom" ? -p.boundsTop : p.boundsBottom;
  const main = Math.max(0, Math.min(620, Number.isFinite(room) ? room : 620));
  return { main, sub: p.layout === "joined" ? main : Math.min(540, main) };
}

/** Where the cards go around the anchor, and the band of the window that holds them. */
export function planCards(p: Placement, m: Measured): CardPlan {
  const mainX = p.side === "right" ? 0 : p.subWidth + p.gap;
  const subX = p.side === "right" ? p.mainWidth + p.gap : 0;
  const mainY = p.edge === "top" ? 0 : -m.main;
  const main = { x: mainX, y: mainY, width: p.mainWidth, height: m.main };
  const width = p.mainWidth + p.gap + p.subWidth;
  if (usesBand(p)) {
    const bandTop = p.edge === "bottom" ? Math.max(p.boundsTop, -FLOATING_REACH) : 0;
    const bandBottom = p.edge === "bottom" ? 0 : Math.min(p.boundsBottom, FLOATING_REACH);
    let sub: CardRect | null = null;
    if (m.sub !== null) {
      // A floating side card sits level with its app's row; attached ones line up with the main card.
      const wanted = p.layout === "floating" ? mainY + m.rowTop - 6 : p.edge === "top" ? 0 : -m.sub;
      const y = Math.min(Math.max(wanted, bandTop), Math.max(bandTop, bandBottom - m.sub));
      sub = { x: subX, y, width: p.subWidth, height: m.sub };
    }
    return { main, sub, bandTop, bandBottom, margin: p.layout === "floating" ? FLOATING_MARGIN : 0, width };
  }
  const sub = m.sub === null ? null
    : { x: subX, y: p.edge === "top" ? 0 : -m.sub, width: p.subWidth, height: m.sub };
  return { main, sub, bandTop: mainY, bandBottom: mainY + m.main, margin: 0, width };
}

/** A card's place inside the window, in CSS pixels. */
export function inWindow(plan: CardPlan, r: CardRect): CardRect {
  return { x: r.x + plan.margin, y: r.y - plan.bandTop + plan.margin, width: r.width, height: r.height };
}

/** The window's size in CSS pixels. */
export function windowSize(plan: CardPlan): { width: number; height: number } {
  return { width: plan.width + 2 * plan.margin, height: plan.bandBottom - plan.bandTop + 2 * plan.margin };
}

/**
 * The report for the application: the window around the anchor and the cards in it, in the
 * placement's pixels; `ratio` is devicePixelRatio / scaleFactor.
 */
export function layoutReport(p: Placement, plan: CardPlan, ratio: number, dark: boolean | null): LayoutReport {
  const r = (v: number) => v * ratio;
  const size = windowSize(plan);
  const offsetX = p.side === "right" ? 0 : p.subWidth + p.gap;
  const cards = [plan.main, ...(plan.sub ? [plan.sub] : [])].map((c) => {
    const w = inWindow(plan, c);
    return { x: r(w.x), y: r(w.y), width: r(w.width), height: r(w.height) };
  });
  return {
    seq: p.seq,
    width: r(size.width),
    height: Math.ceil(r(size.height)),
    offsetX: r(offsetX + plan.margin),
    offsetY: r(plan.bandTop - plan.margin),
    cards,
    dark,
  };
}

/** Reports differ when any number or the theme differs. */
export function sameReport(a: LayoutReport | null, b: LayoutReport): boolean {
  return a !== null && JSON.stringify(a) === JSON.stringify(b);
}

export interface Point { x: number; y: number }

/**
 * Whether the pointer is heading for the open side card: the newest of the kept points lies
 * inside the triangle from the oldest one to the card's near corners (20 px beyond its top
 * and bottom), on the card's side of the oldest point.
 */
export function isAiming(points: Point[], card: CardRect, side: "left" | "right"): boolean {
  if (points.length < 2) return false;
  const from = points[0];
  const to = points[points.length - 1];
  if (from.x === to.x && from.y === to.y) return false;
  const edgeX = side === "right" ? card.x : card.x + card.width;
  const top = { x: edgeX, y: card.y - 20 };
  const bottom = { x: edgeX, y: card.y + card.height + 20 };
  if (side === "right" ? to.x < from.x : to.x > from.x) return false;
  const cross = (a: Point, b: Point, c: Point) => (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  const d1 = cross(from, top, to);
  const d2 = cross(top, bottom, to);
  const d3 = cross(bottom, from, to);
  const negative = d1 < 0 || d2 < 0 || d3 < 0;
  const positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

/** What Escape does: clears a search first, else closes the side card, else hides the panel. */
export function escapeStep(search: string, openApp: string | null): "clearSearch" | "closeCard" | "hide" {
  if (search) return "clearSearch";
  return openApp ? "closeCard" : "hide";
}

/** The next item to focus with the up and down arrows, wrapping at both ends. */
export function nextFocus(count: number, current: number, down: boolean): number {
  if (count <= 0) return -1;
  if (current < 0) return down ? 0 : count - 1;
  return (current + (down ? 1 : -1) + count) % count;
}

/** Whether a field's caret stands, with nothing selected, at the end `key` moves towards. */
export function caretAtEdge(key: "ArrowLeft" | "ArrowRight", length: number, start: number | null, end: number | null): boolean {
  if (start === null || end === null || start !== end) return false;
  return key === "ArrowLeft" ? start === 0 : start === length;
}

/** A line's text cut around the last occurrence of its emphasis. */
export function emphasisParts(text: string, emphasis: string | null): [string, string, string] {
  const at = emphasis ? text.lastIndexOf(emphasis) : -1;
  if (!emphasis || at < 0) return [text, "", ""];
  return [text.slice(0, at), emphasis, text.slice(at + emphasis.length)];
}

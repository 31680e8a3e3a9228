// The tray panel's pure rules: which placement to take, which rows to show, the search, the
// "resets in" texts and the layout the page reports to the application.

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

/** The rows the side card shows: the quota reset entries are the card's quota already. */
export function visibleRows(rows: PanelRow[]): PanelRow[] {
  return rows.filter((r) => !r.id.endsWith(":quota"));
}

/** More than four providers: the side card offers a search. */
export function needsSearch(rows: PanelRow[]): boolean {
  return rows.filter((r) => r.kind === "provider").length > 4;
}

/** Provider rows matching the query (row text, provider name or hint, any case); others stay. */
export function filterRows(rows: PanelRow[], query: string): PanelRow[] {
  const q = query.trim().toLowerCase();
  if (!q) return rows;
  return rows.filter((r) => {
    if (r.kind !== "provider") return false;
    const hay = [r.text, r.provider?.name ?? "", r.provider?.hint ?? ""].join("\n").toLowerCase();
    return hay.includes(q);
  });
}

/** "Resets in …" for a reset time; none when it has passed or does not read as a date. */
export function resetsInText(resetsAt: string | null, now: number, texts: PanelTexts): string | null {
  if (!resetsAt) return null;
  const at = Date.parse(resetsAt);
  if (Number.isNaN(at) || at <= now) return null;
  const minutes = Math.max(1, Math.ceil((at - now) / 60000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const mins = minutes % 60;
  const fill = (t: string, n: number) => t.replace("{n}", String(n));
  const parts =
    days > 0 ? [fill(texts.durationDays, days), ...(hours > 0 ? [fill(texts.durationHours, hours)] : [])]
    : hours > 0 ? [fill(texts.durationHours, hours), ...(mins > 0 ? [fill(texts.durationMinutes, mins)] : [])]
    : [fill(texts.durationMinutes, mins)];
  return texts.resetsIn.replace("{when}", parts.join(texts.durationSep));
}

export interface CardRect { x: number; y: number; width: number; height: number }
export interface LayoutReport {
  seq: number; width: number; height: number; offsetX: number; offsetY: number; cards: CardRect[]; dark: boolean | null;
}

/**
 * The window the cards need around the placement's anchor, in the placement's pixels: the
 * main card beside the side card (when open), growing up from the anchor for the bottom
 * edge and down for the top edge. `ratio` is devicePixelRatio / scaleFactor.
 */
export function layoutReport(p: Placement, mainHeight: number, subHeight: number | null, ratio: number,
                             dark: boolean | null): LayoutReport {
  const r = (v: number) => v * ratio;
  const mainX = p.side === "right" ? 0 : p.subWidth + p.gap;
  const subX = p.side === "right" ? p.mainWidth + p.gap : 0;
  const height = Math.max(mainHeight, subHeight ?? 0);
  const width = p.mainWidth + p.gap + p.subWidth;
  const top = (h: number) => (p.edge === "top" ? 0 : height - h);
  const cards: CardRect[] = [{ x: r(mainX), y: r(top(mainHeight)), width: r(p.mainWidth), height: r(mainHeight) }];
  if (subHeight !== null)
    cards.push({ x: r(subX), y: r(top(subHeight)), width: r(p.subWidth), height: r(subHeight) });
  return {
    seq: p.seq,
    width: r(width),
    height: Math.ceil(r(height)),
    offsetX: r(p.side === "right" ? 0 : p.subWidth + p.gap),
    offsetY: p.edge === "top" ? 0 : -Math.ceil(r(height)),
    cards,
    dark,
  };
}

/** Reports differ when any number or the theme differs. */
export function sameReport(a: LayoutReport | null, b: LayoutReport): boolean {
  return a !== null && JSON.stringify(a) === JSON.stringify(b);
}

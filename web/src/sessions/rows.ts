// The flat list of display rows the reader virtualises, and where a find match lands in it.
import type { Step, Turn, TurnEvent } from "./transcript";
import { stepFailed, turnSummary, type TurnSummary } from "./transcript";
import type { TranscriptMatch, TranscriptSearch } from "./search";

export type ViewFilter = "all" | "conversation" | "changes";

export type Row =
  | { type: "question"; key: string; turn: Turn; forceExpanded: boolean }
  | { type: "final"; key: string; turn: Turn; forceExpanded: boolean }
  | { type: "timeline"; key: string; turn: Turn; summary: TurnSummary; expanded: boolean; hiddenFailed: number }
  | { type: "step"; key: string; turn: Turn; step: Step; depth: number; expanded: boolean; pinned: boolean; previewLines: number; parentId?: string }
  | { type: "event"; key: string; turn: Turn; event: TurnEvent }
  | { type: "injected"; key: string; turn: Turn; messageIndex: number }
  | { type: "divider"; key: string; turn: Turn };

export interface RowOptions {
  filter: ViewFilter;
  expandAll: boolean;
  turnOverrides: Record<string, boolean>;
  stepOverrides: Record<string, boolean>;
  search?: TranscriptSearch;
  showInjected: boolean;
}

const isChange = (s: Step) => s.kind === "tool" && !!s.call && (s.call.kind === "edit" || s.call.kind === "write" || !!s.call.diff);

function matchAfterPreview(search: TranscriptSearch | undefined, step: Step, lines: number): boolean {
  if (!search || step.kind !== "tool" || !step.result) return false;
  const m = search.matches.find((x) => x.id === step.id && x.field === "output");
  if (!m) return false;
  const shownEnd = step.result.preview.split("\n").slice(0, lines).join("\n").length;
  return m.offset >= shownEnd;
}

function stepRows(turn: Turn, step: Step, o: RowOptions, depth: number, pinned: boolean, parentId?: string): Row[] {
  const failed = stepFailed(step);
  const matched = o.search?.steps.has(step.id) ?? false;
  const override = o.stepOverrides[step.id];
  const expanded = override ?? (failed || matched);
  let previewLines = failed && override === undefined ? 6 : 12;
  if (matched && matchAfterPreview(o.search, step, previewLines)) previewLines = Number.MAX_SAFE_INTEGER;
  const rows: Row[] = [{ type: "step", key: `${turn.key}:step:${step.id}`, turn, step, depth, expanded, pinned, previewLines, parentId }];
  if (step.kind === "merged" && expanded) for (const c of step.children) rows.push(...stepRows(turn, c, o, depth + 1, false, step.id));
  return rows;
}

function eventRow(turn: Turn, e: TurnEvent): Row {
  return { type: "event", key: `${turn.key}:event:${e.id}`, turn, event: e };
}

export function buildRows(turns: Turn[], o: RowOptions): Row[] {
  const out: Row[] = [];
  for (const turn of turns) {
    const rows: Row[] = [];
    const question: Row | null = turn.question
      ? { type: "question", key: `${turn.key}:question`, turn, forceExpanded: o.search?.questions.has(turn.key) ?? false } : null;
    const final: Row | null = turn.final
      ? { type: "final", key: `${turn.key}:final`, turn, forceExpanded: o.search?.finals.has(turn.key) ?? false } : null;
    if (o.filter === "conversation") {
      if (question) rows.push(question);
      if (final) rows.push(final);
    } else if (o.filter === "changes") {
      const changes = turn.steps.filter(isChange);
      if (changes.length > 0) {
        if (question) rows.push(question);
        for (const s of changes) rows.push(...stepRows(turn, s, o, 0, false));
      }
    } else {
      for (const e of turn.leadingEvents) rows.push(eventRow(turn, e));
      if (o.showInjected) for (const i of turn.injected) rows.push({ type: "injected", key: `${turn.key}:injected:${i}`, turn, messageIndex: i });
      if (question) rows.push(question);
      if (turn.steps.length === 1 && !stepFailed(turn.steps[0])) rows.push(...stepRows(turn, turn.steps[0], o, 0, false));
      else if (turn.steps.length > 0) {
        const matched = turn.steps.some((s) => o.search?.steps.has(s.id));
        const expanded = o.turnOverrides[turn.key] ?? (o.expandAll || turn.aborted || !turn.final || matched);
        const failed = turn.steps.filter(stepFailed);
        const shown = expanded ? turn.steps : failed.slice(0, 5);
        rows.push({ type: "timeline", key: `${turn.key}:timeline`, turn, summary: turnSummary(turn), expanded,
          hiddenFailed: expanded ? 0 : failed.length - shown.length });
        for (const s of shown) rows.push(...stepRows(turn, s, o, 0, !expanded));
      }
      if (final) rows.push(final);
      for (const e of turn.trailingEvents) rows.push(eventRow(turn, e));
    }
    if (rows.length === 0) continue;
    if (out.length > 0) out.push({ type: "divider", key: `${turn.key}:divider`, turn });
    out.push(...rows);
  }
  return out;
}

/** The row index of a find match: its question, final, step or event row, else the turn's first row. */
export function rowForMatch(rows: Row[], match: TranscriptMatch): number {
  const inTurn = (r: Row) => r.turn.key === match.turnKey;
  const exact = rows.findIndex((r) => {
    if (!inTurn(r)) return false;
    if (match.target === "question") return r.type === "question";
    if (match.target === "final") return r.type === "final";
    if (r.type === "step") return r.step.id === match.id;
    if (r.type === "event") return r.event.id === match.id;
    return false;
  });
  if (exact >= 0) return exact;
  return rows.findIndex((r) => inTurn(r) && r.type !== "divider");
}

const HEIGHTS: Record<Row["type"], number> = { question: 96, timeline: 36, step: 32, final: 160, event: 28, injected: 28, divider: 17 };
export const estimateRowHeight = (row: Row) => HEIGHTS[row.type];


/**
 * The first row of the next (1) or previous (-1) turn that has rows, seen from the turn of the row
 * at `from`; -1 when there is none. A filter leaves some turns without rows: they are passed over.
 */
export function turnJump(rows: Row[], from: number, dir: 1 | -1): number {
  const at = rows[from]?.turn.index ?? 0;
  let wanted: number | undefined;
  for (const r of rows) {
    if (r.type === "divider") continue;
    const i = r.turn.index;
    if (dir === 1 ? i > at && (wanted === undefined || i < wanted) : i < at && (wanted === undefined || i > wanted)) wanted = i;
  }
  return wanted === undefined ? -1 : rows.findIndex((r) => r.turn.index === wanted && r.type !== "divider");
}

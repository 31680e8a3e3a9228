// Find inside a transcript: every occurrence of the query in the texts the reader shows.
import type { Step, Turn } from "./transcript";
import { styleFor, toolStepTitle, type Translate } from "./styles";

export type MatchTarget = "event" | "question" | "step" | "final";

export interface TranscriptMatch {
  turnKey: string;
  target: MatchTarget;
  /** Step or event id. */
  id?: string;
  /** The merged step around a matched child. */
  parentId?: string;
  messageIndex: number;
  /** Which text of the step matched (a result preview match can lie below the shown lines). */
  field?: "title" | "detail" | "input" | "output" | "text" | "summary" | "body";
  count: number;
  /** Character offset of the first occurrence in that text. */
  offset: number;
  stepKind?: Step["kind"];
}

export interface TranscriptSearch {
  query: string;
  matches: TranscriptMatch[];
  total: number;
  turns: Set<string>;
  steps: Set<string>;
  questions: Set<string>;
  finals: Set<string>;
}

/** Non-overlapping, case-insensitive occurrences and the first offset. */
export function countOccurrences(text: string | undefined, needle: string): [number, number] {
  if (!text || !needle) return [0, -1];
  const hay = text.toLowerCase();
  let count = 0;
  let first = -1;
  for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) {
    if (first < 0) first = i;
    count++;
  }
  return [count, first];
}

export function searchTranscript(turns: Turn[], rawQuery: string, appId: string, t: Translate, projectDir?: string): TranscriptSearch {
  const query = rawQuery.trim();
  const needle = query.toLowerCase();
  const out: TranscriptSearch = { query, matches: [], total: 0, turns: new Set(), steps: new Set(), questions: new Set(), finals: new Set() };
  if (!needle) return out;
  const style = styleFor(appId);
  const add = (m: Omit<TranscriptMatch, "count" | "offset">, text: string | undefined) => {
    const [count, offset] = countOccurrences(text, needle);
    if (count === 0) return;
    out.matches.push({ ...m, count, offset });
    out.total += count;
    if (m.target === "step") {
      out.turns.add(m.turnKey);
      if (m.id) out.steps.add(m.id);
      if (m.parentId) out.steps.add(m.parentId);
    }
    if (m.target === "question") out.questions.add(m.turnKey);
    if (m.target === "final") out.finals.add(m.turnKey);
  };
  const stepTargets = (turn: Turn, s: Step, parentId?: string) => {
    const base = { turnKey: turn.key, target: "step" as const, id: s.id, parentId, messageIndex: s.messageIndex, stepKind: s.kind };
    switch (s.kind) {
      case "tool": {
        const title = toolStepTitle(s, style, t, projectDir);
        add({ ...base, field: "title" }, title.text);
        add({ ...base, field: "detail" }, title.detail);
        add({ ...base, field: "input" }, s.call?.inputPreview);
        add({ ...base, field: "output", messageIndex: s.resultMessageIndex ?? s.messageIndex }, s.result?.preview);
        return;
      }
      case "merged":
        // A run is searched through its calls: the run's own summary title is not the session's text.
        for (const c of s.children) stepTargets(turn, c, s.id);
        return;
      case "thinking":
        add({ ...base, field: "summary" }, s.block.summary);
        add({ ...base, field: "text" }, s.block.text);
        return;
      case "note":
        add({ ...base, field: "text" }, s.text);
        return;
      case "event":
        add({ ...base, field: "text" }, s.block.text);
        add({ ...base, field: "body" }, s.body);
        return;
      case "image":
        return;
    }
  };
  for (const turn of turns) {
    for (const e of turn.leadingEvents) {
      add({ turnKey: turn.key, target: "event", id: e.id, messageIndex: e.messageIndex, field: "text" }, e.block.text);
      add({ turnKey: turn.key, target: "event", id: e.id, messageIndex: e.messageIndex, field: "body" }, e.body);
    }
    if (turn.question) add({ turnKey: turn.key, target: "question", messageIndex: turn.question.messageIndex }, turn.question.text);
    for (const s of turn.steps) stepTargets(turn, s);
    if (turn.final) add({ turnKey: turn.key, target: "final", messageIndex: turn.final.messageIndex }, turn.final.text);
    for (const e of turn.trailingEvents) {
      add({ turnKey: turn.key, target: "event", id: e.id, messageIndex: e.messageIndex, field: "text" }, e.block.text);
      add({ turnKey: turn.key, target: "event", id: e.id, messageIndex: e.messageIndex, field: "body" }, e.body);
    }
  }
  return out;
}

/** The match that occurrence number `k` (1-based) belongs to. */
export function matchForNumber(search: TranscriptSearch, k: number): TranscriptMatch | undefined {
  let sum = 0;
  for (const m of search.matches) {
    sum += m.count;
    if (sum >= k) return m;
  }
  return undefined;
}

/** The first occurrence number of a match. */
function firstNumberOf(search: TranscriptSearch, match: TranscriptMatch): number {
  let sum = 0;
  for (const m of search.matches) {
    if (m === match) return sum + 1;
    sum += m.count;
  }
  return 1;
}

/** Where to start in a session opened at a message: the best match of that message, else of its turn, else 1. */
export function matchNumberForMessage(search: TranscriptSearch, turns: Turn[], messageIndex: number): number {
  const turn = turns.find((t) => messageIndex >= t.firstMessageIndex && messageIndex <= t.lastMessageIndex);
  if (!turn) return 1;
  const inTurn = search.matches.filter((m) => m.turnKey === turn.key);
  const here = (m: TranscriptMatch) =>
    m.messageIndex === messageIndex || (m.target === "final" && turn.final !== undefined && messageIndex >= turn.final.messageIndex);
  const preferred = inTurn.find((m) => here(m) && (m.target === "question" || m.target === "final" || m.stepKind === "note"));
  const chosen = preferred ?? inTurn.find(here) ?? inTurn[0];
  return chosen ? firstNumberOf(search, chosen) : 1;
}

/** The match number one step before or after `n` among `total`, wrapping at both ends. */
export function stepMatch(n: number, d: 1 | -1, total: number): number {
  return total > 0 ? ((n - 1 + d + total) % total) + 1 : 1;
}

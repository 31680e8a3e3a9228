// Turns out of a session's message list: the question, a timeline of steps, the final reply
// and the events around them; the per-turn summary and the outline index.
import type { SessionBlock, SessionMessage, ToolResultBlock, TurnIndexEntry } from "./types";
import { styleFor, type ReaderStyle } from "./styles";

import type { StepCost, Question, FinalReply, TurnEvent, ToolStep, EventStep, Step } from "./steps";
export type { StepCost, Question, FinalReply, TurnEvent, NoteStep, ImageStep, ThinkingStep, ToolStep, EventStep, MergedStep, Step } from "./steps";

export interface Turn {
  key: string;
  index: number;
  firstMessageIndex: number;
  lastMessageIndex: number;
  ts?: number;
  endTs?: number;
  question?: Question;
  steps: Step[];
  final?: FinalReply;
  leadingEvents: TurnEvent[];
  trailingEvents: TurnEvent[];
  injected: number[];
  stepCosts: StepCost[];
  aborted: boolean;
}

const LEGACY_TOOL = /^\[Tool(?::\s*([^\]]*?))?\]\s*(.*)$/;

/** The blocks of a message; older readers give only `content`, which is parsed here. */
export function blocksOf(message: SessionMessage, messageIndex: number): SessionBlock[] {
  if (message.blocks && message.blocks.length > 0) return message.blocks;
  const content = message.content ?? "";
  if (content === "") return [];
  if (message.role === "tool") {
    return [{ type: "tool_result", callId: "", status: "unknown", preview: content, totalLen: content.length,
      lineCount: content.split("\n").length, truncated: false }];
  }
  if (message.role !== "assistant") return [{ type: "text", text: content }];
  const out: SessionBlock[] = [];
  let pending: string[] = [];
  const flush = () => {
    const text = pending.join("\n");
    if (text.trim() !== "") out.push({ type: "text", text });
    pending = [];
  };
  for (const line of content.split("\n")) {
    const m = LEGACY_TOOL.exec(line.trim());
    if (!m) {
      pending.push(line);
      continue;
    }
    flush();
    const name = m[1]?.trim() || "";
    const rest = m[2]?.trim() || "";
    out.push({ type: "tool_call", id: `legacy:${messageIndex}:${out.length}`, rawName: name || "Tool", kind: "other",
      title: rest || name || "Tool", inputPreview: "", inputTotalLen: 0 });
  }
  flush();
  return out;
}

const nonEmptyText = (b: SessionBlock): b is Extract<SessionBlock, { type: "text" }> => b.type === "text" && b.text.trim() !== "";

function opensTurn(m: SessionMessage, i: number): boolean {
  if (m.role !== "user" || m.injected) return false;
  return blocksOf(m, i).some((b) => nonEmptyText(b) || b.type === "image");
}

/** Groups the messages into runs of one turn id: [key, first index, last index]. */
export function splitTurns(messages: SessionMessage[]): { key: string; first: number; last: number }[] {
  let counter = 0;
  const out: { id: string; key: string; first: number; last: number }[] = [];
  const seen = new Map<string, number>();
  messages.forEach((m, i) => {
    if (opensTurn(m, i)) counter += 1;
    const id = m.turnId || `auto-${counter}`;
    const last = out[out.length - 1];
    if (last && last.id === id) {
      last.last = i;
      return;
    }
    const earlier = seen.get(id) ?? 0;
    seen.set(id, earlier + 1);
    out.push({ id, key: earlier === 0 ? id : `${id}#${earlier}`, first: i, last: i });
  });
  return out.map(({ key, first, last }) => ({ key, first, last }));
}

const isFailed = (s: { status?: string }) => s.status === "error" || s.status === "interrupted";
export const stepFailed = (s: Step) => (s.kind === "tool" || s.kind === "merged") && isFailed(s);

function buildTurn(messages: SessionMessage[], key: string, index: number, first: number, last: number, style: ReaderStyle): Turn {
  const turn: Turn = { key, index, firstMessageIndex: first, lastMessageIndex: last, steps: [], leadingEvents: [], trailingEvents: [],
    injected: [], stepCosts: [], aborted: false };
  const blocks: SessionBlock[][] = [];
  for (let i = first; i <= last; i++) {
    blocks[i] = blocksOf(messages[i], i);
    const ts = messages[i].ts;
    if (typeof ts === "number") {
      if (turn.ts === undefined) turn.ts = ts;
      turn.endTs = ts;
    }
  }
  const live = (i: number) => !messages[i].injected;

  // The question.
  for (let i = first; i <= last; i++) {
    const m = messages[i];
    if (m.role !== "user" || m.injected) continue;
    const texts = blocks[i].filter(nonEmptyText).map((b) => b.text);
    const images = blocks[i].flatMap((b) => (b.type === "image" ? [b.image] : []));
    if (texts.length === 0 && images.length === 0) continue;
    turn.question = { messageIndex: i, text: texts.join("\n\n"), images, ts: m.ts };
    break;
  }

  // The final reply: text after the last tool call, in the latest assistant message that has some.
  let callMsg = -1;
  let callPos = -1;
  for (let i = first; i <= last; i++) {
    if (!live(i)) continue;
    blocks[i].forEach((b, p) => {
      if (b.type === "tool_call") {
        callMsg = i;
        callPos = p;
      }
    });
  }
  let finalMsg = -1;
  let finalFrom = 0;
  for (let i = last; i >= Math.max(first, callMsg); i--) {
    const m = messages[i];
    if (m.role !== "assistant" || m.injected) continue;
    const from = i === callMsg ? callPos + 1 : 0;
    if (blocks[i].slice(from).some(nonEmptyText)) {
      finalMsg = i;
      finalFrom = from;
      break;
    }
  }
  if (finalMsg >= 0) {
    const after = blocks[finalMsg].slice(finalFrom);
    turn.final = { messageIndex: finalMsg, text: after.filter(nonEmptyText).map((b) => b.text).join("\n\n"),
      images: after.flatMap((b) => (b.type === "image" ? [b.image] : [])), ts: messages[finalMsg].ts,
      model: messages[finalMsg].meta?.model };
  }

  // Calls by id with their position, so a result that comes first can wait for its call.
  const callAt = new Map<string, [number, number]>();
  for (let i = first; i <= last; i++) {
    if (!live(i)) continue;
    blocks[i].forEach((b, p) => {
      if (b.type === "tool_call" && !callAt.has(b.id)) callAt.set(b.id, [i, p]);
    });
  }
  const callSteps = new Map<string, ToolStep>();
  const held = new Map<string, { result: ToolResultBlock; messageIndex: number }>();
  let markerCount = 0;
  let pendingFinalCost: StepCost | undefined;

  for (let i = first; i <= last; i++) {
    const m = messages[i];
    if (m.injected) {
      turn.injected.push(i);
      continue;
    }
    let lastEvent: TurnEvent | EventStep | null = null;
    blocks[i].forEach((b, p) => {
      const id = `${key}:${i}:${p}`;
      const isQuestionMsg = turn.question?.messageIndex === i;
      const isFinalPart = i === finalMsg && p >= finalFrom;
      switch (b.type) {
        case "text": {
          if (b.text.trim() === "" || isQuestionMsg || isFinalPart) return;
          if (m.role === "system" && lastEvent) {
            lastEvent.body = lastEvent.body ? `${lastEvent.body}\n\n${b.text}` : b.text;
            return;
          }
          turn.steps.push({ kind: "note", id, messageIndex: i, text: b.text });
          return;
        }
        case "image":
          if (isQuestionMsg || isFinalPart) return;
          turn.steps.push({ kind: "image", id, messageIndex: i, image: b.image });
          return;
        case "thinking":
          if (b.text.trim() !== "" || (b.summary ?? "").trim() !== "" || b.redacted)
            turn.steps.push({ kind: "thinking", id, messageIndex: i, block: b });
          return;
        case "tool_call": {
          const step: ToolStep = { kind: "tool", id, messageIndex: i, call: b, status: b.id.startsWith("legacy:") ? "unknown" : "pending" };
          if (!callSteps.has(b.id)) {
            callSteps.set(b.id, step);
            const h = held.get(b.id);
            if (h) {
              step.result = h.result;
              step.resultMessageIndex = h.messageIndex;
              step.status = h.result.status;
              held.delete(b.id);
            }
          }
          turn.steps.push(step);
          return;
        }
        case "tool_result": {
          const call = callSteps.get(b.callId);
          if (call && !call.result) {
            call.result = b;
            call.resultMessageIndex = i;
            call.status = b.status;
            return;
          }
          const at = callAt.get(b.callId);
          if (!call && at && (at[0] > i || (at[0] === i && at[1] > p)) && !held.has(b.callId)) {
            held.set(b.callId, { result: b, messageIndex: i });
            return;
          }
          turn.steps.push({ kind: "tool", id, messageIndex: i, result: b, resultMessageIndex: i, status: b.status });
          return;
        }
        case "event": {
          if (b.kind === "aborted") turn.aborted = true;
          const step: EventStep = { kind: "event", id, messageIndex: i, block: b };
          turn.steps.push(step);
          lastEvent = step;
          return;
        }
        case "step": {
          if (b.phase === "start") {
            markerCount = turn.steps.length;
            return;
          }
          const cost: StepCost = {};
          if (typeof b.tokens === "number") cost.tokens = b.tokens;
          if (typeof b.costUsd === "number") cost.costUsd = b.costUsd;
          if (b.reason) cost.reason = b.reason;
          turn.stepCosts.push(cost);
          if (turn.steps.length > markerCount) turn.steps[turn.steps.length - 1].cost = cost;
          else pendingFinalCost = cost;
          markerCount = turn.steps.length;
          return;
        }
      }
    });
  }
  if (turn.final && pendingFinalCost) turn.final.cost = pendingFinalCost;

  // Leading events: up to the question's message, or (without a question) before the first other step.
  const firstNonEvent = turn.steps.findIndex((s) => s.kind !== "event");
  const leading = new Set<Step>();
  for (const s of turn.steps) {
    if (s.kind !== "event") continue;
    const isLeading = turn.question ? s.messageIndex <= turn.question.messageIndex
      : firstNonEvent < 0 || turn.steps.indexOf(s) < firstNonEvent;
    if (isLeading) leading.add(s);
  }
  turn.leadingEvents = turn.steps.filter((s) => leading.has(s)).map((s) => toEvent(s as EventStep));
  turn.steps = turn.steps.filter((s) => !leading.has(s));
  // Trailing events: the event steps after the last other step.
  let end = turn.steps.length;
  while (end > 0 && turn.steps[end - 1].kind === "event") end--;
  turn.trailingEvents = turn.steps.slice(end).map((s) => toEvent(s as EventStep));
  turn.steps = turn.steps.slice(0, end);
  turn.steps = mergeSteps(turn.steps, style);
  return turn;
}

function toEvent(s: EventStep): TurnEvent {
  return { id: s.id, messageIndex: s.messageIndex, block: s.block, body: s.body };
}

function mergeKey(s: Step, style: ReaderStyle): string | null {
  if (s.kind !== "tool" || !s.call || s.status !== "success") return null;
  if (style.merge === "explore" && (s.call.kind === "read" || s.call.kind === "search")) return "explored";
  if (style.merge === "mcp" && s.call.kind === "mcp") return `mcp:${s.call.server ?? ""}`;
  return null;
}

function mergeSteps(steps: Step[], style: ReaderStyle): Step[] {
  if (style.merge === "none") return steps;
  const out: Step[] = [];
  for (let i = 0; i < steps.length;) {
    const key = mergeKey(steps[i], style);
    let j = i + 1;
    if (key) while (j < steps.length && mergeKey(steps[j], style) === key) j++;
    if (key && j - i >= 2) {
      const children = steps.slice(i, j) as ToolStep[];
      out.push({ kind: "merged", id: `${children[0].id}+merged`, messageIndex: children[0].messageIndex,
        mergeKind: key === "explored" ? "explored" : "mcp", server: key === "explored" ? undefined : children[0].call?.server,
        children, status: "success" });
    } else out.push(...steps.slice(i, j));
    i = j;
  }
  return out;
}

/** The turns of a session, for the reader style of its app. */
export function buildTurns(messages: SessionMessage[], appId: string): Turn[] {
  const style = styleFor(appId);
  return splitTurns(messages).map((r, index) => buildTurn(messages, r.key, index, r.first, r.last, style));
}

/** Tool steps, the children of merged steps included. */
export function toolSteps(turn: Turn): ToolStep[] {
  return turn.steps.flatMap((s) => (s.kind === "tool" ? [s] : s.kind === "merged" ? s.children : []));
}

export interface TurnSummary {
  stepCount: number; commandCount: number; filesChanged: number; errorCount: number; thinkingCount: number;
  durationMs?: number; kindCounts: Record<string, number>; tokens?: number; costUsd?: number;
}

export function turnSummary(turn: Turn): TurnSummary {
  const tools = toolSteps(turn);
  const kindCounts: Record<string, number> = {};
  const files = new Set<string>();
  let errorCount = 0;
  let resultDurations = 0;
  for (const s of tools) {
    const kind = s.call?.kind;
    if (kind) kindCounts[kind] = (kindCounts[kind] ?? 0) + 1;
    if (isFailed(s)) errorCount++;
    else if (s.call?.diff) for (const f of s.call.diff.files) files.add(f.path);
    else if (s.call && (kind === "edit" || kind === "write")) files.add(s.call.title);
    if (typeof s.result?.durationMs === "number") resultDurations += s.result.durationMs;
  }
  // A turn with a question is timed from the question alone: the first message's time may be
  // injected context read long before, so a question without a time leaves only the results'.
  const start = turn.question ? turn.question.ts : turn.ts;
  const span = start !== undefined && turn.endTs !== undefined ? turn.endTs - start : 0;
  const summary: TurnSummary = {
    stepCount: tools.length, commandCount: kindCounts.shell ?? 0, filesChanged: files.size, errorCount,
    thinkingCount: turn.steps.filter((s) => s.kind === "thinking").length, kindCounts,
    durationMs: span > 0 ? span : resultDurations > 0 ? resultDurations : undefined,
  };
  for (const c of turn.stepCosts) {
    if (typeof c.tokens === "number") summary.tokens = (summary.tokens ?? 0) + c.tokens;
    if (typeof c.costUsd === "number") summary.costUsd = (summary.costUsd ?? 0) + c.costUsd;
  }
  return summary;
}

/** Whitespace collapsed, cut to `max` characters plus "…". */
export function preview(text: string, max: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  const chars = [...flat];
  return chars.length > max ? `${chars.slice(0, max).join("")}…` : flat;
}

/** The outline of a session: one entry per turn with a question or a leading slash command. */
export function buildTurnIndex(turns: Turn[]): TurnIndexEntry[] {
  const out: TurnIndexEntry[] = [];
  for (const t of turns) {
    const command = t.leadingEvents.find((e) => e.block.kind === "slash_command");
    if (!t.question && !command) continue;
    const tools = toolSteps(t);
    out.push({
      turnId: t.key, firstMessageIndex: t.firstMessageIndex, lastMessageIndex: t.lastMessageIndex,
      questionPreview: preview(t.question?.text || command?.block.text || "", 80), ts: t.question?.ts ?? t.ts,
      stepCount: tools.length, errorCount: tools.filter((s) => s.status === "error").length, hasFinalReply: Boolean(t.final),
      aborted: t.aborted,
    });
  }
  return out;
}

import { describe, expect, it } from "vitest";
import { buildTurnIndex, buildTurns, turnSummary, type ToolStep } from "./transcript";
import type { SessionBlock, SessionMessage } from "./types";

const user = (text: string, extra: Partial<SessionMessage> = {}): SessionMessage => ({ role: "user", blocks: [{ type: "text", text }], ...extra });
const asst = (blocks: SessionBlock[], extra: Partial<SessionMessage> = {}): SessionMessage => ({ role: "assistant", blocks, ...extra });
const call = (id: string, kind: ToolStep["status"] extends never ? never : string = "shell", extra: object = {}): SessionBlock =>
  ({ type: "tool_call", id, rawName: "Bash", kind, title: `run ${id}`, inputPreview: "{}", inputTotalLen: 2, ...extra } as SessionBlock);
const result = (callId: string, status = "success", extra: object = {}): SessionBlock =>
  ({ type: "tool_result", callId, status, preview: `out ${callId}`, totalLen: 5, lineCount: 1, truncated: false, ...extra } as SessionBlock);
const text = (t: string): SessionBlock => ({ type: "text", text: t });

describe("turns", () => {
  it("splits on user prompts, finds question, steps and final reply", () => {
    const turns = buildTurns([
      user("first"), asst([text("looking"), call("a")]), { role: "user", blocks: [result("a")] }, asst([text("done")], { meta: { model: "m1" } }),
      user("second"), asst([text("answer")]),
    ], "claude");
    expect(turns.map((t) => t.key)).toEqual(["auto-1", "auto-2"]);
    const [t1, t2] = turns;
    expect(t1.question?.text).toBe("first");
    expect(t1.final).toMatchObject({ text: "done", model: "m1", messageIndex: 3 });
    expect(t1.steps.map((s) => s.kind)).toEqual(["note", "tool"]);
    expect((t1.steps[1] as ToolStep).status).toBe("success");
    expect(t2.final?.text).toBe("answer");
    expect(t2.steps).toEqual([]);
  });

  it("attaches a result that comes before its call, and shows it once", () => {
    const [t] = buildTurns([user("q"), { role: "tool", blocks: [result("x", "error")] }, asst([call("x")])], "codex");
    expect(t.steps).toHaveLength(1);
    expect(t.steps[0]).toMatchObject({ kind: "tool", status: "error", resultMessageIndex: 1 });
  });

  it("has no final reply when the last assistant text comes before the last call", () => {
    const [t] = buildTurns([user("q"), asst([text("let me check"), call("a")]), { role: "user", blocks: [result("a")] }], "claude");
    expect(t.final).toBeUndefined();
    expect(t.steps[0]).toMatchObject({ kind: "note", text: "let me check" });
  });

  it("gives a turn id met again later a distinct key", () => {
    const turns = buildTurns([user("a", { turnId: "t" }), user("b", { turnId: "u" }), user("c", { turnId: "t" })], "pi");
    expect(turns.map((t) => t.key)).toEqual(["t", "u", "t#1"]);
  });

  it("parses the plain content of older readers", () => {
    const [t] = buildTurns([
      { role: "user", content: "hi" },
      { role: "assistant", content: "sure\n[Tool: Read] src/a.ts\nmore" },
      { role: "tool", content: "line1\nline2" },
    ], "generic");
    expect(t.question?.text).toBe("hi");
    const tools = t.steps.filter((s) => s.kind === "tool") as ToolStep[];
    expect(tools[0].call).toMatchObject({ id: "legacy:1:1", rawName: "Read", title: "src/a.ts" });
    expect(tools[0].status).toBe("unknown");
    expect(tools[1].result).toMatchObject({ lineCount: 2, status: "unknown" });
  });

  it("sorts events into leading, steps and trailing, and marks aborts", () => {
    const [t] = buildTurns([
      { role: "user", blocks: [{ type: "event", kind: "slash_command", text: "/review" }, text("go")] },
      asst([call("a"), { type: "event", kind: "compaction" }, call("b"), { type: "event", kind: "aborted" }]),
    ], "claude");
    expect(t.leadingEvents.map((e) => e.block.kind)).toEqual(["slash_command"]);
    expect(t.steps.map((s) => s.kind)).toEqual(["tool", "event", "tool"]);
    expect(t.trailingEvents.map((e) => e.block.kind)).toEqual(["aborted"]);
    expect(t.aborted).toBe(true);
  });

  it("merges runs by style: codex read/search runs, claude runs of one MCP server", () => {
    const reads = [user("q"), asst([call("a", "read"), call("b", "search"), call("c", "shell")]),
      { role: "user", blocks: [result("a"), result("b"), result("c")] }];
    const [codex] = buildTurns(reads, "codex");
    expect(codex.steps.map((s) => s.kind)).toEqual(["merged", "tool"]);
    expect(codex.steps[0].id).toBe("auto-1:1:0+merged");
    expect(buildTurns(reads, "claude")[0].steps.map((s) => s.kind)).toEqual(["tool", "tool", "tool"]);
    const mcp = [user("q"), asst([call("a", "mcp", { server: "s1" }), call("b", "mcp", { server: "s1" }), call("c", "mcp", { server: "s2" })]),
      { role: "user", blocks: [result("a"), result("b"), result("c")] }];
    expect(buildTurns(mcp, "claude")[0].steps.map((s) => s.kind)).toEqual(["merged", "tool"]);
  });

  it("skips injected messages and keeps their indexes", () => {
    const turns = buildTurns([user("real"), user("context", { injected: true }), asst([text("ok")])], "claude");
    expect(turns).toHaveLength(1);
    expect(turns[0].question?.messageIndex).toBe(0);
    expect(turns[0].injected).toEqual([1]);
    expect(turns[0].steps).toEqual([]);
  });

  it("records step costs on the step or, without new steps, on the final reply", () => {
    const [t] = buildTurns([user("q"),
      asst([{ type: "step", phase: "start" }, call("a"), { type: "step", phase: "finish", tokens: 10, costUsd: 0.5 },
        { type: "step", phase: "start" }, text("final"), { type: "step", phase: "finish", tokens: 5 }]),
      ], "opencode");
    expect(t.steps[0].cost).toEqual({ tokens: 10, costUsd: 0.5 });
    expect(t.final?.cost).toEqual({ tokens: 5 });
    expect(turnSummary(t)).toMatchObject({ tokens: 15, costUsd: 0.5 });
  });
});

describe("turn summary and index", () => {
  it("counts commands, distinct changed files, failures and duration", () => {
    const diff = { files: [{ path: "a.ts", op: "update", added: 1, removed: 1 }], added: 1, removed: 1 };
    const [t] = buildTurns([user("q", { ts: 1000 }),
      asst([call("a"), call("b", "edit", { diff }), call("c", "edit", { diff }), call("d", "write", { title: "b.ts" }), call("e", "edit", { title: "c.ts" })]),
      { role: "user", ts: 4000, blocks: [result("a", "error"), result("b"), result("c"), result("d"), result("e", "interrupted")] }], "claude");
    expect(turnSummary(t)).toMatchObject({ stepCount: 5, commandCount: 1, filesChanged: 2, errorCount: 2, durationMs: 3000 });
  });

  it("times a turn from its question, else from its first message, else by its results", () => {
    const steps = (first: SessionMessage) => [first, asst([call("a")]),
      { role: "user", ts: 9000, blocks: [result("a", "success", { durationMs: 250 })] } as SessionMessage];
    const injected = { role: "user", ts: 1000, injected: true, blocks: [text("context")] } as SessionMessage;
    const cases: [SessionMessage[], number | undefined][] = [
      [[injected, ...steps(user("q", { ts: 5000 }))], 4000],
      [[injected, ...steps(user("q"))], 250],
      [[{ role: "assistant", ts: 2000, blocks: [call("x")] }, { role: "user", ts: 9000, blocks: [result("x")] }], 7000],
    ];
    for (const [messages, durationMs] of cases) {
      const [turn] = buildTurns(messages.map((m) => ({ ...m, turnId: "t" })), "claude");
      expect(turnSummary(turn).durationMs).toBe(durationMs);
    }
  });

  it("indexes turns with a question or a leading command, previews cut at 80", () => {
    const long = "word ".repeat(30);
    const turns = buildTurns([asst([text("banner")]), user(long), asst([text("ok")])], "claude");
    const index = buildTurnIndex(turns);
    expect(index).toHaveLength(1);
    expect(index[0].questionPreview).toHaveLength(81);
    expect(index[0].questionPreview.endsWith("…")).toBe(true);
    expect(index[0]).toMatchObject({ hasFinalReply: true, aborted: false, firstMessageIndex: 1 });
  });
});

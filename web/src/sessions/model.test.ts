// Titles, find, display rows and the loaders of the transcript model.
import { describe, expect, it, vi } from "vitest";
import { buildTurns, type ToolStep } from "./transcript";
import { formatDuration, formatDurationIn, formatTokens, shortenPath, STYLES, toolStepTitle } from "./styles";
import { matchForNumber, matchNumberForMessage, searchTranscript, stepMatch } from "./search";
import { buildRows, rowForMatch, turnJump, type RowOptions } from "./rows";
import { addPage, canonicalText, dataUrl, ImageCache, loadTranscript, transcriptProgress, type TranscriptProgress } from "./loaders";
import type { SessionBlock, SessionChunk, SessionMessage, ToolCallBlock } from "./types";

const t = (key: string, p?: Record<string, unknown>) =>
  key === "sessionManager.reader.verb.other" ? "Tool" : p ? `${key}${JSON.stringify(p)}` : key;
const user = (text: string): SessionMessage => ({ role: "user", blocks: [{ type: "text", text }] });
const asst = (blocks: SessionBlock[]): SessionMessage => ({ role: "assistant", blocks });
const call = (id: string, kind: string, title: string, extra: object = {}): SessionBlock =>
  ({ type: "tool_call", id, rawName: "Tool", kind, title, inputPreview: "", inputTotalLen: 0, ...extra } as SessionBlock);
const result = (callId: string, status = "success", preview = "ok"): SessionBlock =>
  ({ type: "tool_result", callId, status, preview, totalLen: preview.length, lineCount: preview.split("\n").length, truncated: false } as SessionBlock);

describe("step titles", () => {
  const step = (c: Partial<ToolCallBlock>): ToolStep => ({ kind: "tool", id: "s", messageIndex: 0, status: "success",
    call: { type: "tool_call", id: "c", rawName: "Read", kind: "read", title: "", inputPreview: "", inputTotalLen: 0, ...c } });
  it.each([
    ["claude", { rawName: "Read", title: "/p/src/a.ts" }, "Read(src/a.ts)"],
    ["claude", { rawName: "Edit", kind: "edit", title: "/p/x.ts" }, "Update(x.ts)"],
    ["codex", { kind: "shell", title: "ls -la" }, "Ran ls -la"],
    ["codex", { kind: "read", title: "/p/a.ts", detail: ":10-20" }, "Read a.ts:10-20"],
    ["codex", { kind: "edit", title: "x", diff: { files: [{ path: "a", op: "add", added: 1, removed: 0 }, { path: "b", op: "add", added: 1, removed: 0 }], added: 2, removed: 0 } },
      "Added 2 sessionManager.reader.files"],
    ["opencode", { kind: "shell", rawName: "bash", title: "make" }, "$ make"],
    ["opencode", { kind: "web", rawName: "websearch", title: "q" }, "◈ WebSearch q"],
    ["gemini", { kind: "mcp", rawName: "x", title: "srv", detail: "tool" }, "MCP srv(tool)"],
    ["claude", { kind: "mcp", rawName: "mcp__s__t", title: "s - t", detail: "args" }, "s - t(args)"],
    ["generic", { kind: "other", rawName: "thing", title: "Tool" }, "Tool"],
    ["claude", { kind: "todo", rawName: "TodoWrite", title: "3 项" }, 'TodoWrite(sessionManager.reader.todoItems{"count":3})'],
    ["claude", { kind: "other", rawName: "Thing", title: "3 项" }, "Thing(3 项)"],
  ] as const)("%s %j", (style, c, expected) => {
    expect(toolStepTitle(step(c as Partial<ToolCallBlock>), STYLES[style], t, "/p").text).toBe(expected);
  });

  it("shortens project and home paths", () => {
    expect(shortenPath("cat /p/a /home/bob/x '/Users/al/y'", "/p")).toBe("cat a ~/x '~/y'");
    expect(shortenPath("/p", "/p")).toBe(".");
    // Only the folder as a whole path: a sibling or a deeper folder of the same name is kept.
    expect(shortenPath("cd /w/app && cat /w/app2/x /v/w/app/y /w/app/z", "/w/app")).toBe("cd . && cat /w/app2/x /v/w/app/y z");
  });

  it.each([[999.6, "1000ms"], [1500, "1.5s"], [2000, "2s"], [42_000, "42s"], [125_000, "2m 5s"], [120_000, "2m"], [3_660_000, "1h 1m"], [7_200_000, "2h"]])(
    "duration %d", (ms, text) => expect(formatDuration(ms)).toBe(text));
  it.each([
    [125_000, "en", "2m 5s"], [125_000, "zh", "2分5秒"], [3_660_000, "zh-TW", "1小時1分"], [125_000, "ko", "2분 5초"],
    [125_000, "ru", "2 мин 5 с"], [1500, "zh-CN", "1.5秒"], [1500, "fr", "1.5s"],
  ])("duration %d in %s", (ms, lang, text) => expect(formatDurationIn(ms, lang)).toBe(text));
  it.each([[999, "999"], [1000, "1k"], [1540, "1.5k"], [2_500_000, "2.5M"]])("tokens %d", (n, text) => expect(formatTokens(n)).toBe(text));
});

describe("find in transcript", () => {
  const turns = buildTurns([
    user("find the needle"), asst([call("a", "read", "needle.ts"), call("b", "search", "x")]),
    { role: "user", blocks: [result("a", "success", "a needle\nand NEEDLE"), result("b")] }, asst([{ type: "text", text: "no match" }]),
    user("again needle"), asst([{ type: "text", text: "needle reply" }]),
  ], "codex");
  const s = searchTranscript(turns, " Needle ", "codex", t);

  it("counts occurrences per target and marks a merged child's parent", () => {
    expect(s.total).toBe(1 + 1 + 2 + 1 + 1);
    const merged = turns[0].steps[0];
    expect(merged.kind).toBe("merged");
    expect(s.steps.has(merged.id)).toBe(true);
    expect(s.questions.has(turns[0].key) && s.finals.has(turns[1].key)).toBe(true);
  });

  it("searches a merged run through its calls, not through the run's own summary title", () => {
    // The run is titled "Explored" ("sessionManager.reader.explored" here): only the session's own texts count.
    const own = searchTranscript(turns, "sessionManager.reader.explored", "codex", t);
    expect(own.total).toBe(0);
  });

  it.each([
    ["Shift+Enter on the first match goes to the last", 1, -1, 5, 5],
    ["Enter on the last goes to the first", 5, 1, 5, 1],
    ["Enter in the middle goes on", 2, 1, 5, 3],
  ] as const)("%s", (_name, n, d, total, expected) => expect(stepMatch(n, d, total)).toBe(expected));

  it("numbers occurrences across matches and starts at a message's best match", () => {
    expect(matchForNumber(s, 3)?.field).toBe("output");
    expect(matchForNumber(s, 4)?.field).toBe("output");
    expect(matchForNumber(s, 6)?.target).toBe("final");
    expect(matchNumberForMessage(s, turns, 5)).toBe(6);
    expect(matchNumberForMessage(s, turns, 4)).toBe(5);
  });
});

describe("display rows", () => {
  const base: RowOptions = { filter: "all", expandAll: false, turnOverrides: {}, stepOverrides: {}, showInjected: false };
  const failing = buildTurns([user("q"), asst(Array.from({ length: 7 }, (_, i) => call(`c${i}`, "shell", `cmd${i}`))),
    { role: "user", blocks: Array.from({ length: 7 }, (_, i) => result(`c${i}`, "error")) }, asst([{ type: "text", text: "done" }])], "claude");

  it("collapses a timeline to five pinned failures and reports the rest", () => {
    const rows = buildRows(failing, base);
    expect(rows.map((r) => r.type)).toEqual(["question", "timeline", "step", "step", "step", "step", "step", "final"]);
    const tl = rows[1];
    expect(tl.type === "timeline" && !tl.expanded && tl.hiddenFailed).toBe(2);
    const st = rows[2];
    expect(st.type === "step" && st.pinned && st.expanded && st.previewLines).toBe(6);
    expect(buildRows(failing, { ...base, expandAll: true }).filter((r) => r.type === "step")).toHaveLength(7);
  });

  it("keeps changes only, and nothing for a session without edits", () => {
    expect(buildRows(failing, { ...base, filter: "changes" })).toEqual([]);
    const edits = buildTurns([user("q"), asst([call("e", "edit", "a.ts"), call("r", "read", "b")]), { role: "user", blocks: [result("e"), result("r")] }], "claude");
    expect(buildRows(edits, { ...base, filter: "changes" }).map((r) => r.type)).toEqual(["question", "step"]);
  });

  it("walks j and k over the turns the filter leaves, passing turns without rows", () => {
    const edit = (id: string) => [asst([call(id, "edit", `${id}.ts`)]), { role: "user", blocks: [result(id)] } as SessionMessage];
    const turns = buildTurns([user("one"), ...edit("a"), user("two"), asst([{ type: "text", text: "b" }]), user("three"), ...edit("c")], "claude");
    const rows = buildRows(turns, { ...base, filter: "changes" });
    const firstOf = (turn: number) => rows.findIndex((r) => r.turn.index === turn && r.type !== "divider");
    expect(turnJump(rows, 0, 1)).toBe(firstOf(2));
    expect(turnJump(rows, firstOf(2), -1)).toBe(0);
    expect(turnJump(rows, firstOf(2), 1)).toBe(-1);
    expect(turnJump(rows, 0, -1)).toBe(-1);
  });

  it("puts dividers between turns and locates a match's row", () => {
    const turns = buildTurns([user("one"), asst([{ type: "text", text: "a" }]), user("two needle"), asst([{ type: "text", text: "b" }])], "claude");
    const rows = buildRows(turns, { ...base, filter: "conversation" });
    expect(rows.map((r) => r.type)).toEqual(["question", "final", "divider", "question", "final"]);
    const s = searchTranscript(turns, "needle", "claude", t);
    expect(rowForMatch(rows, s.matches[0])).toBe(3);
  });

  it("takes a match inside a folded run to its turn's first row", () => {
    const turns = buildTurns([user("q"), asst([call("a", "read", "one.ts"), call("b", "read", "needle.ts")]),
      { role: "user", blocks: [result("a"), result("b")] }, asst([{ type: "text", text: "done" }])], "codex");
    const merged = turns[0].steps[0];
    const s = searchTranscript(turns, "needle", "codex", t);
    const rows = buildRows(turns, { ...base, search: s, stepOverrides: { [merged.id]: false } });
    expect(rows.map((r) => r.type)).toEqual(["question", "step", "final"]);
    expect(rowForMatch(rows, s.matches[0])).toBe(0);
  });
});

describe("loaders", () => {
  const msgs = (n: number, from = 0): SessionMessage[] => Array.from({ length: n }, (_, i) => ({ role: "user", content: `m${from + i}` }));

  it("streams chunks into one state and publishes each, with how far it has come", async () => {
    const published: TranscriptProgress[] = [];
    const state = await loadTranscript({
      stream: async (on) => {
        on({ type: "messages", start: 0, messages: msgs(1) });
        on({ type: "header", total: 3, turns: [], cached: false, parseMs: 1 });
        on({ type: "messages", start: 0, messages: msgs(2) });
        on({ type: "messages", start: 2, messages: msgs(1, 2) });
        on({ type: "done", payloadBytes: 9 });
      },
      getMessages: () => Promise.reject(new Error("unused")),
    }, "claude", (s) => published.push(transcriptProgress(s)));
    expect(state.messages.map((m) => m.content)).toEqual(["m0", "m1", "m2"]);
    expect(state.done).toBe(true);
    // Before the header the total is not known; nothing loaded yet reads as none of it.
    expect(published).toEqual([[1, null], [1, 3], [2, 3], [3, 3], [3, 3]].map(([loaded, total]) => ({ loaded, total })));
    expect(transcriptProgress(undefined)).toEqual({ loaded: 0, total: null });
  });

  it("falls back to the full message command when the stream fails before any chunk", async () => {
    const state = await loadTranscript({ stream: () => Promise.reject(new Error("not found")), getMessages: async () => msgs(2) }, "claude", () => {});
    expect(state.header).toMatchObject({ total: 2, cached: false, parseMs: 0 });
    expect(state.header?.turns).toHaveLength(2);
  });

  it("fails with the error chunk, and when the stream breaks after a chunk", async () => {
    const errorChunk: SessionChunk = { type: "error", message: "Unsupported provider: x" };
    await expect(loadTranscript({ stream: async (on) => { on(errorChunk); throw new Error("Unsupported provider: x"); },
      getMessages: async () => [] }, "x", () => {})).rejects.toThrow("Unsupported provider: x");
    await expect(loadTranscript({ stream: async (on) => { on({ type: "header", total: 1, turns: [], cached: false, parseMs: 0 }); throw new Error("broke"); },
      getMessages: async () => [] }, "x", () => {})).rejects.toThrow("broke");
  });

  it("waits for a late done chunk after the command returned", async () => {
    vi.useFakeTimers();
    let push: ((c: SessionChunk) => void) | undefined;
    const p = loadTranscript({ stream: async (on) => { push = on; }, getMessages: async () => [] }, "x", () => {});
    await vi.advanceTimersByTimeAsync(100);
    push?.({ type: "messages", start: 0, messages: msgs(1) });
    push?.({ type: "done", payloadBytes: 1 });
    const state = await p;
    expect(state.messages).toHaveLength(1);
    vi.useRealTimers();
  });

  it("pages block content and stops at 2 MB", () => {
    const page = (text: string, next?: number) => ({ text, totalLen: 5_000_000, truncated: next !== undefined, nextOffset: next });
    let c = addPage(null, page("a".repeat(524288), 524288));
    expect(c.hasMore && !c.tooLarge).toBe(true);
    for (let i = 2; i <= 4; i++) c = addPage(c, page("a".repeat(524288), 524288 * i));
    expect(c).toMatchObject({ hasMore: false, tooLarge: true });
    expect(addPage(null, page("end"))).toMatchObject({ hasMore: false, tooLarge: false });
  });

  it("makes data URLs, naming the type from the bytes when the reference does not", () => {
    expect(dataUrl(Uint8Array.from([0x89, 0x50, 0x4e, 0x47]), "")).toBe("data:image/png;base64,iVBORw==");
    expect(dataUrl(Uint8Array.from([0xff, 0xd8]), "image/jpeg")).toBe("data:image/jpeg;base64,/9g=");
  });

  it("writes canonical reference texts with sorted keys", () => {
    expect(canonicalText({ pointer: "", kind: "jsonl", offset: 3, len: undefined, x: [1, { b: 1, a: 2 }] }))
      .toBe('{"kind":"jsonl","offset":3,"pointer":"","x":[1,{"a":2,"b":1}]}');
  });

  it("shares one fetch per image and releases idle entries beyond the limit", async () => {
    const fetch = vi.fn(async () => [137, 80, 78, 71]);
    const revoked: string[] = [];
    let n = 0;
    const cache = new ImageCache({ fetch, createUrl: () => `blob:${++n}`, revokeUrl: (u) => revoked.push(u) }, 2);
    const img = (p: string) => ({ source: { kind: "local_file", path: p }, mediaType: "image/png", size: 4 });
    const [a, b] = await Promise.all([cache.acquire("claude", "s", img("1")), cache.acquire("claude", "s", img("1"))]);
    expect(a).toBe(b);
    expect(fetch).toHaveBeenCalledTimes(1);
    await cache.acquire("claude", "s", img("2"));
    cache.release("claude", "s", img("2"));
    await cache.acquire("claude", "s", img("3"));
    expect(revoked).toEqual(["blob:2"]);
    expect(cache.size()).toBe(2);
  });
});

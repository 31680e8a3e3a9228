// A long prompt or reply is cut, but a row the search matched starts whole: the match beyond
// the cut must be on screen when find scrolls to it.
import { beforeAll, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ReaderRow, type RowEnv } from "./ReaderRows";
import { buildRows } from "./rows";
import { searchTranscript } from "./search";
import { styleFor } from "./styles";
import { buildTurns } from "./transcript";
import { displayCurrency } from "./readerLogic";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { CommandError } from "../lib/transport";
import { blockContentKey } from "./loaders";
import { MarkdownView } from "./parts";
import { loadIconCatalog } from "../lib/providers/iconCatalogLoader";

const long = `${"a".repeat(2000)} needle ${"b".repeat(2000)}`;
const turns = buildTurns([
  { role: "user", blocks: [{ type: "text", text: long }] },
  { role: "assistant", blocks: [{ type: "text", text: long }] },
], "claude");
const env: RowEnv = {
  appId: "claude", sourcePath: "/s.jsonl", highlight: "", style: styleFor("claude"), appName: "Claude Code", locale: "en-US",
  currency: displayCurrency(undefined), messages: [], firstAssistantRow: new Set(), filter: "all", flashKey: null, currentKey: null,
  toggleTurn: () => {}, toggleStep: () => {}, copyTurn: () => {},
};
const t = (k: string) => k;

function shown(search: ReturnType<typeof searchTranscript> | undefined) {
  const rows = buildRows(turns, { filter: "all", expandAll: false, turnOverrides: {}, stepOverrides: {}, search, showInjected: false });
  return ["question", "final"].map((type) => renderToStaticMarkup(<ReaderRow row={rows.find((r) => r.type === type)!} env={env} />));
}

describe("folded prompts and replies", () => {
  it("are cut without a match and whole when the search matched them", () => {
    for (const html of shown(undefined)) {
      expect(html).not.toContain("needle");
      expect(html).toContain("sessionManager.reader.showFull");
    }
    for (const html of shown(searchTranscript(turns, "needle", "claude", t as never))) {
      expect(html).toContain("needle");
      expect(html).toContain("common.collapse");
    }
  });

  it("keep a reply too long to parse as plain paragraphs while folded, as it reads unfolded", () => {
    const reply = `**bold** and [a link](https://example.com)\n\n${"word ".repeat(14_000)}`;
    const huge = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "q" }] },
      { role: "assistant", blocks: [{ type: "text", text: reply }] },
    ], "claude");
    const rows = buildRows(huge, { filter: "all", expandAll: false, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const html = renderToStaticMarkup(<ReaderRow row={rows.find((r) => r.type === "final")!} env={env} />);
    expect(html).toContain("sessionManager.reader.showFull");
    expect(html).toContain("**bold** and [a link](https://example.com)");
    expect(html).not.toContain("<strong>");
  });
});

describe("a step's changed lines", () => {
  it("show the added count after a plus sign and the removed one after the minus sign, as the export writes them", () => {
    const edit = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "fix" }] },
      { role: "assistant", blocks: [{ type: "tool_call", id: "e", rawName: "Edit", kind: "edit", title: "a.ts", inputPreview: "", inputTotalLen: 0,
        diff: { files: [{ path: "a.ts", op: "update", added: 2, removed: 1 }], added: 2, removed: 1 } }] },
    ], "claude");
    const rows = buildRows(edit, { filter: "all", expandAll: true, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const step = rows.find((r) => r.type === "step");
    expect(step).toBeDefined();
    const html = renderToStaticMarkup(<ReaderRow row={step!} env={env} />);
    expect(html).toContain(">+2<");
    expect(html).toContain(">\u22121<");
    expect(html).not.toContain(">-1<");
  });
});

describe("a step's full diff that cannot be read", () => {
  it("says why in place of the diff", async () => {
    const full = { kind: "jsonl", offset: 0, len: 40, pointer: "/payload/input" };
    const patch = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "fix" }] },
      { role: "assistant", blocks: [{ type: "tool_call", id: "p", rawName: "apply_patch", kind: "edit", title: "a.ts", inputPreview: "", inputTotalLen: 0,
        diff: { files: [{ path: "a.ts", op: "update", added: 1, removed: 0 }], added: 1, removed: 0, full } }] },
    ], "codex");
    const rows = buildRows(patch, { filter: "all", expandAll: true, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const found = rows.find((r) => r.type === "step");
    expect(found).toBeDefined();
    const step = { ...found!, expanded: true } as typeof found;
    // The read already failed: a mounted diff shows that answer rather than asking again.
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, retryOnMount: false } } });
    await client.prefetchInfiniteQuery({
      queryKey: blockContentKey("codex", "/s.jsonl", full),
      queryFn: () => Promise.reject(new CommandError("get_session_block_content", 500, "会话已更新，请重新读取")),
      initialPageParam: 0,
    });
    const html = renderToStaticMarkup(
      <QueryClientProvider client={client}><ReaderRow row={step!} env={{ ...env, appId: "codex" }} /></QueryClientProvider>,
    );
    expect(html).toContain("sessionManager.reader.contentFailed: 会话已更新，请重新读取");
  });
});

describe("a final reply's cost line", () => {
  const reply = (tokens?: number, costUsd?: number) => buildTurns([
    { role: "user", blocks: [{ type: "text", text: "q" }] },
    { role: "assistant", blocks: [{ type: "step", phase: "start" }, { type: "text", text: "answer" }, { type: "step", phase: "finish", tokens, costUsd }] },
  ], "opencode");
  const line = (turns: ReturnType<typeof buildTurns>, appId = "opencode") => {
    const rows = buildRows(turns, { filter: "all", expandAll: false, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const html = renderToStaticMarkup(<ReaderRow row={rows.find((r) => r.type === "final")!} env={{ ...env, appId, style: styleFor(appId) }} />);
    return /data-testid="final-cost">([^<]*)</.exec(html)?.[1] ?? null;
  };

  it.each([
    ["tokens and cost", 1500, 0.0042, "sessionManager.reader.tok · $0.0042"],
    ["tokens alone", 1500, undefined, "sessionManager.reader.tok"],
    ["cost alone", undefined, 2.5, "$2.50"],
  ])("writes %s as a step's meta does", (_, tokens, cost, expected) => expect(line(reply(tokens, cost))).toBe(expected));

  it("is left out by a style that shows no step costs", () => {
    const claude = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "q" }] },
      { role: "assistant", blocks: [{ type: "step", phase: "start" }, { type: "text", text: "answer" }, { type: "step", phase: "finish", tokens: 1500, costUsd: 0.5 }] },
    ], "claude");
    expect(line(claude, "claude")).toBeNull();
  });
});

describe("a reply's task list", () => {
  it("puts each box at the start of its item's words", () => {
    const html = renderToStaticMarkup(<MarkdownView text={"- [x] done\n- [ ] todo\n- plain"} env={env} />);
    expect(html).toMatch(/<p[^>]*><input type="checkbox"[^>]*checked=""[^>]*\/>done<\/p>/);
    expect(html).toMatch(/<p[^>]*><input type="checkbox"(?![^>]*checked)[^>]*\/>todo<\/p>/);
    expect(html).not.toMatch(/<input[^>]*\/><p/);
  });
});

describe("a step's output frame", () => {
  const output = (appId: string) => {
    const turns = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "run" }] },
      { role: "assistant", blocks: [{ type: "tool_call", id: "c", rawName: "bash", kind: "shell", title: "ls", inputPreview: "", inputTotalLen: 0 },
        { type: "tool_result", callId: "c", status: "error", preview: "boom", totalLen: 4, lineCount: 1, truncated: false }] },
    ], appId);
    const rows = buildRows(turns, { filter: "all", expandAll: true, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const html = renderToStaticMarkup(
      <QueryClientProvider client={new QueryClient()}><ReaderRow row={rows.find((r) => r.type === "step")!} env={{ ...env, appId, style: styleFor(appId) }} /></QueryClientProvider>,
    );
    return /<div class="([^"]*)"(?: style="([^"]*)")? data-testid="tool-output"/.exec(html);
  };

  it.each([
    ["gemini", "rounded-sm border p-2", "border-color:var(--agent-gemini)"],
    ["pi", "border-l-2 pl-3", "border-color:var(--agent-pi)"],
    ["claude", "flex gap-1", undefined],
  ])("of %s is drawn in the client's colour where it has a box or a side border", (appId, frame, style) => {
    const m = output(appId);
    expect(m?.[1]).toContain(frame);
    expect(m?.[2]).toBe(style);
  });
});

describe("a long note", () => {
  const note = (text: string) => {
    const turns = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "q" }] },
      { role: "assistant", blocks: [{ type: "text", text }, { type: "tool_call", id: "c", rawName: "Read", kind: "read", title: "a", inputPreview: "", inputTotalLen: 0 }] },
    ], "claude");
    const rows = buildRows(turns, { filter: "all", expandAll: true, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    return renderToStaticMarkup(<ReaderRow row={rows.find((r) => r.type === "step" && r.step.kind === "note")!} env={env} />);
  };

  it.each([
    ["240 characters", "a".repeat(240), false],
    ["241 characters", "a".repeat(241), true],
    ["200 emoji (400 UTF-16 units)", "😀".repeat(200), false],
    ["four lines", "a\nb\nc\nd", true],
  ])("of %s is clamped only past 240 characters or 3 lines", (_, text, clamped) => expect(note(text).includes("sessionManager.reader.showFullNote")).toBe(clamped));
});

describe("a turn's assistant header", () => {
  beforeAll(async () => {
    await loadIconCatalog();
  });
  const header = (appId: string, styleId: string, appName: string) => {
    const turn = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "q" }] },
      { role: "assistant", blocks: [{ type: "text", text: "answer" }] },
    ], appId);
    const rows = buildRows(turn, { filter: "all", expandAll: false, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const final = rows.find((r) => r.type === "final")!;
    const html = renderToStaticMarkup(<ReaderRow row={final}
      env={{ ...env, appId, appName, style: styleFor(styleId), firstAssistantRow: new Set([final.key]) }} />);
    return /data-testid="assistant-mark"[^>]*>([^<]*)</.exec(html)?.[1] ?? null;
  };

  it.each([
    // An app with its own image shows it and no stand-in.
    ["claude", "claude", "Claude Code", null],
    // Without one: the style's assistant mark, else the first letter of the app's name.
    ["nosuchapp", "generic", "Acme Agent", "•"],
    ["nosuchapp", "opencode", "Émile Code", "É"],
  ])("of %s in the %s style shows %j in place of the icon", (appId, styleId, appName, mark) =>
    expect(header(appId, styleId, appName)).toBe(mark));
});

// The program counts a cut text's total in characters; an emoji is two UTF-16 units, so a preview
// of emoji is longer in `length` than the whole text is in characters.
describe("a shell step cut short in emoji", () => {
  const full = { kind: "jsonl", offset: 0, len: 4000, pointer: "/x" } as const;
  const preview = `{"command":"echo ${"😀".repeat(380)}`;
  const render = (inputTotalLen: number) => {
    const turns = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "run" }] },
      { role: "assistant", blocks: [
        { type: "tool_call", id: "c", rawName: "bash", kind: "shell", title: "echo", inputPreview: preview, inputTotalLen, inputFull: full },
        { type: "tool_result", callId: "c", status: "success", preview: "😀".repeat(1200), totalLen: 1300, lineCount: 1, truncated: true, full }] },
    ], "claude");
    const rows = buildRows(turns, { filter: "all", expandAll: true, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const step = rows.find((r) => r.type === "step")!;
    return renderToStaticMarkup(
      <QueryClientProvider client={new QueryClient()}><ReaderRow row={{ ...step, expanded: true } as typeof step} env={env} /></QueryClientProvider>,
    );
  };

  it("opens its input and offers the whole input and output", () => {
    const html = render(450);
    expect(html).toContain("▾ sessionManager.reader.input");
    // One "Show all" under the input, one under the output.
    expect(html.match(/data-testid="cut-show-all"/g)?.length).toBe(2);
  });

  it("keeps a whole input folded", () => {
    expect(render(397)).toContain("▸ sessionManager.reader.input");
  });
});

// A thinking step, a note and an event inside a timeline open as the reader says (a find match or
// the user's choice, kept in the reader): a row the virtual list draws again keeps it, and the
// match inside the text is on screen when find lands on it.
describe("a step's expansion", () => {
  const steps = buildTurns([
    { role: "user", blocks: [{ type: "text", text: "q" }] },
    { role: "assistant", blocks: [
      { type: "thinking", text: "plan the zebra hunt", summary: "**Plan**" },
      { type: "text", text: `${"word ".repeat(60)}zebra` },
      { type: "tool_call", id: "c", rawName: "Bash", kind: "shell", title: "ls", inputPreview: "", inputTotalLen: 0 },
      { type: "tool_result", callId: "c", status: "success", preview: "a", totalLen: 1, lineCount: 1, truncated: false },
      { type: "event", kind: "sub_agent", text: "worker: found the zebra" },
      { type: "tool_call", id: "d", rawName: "Bash", kind: "shell", title: "pwd", inputPreview: "", inputTotalLen: 0 },
      { type: "tool_result", callId: "d", status: "success", preview: "b", totalLen: 1, lineCount: 1, truncated: false },
      { type: "text", text: "done" },
    ] },
  ], "claude");
  const render = (kind: string, how: "none" | "find" | "override") => {
    const id = steps[0].steps.find((s) => s.kind === kind)!.id;
    const rows = buildRows(steps, {
      filter: "all", expandAll: true, turnOverrides: {}, stepOverrides: how === "override" ? { [id]: true } : {},
      search: how === "find" ? searchTranscript(steps, "zebra", "claude", t as never) : undefined, showInjected: false,
    });
    const row = rows.find((r) => r.type === "step" && r.step.id === id)!;
    return renderToStaticMarkup(<QueryClientProvider client={new QueryClient()}><ReaderRow row={row} env={env} /></QueryClientProvider>);
  };
  // What only an open step shows: the thinking's text, the note's end unclamped, the event's detail.
  const opened: Record<string, (html: string) => boolean> = {
    thinking: (html) => html.includes("plan the"),
    note: (html) => html.includes("common.collapse") && !html.includes("max-h-[54px]"),
    event: (html) => html.includes("found the"),
  };

  it.each(["thinking", "note", "event"])("opens the %s step on a find match or an override, and only then", (kind) => {
    expect(opened[kind](render(kind, "none"))).toBe(false);
    expect(opened[kind](render(kind, "find"))).toBe(true);
    expect(opened[kind](render(kind, "override"))).toBe(true);
  });

  it("marks the find text in a thinking step's summary", () => {
    const rows = buildRows(steps, { filter: "all", expandAll: true, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const row = rows.find((r) => r.type === "step" && r.step.kind === "thinking")!;
    expect(renderToStaticMarkup(<ReaderRow row={row} env={{ ...env, highlight: "plan" }} />)).toMatch(/<mark[^>]*>Plan<\/mark>/);
  });
});

// A pull-request event opens its address in the system browser: its link is never inside a
// button, where a disabled one (an event with nothing to expand) let the click navigate the page.
describe("a pull-request event", () => {
  it("is a link of its own", () => {
    const turns = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "q" }] },
      { role: "assistant", blocks: [{ type: "text", text: "done" }, { type: "event", kind: "pr_link", text: "PR #42", url: "https://example.com/o/r/pull/42" }] },
    ], "claude");
    const rows = buildRows(turns, { filter: "all", expandAll: false, turnOverrides: {}, stepOverrides: {}, search: undefined, showInjected: false });
    const html = renderToStaticMarkup(<ReaderRow row={rows.find((r) => r.type === "event")!} env={env} />);
    expect(html).toContain('href="https://example.com/o/r/pull/42"');
    expect(html).not.toContain("<button");
  });
});

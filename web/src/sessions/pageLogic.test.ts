// The list's and the reader's derived texts and rules.
import { describe, expect, it, vi } from "vitest";
import {
  appMenu, batchOutcome, plainSnippet, buildTitleIndex, currentHits, displayTitle, groupByProject, groupKey, highlightRanges, isArchived, isDeletable, lastMessageText, mergeResults, readExpanded, searchTitles,
  timeBucket, visibleSessionApps, UNKNOWN_PROJECT,
} from "./listLogic";
import {
  bottomState, sessionTimes, cdAndResume, charCount, chipText, latestShown, compactCount, diffFromInput, displayCurrency, eventLabel, exportFileName, flashScheduler, foldText, formatMoney, injectedLabel, linkTarget,
  outlinePreview, parseDiff, readerTitle, sessionMarkdown, sourceExcerpts,
} from "./readerLogic";
import { buildTurns } from "./transcript";
import type { ContentHit, SessionListEntry, TurnIndexEntry } from "./types";

const e = (o: Partial<SessionListEntry>): SessionListEntry => ({ providerId: "claude", sessionId: "0123456789abcdef", ...o });

describe("session list entries", () => {
  it("derives titles, archived and deletable", () => {
    expect(displayTitle(e({ title: "T", projectDir: "/a/b" }))).toEqual({ text: "T", mono: false });
    expect(displayTitle(e({ projectDir: "C:\\work\\app\\" }))).toEqual({ text: "app", mono: false });
    expect(displayTitle(e({}))).toEqual({ text: "01234567", mono: true });
    // Eight characters of the id, an emoji whole.
    expect(displayTitle(e({ sessionId: "😀".repeat(9) }))).toEqual({ text: "😀".repeat(8), mono: true });
    expect(isArchived(e({ providerId: "codex", sourcePath: "/h/.codex/archived_sessions/x.jsonl" }))).toBe(true);
    expect(isArchived(e({ providerId: "codex", sourcePath: "/h/archived_sessions_x/x.jsonl" }))).toBe(false);
    expect(isArchived(e({ providerId: "claude", sourcePath: "/h/archived_sessions/x.jsonl" }))).toBe(false);
    expect(isArchived(e({ providerId: "grokbuild", sourcePath: "C:\\h\\.grok\\archived_sessions\\s\\x.json" }))).toBe(true);
    // A folder between separators: neither the file's own name nor a relative path's first name.
    expect(isArchived(e({ providerId: "codex", sourcePath: "/h/.codex/sessions/archived_sessions" }))).toBe(false);
    expect(isArchived(e({ providerId: "codex", sourcePath: "archived_sessions/x.jsonl" }))).toBe(false);
    expect(isDeletable(e({ sourcePath: "/x" }))).toBe(true);
    expect(isDeletable(e({}))).toBe(false);
    expect(isDeletable(e({ providerId: "dsh", sourcePath: "/x" }))).toBe(false);
  });

  it.each([
    ["Fixed the bug in **parser.cpp** and `lexer.h`", "Fixed the bug in parser.cpp and lexer.h"],
    ["# Plan\n\n- one\n- [two](https://x.test)", "Plan one two"],
    ["a * b = c", "a * b = c"],
    ["   ", null],
  ])("previews the last message %j as its words", (summary, shown) => {
    expect(lastMessageText(e({ title: "T", summary }))).toBe(shown);
  });

  it("offers visible apps (claude also for claude-desktop) and orders the menu by count", () => {
    const hidden = new Set(["pi"]);
    const apps = visibleSessionApps({ claude: false, "claude-desktop": true, codex: false, gemini: false }, hidden, "gemini");
    expect(apps.slice(0, 3)).toEqual(["claude", "opencode", "hermes"]);
    expect(apps).toContain("gemini");
    expect(apps).not.toContain("codex");
    expect(apps).not.toContain("pi");
    const menu = appMenu(["claude", "codex", "opencode"], [e({ providerId: "codex" }), e({ providerId: "codex" }), e({})]);
    expect(menu.map((m) => m.app)).toEqual(["codex", "claude", "opencode"]);
  });

  it("searches titles, folders and ids, then joins text-only hits by activity", () => {
    const list = [e({ sessionId: "a1", title: "Fix login", lastActiveAt: 3 }), e({ sessionId: "b2", projectDir: "/w/payments", lastActiveAt: 5 }),
      e({ sessionId: "c3", title: "Other", sourcePath: "/s/c3", lastActiveAt: 4 })];
    const index = buildTitleIndex(list);
    expect(searchTitles(index, "").map((s) => s.sessionId)).toEqual(["b2", "c3", "a1"]);
    expect(searchTitles(index, "LOG fix").map((s) => s.sessionId)).toEqual(["a1"]);
    expect(searchTitles(index, "pay").map((s) => s.sessionId)).toEqual(["b2"]);
    const hits = new Map<string, ContentHit>([["claude:/s/c3", { providerId: "claude", sourcePath: "/s/c3", matchCount: 1, snippets: [] }]]);
    expect(mergeResults(searchTitles(index, "fix"), list, hits).map((s) => s.sessionId)).toEqual(["c3", "a1"]);
  });

  it("keeps content hits only while they answer the typed text", () => {
    const hit: ContentHit = { providerId: "codex", sourcePath: "/s/x", matchCount: 2, snippets: [] };
    expect(currentHits([hit], "retry", " retry ", true).get("codex:/s/x")).toBe(hit);
    expect(currentHits([hit], "retry", "retry l", true).size).toBe(0);
    expect(currentHits([hit], "retry", "retry", false).size).toBe(0);
  });

  it("takes out only the sessions a batch delete removed and keeps the first error", () => {
    const a = e({ sessionId: "a", sourcePath: "/a" });
    const b = e({ sessionId: "b", sourcePath: "/b" });
    const c = e({ sessionId: "c", sourcePath: "/c" });
    const out = batchOutcome([a, b, c], [
      { providerId: "claude", sessionId: "a", sourcePath: "/a", success: true },
      { providerId: "claude", sessionId: "b", sourcePath: "/b", success: false, error: "locked" },
      { providerId: "claude", sessionId: "c", sourcePath: "/c", success: false },
    ]);
    expect(out.deleted).toEqual([a]);
    expect(out).toMatchObject({ failed: 2, firstError: "locked" });
  });

  it("groups Windows paths regardless of case and slashes, unknown last", () => {
    expect(groupKey("C:/Work/App/")).toBe(groupKey("c:\\work\\app"));
    expect(groupKey("/home/u/p/")).toBe("/home/u/p");
    // Other paths lose every trailing slash, and only that: the root folder's key is empty.
    expect(groupKey(" /home/u/P// ")).toBe("/home/u/P");
    expect(groupKey("/")).toBe("");
    // Trailing backslashes go down to the drive itself.
    expect(groupKey("C:\\")).toBe("c:");
    const root = groupByProject([e({ projectDir: "/", lastActiveAt: 2 }), e({ projectDir: "//", lastActiveAt: 1 })]);
    expect(root.map((g) => [g.key, g.label])).toEqual([["", "/"], ["\\", "//"]]);
    const groups = groupByProject([e({ lastActiveAt: 9 }), e({ projectDir: "/a/x", lastActiveAt: 1 }), e({ projectDir: "/a/y", lastActiveAt: 5 })]);
    expect(groups.map((g) => g.label)).toEqual(["y", "x", ""]);
    expect(groups[2].key).toBe(UNKNOWN_PROJECT);
  });

  it("buckets times by local days", () => {
    const now = new Date(2026, 11, 17, 15, 0).getTime(); // a Thursday
    const at = (d: number, h = 10) => new Date(2026, 11, d, h).getTime();
    expect([at(17, 1), at(16, 23), at(15), at(14, 8), at(13)].map((ms) => timeBucket(ms, now))).toEqual(["today", "yesterday", "thisWeek", "thisWeek", "earlier"]);
  });

  it("reads the expanded projects leniently", () => {
    expect([...readExpanded('["b", 3, "a"]')]).toEqual(["b", "a"]);
    expect(readExpanded("{oops").size).toBe(0);
  });
});

describe("a session's time range", () => {
  const entry = { providerId: "claude", sessionId: "s", createdAt: 5, lastActiveAt: 9 } as SessionListEntry;
  it("takes the first and last message times of a session of any size", () => {
    const messages = Array.from({ length: 300_000 }, (_, i) => ({ role: "user", ts: i === 7 ? 1 : 1000 + i }));
    expect(sessionTimes(messages, entry)).toEqual({ start: 1, end: 1000 + 299_999 });
  });
  it("falls back to the list entry's times when no message has one", () => {
    expect(sessionTimes([{ role: "user" }], entry)).toEqual({ start: 5, end: 9 });
  });
});

describe("the Latest button", () => {
  const view = (scrollTop: number, scrollHeight = 2000, clientHeight = 500) => ({ scrollTop, scrollHeight, clientHeight });

  it("counts rows until the reader first scrolls, then follows the position", () => {
    // The list reports its geometry on mount: a view that fits is no reading position yet.
    expect(bottomState(null, view(0, 400, 500))).toBeNull();
    expect(latestShown(false, 8, null)).toBe(true);
    expect(latestShown(false, 7, null)).toBe(false);
    // Scrolled: within 24 px of the end is the bottom, and a return to the top stays known.
    expect(bottomState(null, view(1480))).toBe(true);
    expect(bottomState(null, view(1470))).toBe(false);
    expect(bottomState(true, view(0))).toBe(false);
    expect(latestShown(false, 3, false)).toBe(true);
    expect(latestShown(false, 30, true)).toBe(false);
  });

  it("stays hidden on a failed load or without rows", () => {
    expect(latestShown(true, 30, false)).toBe(false);
    expect(latestShown(false, 0, false)).toBe(false);
  });
});

describe("a title's search marks", () => {
  it.each([
    ["Fix the fix", "FIX", ["Fix", "fix"]],
    // "İ" lowers to two code units: the marks after it stay on the title's own letters.
    ["İstanbul notes: Notes", "notes", ["notes", "Notes"]],
    ["İİ ab", "i̇", ["İ", "İ"]],
    ["😀 Émile", "émi", ["Émi"]],
    ["nothing here", "  ", []],
  ])("%s / %s", (text, query, marked) => {
    expect(highlightRanges(text, query).map((r) => text.slice(r.start, r.end))).toEqual(marked);
  });
});

describe("the jump highlight", () => {
  it("lasts 2,000 ms from each flash, a row flashed again or another row replacing the earlier end", () => {
    vi.useFakeTimers();
    try {
      const shown: (string | null)[] = [];
      const flash = flashScheduler((key) => shown.push(key));
      flash("a");
      vi.advanceTimersByTime(1500);
      // The same row again (its outline entry clicked twice): the first flash's end does not cut it short.
      flash("a");
      vi.advanceTimersByTime(1999);
      expect(shown).toEqual(["a", "a"]);
      vi.advanceTimersByTime(1);
      expect(shown).toEqual(["a", "a", null]);
      flash("b");
      vi.advanceTimersByTime(500);
      flash("c");
      vi.advanceTimersByTime(1999);
      expect(shown.slice(3)).toEqual(["b", "c"]);
      vi.advanceTimersByTime(1);
      expect(shown.slice(3)).toEqual(["b", "c", null]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("reader texts", () => {
  it("closes a fence cut inside a code block", () => {
    const text = `${"x".repeat(1400)}\n> \`\`\`ts\n${"y\n".repeat(2000)}> \`\`\`\n`;
    const folded = foldText(text);
    expect(folded.cut).toBe(true);
    expect(folded.text.endsWith("\n> ```\n…")).toBe(true);
    expect(foldText("short").cut).toBe(false);
    // A fence line with words after it is code inside an open block, not its end.
    const inner = foldText(`\`\`\`md\n${"a\n".repeat(100)}\`\`\`ts\n${"b\n".repeat(2000)}\`\`\`\n`);
    expect(inner.text.endsWith("\n```\n…")).toBe(true);
    // Characters, not UTF-16 units: 3,000 emoji are not cut, and a cut never halves one.
    expect(foldText("😀".repeat(3000)).cut).toBe(false);
    const emoji = foldText(`a${"😀".repeat(3000)}`);
    expect(emoji.cut).toBe(true);
    expect(emoji.text).toBe(`a${"😀".repeat(1499)}…`);
    expect(charCount("a😀b")).toBe(3);
  });

  it.each([[9999, "9,999"], [12_345, "12.3K"], [999_950, "1M"], [2_500_000_000, "2.5B"]])("compact %d", (n, s) => expect(compactCount(n, "en-US")).toBe(s));

  it("converts money with the chosen rate and keeps small amounts visible", () => {
    expect(formatMoney(1234.5, displayCurrency(undefined))).toBe("$1,234.50");
    expect(formatMoney(2, displayCurrency({ currency: "CNY", rateSource: "auto", autoExchangeRates: { CNY: 7 }, exchangeRates: { CNY: 6 } }))).toBe("¥14.00");
    expect(formatMoney(2, displayCurrency({ currency: "CNY", rateSource: "manual", autoExchangeRates: { CNY: 7 }, exchangeRates: { CNY: -1 } }))).toBe("¥13.60");
    expect(formatMoney(1, displayCurrency({ currency: "JPY" }))).toBe("¥158");
    // Only dollars take more than two decimals when asked for them.
    expect(formatMoney(0.123456, displayCurrency(undefined), 4)).toBe("$0.1235");
    expect(formatMoney(1, displayCurrency({ currency: "EUR" }), 4)).toBe("€0.87");
    expect(formatMoney(0.001, displayCurrency(undefined))).toBe("$0.001");
  });

  it("labels events and pull-request numbers", () => {
    const tr = (k: string, p?: Record<string, unknown>) => `${k.split(".").pop()}${p ? JSON.stringify(p) : ""}`;
    expect(eventLabel({ type: "event", kind: "pr_link", url: "https://h/o/r/pull/42" }, undefined, tr).label).toBe('prLinked{"number":"42"}');
    expect(eventLabel({ type: "event", kind: "sub_agent", text: "explorer: look around" }, undefined, tr))
      .toMatchObject({ label: 'subagent{"name":"explorer"}', detail: "look around" });
    // The name's 40 are characters: 40 emoji still split, 41 letters do not.
    expect(eventLabel({ type: "event", kind: "sub_agent", text: `${"🤖".repeat(40)}: go` }, undefined, tr))
      .toMatchObject({ label: `subagent{"name":"${"🤖".repeat(40)}"}`, detail: "go" });
    expect(eventLabel({ type: "event", kind: "sub_agent", text: `${"a".repeat(41)}: go` }, undefined, tr).detail).toBeUndefined();
    // A failed hook's text is its error output, and find matches it: the row expands to show it.
    expect(eventLabel({ type: "event", kind: "hook", text: "PreToolUse: exit 1" }, undefined, tr))
      .toEqual({ label: "hookFailed", detail: "PreToolUse: exit 1", danger: true });
    // The notice that ends a session too large to show whole, in the page's words; any other
    // info text stays as it is.
    for (const [bytes, size] of [[302126702, "288 MB"], [5 * 1024 * 1024 + 52429, "5.1 MB"], [10, "0.1 MB"]] as const)
      expect(eventLabel({ type: "event", kind: "info", text: `session-left-out:${bytes}` }, undefined, tr).label).toBe(`leftOut{"size":"${size}"}`);
    expect(eventLabel({ type: "event", kind: "info", text: "session-left-out:x" }, undefined, tr).label).toBe("session-left-out:x");
  });

  it("classifies link targets and shortens path chips", () => {
    expect(linkTarget("www.x.org")).toEqual({ kind: "external", url: "https://www.x.org" });
    expect(linkTarget("a@b.io")).toEqual({ kind: "external", url: "mailto:a@b.io" });
    expect(linkTarget("file:///C:/a%20b.txt")).toEqual({ kind: "local", path: "C:/a b.txt" });
    expect(linkTarget("file://srv/share/x")).toEqual({ kind: "local", path: "//srv/share/x" });
    expect(linkTarget("//cdn/x")).toEqual({ kind: "none" });
    expect(chipText("/p/src/a.ts", "/p")).toBe("src/a.ts");
    expect(chipText("/home/u/x.txt")).toBe("~/x.txt");
    expect(chipText("C:\\Users\\u\\x.txt")).toBe("~/x.txt");
    // A stray "%" is no escape: the link stays a path chip instead of failing the reply.
    expect(linkTarget("file:///tmp/100%.txt")).toEqual({ kind: "local", path: "/tmp/100%.txt" });
    expect(chipText("/very/long/path/with/many/components/and/a/file/name/at/the/end.txt")).toBe("…/at/the/end.txt");
    // 48 characters, not UTF-16 units: a 40-character path of emoji folders stays whole.
    const emoji = `/${"📁".repeat(18)}/${"📁".repeat(19)}/x`;
    expect(chipText(emoji)).toBe(emoji);
    expect(chipText(`/abcdefgh${emoji}`)).toBe(`…/${"📁".repeat(18)}/${"📁".repeat(19)}/x`);
    expect(cdAndResume("/it's", "claude -r x")).toBe("cd '/it'\\''s' && claude -r x");
  });

  it("parses unified diffs and patches, and builds one from edit input", () => {
    const d = parseDiff("diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -3,2 +3,2 @@\n ctx\n-old\n+new\n@@ -9 +9 @@\n+z\n\n");
    expect(d.numbered).toBe(true);
    expect(d.lines.map((l) => `${l.kind}:${l.text}:${l.oldNo ?? ""}:${l.newNo ?? ""}`)).toEqual(
      ["file:x::", "ctx:ctx:3:3", "del:old:4:", "add:new::4", "gap:⋮::", "add:z::9"]);
    // A second file's "--- a/y" header pairs with its "+++ b/y"; a lone "--- " line in a hunk is a deletion.
    // Only a "diff --git " line starts the hunk count again: without one, a later file's first hunk
    // follows a gap.
    const two = parseDiff("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n--- a/y\n+++ b/y\n@@ -5 +5 @@\n--- rule\n+c");
    expect(two.lines.map((l) => `${l.kind}:${l.text}`)).toEqual(
      ["file:x", "del:a", "add:b", "file:y", "gap:⋮", "del:-- rule", "add:c"]);
    // Inside a hunk, "+++ x" is an added line "++ x", not a file header.
    expect(parseDiff("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+++ counter\n+b").lines.map((l) => `${l.kind}:${l.text}`)).toEqual(
      ["file:x", "del:a", "add:++ counter", "add:b"]);
    const git = parseDiff("diff --git a/x b/x\n+++ b/x\n@@ -1 +1 @@\n+a\ndiff --git a/y b/y\n+++ b/y\n@@ -1 +1 @@\n+b");
    expect(git.lines.map((l) => l.kind)).toEqual(["file", "add", "file", "add"]);
    expect(parseDiff("*** Begin Patch\n*** Update File: a.ts\n@@\n-a\n+b\n*** End Patch").lines.map((l) => l.kind)).toEqual(["file", "del", "add"]);
    expect(diffFromInput('{"edits":[{"old_string":"a","new_string":"b"}]}')).toBe("@@\n-a\n+b");
    expect(diffFromInput('{"file_text":"x\\ny"}')).toBe("@@\n+x\n+y");
    expect(diffFromInput("not json")).toBeNull();
  });

  it("counts injected context, marking a cut one after the number", () => {
    const big = { type: "text", text: `# AGENTS.md\n${"x".repeat(2488)}`, full: { path: "/s", offset: 0, length: 9000 } };
    expect(injectedLabel({ role: "user", blocks: [big] } as never, 0)).toMatchObject({ label: "AGENTS.md", count: "2.5k+" });
    expect(injectedLabel({ role: "system", blocks: [{ type: "text", text: "short" }] } as never, 0)).toMatchObject({ label: "system", count: "5" });
  });

  it("previews a turn without code, images, link targets or Markdown marks", () => {
    expect(outlinePreview("## Fix\n\nSee [docs](https://x/a) and [ref][d] ![shot](/p.png)\n\n```ts\nconst a = 1;\n```\n\n[d]: https://x/b\n> *done* `ok` ~~x~~ | y"))
      .toBe("Fix See [docs] and [ref][d] done ok x y");
    expect(outlinePreview("[sets](https://en.wikipedia.org/wiki/Set_(mathematics)) and ![pic](/a_(1).png) end")).toBe("[sets] and end");
    expect(outlinePreview("a".repeat(200))).toHaveLength(160);
    // Characters, not UTF-16 units: no emoji is halved at the cut.
    expect(outlinePreview("😀".repeat(200))).toBe("😀".repeat(160));
    expect(injectedLabel({ role: "user", blocks: [{ type: "text", text: "😀".repeat(40) }] } as never, 0).label).toBe(`${"😀".repeat(32)}…`);
  });

  it("shows source excerpts only when the rendered text hides the match", () => {
    expect(sourceExcerpts("see [docs](https://x/needle)", "see docs", "needle")).toEqual(["see [docs](https://x/needle)"]);
    expect(sourceExcerpts("needle", "needle", "needle")).toEqual([]);
    // An excerpt end that falls inside an emoji keeps the emoji whole.
    const [x] = sourceExcerpts(`${"😀".repeat(40)}[a](https://needle)${"😀".repeat(40)}`, "a", "needle");
    expect(x).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
    // Sixty characters each side, counted as characters: emoji reach as far as letters.
    for (const c of ["a", "😀"]) {
      const raw = `${c.repeat(70)}[l](https://needle)${c.repeat(70)}`;
      const before = c.repeat(60 - "[l](https://".length);
      const after = c.repeat(60 - 1);
      expect(sourceExcerpts(raw, "l", "needle")).toEqual([`…${before}[l](https://needle)${after}…`]);
    }
  });
});

describe("markdown export", () => {
  it("proposes a clean file name, the id when nothing is left", () => {
    expect(exportFileName('a/b: "c"?', "id1")).toBe("a b c.md");
    expect(exportFileName('\\/:*?"<>|', "id1")).toBe("id1.md");
    expect(exportFileName("a\u0085\u009fb\u0007c", "id1")).toBe("a b c.md");
    expect(exportFileName("a".repeat(59) + "😀😀", "id1")).toBe("a".repeat(59) + "😀.md");
    expect(exportFileName(`  ${"a".repeat(59)}  b  `, "id1")).toBe("a".repeat(59) + " .md");
  });

  it("titles the document by the title, the first question, the folder, else eight characters of the id", () => {
    const turn = { questionPreview: "first question" } as TurnIndexEntry;
    expect(readerTitle(e({ title: "  T  ", projectDir: "/a/b" }), [turn])).toBe("T");
    expect(readerTitle(e({ title: " ", projectDir: "/a/b" }), [turn])).toBe("first question");
    expect(readerTitle(e({ projectDir: "/a/b" }), [])).toBe("b");
    expect(readerTitle(e({}), [])).toBe("01234567");
    // Characters, not UTF-16 units: an emoji of the id stays whole.
    expect(readerTitle(e({ sessionId: "😀😀😀😀😀😀😀😀😀" }), [])).toBe("😀".repeat(8));
  });

  it("writes the title, turns between rules, steps as a list and a final newline", () => {
    const turns = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "hello" }] },
      { role: "assistant", blocks: [{ type: "thinking", text: "hmm" }, { type: "tool_call", id: "a", rawName: "Bash", kind: "shell", title: "ls", inputPreview: "", inputTotalLen: 0 }] },
      { role: "user", blocks: [{ type: "tool_result", callId: "a", status: "error", preview: "", totalLen: 0, lineCount: 0, truncated: false, exitCode: 2 }] },
      { role: "assistant", blocks: [{ type: "text", text: "done" }] },
      { role: "user", blocks: [{ type: "text", text: "bye" }] },
    ], "claude");
    const tr = (k: string, p?: Record<string, unknown>) => ({ "sessionManager.reader.you": "You", "sessionManager.reader.status.error": "Failed",
      "sessionManager.reader.thinking.claude": "Thinking…" } as Record<string, string>)[k] ?? (k === "sessionManager.reader.exit" ? `exit ${p?.code}` : k);
    const md = sessionMarkdown("Title", turns, { appId: "claude", appName: "Claude Code", includeThinking: false, locale: "en-US", t: tr });
    expect(md).toBe("# Title\n\n**You**\nhello\n\n- ⏺ Bash(ls) — Failed · exit 2\n\n**Claude Code**\n\ndone\n\n---\n\n**You**\nbye\n");
    expect(sessionMarkdown("Title", turns, { appId: "claude", appName: "C", includeThinking: true, locale: "en-US", t: tr })).toContain("- ✻ Thinking…: hmm");
    // Removed lines carry the minus sign, not a hyphen.
    const edit = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "fix" }] },
      { role: "assistant", blocks: [{ type: "tool_call", id: "e", rawName: "Edit", kind: "edit", title: "a.ts", inputPreview: "", inputTotalLen: 0,
        diff: { files: [{ path: "a.ts", op: "update", added: 2, removed: 1 }], added: 2, removed: 1 } }] },
    ], "claude");
    expect(sessionMarkdown("T", edit, { appId: "claude", appName: "C", includeThinking: false, locale: "en-US", t: tr })).toContain(" — +2 · \u22121\n");
    // Question images: the alt text, else the label the session view gives an image ("Image 1").
    const img = (alt?: string) => ({ type: "image" as const, image: { source: { kind: "local_file", path: "/p.png" }, mediaType: "image/png", size: 1, alt } });
    const pictured = buildTurns([{ role: "user", blocks: [{ type: "text", text: "see" }, img(), img("plot"), img()] }], "claude");
    const label = (k: string, p?: Record<string, unknown>) => (k === "sessionManager.reader.imageN" ? `Image ${p?.index}` : tr(k, p));
    expect(sessionMarkdown("T", pictured, { appId: "claude", appName: "C", includeThinking: false, locale: "en-US", t: label }))
      .toBe("# T\n\n**You**\nsee\n[Image 1] [plot] [Image 1]\n");
    // A step's images: their alt text in brackets, and nothing else when they have none.
    const drawn = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "draw" }] },
      { role: "assistant", blocks: [img("chart"), img(), { type: "text", text: "here" }] },
      { role: "assistant", blocks: [{ type: "text", text: "done" }] },
    ], "claude");
    expect(sessionMarkdown("T", drawn, { appId: "claude", appName: "C", includeThinking: false, locale: "en-US", t: label }))
      .toBe("# T\n\n**You**\ndraw\n\n- [chart]\n- []\n- here\n\n**C**\n\ndone\n");
  });

  it("writes a step's duration, tokens and cost as the session view shows them", () => {
    const turns = buildTurns([
      { role: "user", blocks: [{ type: "text", text: "run" }] },
      { role: "assistant", blocks: [{ type: "step", phase: "start" },
        { type: "tool_call", id: "b", rawName: "bash", kind: "shell", title: "make", inputPreview: "", inputTotalLen: 0 },
        { type: "step", phase: "finish", tokens: 12_345, costUsd: 0.5 }] },
      { role: "user", blocks: [{ type: "tool_result", callId: "b", status: "success", preview: "", totalLen: 0, lineCount: 0, truncated: false, durationMs: 125_000 }] },
    ], "opencode");
    const tr = (k: string, p?: Record<string, unknown>) => (k === "sessionManager.reader.tok" ? `${p?.tokens} tok` : k);
    const yuan = { code: "CNY" as const, rate: 7, symbol: "¥" };
    const zh = sessionMarkdown("T", turns, { appId: "opencode", appName: "OpenCode", includeThinking: false, locale: "zh-CN", currency: yuan, t: tr });
    expect(zh).toContain(" — 2分5秒 · 12.3k tok · ¥3.50\n");
    // Without a display currency the cost is in dollars.
    const en = sessionMarkdown("T", turns, { appId: "opencode", appName: "OpenCode", includeThinking: false, locale: "en-US", t: tr });
    expect(en).toContain(" — 2m 5s · 12.3k tok · $0.5\n");
  });
});

describe("a content-search snippet as a line of text", () => {
  const mark = (text: string, word: string) => {
    const start = text.indexOf(word);
    return { text, highlights: [{ start, end: start + word.length }] };
  };
  const marked = (r: { text: string; highlights: { start: number; end: number }[] }) =>
    r.highlights.map((h) => r.text.slice(h.start, h.end));
  it.each([
    ["bold", "set the **password** field", "password", "set the password field"],
    ["code", "run `npm ci` first", "npm ci", "run npm ci first"],
    ["a link", "see [the guide](https://x.example/g) now", "guide", "see the guide now"],
    ["strike-through", "a ~~gone~~ word", "gone", "a gone word"],
    ["a lone star and snake case stay", "2*3 is snake_case", "snake_case", "2*3 is snake_case"],
  ])("%s", (_, text, word, plain) => {
    const out = plainSnippet(mark(text, word));
    expect(out.text).toBe(plain);
    expect(marked(out)).toEqual([word]);
  });

  it("a match on a marker keeps the word it covered", () => {
    const text = "the **password** field";
    const out = plainSnippet({ text, highlights: [{ start: 4, end: 16 }] });
    expect(marked(out)).toEqual(["password"]);
  });
});


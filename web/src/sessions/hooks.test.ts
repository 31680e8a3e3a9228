// The reader's transcript query as the page drives it: one observer moved from one session of a
// client to another, with each session's stream held until the test answers it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { focusManager, InfiniteQueryObserver, QueryClient, QueryObserver } from "@tanstack/react-query";
import { sessionsApi } from "../lib/api/content";
import { blockContentQuery, dropSessionReads, transcriptKey, transcriptQuery } from "./hooks";
import { blockContentKey, type StreamState } from "./loaders";
import type { SessionChunk } from "./types";

interface HeldStream { push: (chunk: SessionChunk) => void; answer: () => void }

function holdStreams() {
  const held = new Map<string, HeldStream>();
  const stream = vi.spyOn(sessionsApi, "streamMessages").mockImplementation(
    (_app: string, path: string, onChunk: (chunk: never) => void) => new Promise((resolve) => {
      held.set(path, { push: (chunk) => onChunk(chunk as never), answer: () => resolve(null) });
    }));
  vi.spyOn(sessionsApi, "getMessages").mockRejectedValue(new Error("the stream answers in these cases"));
  return { held, stream };
}

type Step = "header" | "messages" | "done" | "answer";

// One step of a session's answer; its one message names the session.
function play(stream: HeldStream, step: Step, text: string) {
  if (step === "header") stream.push({ type: "header", total: 1, turns: [], cached: false, parseMs: 0 });
  else if (step === "messages") stream.push({ type: "messages", start: 0, messages: [{ role: "user", content: text }] });
  else if (step === "done") stream.push({ type: "done", payloadBytes: text.length });
  else stream.answer();
}

const whole = (which: "a" | "b") => (["header", "messages", "done", "answer"] as const).map((step) => [which, step] as const);

const shown = (observer: QueryObserver<StreamState>) => observer.getCurrentResult().data?.messages.map((m) => m.content);

let client: QueryClient;
afterEach(() => {
  client?.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the transcript of the open session", () => {
  it.each([
    ["the first answers first", [...whole("a"), ...whole("b")]],
    ["the first answers after the second", [...whole("b"), ...whole("a")]],
    ["the answers interleave", [["b", "header"], ["a", "messages"], ["b", "messages"], ["a", "done"], ["a", "answer"], ["b", "done"], ["b", "answer"]]],
  ] as [string, (readonly ["a" | "b", Step])[]][])("shows the second session of a client opened after the first when %s", async (_name, steps) => {
    client = new QueryClient();
    const { held, stream } = holdStreams();
    const observer = new QueryObserver<StreamState>(client, transcriptQuery(client, "claude", "/s/a.jsonl"));
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(held.has("/s/a.jsonl")).toBe(true));
    // A's first chunks fill the reader while it is open.
    held.get("/s/a.jsonl")!.push({ type: "header", total: 1, turns: [], cached: false, parseMs: 0 });
    expect(observer.getCurrentResult().data?.header?.total).toBe(1);

    observer.setOptions(transcriptQuery(client, "claude", "/s/b.jsonl"));
    await vi.waitFor(() => expect(held.has("/s/b.jsonl")).toBe(true));
    expect(stream.mock.calls.map((c) => c[1])).toEqual(["/s/a.jsonl", "/s/b.jsonl"]);
    expect(shown(observer)).toBeUndefined();

    for (const [which, step] of steps) {
      play(held.get(`/s/${which}.jsonl`)!, step, `session ${which}`);
      await Promise.resolve();
      // A's late chunks and answer never reach the open session, before B's answer or after it.
      expect(shown(observer) ?? []).not.toContain("session a");
    }
    await vi.waitFor(() => expect(client.getQueryData<StreamState>(transcriptKey("claude", "/s/a.jsonl"))?.done).toBe(true));
    await vi.waitFor(() => expect(observer.getCurrentResult().data?.done).toBe(true));
    expect(shown(observer)).toEqual(["session b"]);

    // Back to A: its own transcript, from the cache.
    observer.setOptions(transcriptQuery(client, "claude", "/s/a.jsonl"));
    expect(shown(observer)).toEqual(["session a"]);
    expect(stream).toHaveBeenCalledTimes(2);
    unsubscribe();
  });
});

describe("what a delete forgets", () => {
  it("drops the transcript and the loaded blocks of the deleted session only", () => {
    const client = new QueryClient();
    const ref = { kind: "tool", index: 3 } as never;
    for (const path of ["/s/a.jsonl", "/s/b.jsonl"]) {
      client.setQueryData(transcriptKey("codex", path), { done: true });
      client.setQueryData(blockContentKey("codex", path, ref), { pages: [] });
    }
    dropSessionReads(client, [{ providerId: "codex", sourcePath: "/s/a.jsonl" }]);
    expect(client.getQueryData(transcriptKey("codex", "/s/a.jsonl"))).toBeUndefined();
    expect(client.getQueryData(blockContentKey("codex", "/s/a.jsonl", ref))).toBeUndefined();
    expect(client.getQueryData(transcriptKey("codex", "/s/b.jsonl"))).toBeDefined();
    expect(client.getQueryData(blockContentKey("codex", "/s/b.jsonl", ref))).toBeDefined();
  });
});

// The page's own read rules (one retry; no wait between tries here).
const pageClient = () => new QueryClient({ defaultOptions: { queries: { retry: 1, retryDelay: 0 } } });

describe("the loaders follow the page's read rules", () => {
  it.each([
    ["the transcript", () => {
      vi.spyOn(sessionsApi, "streamMessages").mockRejectedValue(new Error("no stream"));
      const read = vi.spyOn(sessionsApi, "getMessages").mockRejectedValueOnce(new Error("busy")).mockResolvedValue([{ role: "user", content: "hi" }]);
      const observer = new QueryObserver<StreamState>(client, transcriptQuery(client, "claude", "/s/a.jsonl"));
      return { read, observer, loaded: () => observer.getCurrentResult().data?.messages.length === 1 };
    }],
    ["a long block", () => {
      const read = vi.spyOn(sessionsApi, "getBlockContent").mockRejectedValueOnce(new Error("busy"))
        .mockResolvedValue({ text: "whole", totalLen: 5, truncated: false });
      const observer = new InfiniteQueryObserver(client, blockContentQuery("claude", "/s/a.jsonl", { kind: "tool", index: 1 }, true));
      return { read, observer, loaded: () => observer.getCurrentResult().data?.pages[0]?.text === "whole" };
    }],
  ] as const)("%s is read once more after a failed read", async (_name, start) => {
    client = pageClient();
    const { read, observer, loaded } = start();
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(loaded()).toBe(true));
    expect(read).toHaveBeenCalledTimes(2);
    expect(observer.getCurrentResult().error).toBeNull();
    unsubscribe();
  });

  it("reloads a transcript older than 30 seconds when the window comes back, showing only the reload's end", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    client = pageClient();
    // As the page's provider does: the client hears the window's focus.
    client.mount();
    const { held, stream } = holdStreams();
    const observer = new QueryObserver<StreamState>(client, transcriptQuery(client, "claude", "/s/a.jsonl"));
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(held.has("/s/a.jsonl")).toBe(true));
    for (const step of ["header", "messages", "done", "answer"] as const) play(held.get("/s/a.jsonl")!, step, "first");
    await vi.waitFor(() => expect(observer.getCurrentResult().data?.done).toBe(true));

    const refocus = () => {
      focusManager.setFocused(false);
      focusManager.setFocused(true);
    };
    vi.setSystemTime(Date.now() + 20_000);
    refocus();
    expect(stream).toHaveBeenCalledTimes(1);

    vi.setSystemTime(Date.now() + 11_000);
    held.delete("/s/a.jsonl");
    refocus();
    await vi.waitFor(() => expect(held.has("/s/a.jsonl")).toBe(true));
    expect(stream).toHaveBeenCalledTimes(2);
    const again = held.get("/s/a.jsonl")!;
    again.push({ type: "header", total: 1, turns: [], cached: true, parseMs: 0 });
    again.push({ type: "messages", start: 0, messages: [{ role: "user", content: "second" }] });
    // The complete transcript stays as it was while the reload streams.
    expect(shown(observer)).toEqual(["first"]);
    expect(observer.getCurrentResult().data?.done).toBe(true);
    play(again, "done", "second");
    play(again, "answer", "second");
    await vi.waitFor(() => expect(shown(observer)).toEqual(["second"]));
    focusManager.setFocused(undefined);
    unsubscribe();
    client.unmount();
  });
});

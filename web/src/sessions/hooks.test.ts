// The reader's transcript query as the page drives it: one observer moved from one session of a
// client to another, with each session's stream held until the test answers it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { sessionsApi } from "../lib/api/content";
import { dropSessionReads, transcriptKey, transcriptQuery } from "./hooks";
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
afterEach(() => client?.clear());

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

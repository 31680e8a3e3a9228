import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { setInvoker, type Args } from "../lib/transport";
import { queryKeys } from "../lib/queryKeys";
import { promptCacheKey, type Prompt, type PromptMap } from "./logic";
import { promptListQuery, readPromptsAgain } from "./queries";

const p = (id: string): Prompt => ({ id, name: id, content: `text of ${id}`, enabled: false });
const map = (...list: Prompt[]): PromptMap => Object.fromEntries(list.map((x) => [x.id, x]));

type Answer = (command: string, args: Args | undefined) => Promise<unknown>;
let restore: (() => void) | null = null;
function answer(fn: Answer): void {
  restore?.();
  restore = setInvoker(fn);
}
afterEach(() => {
  restore?.();
  restore = null;
  vi.unstubAllGlobals();
});

describe("prompt reads", () => {
  it("answers a read after a change with the list after it, not with a read begun before", async () => {
    const client = new QueryClient();
    let releaseOld!: (list: PromptMap) => void;
    const lists: Promise<PromptMap>[] = [new Promise((r) => (releaseOld = r)), Promise.resolve(map(p("old"), p("new")))];
    const asked: string[] = [];
    answer(async (command) => {
      asked.push(command);
      return command === "get_prompts" ? lists.shift() : null;
    });
    // The page's first read, still waiting when the change ends.
    const first = client.fetchQuery(promptListQuery("codex")).catch(() => null);
    await vi.waitFor(() => expect(asked).toContain("get_prompts"));
    const fresh = readPromptsAgain(client, "codex");
    releaseOld(map(p("old")));
    expect(Object.keys(await fresh)).toEqual(["old", "new"]);
    await first;
    expect(Object.keys(client.getQueryData<PromptMap>(queryKeys.prompts.list("codex")) ?? {})).toEqual(["old", "new"]);
    expect(asked.filter((c) => c === "get_prompts")).toHaveLength(2);
    expect(asked).toContain("get_current_prompt_file_content");
  });

  it("shows the list kept here until the answer, keeps it when the read fails and keeps the answer", async () => {
    const store = new Map([[promptCacheKey("gemini"), JSON.stringify(map(p("cached")))]]);
    vi.stubGlobal("localStorage", { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) });
    const client = new QueryClient();
    const observer = new QueryObserver(client, promptListQuery("gemini"));
    expect(Object.keys(observer.getCurrentResult().data ?? {})).toEqual(["cached"]);

    answer(async (command) => {
      if (command === "get_prompts") throw new Error("database is locked");
      return null;
    });
    await expect(readPromptsAgain(client, "gemini")).rejects.toThrow();
    const failed = client.getQueryState<PromptMap>(queryKeys.prompts.list("gemini"));
    expect([failed?.status, Object.keys(failed?.data ?? {})]).toEqual(["error", ["cached"]]);

    answer(async (command) => (command === "get_prompts" ? map(p("served")) : "# file"));
    expect(Object.keys(await readPromptsAgain(client, "gemini"))).toEqual(["served"]);
    expect(client.getQueryData(queryKeys.prompts.file("gemini"))).toBe("# file");
    expect(Object.keys(JSON.parse(store.get(promptCacheKey("gemini")) ?? "{}"))).toEqual(["served"]);
  });

  it("reads the file after the list has answered, and also when the list failed", async () => {
    const client = new QueryClient();
    let release!: (list: PromptMap) => void;
    let fail = false;
    const asked: string[] = [];
    answer(async (command) => {
      asked.push(command);
      if (command !== "get_prompts") return "# file";
      if (fail) throw new Error("database is locked");
      return new Promise<PromptMap>((r) => (release = r));
    });
    const reading = readPromptsAgain(client, "codex");
    await vi.waitFor(() => expect(asked).toEqual(["get_prompts"]));
    release(map(p("a")));
    expect(Object.keys(await reading)).toEqual(["a"]);
    expect(asked).toEqual(["get_prompts", "get_current_prompt_file_content"]);

    fail = true;
    asked.length = 0;
    await expect(readPromptsAgain(client, "codex")).rejects.toThrow();
    expect(asked).toEqual(["get_prompts", "get_current_prompt_file_content"]);
  });
});

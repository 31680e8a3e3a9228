// The shared Claude Desktop status read: one failure is not yet an answer, and how long an answer stands.
import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { appsDesktopStatusQuery, desktopStatusQuery } from "./desktopStatus";
import { setInvoker } from "./transport";

describe("the Claude Desktop status read", () => {
  it("asks once more after a failure, and a second failure is the answer", async () => {
    let calls = 0;
    let failures = 1;
    const restore = setInvoker(async (command) => {
      if (command !== "get_claude_desktop_status") throw new Error(`unexpected ${command}`);
      calls += 1;
      if (calls <= failures) throw new Error("status unavailable");
      return { supported: true, installed: false };
    });
    try {
      const client = new QueryClient({ defaultOptions: { queries: { retryDelay: 0 } } });
      await expect(client.fetchQuery(desktopStatusQuery)).resolves.toEqual({ supported: true, installed: false });
      expect(calls).toBe(2);
      calls = 0;
      failures = 2;
      const again = new QueryClient({ defaultOptions: { queries: { retryDelay: 0 } } });
      await expect(again.fetchQuery(desktopStatusQuery)).rejects.toThrow("status unavailable");
      expect(calls).toBe(2);
      // An answer is stale at once: the next view that reads it asks again.
      calls = 0;
      failures = 0;
      await client.fetchQuery(desktopStatusQuery);
      expect(calls).toBe(1);
    } finally {
      restore();
    }
  });

  afterEach(() => vi.useRealTimers());

  it("on the Apps page an answer stands for 30 seconds, while other views ask again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    let calls = 0;
    const restore = setInvoker(async () => {
      calls += 1;
      return { supported: true, installed: true, configured: false };
    });
    // A view mounting: it reads when its own rule finds the answer stale.
    const mount = async (options: typeof desktopStatusQuery) => {
      const observer = new QueryObserver(client, options);
      const stop = observer.subscribe(() => undefined);
      await vi.waitFor(() => expect(observer.getCurrentResult().isFetching).toBe(false));
      stop();
    };
    const client = new QueryClient();
    try {
      await mount(appsDesktopStatusQuery);
      expect(calls).toBe(1);
      vi.setSystemTime(Date.now() + 29_000);
      await mount(appsDesktopStatusQuery);
      expect(calls).toBe(1);
      await mount(desktopStatusQuery);
      expect(calls).toBe(2);
      vi.setSystemTime(Date.now() + 31_000);
      await mount(appsDesktopStatusQuery);
      expect(calls).toBe(3);
    } finally {
      restore();
      client.clear();
    }
  });
});

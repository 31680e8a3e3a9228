// The shared Claude Desktop status read: one failure is not yet an answer.
import { describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { desktopStatusQuery } from "./desktopStatus";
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
});

import { afterEach, describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { setInvoker } from "./transport";
import { readAppVersion } from "./useSettings";

let restore = () => {};
afterEach(() => restore());

// The program's version is read through the request cache outside a view too (a one-off fetch
// does not take the cache's retry on its own): a first failure is asked once more, a second one
// is the answer.
describe("the program's version keeps the page's one retry", () => {
  const versionCalls = (fail: (call: number) => boolean) => {
    let calls = 0;
    restore = setInvoker(async (c) => {
      if (c !== "plugin:app|version") return null;
      calls += 1;
      if (fail(calls)) throw new Error("busy");
      return "3.2.1";
    });
    return () => calls;
  };
  const client = () => new QueryClient({ defaultOptions: { queries: { retryDelay: 0 } } });

  it("a failed first read is asked again", async () => {
    const calls = versionCalls((n) => n === 1);
    await expect(readAppVersion(client())).resolves.toBe("3.2.1");
    expect(calls()).toBe(2);
  });

  it("two failures are the answer, with no third call", async () => {
    const calls = versionCalls(() => true);
    await expect(readAppVersion(client())).rejects.toThrow("busy");
    expect(calls()).toBe(2);
  });
});

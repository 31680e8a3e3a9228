import { afterEach, describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { setInvoker } from "./transport";
import { readAppVersion } from "./useSettings";
import { modelsDevDeps } from "../usage/modelsDevAutoSync";

let restore = () => {};
afterEach(() => restore());

// Reads that go through the request cache outside a view (a one-off fetch does not take the
// cache's retry on its own): a first failure is asked once more, a second one is the answer.
describe("one-off reads keep the page's one retry", () => {
  const reads: [string, string, (client: QueryClient) => Promise<unknown>, unknown][] = [
    ["the program's version", "plugin:app|version", readAppVersion, "3.2.1"],
    ["the models catalogue", "fetch_models_dev", (client) => modelsDevDeps(client).fetchCatalogue(), "{}"],
  ];

  it.each(reads)("%s: a failed first read is asked again", async (_name, command, read, answer) => {
    const asked: string[] = [];
    restore = setInvoker(async (c) => {
      asked.push(c);
      if (asked.filter((x) => x === command).length === 1) throw new Error("busy");
      return answer;
    });
    const client = new QueryClient({ defaultOptions: { queries: { retryDelay: 0 } } });
    await expect(read(client)).resolves.toBe(answer);
    expect(asked.filter((x) => x === command)).toHaveLength(2);
  });

  it.each(reads)("%s: two failures are the answer, with no third call", async (_name, command, read) => {
    let calls = 0;
    restore = setInvoker(async (c) => {
      if (c === command) calls += 1;
      throw new Error("down");
    });
    const client = new QueryClient({ defaultOptions: { queries: { retryDelay: 0 } } });
    await expect(read(client)).rejects.toThrow("down");
    expect(calls).toBe(2);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient, QueryObserver } from "@tanstack/react-query";

vi.mock("../lib/api/providers", () => ({
  providersApi: {
    getAll: vi.fn(async () => ({ a: { id: "a", name: "A", sortIndex: 0 } })),
    getCurrent: vi.fn(async () => "a"),
    ensureCodexOfficialProvider: vi.fn(async () => null),
  },
}));

import { providersApi } from "../lib/api/providers";
import { providerListQuery } from "./providerList";

afterEach(() => vi.useRealTimers());

describe("provider list cache", () => {
  it("keeps a loaded list after its view is gone and does not read it again", async () => {
    vi.useFakeTimers();
    // The page's cache drops an unused entry after five minutes (off the server, where tests run).
    const client = new QueryClient({ defaultOptions: { queries: { gcTime: 5 * 60_000 } } });
    const observer = new QueryObserver(client, providerListQuery("claude"));
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(client.getQueryData(providerListQuery("claude").queryKey)).toBeDefined());
    unsubscribe();
    // Far past the cache's default time for unused entries.
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(client.getQueryData(providerListQuery("claude").queryKey)).toBeDefined();
    const again = new QueryObserver(client, providerListQuery("claude"));
    const off = again.subscribe(() => {});
    off();
    expect(providersApi.getAll).toHaveBeenCalledTimes(1);
    client.clear();
  });
});

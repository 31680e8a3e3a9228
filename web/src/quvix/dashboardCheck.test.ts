// The silent re-check of the saved session: every 300 s and on focus while signed in, never
// while signed out (there only a sign-in or the re-check button asks again); and the check of
// entering the page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The query library runs no interval without a window: this test stands in for the page's.
vi.hoisted(() => {
  (globalThis as { window?: unknown }).window ??= globalThis;
});

const { focusManager, QueryClient, QueryObserver } = await import("@tanstack/react-query");

const getDashboard = vi.fn();
vi.mock("../lib/api/quvix", () => ({
  quvixApi: { getDashboard: () => getDashboard(), syncAccountGroups: vi.fn() },
  quvixEndpointApi: {},
}));

const { DASHBOARD_KEY, dashboardQuery, forgetStaleDashboard } = await import("./useQuvix");

describe("dashboard re-check", () => {
  let client: InstanceType<typeof QueryClient>;
  let stop: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    getDashboard.mockReset();
    client = new QueryClient();
    // As the page's provider does: focus and connectivity reach the queries.
    client.mount();
  });
  afterEach(() => {
    stop?.();
    client.unmount();
    client.clear();
    focusManager.setFocused(undefined);
    vi.useRealTimers();
  });

  async function watch(first: unknown) {
    getDashboard.mockResolvedValue(first);
    const observer = new QueryObserver(client, dashboardQuery);
    stop = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    return observer;
  }

  const cases = [
    { name: "signed in", answer: { connected: true, email: "ada@example.test" }, every300s: 1, onFocus: 1 },
    { name: "signed out", answer: { connected: false }, every300s: 0, onFocus: 0 },
  ];
  for (const c of cases) {
    it(`${c.name}: ${c.every300s ? "checks again" : "does not check again"} by itself`, async () => {
      const observer = await watch(c.answer);
      expect(getDashboard).toHaveBeenCalledTimes(1);
      expect(observer.getCurrentResult().data).toEqual(c.answer);

      await vi.advanceTimersByTimeAsync(300_000);
      expect(getDashboard).toHaveBeenCalledTimes(1 + c.every300s);

      // A focus after the dashboard's 30 s have passed.
      await vi.advanceTimersByTimeAsync(31_000);
      focusManager.setFocused(false);
      focusManager.setFocused(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(getDashboard).toHaveBeenCalledTimes(1 + c.every300s + c.onFocus);
    });
  }

  it("a failed silent check keeps the account shown", async () => {
    const observer = await watch({ connected: true, email: "ada@example.test" });
    getDashboard.mockRejectedValue(new Error("offline"));
    await vi.advanceTimersByTimeAsync(300_000);
    expect(getDashboard).toHaveBeenCalledTimes(2);
    expect(observer.getCurrentResult().data).toEqual({ connected: true, email: "ada@example.test" });
  });

  it("a failed first check is not repeated by itself", async () => {
    getDashboard.mockRejectedValue(new Error("offline"));
    const observer = new QueryObserver(client, dashboardQuery);
    stop = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(observer.getCurrentResult().isError).toBe(true);
    await vi.advanceTimersByTimeAsync(600_000);
    focusManager.setFocused(false);
    focusManager.setFocused(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(getDashboard).toHaveBeenCalledTimes(1);
  });

  // Coming back to the page: what the dashboard said within 30 s stands; older, the page checks
  // again, and a check that fails then is told (signed out with the re-check), not hidden.
  const entering = [
    { name: "read 5 s ago", age: 5_000, checks: 0 },
    { name: "read 31 s ago", age: 31_000, checks: 1 },
  ];
  for (const c of entering) {
    it(`entering the page with a dashboard ${c.name}`, async () => {
      client.setQueryData(DASHBOARD_KEY, { connected: true }, { updatedAt: Date.now() - c.age });
      getDashboard.mockRejectedValue(new Error("offline"));
      forgetStaleDashboard(client);
      const observer = new QueryObserver(client, dashboardQuery);
      stop = observer.subscribe(() => {});
      if (c.checks) expect(observer.getCurrentResult().data).toBeUndefined();
      await vi.advanceTimersByTimeAsync(0);
      expect(getDashboard).toHaveBeenCalledTimes(c.checks);
      const result = observer.getCurrentResult();
      expect(result.data).toEqual(c.checks ? undefined : { connected: true });
      expect(result.isError).toBe(c.checks === 1);
    });
  }
});

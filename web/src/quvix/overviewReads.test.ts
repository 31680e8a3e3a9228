// Entering the overview reads the dashboard, today's statistics and the account side by side:
// a failed dashboard read is told like the others, a fresh one is taken from the cache, the
// other two are asked on every entering.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";

const getDashboard = vi.fn();
const consoleRequest = vi.fn();
vi.mock("../lib/api/quvix", () => ({
  quvixApi: { getDashboard: () => getDashboard(), consoleRequest: (r: unknown) => consoleRequest(r), syncAccountGroups: vi.fn() },
  quvixEndpointApi: {},
  accountStatusQuery: { queryKey: ["quvix", "account-status"], queryFn: vi.fn() },
}));

const { readOverview } = await import("./OverviewSection");
const { DASHBOARD_KEY } = await import("./useQuvix");

describe("the overview's reads on entering", () => {
  beforeEach(() => {
    getDashboard.mockReset();
    consoleRequest.mockReset();
    consoleRequest.mockResolvedValue({ data: {} });
  });

  it("tells a failed dashboard read, and the account and statistics are read beside it", async () => {
    const offline = new Error("offline");
    getDashboard.mockRejectedValue(offline);
    const client = new QueryClient();
    // Shown before: the figures stay while the failure is told.
    client.setQueryData(DASHBOARD_KEY, { connected: true, balance: 1 }, { updatedAt: Date.now() - 31_000 });
    expect(await readOverview(client)).toEqual({ isError: true, error: offline });
    expect(getDashboard).toHaveBeenCalledTimes(1);
    expect(consoleRequest.mock.calls.map(([r]) => (r as { path: string }).path).sort()).toEqual(["/data/self", "/user/self"]);
    expect(client.getQueryData(DASHBOARD_KEY)).toEqual({ connected: true, balance: 1 });
  });

  it("takes a dashboard read less than 30 s ago from the cache, and asks today's figures and the account every time", async () => {
    const client = new QueryClient();
    client.setQueryData(DASHBOARD_KEY, { connected: true }, { updatedAt: Date.now() - 5_000 });
    expect(await readOverview(client)).toBeUndefined();
    // Entering again a moment later: the statistics may have moved on, the dashboard is kept.
    expect(await readOverview(client)).toBeUndefined();
    expect(getDashboard).not.toHaveBeenCalled();
    expect(consoleRequest.mock.calls.map(([r]) => (r as { path: string }).path).sort())
      .toEqual(["/data/self", "/data/self", "/user/self", "/user/self"]);
  });
});

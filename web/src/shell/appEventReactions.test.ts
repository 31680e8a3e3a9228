// The main page's reactions to the application's events.
import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import i18next from "i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { toast } from "../components/toast";
import { afterProfileApplied, afterProviderSwitched, afterSyncStatus, afterUsageCacheUpdated } from "./appEventReactions";

afterEach(() => vi.restoreAllMocks());

describe("the sync status events", () => {
  // The page's translation stands in as "key {values}": the other tests share the global one.
  const t = (key: string, values?: object) => `${key}${values ? ` ${JSON.stringify(values)}` : ""}`;
  it.each([
    ["an automatic WebDAV failure", "webdav", { source: "auto", status: "error", error: "HTTP 507" },
      ['settings.webdavSync.autoSyncFailedToast {"error":"HTTP 507"}']],
    ["an automatic S3 failure without its error", "s3", { source: "auto", status: "error" },
      ['settings.s3Sync.autoSyncFailedToast {"error":"common.unknown"}']],
    ["a manual failure", "webdav", { source: "manual", status: "error", error: "x" }, []],
    ["an automatic success", "s3", { source: "auto", status: "success" }, []],
  ] as const)("%s", (_name, backend, payload, toasts) => {
    vi.spyOn(i18next, "t").mockImplementation(t as never);
    const shown: string[] = [];
    vi.spyOn(toast, "error").mockImplementation((text) => void shown.push(String(text)));
    const client = new QueryClient();
    const invalidated = vi.spyOn(client, "invalidateQueries");
    afterSyncStatus(client, backend, payload);
    expect(invalidated).toHaveBeenCalledWith({ queryKey: ["settings"] });
    expect(shown).toEqual(toasts);
  });

  it("has the failure texts in English and Chinese", () => {
    expect(en.settings.webdavSync.autoSyncFailedToast).toBe("Automatic WebDAV sync failed: {{error}}");
    expect(zh.settings.s3Sync.autoSyncFailedToast).toBe("S3 自动同步失败：{{error}}");
  });
});

describe("a provider switch", () => {
  it("refreshes the app's providers, Claude's sign-in, and only the ChatGPT quotas that failed", async () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const asked: string[] = [];
    const quota = (id: string, answer: () => unknown) =>
      client.fetchQuery({ queryKey: ["codex_oauth", "quota", id], queryFn: async () => (asked.push(id), answer()) }).catch(() => undefined);
    await quota("good", () => ({ success: true }));
    await quota("refused", () => ({ success: false }));
    await quota("broken", () => { throw new Error("boom"); });
    asked.length = 0;
    const invalidated = vi.spyOn(client, "invalidateQueries");
    afterProviderSwitched(client, "claude");
    await vi.waitFor(() => expect(asked.sort()).toEqual(["broken", "refused"]));
    const keys = invalidated.mock.calls.map((c) => c[0]?.queryKey);
    expect(keys).toContainEqual(["providers", "claude"]);
    expect(keys).toContainEqual(["managed-auth-status", "claude_official"]);
    // Another app refreshes its own list and not Claude's sign-in.
    invalidated.mockClear();
    afterProviderSwitched(client, "gemini");
    expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).not.toContainEqual(["managed-auth-status", "claude_official"]);
    expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toContainEqual(["providers", "gemini"]);
  });

  // A switch made elsewhere reloads the app's list and only the live state the list does not carry.
  it.each([
    ["claude", [["providers", "claude"], ["managed-auth-status", "claude_official"]]],
    ["claude-desktop", [["providers", "claude-desktop"]]],
    ["opencode", [["providers", "opencode"]]],
    ["pi", [["providers", "pi"], ["pi"]]],
    ["omp", [["providers", "omp"], ["pi"]]],
    ["not-an-app", [["providers", "not-an-app"]]],
  ])("a switch of %s elsewhere refreshes exactly its list and state", (app, keys) => {
    const client = new QueryClient();
    const invalidated = vi.spyOn(client, "invalidateQueries");
    afterProviderSwitched(client, app);
    expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toEqual(keys);
  });

  it("asks nothing for a list no view shows until it is shown again", async () => {
    const client = new QueryClient();
    let asked = 0;
    const list = { queryKey: ["providers", "gemini"], queryFn: async () => (asked++, []) };
    await client.fetchQuery(list);
    const invalidated = vi.spyOn(client, "invalidateQueries");
    afterProviderSwitched(client, "gemini");
    await Promise.all(invalidated.mock.results.map((r) => r.value));
    expect(asked).toBe(1);
    await client.ensureQueryData({ ...list, revalidateIfStale: true });
    expect(asked).toBe(2);
  });
});

describe("a usage answer read elsewhere", () => {
  const data = { success: true, data: [{ remaining: 3 }] };
  it.each([
    ["a script result lands under its provider", { kind: "script", appType: "codex", providerId: "p1", data }, ["usage", "codex", "p1"]],
    ["a subscription quota lands under its app", { kind: "subscription", appType: "claude", data }, ["subscription", "quota", "claude"]],
    ["a script result without its provider is dropped", { kind: "script", appType: "codex", data }, null],
    ["an unknown kind is dropped", { kind: "other", appType: "codex", providerId: "p1", data }, null],
  ] as const)("%s", (_name, payload, key) => {
    const client = new QueryClient();
    const fetched = vi.spyOn(client, "fetchQuery");
    afterUsageCacheUpdated(client, payload);
    const stored = client.getQueryCache().getAll().map((q) => [q.queryKey, q.state.data]);
    expect(stored).toEqual(key ? [[key, data]] : []);
    expect(fetched).not.toHaveBeenCalled();
  });
});

describe("an applied profile", () => {
  it("refreshes the profiles, MCP servers, skills and Claude Desktop's providers", () => {
    const client = new QueryClient();
    const invalidated = vi.spyOn(client, "invalidateQueries");
    afterProfileApplied(client);
    expect(invalidated.mock.calls.map((c) => c[0]?.queryKey)).toEqual([["profiles"], ["mcp"], ["skills"], ["providers", "claude-desktop"]]);
  });
});

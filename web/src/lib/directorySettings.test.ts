// The settings page's folder reads: all ten clients' folders asked with the settings, under the
// keys the fields read, and a home directory that cannot be read logged by name.
import { describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { CONFIG_DIRECTORY_APPS } from "./apps";
import { answersToForget, configDirDefaultQuery, configDirQuery, directorySettingsQueries } from "./directorySettings";

function fakeApi(home: () => Promise<string>) {
  return {
    getConfigDir: vi.fn(async (app: string) => `/resolved/${app}`),
    homeDir: vi.fn(home),
    joinPath: vi.fn(async (...p: string[]) => p.join("/")),
  };
}

describe("the settings page's folder reads", () => {
  it("asks every client's folder and default, hidden ones included, where the fields read them", async () => {
    const api = fakeApi(async () => "/h");
    const client = new QueryClient();
    const saved = { claudeConfigDir: "  /c  ", piConfigDir: "/p" };
    await Promise.all(directorySettingsQueries(saved, api).map((q) => client.fetchQuery(q)));
    expect(api.getConfigDir.mock.calls.map((c) => c[0]).sort()).toEqual([...CONFIG_DIRECTORY_APPS].sort());
    // The field of a client reads the answer for the folder stored now, trimmed.
    expect(client.getQueryData(configDirQuery("claude", "/c").queryKey)).toBe("/resolved/claude");
    expect(client.getQueryData(configDirQuery("pi", "/p").queryKey)).toBe("/resolved/pi");
    expect(client.getQueryData(configDirDefaultQuery("omp").queryKey)).toBe("/h/.omp/agent");
    expect(client.getQueryData(["app-config-dir-default"])).toBe("/h/.quvix");
  });

  it("asks them before the settings are known, as for no folder stored", async () => {
    const api = fakeApi(async () => "/h");
    const client = new QueryClient();
    await Promise.all(directorySettingsQueries(undefined, api).map((q) => client.fetchQuery(q)));
    expect(api.getConfigDir).toHaveBeenCalledTimes(CONFIG_DIRECTORY_APPS.length);
    // A field whose settings then name no folder reads these answers without asking again.
    expect(client.getQueryData(configDirQuery("codex", "").queryKey)).toBe("/resolved/codex");
    expect(client.getQueryData(configDirDefaultQuery("claude").queryKey)).toBe("/h/.claude");
    // Settings that name a folder make that early answer the named folder's: a field cleared
    // later asks again instead of showing it.
    expect(answersToForget({ codexConfigDir: " /c ", piConfigDir: "  ", claudeConfigDir: 3 })).toEqual([configDirQuery("codex", "").queryKey]);
  });

  it("logs a default that cannot be resolved, with the folder it is for", async () => {
    const api = fakeApi(async () => { throw new Error("no home"); });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const client = new QueryClient();
    const results = await Promise.allSettled(directorySettingsQueries({}, api).map((q) => client.fetchQuery(q)));
    const logged = warn.mock.calls.filter((c) => c[0] === "[useDirectorySettings] Failed to resolve default config dir").map((c) => c[1]);
    warn.mockRestore();
    expect(logged).toEqual(expect.arrayContaining(["claude", "dsh", "appConfig"]));
    expect(logged).toHaveLength(CONFIG_DIRECTORY_APPS.length + 1);
    // The resolved folders are still read.
    expect(results.filter((r) => r.status === "fulfilled")).toHaveLength(CONFIG_DIRECTORY_APPS.length);
  });
});

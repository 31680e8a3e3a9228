// Reading ahead the provider lists of the apps not on screen.
import { afterEach, describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { setInvoker, type Args } from "../lib/transport";
import { prefetchProviderLists, providersKey } from "./providerList";

let restore = () => {};
afterEach(() => restore());

describe("reading ahead the provider lists", () => {
  it("reads every other shown app once and keeps a failed list for its own view", async () => {
    const asked: [string, Args | undefined][] = [];
    restore = setInvoker(async (command, args) => {
      asked.push([command, args]);
      if (args?.app === "gemini") throw new Error("broken file");
      return command === "get_providers" ? { p: { id: "p", name: "P" } } : "p";
    });
    const client = new QueryClient();
    await prefetchProviderLists(client, ["claude", "codex", "gemini"], "claude");
    expect(asked.filter(([, a]) => a?.app === "claude")).toEqual([]);
    expect(client.getQueryData<{ current: string; list: unknown[] }>(providersKey("codex"))).toMatchObject({ current: "p", list: [{ id: "p" }] });
    // The failure is not shown here; the view that opens the list reads it again and says so.
    expect(client.getQueryData(providersKey("gemini"))).toBeUndefined();
    expect(client.getQueryState(providersKey("gemini"))?.status).toBe("error");
    // Read twice: the one retry every read of the page has.
    expect(asked.filter(([c, a]) => c === "get_providers" && a?.app === "gemini")).toHaveLength(2);
    // A second call within the page load finds the lists it read and asks nothing more.
    const before = asked.length;
    await prefetchProviderLists(client, ["claude", "codex"], "claude");
    expect(asked.length).toBe(before);
  });

  it("makes Codex's official card before reading Codex's list, and only Codex's", async () => {
    const asked: string[] = [];
    restore = setInvoker(async (command, args) => {
      asked.push(`${command}:${String(args?.app ?? "")}`);
      if (command === "ensure_codex_official_provider") return true;
      return command === "get_providers" ? {} : "";
    });
    const client = new QueryClient();
    await prefetchProviderLists(client, ["codex", "gemini"], "claude");
    const ensured = asked.indexOf("ensure_codex_official_provider:");
    expect(ensured).toBeGreaterThanOrEqual(0);
    expect(ensured).toBeLessThan(asked.indexOf("get_providers:codex"));
    expect(asked.filter((a) => a.startsWith("ensure_"))).toEqual(["ensure_codex_official_provider:"]);
  });
});

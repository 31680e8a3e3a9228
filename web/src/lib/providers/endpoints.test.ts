import { describe, expect, it } from "vitest";
import type { AppId } from "../apps";
import {
  baseAfterRemove, endpointErrorText, endpointSaveChanges, fastestEndpoint, mergeStored, newProviderEndpoints, openingEntries, settingsBaseUrl, sortEntries,
  storedEndpointUrls, withTestResults,
} from "./endpoints";

describe("endpoints of a new provider", () => {
  it.each([
    ["claude", { env: { ANTHROPIC_BASE_URL: "https://c" } }],
    ["claude-desktop", { env: { ANTHROPIC_BASE_URL: "https://c" } }],
    ["codex", { auth: {}, config: 'model_provider = "r"\n[model_providers.r]\nbase_url = "https://c"\n' }],
    ["gemini", { env: { GOOGLE_GEMINI_BASE_URL: "https://c" } }],
    ["agy", { env: { GOOGLE_GEMINI_BASE_URL: "https://c" } }],
    ["opencode", { npm: "x", options: { baseURL: "https://c" } }],
    ["openclaw", { baseUrl: "https://c" }],
    ["hermes", { base_url: "https://c" }],
  ] as const)("%s keeps its base address where the app does", (app, settings) => {
    expect(settingsBaseUrl(app, settings)).toBe("https://c");
  });

  // These clients keep their address in a shape the page does not take candidates from.
  it.each([
    ["kimi", { provider: { base_url: "https://c" } }],
    ["pi", { baseUrl: "https://c", models: [{ baseUrl: "https://c" }] }],
    ["mcode", { options: { baseURL: "https://c" }, baseUrl: "https://c" }],
  ] as const)("%s gives no base address", (app, settings) => {
    expect(settingsBaseUrl(app, settings)).toBe("");
  });

  const relay = { name: "Relay", endpointCandidates: ["https://a.relay/v1", "https://b.relay/v1/"] };
  const claude = (url: string) => ({ env: { ANTHROPIC_BASE_URL: url } });
  it.each<[string, { app?: AppId; settings: unknown; category?: string; preset?: typeof relay; managerUrls?: string[] }, string[]]>([
    ["preset candidates with the base address among them", { settings: claude("https://b.relay/v1"), preset: relay },
      ["https://a.relay/v1", "https://b.relay/v1"]],
    ["a base address that is not http", { settings: claude("relay.example") }, []],
    ["an empty base address", { settings: claude("") }, []],
    ["an OMO entry", { app: "opencode", settings: { options: { baseURL: "https://o" } }, category: "omo", preset: relay }, []],
    ["the manager's URLs instead of the candidates", { settings: claude("https://b.relay/v1"), preset: relay,
      managerUrls: ["https://m/", "https://b.relay/v1"] }, ["https://m", "https://b.relay/v1"]],
  ])("%s", (_name, args, expected) => {
    const got = newProviderEndpoints({ app: args.app ?? "claude", settings: args.settings, category: args.category ?? "custom",
      preset: args.preset, managerUrls: args.managerUrls ?? [], now: 7 });
    expect(Object.keys(got ?? {})).toEqual(expected);
    for (const e of Object.values(got ?? {})) expect(e).toEqual({ url: e.url, addedAt: 7 });
  });

  it("a Claude Desktop preset's own base address is a candidate", () => {
    const preset = { name: "D", settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://desk/" } } };
    const got = newProviderEndpoints({ app: "claude-desktop", settings: claude("https://other"), category: "custom", preset, managerUrls: [], now: 1 });
    expect(Object.keys(got ?? {})).toEqual(["https://desk", "https://other"]);
  });
});

describe("endpoint manager list", () => {
  it("opens with the candidates and the base address as a custom entry, stored ones merged in", () => {
    const start = openingEntries(["https://a/", "https://b"], "https://b/");
    expect(start).toEqual([{ url: "https://a", custom: false }, { url: "https://b", custom: true }]);
    expect(mergeStored(start, ["https://a", "https://s"])).toEqual([
      { url: "https://a", custom: true }, { url: "https://b", custom: true }, { url: "https://s", custom: true }]);
    expect(storedEndpointUrls({ x: { url: "https://s/" }, y: { url: "" } })).toEqual(["https://s"]);
    expect(storedEndpointUrls(["https://s", "https://s/"])).toEqual(["https://s"]);
  });

  it("keeps the form's candidate order, the form's base address first, before the preset's own addresses", () => {
    // The form's list already holds the chosen preset's addresses at its end; the preset's list adds only what is missing.
    const start = openingEntries(["https://form", "https://edited", "https://p1"], "https://form/", ["https://p1/", "https://p2"]);
    expect(start.map((e) => e.url)).toEqual(["https://form", "https://edited", "https://p1", "https://p2"]);
    expect(start.filter((e) => e.custom).map((e) => e.url)).toEqual(["https://form"]);
  });

  it("auto-select takes the fastest entry that has a latency", () => {
    const list = [{ url: "https://slow", custom: true, latency: 420 }, { url: "https://none", custom: true, error: "x" },
      { url: "https://fast", custom: false, latency: 180 }];
    expect(fastestEndpoint(list)?.url).toBe("https://fast");
    expect(fastestEndpoint([{ url: "https://none", custom: true }])).toBeUndefined();
  });

  it.each([
    ["removing the base address moves it to the first remaining entry", "https://a/", "https://a", ["https://b"], "https://b"],
    ["removing the last entry empties it", "https://a", "https://a", [], ""],
    ["removing another entry keeps it", "https://a", "https://b", ["https://a"], "https://a"],
    ["the first remaining is the first the list shows", "https://a", "https://a", ["https://z", "https://b"], "https://b"],
  ])("%s", (_name, base, removed, rest, expected) => {
    expect(baseAfterRemove(base, removed, rest.map((url) => ({ url, custom: true })))).toBe(expected);
  });

  it("sorts by latency, entries without one last, ties by the URL's bytes whatever the language", () => {
    const list = [{ url: "https://b" }, { url: "https://a", latency: 90 }, { url: "https://B" }, { url: "https://\u{1F600}" },
      { url: "https://\uFF41" }, { url: "https://c", latency: 90 }, { url: "https://d", latency: 30 }];
    expect(sortEntries(list).map((e) => e.url)).toEqual(
      ["https://d", "https://a", "https://c", "https://B", "https://b", "https://\uFF41", "https://\u{1F600}"]);
  });

  it("a test's answer lands on the list as it is when it comes: added entries stay untested, removed ones stay gone", () => {
    // Tested: a, b, c. During the test c was removed and d added.
    const now = [{ url: "https://a", custom: false }, { url: "https://b", custom: true }, { url: "https://d", custom: true }];
    const results = [{ url: "https://a/", latency: 180.4, status: 200 }, { url: "https://c", latency: 90 }];
    const next = withTestResults(now, ["https://a", "https://b", "https://c"], results, (raw) => `said: ${raw}`, "no result");
    expect(next).toEqual([
      { url: "https://a", custom: false, latency: 180, status: 200, error: undefined, errorDetail: undefined },
      { url: "https://b", custom: true, error: "no result" },
      { url: "https://d", custom: true },
    ]);
    // The fastest is chosen among what is listed: the removed 90 ms entry is not brought back.
    expect(fastestEndpoint(next)?.url).toBe("https://a");
    expect(withTestResults([{ url: "https://a", custom: true }], ["https://a"], [{ url: "https://a", error: "连接失败" }], (raw) => `said: ${raw}`, "")[0])
      .toMatchObject({ error: "said: 连接失败", errorDetail: "连接失败", latency: undefined });
  });

  it("after a test the first remaining entry is the fastest one", () => {
    const rest = [{ url: "https://b", custom: true }, { url: "https://z", custom: true, latency: 120 }];
    expect(baseAfterRemove("https://a", "https://a", rest)).toBe("https://z");
  });

  it.each([
    // The base address listed at opening is not stored again by a save.
    ["nothing changed", ["https://s"], ["https://base", "https://s"], ["https://base", "https://s"], [], []],
    ["one added, one removed", ["https://s"], ["https://base", "https://s"], ["https://base", "https://new"], ["https://new"], ["https://s"]],
    // A stored endpoint that is also a preset candidate stays stored.
    ["stored candidate kept", ["https://a"], ["https://a"], ["https://a"], [], []],
  ])("saving: %s", (_name, stored, opening, custom, add, remove) => {
    expect(endpointSaveChanges(stored, opening, custom)).toEqual({ add, remove });
  });
});

describe("a speed test's failure for one address", () => {
  const key = (k: string) => k;
  it.each([
    ["请求超时", "appErrors.transfer.timedOut"],
    ["连接失败", "endpointTest.connectFailed"],
    ["URL 不能为空", "endpointTest.enterValidUrl"],
    ["URL 无效: relative URL without a base", "endpointTest.invalidUrlFormat"],
    ["SSL peer certificate or SSH remote key was not OK", "appErrors.transfer.tls"],
    ["something nobody planned for", "appErrors.transfer.other"],
  ])("%s reads as %s in the page's words", (raw, shown) => {
    expect(endpointErrorText(raw, key)).toBe(shown);
  });
});

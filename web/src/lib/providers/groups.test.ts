import { describe, expect, it } from "vitest";
import type { Provider } from "../api/providers";
import {
  arrangeProviders, categoryHeaders, groupCategory, groupIdOf, groupInitials, groupNameOf, groupSwitchRefusal, healthStatusKey, healthView, listedGroups,
  resolvePlatform, validateHealthReply, withPickedModels, type QuvixGroup,
} from "./groups";
import en from "../../i18n/locales/en";
import ja from "../../i18n/locales/ja";
import ko from "../../i18n/locales/ko";
import ru from "../../i18n/locales/ru";
import tr from "../../i18n/locales/tr";
import zh from "../../i18n/locales/zh";
import zhTW from "../../i18n/locales/zh-TW";

const group = (id: string, name: string, meta: Record<string, unknown> = {}, extra: Partial<Provider> = {}): Provider =>
  ({ id, name, meta: { providerType: "quvix_group", ...meta }, settingsConfig: {}, ...extra });

const names = (list: Provider[]) => list.map((p) => p.name);

describe("managed group identity", () => {
  it.each<[string, Record<string, unknown>, number | null]>([
    ["universal-claude-quvix-group-17", {}, 17],
    ["quvix-group-5", {}, 5],
    ["X-QUVIX-GROUP-9", {}, 9],
    ["anything", { quvixGroupId: 42 }, 42],
    ["universal-codex-quvix-group-3", { quvixGroupId: 8 }, 8],
    ["universal-codex-quvix-group-3", { quvixGroupId: 0 }, 3],
    ["universal-codex-quvix-group-3", { quvixGroupId: "8" }, 3],
    ["universal-codex-quvix-group-3", { quvixGroupId: 1.5 }, 3],
    ["myquvix-group-4", {}, null],
    ["quvix-group-4-copy", {}, null],
    ["plain", {}, null],
  ])("%s with meta %j has group id %s", (id, meta, want) => {
    expect(groupIdOf(group(id, "g", meta))).toBe(want);
  });

  it.each([
    ["Claude · 2x", {}, "Claude"],
    ["Claude • 0.5 x", {}, "Claude"],
    ["Claude 2x", {}, "Claude 2x"],
    ["Shown · 2x", { quvixGroupName: "Stored" }, "Stored"],
  ])("%s (meta %j) is the group %s", (name, meta, want) => {
    expect(groupNameOf(group("g", name, meta))).toBe(want);
  });

  it.each([
    ["Codex Auto", "CA"],
    ["DeepSeek", "DS"],
    ["gpt5Pro", "GP"],
    ["claude", "CL"],
    ["国模 精选", "国精"],
  ])("initials of %s: %s", (name, want) => expect(groupInitials(name)).toBe(want));
});

describe("group categories and platforms", () => {
  it.each([
    ["Sora 视频", "openai", "video"],
    ["Fast", "video", "video"],
    ["DALL-E studio", "openai", "image"],
    ["国产精选", "openai", "cn_models"],
    ["CN-Models", "", "cn_models"],
    ["Relay", "anthropic", "claude"],
    ["Relay", "xai", "grok"],
    ["Codex Pro", "", "openai"],
    ["Claude Max", "mixed", "claude"],
    ["Misc", "", "other"],
  ])("%s on platform %s is %s", (name, platform, want) => expect(groupCategory(name, platform)).toBe(want));

  it.each([
    ["quvix_unresolved", "Max", ["claude-sonnet-4-5"], "anthropic"],
    ["mixed", "Family", ["gemma-3"], "gemini"],
    ["", "Speed", ["o3-mini"], "openai"],
    ["", "Pro", ["gpt-5"], "openai"],
    ["", "Pro", ["model-o10"], ""],
    ["openai", "Claude named", [], "openai"],
  ])("platform %s of %s with %j resolves to %s", (platform, name, models, want) => {
    expect(resolvePlatform(platform, name, models)).toBe(want);
  });
});

describe("listing and order of managed groups", () => {
  const claude = (id: string, name: string, extra: Record<string, unknown> = {}) =>
    group(id, name, { quvixPlatform: "anthropic", ...extra });

  it("lists 2x before 0.5x, drops Auto, puts a group without multiplier last and 'auto' groups first", () => {
    const list = listedGroups("claude", [
      claude("quvix-group-1", "Plain"), claude("quvix-group-2", "Half · 0.5x"), claude("quvix-group-3", "Auto · 1x"),
      claude("quvix-group-4", "Double · 2x"), claude("quvix-group-5", "Claude auto"),
    ], undefined);
    expect(names(list)).toEqual(["Claude auto", "Double · 2x", "Half · 0.5x", "Plain"]);
  });

  it("keeps categories in the order they first appear and marks each new run with a header", () => {
    const ordered: Provider[] = [
      group("quvix-group-1", "Gem · 1x", { quvixPlatform: "gemini" }),
      claude("quvix-group-2", "Opus · 3x"),
      group("quvix-group-3", "Gem · 2x", { quvixPlatform: "gemini" }),
      { id: "hand", name: "Hand added" },
      group("quvix-codex", "Hidden", { quvixPlatform: "openai" }),
    ];
    const list = arrangeProviders("codex", ordered, undefined);
    expect(names(list)).toEqual(["Gem · 2x", "Gem · 1x", "Opus · 3x", "Hand added"]);
    expect(categoryHeaders(list)).toEqual(["gemini", null, "claude", null]);
  });

  it.each<[string, Provider, boolean]>([
    ["an image group", group("quvix-group-1", "Images", { quvixPlatform: "image" }), false],
    ["a video group by name", group("quvix-group-1", "Veo video"), false],
    ["a Codex group in Claude Code", claude("quvix-group-1", "Codex Pro"), false],
    ["an AUTO group", claude("quvix-group-1", "AUTO"), false],
    ["the fixed quvix-claude provider", claude("quvix-claude", "Fixed"), false],
    ["a Claude group", claude("quvix-group-1", "Claude Max"), true],
  ])("Claude Code lists %s: %s", (_, p, listed) => {
    expect(listedGroups("claude", [p], undefined).length).toBe(listed ? 1 : 0);
  });

  it.each<[string, unknown, boolean]>([
    ["Claude models only", { models: ["claude-sonnet-4-5", "anthropic/claude-opus-4-1"] }, true],
    ["a 1M-context model", { models: ["claude-sonnet-4-5[1m]"] }, false],
    ["a non-Claude model", { models: { "claude-haiku-4": {}, "gpt-5": {} } }, false],
    ["an upper-case id", { models: ["Claude-Sonnet-4-5"] }, false],
  ])("Claude Desktop without metadata, %s: listed %s", (_, settingsConfig, listed) => {
    const p = claude("quvix-group-1", "Desk");
    p.settingsConfig = settingsConfig;
    expect(listedGroups("claude-desktop", [p], undefined).length).toBe(listed ? 1 : 0);
    expect(listedGroups("claude-desktop", [group("quvix-group-1", "Desk", { quvixPlatform: "openai" })], undefined)).toEqual([]);
  });

  it("with metadata: only known groups with models, renamed, described and with resolved meta", () => {
    const meta: QuvixGroup[] = [
      { id: 1, name: "Pro", rateMultiplier: 2, platform: "mixed", description: "Fast lane", supportedModels: ["gpt-5"] },
      { id: 2, name: "Empty", rateMultiplier: 1, platform: "openai", supportedModels: [] },
      { id: 3, name: "Auto", platform: "openai", supportedModels: ["gpt-5"] },
      { id: 4, name: "Plain", platform: "openai", supportedModels: ["gpt-5"] },
    ];
    const list = listedGroups("codex", [
      group("quvix-group-1", "old"), group("quvix-group-2", "Empty"), group("x", "Auto renamed", { quvixGroupId: 3 }),
      group("quvix-group-4", "Plain", {}, { notes: "stored at sync" }), group("quvix-group-9", "Gone"),
    ], meta);
    expect(names(list)).toEqual(["Pro · 2x", "Plain"]);
    expect(list[0].notes).toBe("Fast lane");
    expect(list[1].notes).toBe("");
    expect(list[0].meta).toMatchObject({ quvixGroupName: "Pro", quvixPlatform: "openai", costMultiplier: "2" });
    expect((list[1].meta as Record<string, unknown>).costMultiplier).toBeUndefined();
  });

  it("orders by the service's names once they replace the stored ones", () => {
    const meta: QuvixGroup[] = [
      { id: 1, name: "Zed", platform: "openai", supportedModels: ["gpt-5"] },
      { id: 2, name: "Mid", platform: "openai", supportedModels: ["gpt-5"] },
      { id: 3, name: "Top", platform: "openai", supportedModels: ["gpt-5"] },
    ];
    const stored = [group("quvix-group-1", "Alpha"), group("quvix-group-2", "Beta"), group("quvix-group-3", "Omega", {}, { sortIndex: 0 })];
    expect(names(listedGroups("codex", stored, meta))).toEqual(["Top", "Mid", "Zed"]);
  });
});

describe("service health strip", () => {
  const now = 1_000_000;
  const reply = (over: Record<string, unknown> = {}) => ({
    enabled: true, range: "90m", bucket_seconds: 60, start_ts: now - 300, end_ts: now, computed_at: now - 10,
    items: [{ group: " Claude Max ", status: "warning", series: [{ ts: now - 60, status: "critical" }, { ts: now - 300, status: "healthy" }, { ts: now - 90, status: "idle" }] }],
    ...over,
  });

  it.each<[string, unknown]>([
    ["not an object", [1]],
    ["another range", reply({ range: "60m" })],
    ["a negative time", reply({ start_ts: -1 })],
    ["a fractional bucket", reply({ bucket_seconds: 1.5 })],
    ["a zero bucket while enabled", reply({ bucket_seconds: 0 })],
    ["an empty window while enabled", reply({ start_ts: now, end_ts: now })],
    ["a point without time", reply({ items: [{ group: "g", status: "healthy", series: [{ status: "healthy" }] }] })],
    ["items not a list", reply({ items: {} })],
    ["enabled not a boolean", reply({ enabled: "yes" })],
  ])("rejects %s", (_, data) => expect(validateHealthReply(data)).toBeNull());

  it("accepts a disabled monitor with a zero bucket", () => {
    expect(validateHealthReply(reply({ enabled: false, bucket_seconds: 0, start_ts: 0, end_ts: 0 }))).not.toBeNull();
  });

  it("cells hold the point at each bucket's start; the group is found by trimmed, case-blind name", () => {
    const data = validateHealthReply(reply());
    const v = healthView("claude max", { loading: false, failed: false, data }, now);
    expect(v.state).toBe("warning");
    expect(v.cells.map((c) => c?.status ?? "-")).toEqual(["healthy", "-", "-", "-", "critical"]);
    expect(v.cells.map((c) => c?.ts)).toEqual([now - 300, now - 240, now - 180, now - 120, now - 60]);
  });

  it("caps the cells at 180 and rounds a partial bucket up", () => {
    const wide = validateHealthReply(reply({ start_ts: 0, end_ts: 100_000 }));
    expect(healthView("x", { loading: false, failed: false, data: wide }, now).cells).toHaveLength(180);
    const partial = validateHealthReply(reply({ start_ts: now - 61 }));
    expect(healthView("x", { loading: false, failed: false, data: partial }, now).cells).toHaveLength(2);
  });

  const ok = (data: ReturnType<typeof validateHealthReply>) => ({ loading: false, failed: false, data });
  it.each<[string, string, string, { loading: boolean; failed: boolean; data: ReturnType<typeof validateHealthReply> }]>([
    ["loading", "Claude Max", "loading", { loading: true, failed: false, data: null }],
    ["a failed request", "Claude Max", "failed", { loading: false, failed: true, data: null }],
    ["a rejected reply", "Claude Max", "failed", ok(null)],
    ["a reply computed 181 s ago", "Claude Max", "stale", ok(validateHealthReply(reply({ computed_at: now - 181 })))],
    ["a disabled monitor", "Claude Max", "warning", ok(validateHealthReply(reply({ enabled: false })))],
  ])("%s shows 90 empty cells (group %s, state %s)", (_, name, state, r) => {
    const v = healthView(name, r, now);
    expect(v.state).toBe(state);
    expect(v.cells).toEqual(Array.from({ length: 90 }, () => null));
  });

  it("a group the reply does not name is unknown, with empty buckets", () => {
    const v = healthView("Other", ok(validateHealthReply(reply())), now);
    expect(v.state).toBe("unknown");
    expect(v.cells.map((c) => c?.status)).toEqual([null, null, null, null, null]);
  });

  it("a reply computed exactly 180 s ago is still current", () => {
    const v = healthView("Claude Max", { loading: false, failed: false, data: validateHealthReply(reply({ computed_at: now - 180 })) }, now);
    expect(v.state).toBe("warning");
  });

  it.each([["critical", "quvixHealth.critical"], ["stale", "quvixHealth.stale"], ["exploded", "quvixHealth.unknown"], [null, "quvixHealth.unknown"]])(
    "the word of %s is %s", (s, key) => expect(healthStatusKey(s)).toBe(key));
});

describe("model picker entries", () => {
  const supported = ["claude-opus-4", "gemini-2.5-pro", "gpt-5"];
  const all = new Set(supported);

  it.each<[Parameters<typeof withPickedModels>[0], unknown]>([
    ["opencode", { "claude-opus-4": { name: "claude-opus-4", provider: { npm: "@ai-sdk/anthropic" } },
      "gemini-2.5-pro": { name: "gemini-2.5-pro", provider: { npm: "@ai-sdk/google" } }, "gpt-5": { name: "gpt-5", provider: { npm: "@ai-sdk/openai" } } }],
    ["hermes", [{ id: "claude-opus-4", name: "claude-opus-4" }, { id: "gemini-2.5-pro", name: "gemini-2.5-pro" }, { id: "gpt-5", name: "gpt-5" }]],
    // A map even with no models yet: Kimi refuses its models as a list.
    ["kimi", Object.fromEntries(supported.map((model) => [model, { model, max_context_size: 128000 }]))],
    ["pi", [{ id: "claude-opus-4", name: "claude-opus-4", api: "anthropic-messages" },
      { id: "gemini-2.5-pro", name: "gemini-2.5-pro", api: "google-generative-ai" }, { id: "gpt-5", name: "gpt-5", api: "openai-responses" }]],
  ])("%s creates its own entries for new models", (app, models) => {
    expect(withPickedModels(app, { other: 1 }, all, supported)).toEqual({ other: 1, models });
  });

  it("keeps configured entries, drops unchecked and unsupported models, keeps a map a map", () => {
    const cfg = { models: { "gpt-5": { name: "mine", limit: 9 }, "retired-model": { name: "old" }, "claude-opus-4": { name: "x" } } };
    const out = withPickedModels("pi", cfg, new Set(["gpt-5", "retired-model", "gemini-2.5-pro"]), supported);
    expect(out.models).toEqual({
      "gemini-2.5-pro": { id: "gemini-2.5-pro", name: "gemini-2.5-pro", api: "google-generative-ai" },
      "gpt-5": { name: "mine", limit: 9 },
    });
    const list = withPickedModels("hermes", { models: [{ id: "gpt-5", name: "kept" }, "claude-opus-4"] }, new Set(["gpt-5"]), supported);
    expect(list.models).toEqual([{ id: "gpt-5", name: "kept" }]);
  });
});

describe("apps that take no managed group", () => {
  const locales = { en, zh, "zh-TW": zhTW, ja, ko, ru, tr } as const;
  it.each(["agy", "omp", "copilot"] as const)("%s refuses in every page language, the plain text kept for Details", (app) => {
    const refusal = groupSwitchRefusal(app);
    expect(refusal?.raw).toBe(`${app} does not support Quvix groups`);
    for (const texts of Object.values(locales)) {
      const text = (texts.quvixGroups as Record<string, string>)[refusal!.key.split(".")[1]];
      expect(text).toContain("{{app}}");
    }
    // The page's text names the app as the plain text does: by its id, not its display name.
    const english = (en.quvixGroups as Record<string, string>).appUnsupported.replace("{{app}}", refusal!.params.app);
    expect(english).toBe(refusal!.raw);
  });

  it("lets the clients with groups switch", () => {
    expect(groupSwitchRefusal("claude")).toBeNull();
    expect(groupSwitchRefusal("opencode")).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { parse } from "smol-toml";
import {
  QUVIX_PRESET, applyGroup, buildUniversalRecord, canSubmit, claudePreview, codexPreview, compareModelVersions,
  duplicateUniversal, formFromPreset, formFromRecord, geminiPreview, groupLabel, groupModels, grokbuildPreview,
  initialGroup, offeredGroups, parseGroups, preferredModel, quvixApiBase, universalList, type QuvixGroup,
  type UniversalProvider, universalSaveToast,
} from "./universal";

const group = (name: string, platform: string, supportedModels: string[], id: string | number = name): QuvixGroup =>
  ({ id, name, platform, supportedModels });

const record = (over: Partial<UniversalProvider> = {}): UniversalProvider => ({
  id: "u1", name: "Relay", providerType: "custom", apps: { claude: true, codex: true, gemini: true, grokbuild: true },
  baseUrl: "https://relay.example", apiKey: "sk-1", models: {}, ...over,
});

describe("version-aware model choice", () => {
  it.each([
    ["gpt-5.10", "gpt-5.9", 1],
    ["gpt-5", "gpt-5.1", -1], // a missing run counts as -1
    ["GPT-5.4", "gpt-5.4", 0],
    ["gpt-5.4-mini", "gpt-5.4", 0 + 1], // same digits: "gpt-5.4-mini" sorts after "gpt-5.4"
    ["qwen3.8-max", "qwen3.6-flash", 1],
  ])("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareModelVersions(a, b))).toBe(sign);
  });

  it.each([
    [["gpt-5.4", "gpt-5.10", "gpt-5.9"], ["gpt"], "x", "gpt-5.10"],
    [["kimi-k3", "deepseek-v4-pro"], ["kimi-k2.7-code", "kimi-k3"], "x", "kimi-k3"],
    [["a-1", "b-2"], ["sonnet"], "fallback", "b-2"], // no preference matches: newest of all
    [[], ["sonnet"], "fallback", "fallback"],
    [["Claude-SONNET-4", "claude-sonnet-4.5"], ["sonnet"], "x", "claude-sonnet-4.5"], // case-insensitive match
  ])("preferred pick of %j by %j", (models, prefs, fallback, want) => {
    expect(preferredModel(models, prefs, fallback)).toBe(want);
  });
});

describe("models a group suggests", () => {
  it("openai: an exact preferred name is main; Haiku is the newest mini; Codex runs at max", () => {
    expect(groupModels("openai", ["gpt-5.6-sol", "gpt-5.6-sol-mini"])).toEqual({
      claude: { model: "gpt-5.6-sol", haikuModel: "gpt-5.6-sol-mini", sonnetModel: "gpt-5.6-sol", opusModel: "gpt-5.6-sol" },
      codex: { model: "gpt-5.6-sol", reasoningEffort: "max" },
    });
    const m = groupModels("openai", ["GPT-6-Astra", "gpt-7", "gpt-5.4-mini", "gpt-5.9-mini"]);
    expect(m.claude?.model).toBe("GPT-6-Astra");
    expect(m.claude?.haikuModel).toBe("gpt-5.4-mini"); // the named mini wins over a newer mini
    expect(groupModels("openai", ["o-model", "gpt-5", "gpt-5.2"]).codex?.model).toBe("gpt-5.2");
    expect(groupModels("openai", ["o3", "o4"]).claude?.haikuModel).toBe("o4"); // no mini: main
  });

  it("anthropic: Sonnet main, newest Haiku and Opus, else main", () => {
    expect(groupModels("anthropic", ["claude-haiku-4", "claude-haiku-4.5", "claude-sonnet-4.6", "claude-opus-4.7"]).claude)
      .toEqual({ model: "claude-sonnet-4.6", haikuModel: "claude-haiku-4.5", sonnetModel: "claude-sonnet-4.6", opusModel: "claude-opus-4.7" });
    expect(groupModels("anthropic", ["claude-sonnet-5"]).claude)
      .toEqual({ model: "claude-sonnet-5", haikuModel: "claude-sonnet-5", sonnetModel: "claude-sonnet-5", opusModel: "claude-sonnet-5" });
  });

  it("cn_models: preferences per role, Codex at high", () => {
    const m = groupModels("cn_models", ["deepseek-v4-pro", "deepseek-v4-pro-0813", "deepseek-v4-flash", "qwen3.8-max"]);
    expect(m.claude).toEqual({ model: "deepseek-v4-pro-0813", haikuModel: "deepseek-v4-flash", sonnetModel: "deepseek-v4-pro-0813", opusModel: "deepseek-v4-pro-0813" });
    expect(m.codex).toEqual({ model: "deepseek-v4-pro-0813", reasoningEffort: "high" });
  });

  it.each([
    ["grok", ["grok-4.5", "grok-5"], { grokbuild: { model: "grok-5" } }],
    ["gemini", ["gemini-3-flash", "gemini-3.1-pro"], { gemini: { model: "gemini-3.1-pro" } }],
    ["other", ["x"], {}],
  ])("%s", (platform, models, want) => {
    expect(groupModels(platform, models)).toEqual(want);
  });

  it("applying a group sets exactly the apps it serves", () => {
    const start = formFromPreset(QUVIX_PRESET, "https://q");
    expect(applyGroup(start, group("A", "anthropic", ["claude-sonnet-5"])).apps).toEqual({ claude: true, codex: false, gemini: false, grokbuild: false });
    expect(applyGroup(start, group("C", "cn_models", ["kimi-k3"])).apps).toEqual({ claude: true, codex: true, gemini: false, grokbuild: false });
    expect(applyGroup(start, group("G", "grok", ["grok-5"])).apps).toEqual({ claude: false, codex: false, gemini: false, grokbuild: true });
  });
});

describe("Quvix key groups", () => {
  it("reads the answer's groups and offers only usable ones", () => {
    const answer = {
      groups: [
        { id: 7, name: "Codex Pro", platform: "openai", supported_models: ["gpt-6-astra", 3] },
        { id: "i", name: "Pictures", platform: "openai", supportedModels: ["gpt-image-2", "image-pro"] },
        // "image" is matched as written: a capitalised name is not taken for an image model.
        { id: "c", name: "Caps", platform: "openai", supportedModels: ["gpt-image-2", "Image-Pro"] },
        { id: "e", name: "Empty", platform: "anthropic", supportedModels: [] },
        { id: "x", name: "Other", platform: "azure", supportedModels: ["m"] },
        { id: "m", name: "Mixed", platform: "gemini", supportedModels: ["gemini-image", "gemini-3"] },
        "junk",
      ],
    };
    const groups = parseGroups(answer);
    expect(groups.map((g) => g.name)).toEqual(["Codex Pro", "Pictures", "Caps", "Empty", "Other", "Mixed"]);
    expect(groups[0].supportedModels).toEqual(["gpt-6-astra"]);
    expect(offeredGroups(groups).map((g) => g.name)).toEqual(["Codex Pro", "Caps", "Mixed"]);
    expect(parseGroups([{ id: 1, name: "A", platform: "grok", supportedModels: ["g"] }])).toHaveLength(1);
    expect(parseGroups({ data: [] })).toEqual([]);
    expect(parseGroups(null)).toEqual([]);
  });

  it.each([
    ["anthropic", "A - Claude"], ["openai", "A - Claude Code + Codex"], ["cn_models", "A - Claude Code + Codex"],
    ["grok", "A - Grok Build"], ["gemini", "A - Gemini"],
  ])("label of a %s group", (platform, label) => {
    expect(groupLabel(group("A", platform, ["m"]))).toBe(label);
  });

  it("applies the chosen group, else Codex Pro, else the first", () => {
    const list = [group("First", "openai", ["m"], 1), group("Codex Pro", "openai", ["m"], 2), group("Third", "grok", ["g"], 3)];
    expect(initialGroup(list, { id: "3" })?.name).toBe("Third"); // ids compare as text
    expect(initialGroup(list, { id: 99 })?.name).toBe("Codex Pro");
    expect(initialGroup(list, null)?.name).toBe("Codex Pro");
    expect(initialGroup([list[0], list[2]], null)?.name).toBe("First");
    expect(initialGroup([], null)).toBeNull();
  });

  it("the route decides the API address; an unreadable route gives the default", () => {
    expect(quvixApiBase("apiCn")).toBe("https://apicn.quvixhub.io");
    expect(quvixApiBase("apiCf")).toBe("https://apicf.quvixhub.io");
    expect(quvixApiBase(undefined)).toBe("https://apicf.quvixhub.io");
  });
});

describe("the record the dialog saves", () => {
  const ids = () => "new-uuid";

  it("submit needs name, address and key, and a group for the Quvix type", () => {
    const quvix = { ...formFromPreset(QUVIX_PRESET, "https://q"), apiKey: "k" };
    expect(canSubmit(quvix)).toBe(false);
    expect(canSubmit(applyGroup(quvix, group("G", "openai", ["gpt-6-astra"])))).toBe(true);
    const custom = formFromRecord(record());
    expect(canSubmit(custom)).toBe(true);
    for (const field of ["name", "baseUrl", "apiKey"] as const) expect(canSubmit({ ...custom, [field]: "  " }), field).toBe(false);
  });

  it("a new Quvix record takes the fixed id, the preset's icon, trimmed values, no empty fields, and a copy of the group", () => {
    const g = group("Codex Pro", "openai", ["gpt-6-astra"], 5);
    const v = { ...applyGroup(formFromPreset(QUVIX_PRESET, "https://q/ "), g), apiKey: " sk-q ", notes: "  ", claudeHaiku: " " };
    const r = buildUniversalRecord(v, { preset: QUVIX_PRESET, newId: ids, now: 42 });
    expect(r).toEqual({
      id: "quvix-tollgate", name: "Quvix AI", providerType: "quvix_tollgate", baseUrl: "https://q/", apiKey: "sk-q",
      apps: { claude: true, codex: true, gemini: false, grokbuild: false }, websiteUrl: "https://quvixhub.com",
      icon: "openai", iconColor: "#16A085", createdAt: 42, group: g,
      models: {
        claude: { model: "gpt-6-astra", sonnetModel: "gpt-6-astra", opusModel: "gpt-6-astra" },
        codex: { model: "gpt-6-astra", reasoningEffort: "max" },
      },
    });
    expect(r.group).not.toBe(g);
    expect(buildUniversalRecord(v, { preset: { ...QUVIX_PRESET, fixedId: undefined }, newId: ids, now: 1 }).id).toBe("new-uuid");
  });

  it("an edited record keeps its stored fields and drops a cleared site or notes", () => {
    const stored = record({ createdAt: 5, sortIndex: 3, meta: { x: 1 }, icon: "i", notes: "old", websiteUrl: "https://w" });
    const v = { ...formFromRecord(stored), notes: "", websiteUrl: "", name: " Renamed " };
    const r = buildUniversalRecord(v, { editing: stored, newId: ids, now: 99 });
    expect(r).toMatchObject({ id: "u1", createdAt: 5, sortIndex: 3, meta: { x: 1 }, icon: "i", name: "Renamed" });
    expect(r).not.toHaveProperty("notes");
    expect(r).not.toHaveProperty("websiteUrl");
    expect(stored.notes).toBe("old");
  });

  it("a duplicate is a deep copy under a new id, named with ' copy', created now", () => {
    const stored = record({ createdAt: 1, models: { codex: { model: "m" } } });
    const d = duplicateUniversal(stored, "u2", 77);
    expect(d).toMatchObject({ id: "u2", name: "Relay copy", createdAt: 77, models: { codex: { model: "m" } } });
    d.models.codex!.model = "changed";
    expect(stored.models.codex?.model).toBe("m");
  });

  it("the manager lists the map's records, oldest first", () => {
    expect(universalList({ b: record({ id: "b", createdAt: 2 }), a: record({ id: "a", createdAt: 1 }) }).map((u) => u.id)).toEqual(["a", "b"]);
    expect(universalList(null)).toEqual([]);
  });
});

describe("previews of what a sync writes", () => {
  it("Claude: empty models fall back; no overrides without an openai group", () => {
    expect(claudePreview(record())).toEqual({
      env: {
        ANTHROPIC_BASE_URL: "https://relay.example", ANTHROPIC_AUTH_TOKEN: "sk-1", ANTHROPIC_MODEL: "claude-sonnet-4-20250514",
        ANTHROPIC_DEFAULT_HAIKU_MODEL: "claude-haiku-4-20250514", ANTHROPIC_DEFAULT_SONNET_MODEL: "claude-sonnet-4-20250514",
        ANTHROPIC_DEFAULT_OPUS_MODEL: "claude-sonnet-4-20250514",
      },
    });
    // gpt-5.6 models of a group of another platform stay as they are.
    const anthropic = record({ group: group("A", "anthropic", ["x"]), models: { claude: { model: "gpt-5.6-sol" } } });
    expect(claudePreview(anthropic)).not.toHaveProperty("modelOverrides");
    expect((claudePreview(anthropic).env as Record<string, string>).ANTHROPIC_MODEL).toBe("gpt-5.6-sol");
  });

  it("Claude with an openai group: gpt-5.6 models get [1m] once, and the overrides map the Claude names", () => {
    const u = record({
      providerType: "quvix_tollgate", group: group("Codex Pro", "openai", ["gpt-5.6-sol"]),
      models: { claude: { model: "GPT-5.6-Sol", haikuModel: "gpt-5.4-mini", sonnetModel: "gpt-5.6-sol[1m]", opusModel: "gpt-5.6-terra[1M]" } },
    });
    const p = claudePreview(u);
    expect(p.env).toMatchObject({
      ANTHROPIC_MODEL: "GPT-5.6-Sol[1m]", ANTHROPIC_DEFAULT_HAIKU_MODEL: "gpt-5.4-mini",
      ANTHROPIC_DEFAULT_SONNET_MODEL: "gpt-5.6-sol[1m]", ANTHROPIC_DEFAULT_OPUS_MODEL: "gpt-5.6-terra[1M]",
    });
    expect(p.modelOverrides).toEqual({
      "claude-opus-4-6": "GPT-5.6-Sol[1m]", "claude-haiku-4-5": "gpt-5.4-mini",
      "claude-sonnet-4-6": "gpt-5.6-sol[1m]", "claude-opus-4-7": "gpt-5.6-terra[1M]",
    });
  });

  it.each([
    ["https://relay.example", "https://relay.example/v1"],
    ["https://relay.example///", "https://relay.example/v1"],
    ["https://relay.example/v1", "https://relay.example/v1"],
    ["https://relay.example/v1/", "https://relay.example/v1"],
    ["https://relay.example/openai", "https://relay.example/openai/v1"],
  ])("Codex base URL of %s", (baseUrl, want) => {
    expect(parse(codexPreview(record({ baseUrl })).config)).toMatchObject({ model_providers: { custom: { base_url: want } } });
  });

  it("Codex: the TOML parses, names the custom provider, and has the effort only when set", () => {
    const plain = codexPreview(record());
    expect(plain.auth).toEqual({ OPENAI_API_KEY: "sk-1" });
    expect(parse(plain.config)).toEqual({
      model_provider: "custom", model: "gpt-6-astra",
      model_providers: { custom: { name: "Quvix", base_url: "https://relay.example/v1", wire_api: "responses", requires_openai_auth: true } },
    });
    // A value with quotes and a line break stays one string value.
    const odd = codexPreview(record({ models: { codex: { model: 'm"\n[evil]', reasoningEffort: "high" } } }));
    expect(parse(odd.config)).toMatchObject({ model: 'm"\n[evil]', model_reasoning_effort: "high" });
    expect(Object.keys(parse(odd.config))).not.toContain("evil");
  });

  it("Gemini: env with the default model", () => {
    expect(geminiPreview(record())).toEqual({
      env: { GOOGLE_GEMINI_BASE_URL: "https://relay.example", GEMINI_API_KEY: "sk-1", GEMINI_MODEL: "gemini-2.5-pro" },
    });
    expect(geminiPreview(record({ models: { gemini: { model: "gemini-3" } } })).env.GEMINI_MODEL).toBe("gemini-3");
  });

  it("Grok Build: the configuration text of the default model", () => {
    const parsed = parse(grokbuildPreview(record({ name: 'My "Relay"' })).config);
    expect(parsed).toEqual({
      models: { default: "grok-4.5" },
      model: {
        "grok-4.5": {
          model: "grok-4.5", base_url: "https://relay.example/v1", name: 'My "Relay"', api_key: "sk-1",
          api_backend: "responses", context_window: 500000,
        },
      },
    });
    expect(parse(grokbuildPreview(record({ models: { grokbuild: { model: "grok-5" } } })).config))
      .toMatchObject({ models: { default: "grok-5" } });
  });
});

describe("the toast that ends a universal provider save", () => {
  it.each([
    ["a new one stored and synced", false, true, false, null, "success", "universalProvider.addedAndSynced"],
    ["a new one from the manager whose sync failed", false, true, false, "sync", "error", "universalProvider.saveError"],
    ["a new one from the add sheet whose sync failed", false, true, true, "sync", "warning", "universalProvider.addedButSyncFailed"],
    ["a new one from the manager not stored", false, true, false, "store", "error", "universalProvider.saveError"],
    ["a new one from the add sheet not stored", false, true, true, "store", "error", "universalProvider.addFailed"],
    ["an edit saved", true, false, false, null, "success", "universalProvider.updated"],
    ["an edit not stored", true, false, true, "store", "error", "universalProvider.saveError"],
    ["an edit saved and synced", true, true, false, null, "success", "universalProvider.savedAndSynced"],
    ["an edit whose sync failed", true, true, false, "sync", "error", "universalProvider.saveAndSyncError"],
  ] as const)("%s", (_name, editing, sync, fromAddSheet, failedAt, kind, key) => {
    expect(universalSaveToast(editing, sync, fromAddSheet, failedAt)).toEqual({ kind, key });
  });
});

import { describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../../i18n/locales/en";
import zh from "../../i18n/locales/zh";
import type { Provider } from "../api/providers";
import type { AppId } from "../apps";
import { buildProvider, emptyForm, formFromProvider, type FormValues } from "./form";
import { entryFormCheck, entrySettings, saveBlocker } from "./keyedEntry";
import { addRow, applyPickedModels, entryFetchPrecheck, knownFacts, mergeFetched, openCodeKeyCheck, plainKeyCheck, setExtraOptions, setRow } from "./opencode";
import { newNativeEntry, nativeNotReady, nativeSaved, parseRaw, rawText, toggleLevel, type NativeApp } from "./nativeEntry";
import { fillOpenClawModel, setUserAgent, userAgentOn, BROWSER_USER_AGENT } from "./openclaw";
import { knownModels } from "./catalog";
import { hermesSaved } from "./hermes";
import { piCheck } from "./pi";

const completeEntry = { npm: "@ai-sdk/openai-compatible", options: { baseURL: "https://r/v1", apiKey: "k" }, models: { m: { name: "M" } } };

describe("OpenCode provider key", () => {
  const adding = { otherIds: ["taken"], liveKeys: ["live-one"] };
  it.each([
    ["blank", " ", completeEntry, adding, "opencode.providerKeyRequired"],
    ["upper case", "My-Key", completeEntry, adding, "opencode.providerKeyInvalid"],
    ["a trailing hyphen", "my-key-", completeEntry, adding, "opencode.providerKeyInvalid"],
    ["lower-case words and digits", "my-key-2", completeEntry, adding, null],
    ["another provider's id", "taken", completeEntry, adding, "opencode.providerKeyDuplicate"],
    ["a key already in opencode.json", "live-one", completeEntry, adding, "opencode.providerKeyDuplicate"],
    // The key is saved trimmed, so spaces around a taken one do not make it free.
    ["another provider's id with spaces around it", " taken ", completeEntry, adding, "opencode.providerKeyDuplicate"],
    ["a live key with spaces around it", "\tlive-one ", completeEntry, adding, "opencode.providerKeyDuplicate"],
    ["a new key without models", "fresh", { ...completeEntry, models: {} }, adding, "opencode.customProviderRequired"],
    ["a new key without a package", "fresh", { ...completeEntry, npm: " " }, adding, "opencode.customProviderRequired"],
    ["its own odd key kept while editing", "Old_Key", completeEntry, { ...adding, currentId: "Old_Key" }, null],
    ["the live keys still loading while editing", "p", completeEntry, { otherIds: [], currentId: "p" }, "providerForm.providerKeyStatusLoading"],
    // A new key may be one opencode.json already holds: the save waits for its keys as well.
    ["the live keys still loading while adding", "live-one", completeEntry, { otherIds: [] }, "providerForm.providerKeyStatusLoading"],
    ["an invalid key while the live keys load", "Bad_Key", completeEntry, { otherIds: [] }, "opencode.providerKeyInvalid"],
    ["its own live key, inheriting the defaults", "live-one", { options: {} }, { otherIds: [], currentId: "live-one", liveKeys: ["live-one"] }, null],
    // Unreadable keys: a new key could be one of the user's entries; the provider's own stays savable.
    ["a new key when the live keys could not be read", "fresh", completeEntry, { otherIds: [], liveKeys: null }, "providerForm.providerKeyStatusFailed"],
    ["a renamed key when the live keys could not be read", "other", completeEntry, { otherIds: [], currentId: "p", liveKeys: null }, "providerForm.providerKeyStatusFailed"],
    ["its own key when the live keys could not be read", "p", completeEntry, { otherIds: [], currentId: "p", liveKeys: null }, null],
    // An entry text that does not parse is refused only after the key's own checks.
    ["a blank key with an unreadable entry", "", null, adding, "opencode.providerKeyRequired"],
    ["a taken key with an unreadable entry", "taken", null, adding, "opencode.providerKeyDuplicate"],
    ["a free key with an unreadable entry", "fresh", null, adding, "jsonEditor.invalidJson"],
  ])("%s", (_name, key, entry, ctx, expected) => {
    expect(openCodeKeyCheck(key, entry, ctx)?.key ?? null).toBe(expected);
  });

  it("names OpenCode in the waiting text", () => {
    expect(openCodeKeyCheck("fresh", completeEntry, { otherIds: [] })?.params).toEqual({ app: "OpenCode" });
  });

  it("asks the newer format for its own package and models", () => {
    expect(openCodeKeyCheck("fresh", { package: "x", models: {} }, adding, true)?.key).toBe("opencode.nativeCustomProviderRequired");
  });

  it.each([
    ["openclaw", "Bad", {}, "openclaw.providerKeyInvalid"],
    ["hermes", "", {}, "hermes.form.providerKeyRequired"],
    ["hermes", "h-1", { otherIds: ["h-1"], liveKeys: [] }, "hermes.form.providerKeyDuplicate"],
    // Editing an OpenClaw key keeps the pattern; a DeepSeek Harness key is fixed once saved.
    ["openclaw", "Old", { currentId: "Old" }, "openclaw.providerKeyInvalid"],
    ["dsh", "whatever", { currentId: "whatever" }, null],
    ["mcode", "team", { liveKeys: ["team"] }, "opencode.providerKeyDuplicate"],
    ["openclaw", " taken ", { otherIds: ["taken"], liveKeys: [] }, "openclaw.providerKeyDuplicate"],
    ["openclaw", " taken ", { liveKeys: ["taken"] }, "openclaw.providerKeyDuplicate"],
    ["hermes", " h-1", { otherIds: ["h-1"], liveKeys: [] }, "hermes.form.providerKeyDuplicate"],
    ["mcode", "team ", { liveKeys: ["team"] }, "opencode.providerKeyDuplicate"],
  ] as const)("%s key %j", (app, key, ctx, expected) => {
    expect(plainKeyCheck(app, key, { otherIds: [], ...ctx })?.key ?? null).toBe(expected);
  });

  // OpenClaw and Hermes read their file's keys on opening: a key waits for them, and one that is
  // not the provider's own is refused when they could not be read. The other clients read none.
  const loading = "providerForm.providerKeyStatusLoading";
  const failed = "providerForm.providerKeyStatusFailed";
  it.each<[Parameters<typeof plainKeyCheck>[0], string, Partial<Parameters<typeof plainKeyCheck>[2]>, string | null, string | undefined]>([
    ["openclaw", "own-claw", {}, loading, "OpenClaw"],
    ["hermes", "own-h", {}, loading, "Hermes"],
    ["openclaw", "own-claw", { liveKeys: null }, failed, "OpenClaw"],
    ["hermes", "own-h", { liveKeys: null }, failed, "Hermes"],
    ["openclaw", "own-claw", { liveKeys: ["own-claw"] }, "openclaw.providerKeyDuplicate", undefined],
    ["hermes", "own-h", { liveKeys: ["own-h"] }, "hermes.form.providerKeyDuplicate", undefined],
    ["hermes", "fresh", { liveKeys: ["own-h"] }, null, undefined],
    // Renaming a provider to a key its file may hold waits too, and so does keeping its own key
    // while the keys are read (as OpenCode's edit does); keys that could not be read leave it its own.
    ["openclaw", "renamed", { currentId: "mine" }, loading, "OpenClaw"],
    ["openclaw", "mine", { currentId: "mine" }, loading, "OpenClaw"],
    ["hermes", "mine", { currentId: "mine" }, loading, "Hermes"],
    ["openclaw", "mine", { currentId: "mine", liveKeys: [] }, null, undefined],
    ["hermes", "mine", { currentId: "mine", liveKeys: null }, null, undefined],
    // A key of the wrong form is said at once; one another provider uses waits for the file's
    // keys as OpenCode's does, the wait coming before the duplicate.
    ["openclaw", "Bad", {}, "openclaw.providerKeyInvalid", undefined],
    ["hermes", "h-1", { otherIds: ["h-1"] }, loading, "Hermes"],
    ["openclaw", "taken", { otherIds: ["taken"], liveKeys: null }, failed, "OpenClaw"],
    ["mcode", "team", {}, null, undefined],
    ["dsh", "deep", { liveKeys: null }, null, undefined],
  ])("%s key %j against the live keys %j", (app, key, ctx, expected, named) => {
    const check = plainKeyCheck(app, key, { otherIds: [], ...ctx });
    expect(check?.key ?? null).toBe(expected);
    expect(check?.params?.app).toBe(named);
  });
});

describe("OpenCode entry through the form", () => {
  const stored: Provider = {
    id: "relay", name: "Relay", category: "custom",
    settingsConfig: { npm: "@ai-sdk/anthropic", options: { baseURL: "https://r", apiKey: "k", timeout: 30 }, models: { a: { name: "A", limit: { context: 9 } } } },
    meta: { opencodeConfigFormat: "v2", custom: 1 },
  };

  it("asks for the key before it refuses an entry text that does not parse", () => {
    const broken = { ...emptyForm("opencode"), settingsConfig: "{ \"npm\": ", liveKeys: [] };
    expect(entryFormCheck("opencode", broken, [])?.key).toBe("opencode.providerKeyRequired");
    expect(entryFormCheck("opencode", { ...broken, providerKey: "fresh" }, [])?.key).toBe("jsonEditor.invalidJson");
  });

  it("hands the stored entry back unchanged under the typed key, keeping the meta", () => {
    const v = { ...formFromProvider("opencode", stored), liveKeys: ["relay"] };
    expect(v.providerKey).toBe("relay");
    expect(v.opencodeFormat).toBe("v2");
    expect(entryFormCheck("opencode", v, ["relay"], "relay")).toBeNull();
    const record = buildProvider("opencode", v, { id: v.providerKey, previous: stored, now: 1 });
    expect(record.settingsConfig).toEqual(stored.settingsConfig);
    // The endpoint manager's switch (on unless turned off) goes with it.
    expect(record.meta).toEqual({ ...(stored.meta as Record<string, unknown>), endpointAutoSelect: true });
  });

  it("types extra option values and keeps the connection options in place", () => {
    const entry = setExtraOptions(completeEntry, { timeout: "30", stream: "false", mode: "fast", limits: '{"a":1}' });
    expect(entry.options).toEqual({ baseURL: "https://r/v1", apiKey: "k", timeout: 30, stream: false, mode: "fast", limits: { a: 1 } });
  });

  it("renames a row in place and refuses a name another row has", () => {
    const map = { a: "1", b: "2" };
    expect(Object.keys(setRow(map, "a", "c", "1"))).toEqual(["c", "b"]);
    expect(setRow(map, "a", "b", "1")).toBe(map);
    expect(addRow(addRow(map))).toEqual({ ...map, "": "" });
  });

  it.each([
    ["headers without a key", "", "https://r", { "X-Api-Key": "h" }, null],
    ["neither key nor headers", "", "https://r", {}, "providerForm.fetchModelsNeedApiKey"],
    ["nothing at all", "", "", {}, "providerForm.fetchModelsNeedConfig"],
    ["a key without an endpoint", "k", " ", {}, "providerForm.fetchModelsNeedEndpoint"],
  ])("fetching models with %s", (_n, key, url, headers, expected) => {
    expect(entryFetchPrecheck(key, url, headers)).toBe(expected);
  });

  it("merges repeated ids of a fetched list", () => {
    expect(mergeFetched([{ id: "a", ownedBy: "x" }, { id: "b" }, { id: "a", ownedBy: "y" }])).toEqual([{ id: "a", ownedBy: "x" }, { id: "b" }]);
  });
});

describe("OMO configuration through the form", () => {
  const stored: Provider = { id: "omo-1a2b3c4d", name: "OMO", category: "omo",
    settingsConfig: { agents: { oracle: { model: "r/gpt-5.6-sol" } }, otherFields: { theme: "x" } } };

  it("saves the edited other fields beside the slots, and refuses a text that is not an object", () => {
    const v = { ...formFromProvider("opencode", stored), entryText: '{ "experimental": true }' };
    expect(entryFormCheck("opencode", v, [], stored.id)).toBeNull();
    expect(buildProvider("opencode", v, { id: v.providerKey, previous: stored, now: 1 }).settingsConfig)
      .toEqual({ agents: { oracle: { model: "r/gpt-5.6-sol" } }, otherFields: { experimental: true } });
    expect(entryFormCheck("opencode", { ...v, entryText: "[]" }, [], stored.id)?.key).toBe("omo.jsonMustBeObject");
    // Untouched, the stored other fields go back as they were.
    expect(buildProvider("opencode", formFromProvider("opencode", stored), { id: stored.id, previous: stored, now: 1 }).settingsConfig)
      .toEqual(stored.settingsConfig);
  });
});

describe("DeepSeek Harness and MiniMax Code entry", () => {
  const ready = { ...newNativeEntry(), options: { baseURL: "https://gw/v1", apiKey: "sk" }, models: { m: {} } };

  it("keeps the last thinking level on", () => {
    const onlyHigh = { reasoning: true, reasoningEfforts: { high: "high" } };
    expect(toggleLevel(onlyHigh, "high", false)).toBe(onlyHigh);
    const two = toggleLevel(onlyHigh, "off", true);
    expect(two.reasoningEfforts).toEqual({ off: null, high: "high" });
    expect(toggleLevel(two, "high", false).reasoningEfforts).toEqual({ off: null });
  });

  it("reads MiniMax Code's node back and refuses a second node or wrong types", () => {
    const text = rawText("mcode", "team", ready);
    expect(parseRaw("mcode", "team", text)).toEqual({ entry: ready });
    const second = parseRaw("mcode", "team", `${text}other:\n  kind: custom\n`);
    expect(second).toEqual({ error: { key: "providerForm.nativeConfig.scope", params: { node: "team" } } });
    expect(parseRaw("mcode", "team", "team:\n  models: [a]\n")).toMatchObject({ error: { key: "providerForm.nativeConfig.schema" } });
    expect(parseRaw("mcode", "team", "team:\n  api: \"open\n")).toMatchObject({
      error: { key: "providerForm.nativeConfig.invalid", params: { format: "YAML" } } });
    expect(parseRaw("dsh", "d", "{")).toMatchObject({ error: { params: { format: "JSON" } } });
  });

  it("names a wrong type in the interface's language, as the whole message reads", async () => {
    const cases: [string, string, string, string][] = [
      ["dsh", "[]", "the provider must be a mapping", "供应商必须是映射"],
      ["mcode", "team:\n  models: [a]\n", "models must be a mapping", "models 必须是映射"],
      ["dsh", '{"kind": 1}', "kind must be text", "kind 必须是文本"],
      ["dsh", '{"enabled": "yes"}', "enabled must be true or false", "enabled 必须是 true 或 false"],
    ];
    await i18next.init({ lng: "zh", fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } },
      interpolation: { escapeValue: false } });
    try {
      for (const [app, text, english, chinese] of cases) {
        const r = parseRaw(app as NativeApp, "team", text);
        expect(r).toEqual({ error: { key: "providerForm.nativeConfig.schema", params: { message: chinese } } });
        if ("error" in r) expect(i18next.t(r.error.key, r.error.params)).toBe(`供应商配置的类型不正确：${chinese}`);
        await i18next.changeLanguage("en");
        expect(parseRaw(app as NativeApp, "team", text)).toMatchObject({ error: { params: { message: english } } });
        await i18next.changeLanguage("zh");
      }
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("a raw text with a second node blocks saving", () => {
    const v: FormValues = { ...emptyForm("mcode"), name: "Team", providerKey: "team", settingsConfig: JSON.stringify(ready),
      entryText: "team: {}\nsecond: {}\n" };
    expect(entryFormCheck("mcode", v, [])?.key).toBe("providerForm.nativeConfig.scope");
    expect(entryFormCheck("mcode", { ...v, entryText: undefined }, [])).toBeNull();
  });

  it.each([
    ["a blank name", " ", ready, "providerForm.fillSupplierName"],
    ["no base URL", "N", { ...ready, options: { apiKey: "sk" } }, "providerForm.endpointRequired"],
    ["no key", "N", { ...ready, options: { baseURL: "https://gw" } }, "providerForm.apiKeyRequired"],
    ["no models", "N", { ...ready, models: {} }, "pi.form.modelRequired"],
    ["everything", "N", ready, null],
  ])("readiness with %s", (_n, name, entry, expected) => {
    expect(nativeNotReady("mcode", { name, entry })?.key ?? null).toBe(expected);
  });

  it("lets DeepSeek Harness name the key's environment variable instead", () => {
    const entry = { ...ready, options: { baseURL: "https://gw" }, apiKeyEnv: "DS_KEY" };
    expect(nativeNotReady("dsh", { name: "N", entry })).toBeNull();
    expect(nativeNotReady("mcode", { name: "N", entry })?.key).toBe("providerForm.apiKeyRequired");
  });

  it("saves without empty headers; DeepSeek Harness with the trimmed name", () => {
    const entry = { ...ready, options: { ...ready.options, headers: {} } };
    expect(nativeSaved("mcode", " N ", entry)).toEqual(ready);
    expect(nativeSaved("dsh", " N ", entry)).toEqual({ ...ready, name: "N" });
  });

});

describe("header rows left without a name are not saved", () => {
  // Where each form keeps its headers, and an entry that has them there.
  const withHeaders = (headers: Record<string, string>): [AppId, string | undefined, Record<string, unknown>, string[]][] => [
    ["mcode", undefined, { kind: "custom", options: { baseURL: "https://gw", apiKey: "sk", headers }, models: { m: {} } }, ["options", "headers"]],
    ["dsh", undefined, { kind: "custom", options: { baseURL: "https://gw", headers }, apiKeyEnv: "K", models: { m: {} } }, ["options", "headers"]],
    ["opencode", undefined, { npm: "@ai-sdk/openai-compatible", options: { baseURL: "https://gw", headers }, models: {} }, ["options", "headers"]],
    ["opencode", "v2", { package: "@ai-sdk/openai-compatible", settings: { baseURL: "https://gw" }, headers, models: {} }, ["headers"]],
    ["pi", undefined, { baseUrl: "https://gw", api: "openai-completions", headers, models: [] }, ["headers"]],
  ];
  const at = (o: unknown, path: string[]) => path.reduce<unknown>((x, k) => (x as Record<string, unknown> | undefined)?.[k], o);
  it.each(withHeaders({ "": "", " ": "v", "X-Team": "a" }))("%s (%s): the named rows stay", (app, format, entry, path) => {
    const v: FormValues = { ...emptyForm(app), name: "N", providerKey: "p", settingsConfig: JSON.stringify(entry), opencodeFormat: format };
    expect(at(entrySettings(app, v), path)).toEqual({ "X-Team": "a" });
  });
  it.each(withHeaders({ "": "" }))("%s (%s): no named row leaves no headers", (app, format, entry, path) => {
    const v: FormValues = { ...emptyForm(app), name: "N", providerKey: "p", settingsConfig: JSON.stringify(entry), opencodeFormat: format };
    const saved = entrySettings(app, v);
    expect(at(saved, path.slice(0, -1))).not.toHaveProperty(path[path.length - 1]);
    expect(saved).toBeDefined();
  });
});

describe("what is known of a picked or typed model", () => {
  // A preset catalogue entry and the public catalogue's text, as the form merges them.
  const known = knownModels([], [[{ model: "glm-5", displayName: "GLM 5", contextWindow: 200000, reasoningLevels: ["high"] }]],
    JSON.stringify({ v: { models: { "vision-1": { limit: { context: 64000 }, reasoning: false, modalities: { input: ["text", "image"] } } } } }));

  it("an OpenCode model picked from the list is named by its id and takes the known limits, reasoning and image input", () => {
    const out = applyPickedModels({ kept: { name: "K" } }, ["glm-5", "vision-1", "unknown"], [], (id) => knownFacts(known, id));
    expect(out).toEqual({
      kept: { name: "K" },
      "glm-5": { name: "glm-5", reasoning: true, limit: { context: 200000 } },
      "vision-1": { name: "vision-1", modalities: { input: ["text", "image"], output: ["text"] }, limit: { context: 64000 } },
      unknown: { name: "unknown" },
    });
  });

  it.each([
    ["an empty row of a known model is filled", { id: "GLM-5", name: "", input: ["text"] }, { id: "GLM-5", name: "", input: ["text"], contextWindow: 200000, reasoning: true }],
    ["an image model gains image input", { id: "vision-1", input: ["text"] }, { id: "vision-1", input: ["text", "image"], contextWindow: 64000 }],
    ["what the row holds stays", { id: "glm-5", contextWindow: 1000, reasoning: false }, { id: "glm-5", contextWindow: 1000, reasoning: false }],
    ["an unknown model is left as it is", { id: "other", input: ["text"] }, { id: "other", input: ["text"] }],
  ])("OpenClaw row: %s", (_n, row, expected) => {
    expect(fillOpenClawModel(row, knownFacts(known, String(row.id)))).toEqual(expected);
  });
});

describe("OpenClaw, Hermes and Pi entries", () => {
  it("switches the browser user agent, replacing one of any case", () => {
    const on = setUserAgent({ headers: { "user-agent": "x", A: "1" } }, true);
    expect(on.headers).toEqual({ A: "1", "User-Agent": BROWSER_USER_AGENT });
    expect(userAgentOn(on)).toBe(true);
    expect(setUserAgent({ headers: { "User-Agent": "x" } }, false)).toEqual({});
  });

  it("trims Hermes' base URL and drops an empty model list and delay", () => {
    expect(hermesSaved({ base_url: " https://h/v1// ", models: [], rate_limit_delay: "" })).toEqual({ base_url: "https://h/v1" });
  });

  it("a new Hermes provider saves Hermes' own members only", () => {
    const v = { ...emptyForm("hermes"), name: "H", providerKey: "h" };
    const saved = entrySettings("hermes", { ...v, settingsConfig: JSON.stringify({ ...JSON.parse(v.settingsConfig), base_url: "https://h/" }) });
    expect(saved).toEqual({ base_url: "https://h", api_key: "" });
  });

  const piBase = { baseUrl: "https://p/v1", api: "openai-completions", models: [{ id: "m", name: "M" }] };
  const ctx = { app: "pi" as const, name: "P", key: "p", adding: true, otherIds: ["used"] };
  it.each([
    ["a valid entry", piBase, ctx, null],
    ["a used key", piBase, { ...ctx, key: "used" }, "pi.form.providerKeyDuplicate"],
    ["a relative URL", { ...piBase, baseUrl: "/v1" }, ctx, "pi.form.absoluteHttpUrlRequired"],
    ["no models", { ...piBase, models: [] }, ctx, "pi.form.modelRequired"],
    ["a model without a name", { ...piBase, models: [{ id: "m" }] }, ctx, "pi.form.modelNameRequired"],
    ["a repeated model", { ...piBase, models: [{ id: "m", name: "a" }, { id: "m", name: "b" }] }, ctx, "pi.form.duplicateModel"],
    ["a zero context", { ...piBase, models: [{ id: "m", name: "M", contextWindow: 0 }] }, ctx, "pi.form.positiveNumberRequired"],
    ["no API anywhere", { ...piBase, api: undefined }, ctx, "pi.form.effectiveApiRequired"],
    ["a model with its own URL", { models: [{ id: "m", name: "M", api: "x", baseUrl: "http://l" }] }, ctx, null],
    ["an unknown thinking level", { ...piBase, models: [{ id: "m", name: "M", thinkingLevelMap: { huge: "h" } }] }, ctx, "pi.form.thinkingLevelMapInvalid"],
    ["a level made unavailable", { ...piBase, models: [{ id: "m", name: "M", thinkingLevelMap: { off: null, high: "hi" } }] }, ctx, null],
  ])("pi check: %s", (_n, entry, c, expected) => {
    expect(piCheck(entry, c)?.key ?? null).toBe(expected);
  });
});

describe("OpenClaw and Hermes keys through the form", () => {
  it.each(["openclaw", "hermes"] as const)("%s: a new key is judged only once the live keys are read", (app) => {
    const v = { ...emptyForm(app), name: "N", providerKey: "theirs" };
    expect(entryFormCheck(app, v, [])?.key).toBe("providerForm.providerKeyStatusLoading");
    expect(entryFormCheck(app, { ...v, liveKeys: null }, [])?.key).toBe("providerForm.providerKeyStatusFailed");
    expect(entryFormCheck(app, { ...v, liveKeys: ["theirs"] }, [])?.key).toMatch(/providerKeyDuplicate$/);
    expect(entryFormCheck(app, { ...v, liveKeys: [] }, [])).toBeNull();
  });
});

describe("save button gate", () => {
  const native = (patch: Record<string, unknown> = {}) => JSON.stringify({ ...newNativeEntry(), options: { baseURL: "https://d", apiKey: "k" },
    models: { m: { name: "M" } }, ...patch });
  const entry = JSON.stringify({ baseUrl: "https://p/v1", api: "openai-completions", models: [{ id: "m", name: "M" }] });
  const form = (app: Parameters<typeof saveBlocker>[0], patch: Partial<FormValues>) =>
    ({ ...emptyForm(app), name: "P", providerKey: "p", settingsConfig: entry, ...patch });
  it.each<[string, Parameters<typeof saveBlocker>[0], Partial<FormValues>, string | undefined, string | null]>([
    ["a ready Pi entry", "pi", {}, undefined, null],
    ["a ready Oh My Pi entry", "omp", {}, undefined, null],
    ["JSON that does not parse", "pi", { settingsConfig: "{ models: [" }, undefined, "pi.form.fixJsonFirst"],
    ["no provider key yet", "omp", { providerKey: " " }, undefined, "pi.form.providerKeyRequired"],
    ["a key another provider uses", "pi", { providerKey: "used" }, undefined, "pi.form.providerKeyDuplicate"],
    ["a blank name", "pi", { name: " " }, undefined, "pi.form.nameRequired"],
    ["no models", "omp", { settingsConfig: JSON.stringify({ baseUrl: "https://p", api: "a", models: [] }) }, undefined, "pi.form.modelRequired"],
    ["editing keeps its key without the new-key checks", "pi", { providerKey: "" }, "used", null],
    ["other apps are never gated", "openclaw", { settingsConfig: "{ broken" }, undefined, null],
    ["a ready DeepSeek Harness entry", "dsh", { settingsConfig: native() }, undefined, null],
    ["DeepSeek Harness with its key in a variable", "dsh", { settingsConfig: native({ options: { baseURL: "https://d" }, apiKeyEnv: "DS_KEY" }) }, undefined, null],
    ["DeepSeek Harness without models", "dsh", { settingsConfig: native({ models: {} }) }, undefined, "pi.form.modelRequired"],
    ["MiniMax Code without a key", "mcode", { settingsConfig: native({ options: { baseURL: "https://m" } }) }, undefined, "providerForm.apiKeyRequired"],
    ["a MiniMax Code raw text naming a second node", "mcode",
      { settingsConfig: native(), entryText: "p:\n  kind: custom\nother:\n  kind: custom\n" }, undefined, "providerForm.nativeConfig.scope"],
  ])("%s", (_n, app, patch, currentId, expected) => {
    expect(saveBlocker(app, form(app, patch), ["used"], currentId)?.key ?? null).toBe(expected);
  });
});

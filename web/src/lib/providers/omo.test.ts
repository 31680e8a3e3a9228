import { describe, expect, it } from "vitest";
import { advancedText, buildModelOptions, fillMessage, fillRecommended, modelVariants, omoSettings, otherFieldsError, setSlotModel, type ModelOption } from "./omo";

const opt = (value: string, variants: string[] = []): ModelOption => ({ value, label: value, variants });

describe("OMO slots", () => {
  it("fills every slot recommending the only offered model and reports the rest", () => {
    const r = fillRecommended("omo", { agents: {}, categories: {}, otherFields: {} }, [opt("relay/gpt-5.6-sol")]);
    const filled = [...Object.keys(r.agents), ...Object.keys(r.categories)];
    expect(filled.sort()).toEqual(["deep", "hephaestus", "momus", "multimodal-looker", "oracle", "ultrabrain"]);
    expect(r.agents.oracle).toEqual({ model: "relay/gpt-5.6-sol" });
    expect(r.unmatched).toHaveLength(19 - 6);
    const msg = fillMessage(r);
    expect(msg.key).toBe("omo.fillRecommendedMostlyUnmatched");
    expect(msg.params.examples).toBe("sisyphus: claude-opus-5,prometheus: claude-opus-5,atlas: claude-sonnet-4-6…");
  });

  it("prefers the option equal to the recommended name and leaves set slots alone", () => {
    const agents = { orchestrator: { model: "mine/x", variant: "high" } };
    const r = fillRecommended("omo-slim", { agents, categories: {}, otherFields: {} }, [opt("b/gpt-5.6-sol"), opt("gpt-5.6-sol")]);
    expect(r.agents.orchestrator).toBe(agents.orchestrator);
    expect(r.agents.oracle).toEqual({ model: "gpt-5.6-sol" });
    expect(r.alreadySet).toBe(1);
  });

  it.each([
    [{ filled: 2, alreadySet: 0, unmatched: [] }, "omo.fillRecommendedSuccess"],
    [{ filled: 3, alreadySet: 0, unmatched: [{ slot: "a", recommended: "m" }] }, "omo.fillRecommendedPartial"],
    [{ filled: 0, alreadySet: 4, unmatched: [] }, "omo.fillRecommendedAllSet"],
    [{ filled: 0, alreadySet: 1, unmatched: [{ slot: "a", recommended: "m" }] }, "omo.fillRecommendedNoMatch"],
  ])("fill message %#", (counts, key) => {
    expect(fillMessage({ agents: {}, categories: {}, ...counts }).key).toBe(key);
  });

  it("drops a variant the new model lacks, and the slot when its model is cleared", () => {
    const section = { oracle: { model: "a/x", variant: "max" }, atlas: { model: "a/y", temperature: 1 } };
    const variants = (m: string) => (m === "a/z" ? ["low", "max"] : []);
    expect(setSlotModel(section, "oracle", "a/z", variants).oracle).toEqual({ model: "a/z", variant: "max" });
    expect(setSlotModel(section, "oracle", "a/w", variants).oracle).toEqual({ model: "a/w" });
    expect("oracle" in setSlotModel(section, "oracle", "", variants)).toBe(false);
    expect(setSlotModel(section, "atlas", "", variants).atlas).toEqual({ temperature: 1 });
  });

  it("takes variants from the model's own object, else from its package's known models", () => {
    expect(modelVariants({ variants: { fast: {}, deep: {} } }, "gpt-5.6-sol", "@ai-sdk/openai")).toEqual(["fast", "deep"]);
    expect(modelVariants({}, "gpt-5.6-sol", "@ai-sdk/openai")).toEqual(["low", "medium", "high", "xhigh"]);
    expect(modelVariants({}, "gpt-5.6-sol", "@ai-sdk/google")).toEqual([]);
  });

  it("offers the live providers' models, skipping OMO ones, the edited one and unreadable ones", () => {
    const providers = [
      { id: "z", name: "Zed", settingsConfig: { npm: "@ai-sdk/openai", models: { "gpt-5.6-sol": { name: "Sol" } } } },
      { id: "a", name: "Alpha", settingsConfig: { models: { m: {} } } },
      { id: "off", name: "Off", settingsConfig: { models: { m: {} } } },
      { id: "omo-1", name: "OMO", category: "omo", settingsConfig: { models: { m: {} } } },
      { id: "broken", name: "B", settingsConfig: { models: [] } },
    ];
    const r = buildModelOptions(providers, ["z", "a", "omo-1", "broken"], "a", [{ providerId: "rt", modelId: "x" }]);
    expect(r.options.map((o) => [o.value, o.label])).toEqual([["rt/x", "rt / x"], ["z/gpt-5.6-sol", "Zed / Sol (gpt-5.6-sol)"]]);
    expect(r.options[1].variants).toEqual(["low", "medium", "high", "xhigh"]);
    expect(r.partial).toBe(true);
    expect(buildModelOptions(providers, null, undefined).options.map((o) => o.value)).toContain("off/m");
  });

  it("finds a known model's variants by the package of either entry layout", () => {
    const providers = [
      { id: "classic", name: "C", settingsConfig: { npm: "@ai-sdk/google", models: { "gemini-3.6-flash": {} } } },
      { id: "newer", name: "N", settingsConfig: { package: "@ai-sdk/google", settings: {}, models: { "gemini-3.6-flash": {} } } },
    ];
    const r = buildModelOptions(providers, ["classic", "newer"], undefined);
    expect(r.options.map((o) => [o.value, o.variants])).toEqual([
      ["classic/gemini-3.6-flash", ["minimal", "low", "medium", "high"]], ["newer/gemini-3.6-flash", ["minimal", "low", "medium", "high"]],
    ]);
  });

  it("hands on categories only for OMO and checks the other fields' text", () => {
    const c = { agents: { a: { model: "x" } }, categories: { quick: { model: "y" } }, otherFields: { k: 1 } };
    expect(omoSettings("omo-slim", c)).toEqual({ agents: c.agents, otherFields: { k: 1 } });
    expect(omoSettings("omo", { ...c, agents: {} })).toEqual({ categories: c.categories, otherFields: { k: 1 } });
    expect(otherFieldsError("[1]")?.key).toBe("omo.jsonMustBeObject");
    expect(otherFieldsError("{")?.key).toBe("omo.invalidJson");
    expect(otherFieldsError("  ")).toBeNull();
  });

  // The advanced text keeps what the user typed while it reads as the slot's fields, and shows
  // fields that came from elsewhere (an imported file) in their place.
  it.each([
    ["typed text of the same fields", '{"temperature":0.2}', { temperature: 0.2 }, '{"temperature":0.2}'],
    ["imported fields over older text", '{"temperature":0.2}', { top_p: 1 }, '{\n  "top_p": 1\n}'],
    ["imported fields over text that does not parse", '{"temp', { top_p: 1 }, '{\n  "top_p": 1\n}'],
    ["no fields after an import", '{"temperature":0.2}', {}, ""],
    ["blank text for no fields", "  ", {}, "  "],
  ])("advanced text: %s", (_, shown, advanced, expected) => {
    expect(advancedText(shown, advanced)).toBe(expected);
  });
});

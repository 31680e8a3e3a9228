import { describe, expect, it } from "vitest";
import {
  applyPicked, autoReviewDefaultKey, configFollowingRows, defaultFirst, fillKnown, knownFromFetched, knownModels, modelBadges, moveRow, normaliseCatalog,
  pickerChanges, rowsOf, type CatalogRow,
} from "./catalog";
import { readModel, setModel } from "./codexToml";

describe("codex model catalogue", () => {
  it("drops a second entry of a model and keeps an entry whose context window has no digits without it", () => {
    expect(normaliseCatalog([
      { model: " a ", display_name: " A ", context_window: "128k" },
      { model: "a", displayName: "again" },
      { model: "b", contextWindow: "n/a", reasoning_levels: [" high ", ""], input_modalities: ["text", " ", "image "], supportsParallelToolCalls: true },
      { model: "  " }, null, "x",
    ])).toEqual([
      { model: "a", displayName: "A", contextWindow: 128 },
      { model: "b", reasoningLevels: ["high"], inputModalities: ["text", "image "], supportsParallelToolCalls: true },
    ]);
    expect(normaliseCatalog({})).toEqual([]);
  });

  it("the picker adds ticked models and removes unticked ones; removing the default makes the next one first", () => {
    const { add, remove } = pickerChanges(["a", "b"], new Set(["b", "c"]));
    expect({ add, remove }).toEqual({ add: ["c"], remove: ["a"] });
    const rows = rowsOf(normaliseCatalog([{ model: "a" }, { model: "b", displayName: "B" }]));
    expect(applyPicked(rows, add, remove)).toEqual([
      { model: "b", displayName: "B", contextWindow: "" }, { model: "c", displayName: "c", contextWindow: "" },
    ]);
  });

  it("the configured model's row comes first; moving the third row to the top makes it the default", () => {
    const rows = rowsOf(normaliseCatalog([{ model: "a" }, { model: "b" }, { model: "c" }]));
    expect(defaultFirst(rows, "b").map((r) => r.model)).toEqual(["b", "a", "c"]);
    expect(moveRow(rows, 2, 0).map((r) => r.model)).toEqual(["c", "a", "b"]);
  });

  it("a config without a model leaves a row still waiting for its model where it was added", () => {
    const rows: CatalogRow[] = [{ model: "a", displayName: "", contextWindow: "" }, { model: " ", displayName: "", contextWindow: "" }];
    expect(defaultFirst(rows, "")).toBe(rows);
    expect(defaultFirst(rows, "a")).toBe(rows);
  });

  it.each([
    ["dragging the third row to the top", (rows: CatalogRow[]) => moveRow(rows, 2, 0), "c"],
    ["deleting the first row with rows left", (rows: CatalogRow[]) => rows.slice(1), "b"],
    ["deleting every row", () => [], "a"],
    ["a new first row without a model yet", (rows: CatalogRow[]) => [{ model: " ", displayName: "", contextWindow: "" }, ...rows], "a"],
  ])("%s leaves the config's model at %s", (_what, change, model) => {
    const rows = rowsOf(normaliseCatalog([{ model: "a" }, { model: "b" }, { model: "c" }]));
    const text = 'model = "a"\n';
    expect(readModel(configFollowingRows(text, change(rows), readModel, setModel))).toBe(model);
  });
});

describe("filling a row from what is known of its model", () => {
  const known = normaliseCatalog([{ model: "gpt-6", displayName: "GPT-6", contextWindow: 400000, reasoningLevels: ["low", "high"],
    defaultReasoningLevel: "high", supportsParallelToolCalls: true }]);

  it("fills the empty fields, matching the model without regard to case, and keeps a typed display name", () => {
    expect(fillKnown({ model: "GPT-6", displayName: "", contextWindow: "" }, known)).toEqual({
      model: "GPT-6", displayName: "GPT-6", contextWindow: "400000", reasoningLevels: ["low", "high"], defaultReasoningLevel: "high",
      supportsParallelToolCalls: true,
    });
    expect(fillKnown({ model: "gpt-6", displayName: "Mine", contextWindow: "1000" }, known)).toMatchObject({ displayName: "Mine", contextWindow: "1000" });
    const unknown = { model: "other", displayName: "", contextWindow: "" };
    expect(fillKnown(unknown, known)).toBe(unknown);
  });

  it("picker additions fill too; fetched models lend their windows", () => {
    expect(applyPicked([], ["gpt-6"], [], known)[0]).toMatchObject({ displayName: "gpt-6", contextWindow: "400000" });
    expect(knownFromFetched([{ id: "a", context_length: 8192 }, { id: "b" }])).toEqual([{ model: "a", contextWindow: 8192 }, { model: "b" }]);
  });

  it.each([
    [[], "codexConfig.autoReviewModelCodexDefault"],
    [["m", "codex-auto-review"], "codexConfig.autoReviewModelCodexDefault"],
    [["m"], "codexConfig.autoReviewModelMainDefault"],
  ])("the review model's default choice for the list %j", (models, key) => {
    expect(autoReviewDefaultKey(models.map((model) => ({ model, displayName: "", contextWindow: "" })))).toBe(key);
  });
});

describe("model picker badges", () => {
  it.each([
    [{ id: "a", context_length: 128000, input_modalities: ["text", "image"] }, { context: "128K", reasoning: false, image: true }],
    [{ id: "b", contextWindow: 1_048_576, reasoning_levels: ["low", "high"] }, { context: "1M", reasoning: true, image: false }],
    [{ id: "c", contextWindow: 200_000 }, { context: "200K", reasoning: false, image: false }],
    [{ id: "d" }, { reasoning: false, image: false }],
  ])("%j", (model, badges) => {
    expect(modelBadges(knownFromFetched([model])[0])).toEqual(badges);
  });
});

describe("model badges from every source", () => {
  const catalogue = JSON.stringify({
    vendor: { name: "V", models: {
      "cat-model": { limit: { context: 64000 }, reasoning: true, modalities: { input: ["text", "image"] } },
      "both": { limit: { context: 32000 }, reasoning: false },
    } },
    broken: null,
  });
  const presets = [[{ model: "preset-model", contextWindow: 400000, reasoningLevels: ["low", "high"] }], { models: [{ model: "both", contextWindow: 1_000_000 }] }];
  const known = new Map(knownModels(knownFromFetched([{ id: "both", contextWindow: 8000 }, { id: "bare" }]), presets, catalogue).map((e) => [e.model, e]));
  it.each([
    ["the catalogue alone", "cat-model", { context: "64K", reasoning: true, image: true }],
    ["a preset alone", "preset-model", { context: "400K", reasoning: true, image: false }],
    ["the provider's word first, the rest fills gaps", "both", { context: "8K", reasoning: false, image: false }],
    ["nothing known", "bare", { reasoning: false, image: false }],
    ["a model of no source", "unknown", { reasoning: false, image: false }],
  ])("%s", (_n, id, badges) => expect(modelBadges(known.get(id))).toEqual(badges));
  it("fills a new list row from the catalogue when the provider told nothing", () => {
    expect(fillKnown({ model: "cat-model", displayName: "", contextWindow: "" }, [...known.values()]))
      .toMatchObject({ model: "cat-model", contextWindow: "64000", inputModalities: ["text", "image"] });
  });
  it("ignores a catalogue text that is not JSON", () => {
    expect(knownModels([], [], "{not json")).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import {
  allIconNames, hasIcon, iconDefaultColor, iconLabel, iconMetadata, iconMetadataList, isTileIcon, rasterIcon, searchIconNames,
  vectorIcon,
} from "./iconCatalog";
import { monogram } from "./iconCatalogArt";
import { adaptedVectorIcon } from "./icons";

const IMAGE_ONLY = ["aicodemirror", "aicoding", "catcoder", "crazyrouter", "mcp", "micu", "opencode", "pi", "rc", "siliconflow"];

describe("icon catalogue", () => {
  it("holds the listed entries and images", () => {
    const count = (pred: (e: (typeof iconMetadataList)[number]) => boolean) => iconMetadataList.filter(pred).length;
    expect(iconMetadataList.length).toBe(144);
    expect(new Set(iconMetadataList.map((e) => e.name)).size).toBe(144);
    expect(["ai-provider", "other", "cloud", "tool"].map((c) => count((e) => e.category === c))).toEqual([113, 21, 6, 4]);
    expect(count((e) => e.shape === "tile")).toBe(43);
    expect(count((e) => e.defaultColor === undefined)).toBe(8);
    const names = allIconNames();
    expect(names.length).toBe(154);
    expect([...names]).toEqual([...names].sort());
    expect(names.filter((n) => vectorIcon(n)).length).toBe(102);
    expect(names.filter((n) => rasterIcon(n)).length).toBe(52);
    // Every entry has an image; exactly the ten image-only names have none of the metadata.
    expect(iconMetadataList.filter((e) => !hasIcon(e.name))).toEqual([]);
    expect(names.filter((n) => !iconMetadata(n))).toEqual(IMAGE_ONLY);
    expect(iconMetadataList.slice(0, 3).map((e) => e.name)).toEqual(["tokenplus", "88api", "9527code"]);
    expect(iconMetadataList.at(-1)?.name).toBe("alltokens-si");
  });

  it.each([
    ["glm", ["zhipu", "chatglm"], ["siliconflow"]],
    ["GLM", ["zhipu"], []],
    ["moonshot", ["kimi"], []],
    ["阶跃星辰", ["stepfun"], []],
    ["oh my pi", ["omp"], ["pi"]],
    ["llama-server", ["llamacpp"], []],
    ["火山", ["huoshan"], []],
    ["relay", ["openrouter", "tokenplus"], ["openai", "kimi"]],
    ["opencode", [], ["opencode"]],
    ["mcp", [], ["mcp"]],
  ])("search %j finds %j and not %j", (query, found, missing) => {
    const result = searchIconNames(query);
    for (const n of found) expect(result).toContain(n);
    for (const n of missing) expect(result).not.toContain(n);
  });

  it("lists each entry's search words once, its name first", () => {
    expect(iconMetadata("stepfun")?.keywords).toEqual(["stepfun", "step", "jieyue", "阶跃星辰"]);
    expect(iconMetadata("omp")?.keywords).toEqual(["omp", "oh my pi", "oh-my-pi", "pi"]);
    expect(iconMetadata("llamacpp")?.keywords).toEqual(["llamacpp", "llama.cpp", "llama-server", "ggml", "local", "inference"]);
    for (const e of iconMetadataList) expect(new Set(e.keywords).size).toBe(e.keywords.length);
  });

  it("search keeps catalogue order and finds nothing for an unknown word", () => {
    const order = iconMetadataList.map((e) => e.name);
    const result = searchIconNames("cloud");
    expect(result).toEqual([...result].sort((a, b) => order.indexOf(a) - order.indexOf(b)));
    expect(searchIconNames("no-such-vendor-xyz")).toEqual([]);
  });

  it.each([
    ["kimi", "#1783FF", false, "Kimi"],
    ["OpenAI", "currentColor", false, "OpenAI"],
    ["ucloud", "", true, "UCloud"],
    ["huoshan", "#3370FF", false, "火山方舟"],
    ["bytedance", "currentColor", false, "bytedance"],
    ["opencode", "", false, "opencode"],
    ["nonexistent", "", false, "nonexistent"],
  ])("%s: colour %j, tile %s, label %j", (name, color, tile, label) => {
    expect(iconDefaultColor(name)).toBe(color);
    expect(isTileIcon(name)).toBe(tile);
    expect(iconLabel(name.toLowerCase())).toBe(label);
  });

  it("lookups fold case and give nothing for unknown names", () => {
    expect(iconMetadata("ZhiPu")?.displayName).toBe("Zhipu AI");
    expect(vectorIcon("KIMI")).toBe(vectorIcon("kimi"));
    expect([vectorIcon("88api"), rasterIcon("kimi"), vectorIcon(""), rasterIcon("nope")]).toEqual(["", "", "", ""]);
    expect(hasIcon("Pi")).toBe(true);
    expect(hasIcon("nope")).toBe(false);
    // Only case is folded: a name with white space around it is no name of the catalogue.
    expect([iconMetadata(" kimi"), iconDefaultColor("kimi "), hasIcon(" pi"), isTileIcon(" omp")]).toEqual([undefined, "", false, false]);
  });

  it("images are own drawings: plain marks follow the text colour, tiles and raster badges keep theirs", () => {
    for (const n of allIconNames()) {
      const svg = vectorIcon(n) || decodeURIComponent(rasterIcon(n).replace(/^data:image\/svg\+xml;charset=utf-8,/, ""));
      expect(svg).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 24 24"[^>]*>.*<\/svg>$/);
      expect(svg).not.toMatch(/<script|on\w+=|href/i);
    }
    expect(vectorIcon("kimi")).toContain('fill="currentColor"');
    expect(vectorIcon("kimi")).not.toMatch(/#[0-9a-f]{3,6}/i);
    expect(vectorIcon("zenmux")).toContain('fill="#6366F1"');
    expect(rasterIcon("a6api")).toMatch(/^data:image\/svg\+xml;/);
    expect(decodeURIComponent(rasterIcon("a6api"))).toContain('fill="#3B82F6"');
    // A dark tile keeps its colours: nothing in it may be turned into the text colour.
    expect(adaptedVectorIcon(vectorIcon("commandcode"))).toBeNull();
    expect(adaptedVectorIcon(vectorIcon("kimi"))).toBeNull();
  });

  it.each([
    ["DeepSeek", "DS"], ["Zhipu AI", "ZA"], ["88API", "88"], ["9527CODE", "95"], ["kimi", "K"], ["火山方舟", "火"],
    ["llama.cpp", "LC"], ["SudoCode.us", "SU"], ["V-API", "VA"], ["A6API", "AA"], ["2b", "2"],
  ])("monogram of %j is %j", (label, letters) => {
    expect(monogram(label)).toBe(letters);
  });
});

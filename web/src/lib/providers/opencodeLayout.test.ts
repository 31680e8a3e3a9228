import { describe, expect, it } from "vitest";
import type { Obj } from "./entryJson";
import {
  layoutConnection, layoutExtraOptions, layoutModelExtraFields, modelTakesImages, openCodeLayout, setLayoutExtraOptions, setLayoutHeaders,
  setLayoutModelExtraFields, setModelImageInput,
} from "./opencodeLayout";

const legacy = openCodeLayout(false);
const native = openCodeLayout(true);

const legacyEntry: Obj = {
  npm: "@ai-sdk/openai-compatible",
  options: { baseURL: " https://a/v1 ", apiKey: "k1", headers: { "User-Agent": "ua/1" }, timeout: 5 },
  models: {},
};
const nativeEntry: Obj = {
  package: "@ai-sdk/anthropic",
  settings: { baseURL: "https://b", apiKey: "k2", timeout: false, headers: "odd" },
  headers: { "x-team": "t", "user-agent": "ua/2" },
  body: { keep: 1 },
  models: {},
};

describe("OpenCode entry layouts", () => {
  it.each([
    ["older", legacy, legacyEntry, { baseUrl: "https://a/v1", apiKey: "k1", headers: { "User-Agent": "ua/1" }, customUserAgent: "ua/1" }],
    ["newer", native, nativeEntry, { baseUrl: "https://b", apiKey: "k2", headers: { "x-team": "t", "user-agent": "ua/2" }, customUserAgent: "ua/2" }],
  ])("the %s layout's connection is read from its own places", (_n, layout, entry, expected) => {
    expect(layoutConnection(entry, layout)).toEqual(expected);
  });

  it.each([
    // A `headers` member inside the newer layout's settings is not the request headers: it stays a further option.
    ["older", legacy, legacyEntry, { timeout: 5 }],
    ["newer", native, nativeEntry, { timeout: false, headers: "odd" }],
  ])("the %s layout's further options leave the connection fields out", (_n, layout, entry, expected) => {
    expect(layoutExtraOptions(entry, layout)).toEqual(expected);
  });

  it("replacing the further options keeps the connection and types the values", () => {
    const out = setLayoutExtraOptions(nativeEntry, native, { chunkTimeout: "30", transport: "http" });
    expect(out.settings).toEqual({ baseURL: "https://b", apiKey: "k2", chunkTimeout: 30, transport: "http" });
    expect(out.headers).toEqual(nativeEntry.headers);
    // No connection object is made up for nothing.
    expect(setLayoutExtraOptions({ package: "p" }, native, {})).toEqual({ package: "p" });
  });

  it("headers go to the top of a newer entry and an empty map is removed", () => {
    expect(setLayoutHeaders({ package: "p" }, native, { a: "1" })).toEqual({ package: "p", headers: { a: "1" } });
    expect(setLayoutHeaders(nativeEntry, native, {}).headers).toBeUndefined();
    expect(setLayoutHeaders(legacyEntry, legacy, {}).options).toEqual({ baseURL: " https://a/v1 ", apiKey: "k1", timeout: 5 });
  });
});

describe("OpenCode model rows in the newer layout", () => {
  it.each<[string, Obj, boolean, Obj | undefined]>([
    ["on, with nothing declared", { name: "M" }, true, { tools: true, input: ["text", "image"], output: ["text"] }],
    ["on, keeping tools and other inputs", { capabilities: { tools: false, input: ["text", "pdf"], output: ["text"] } }, true,
      { tools: false, input: ["text", "pdf", "image"], output: ["text"] }],
    ["on twice", { capabilities: { tools: true, input: ["text", "image"], output: ["text"] } }, true,
      { tools: true, input: ["text", "image"], output: ["text"] }],
    ["off keeps text", { capabilities: { tools: true, input: ["image"], output: ["text"] } }, false, { tools: true, input: ["text"], output: ["text"] }],
    ["off with nothing declared", { name: "M" }, false, undefined],
  ])("image input %s", (_n, model, on, caps) => {
    const out = setModelImageInput(model, native, on);
    expect(out.capabilities).toEqual(caps);
    expect(modelTakesImages(out, native)).toBe(on);
    expect(out.modalities).toBeUndefined();
  });

  it("further fields hide the newer layout's own members and keep them on edit", () => {
    const model: Obj = { name: "M", limit: { context: 10 }, settings: { a: 1 }, capabilities: { tools: true }, family: "f", reasoning: true };
    expect(layoutModelExtraFields(model, native)).toEqual({ family: "f", reasoning: true });
    expect(setLayoutModelExtraFields(model, native, { family: "g", cost: '{"input":1,"output":2}' })).toEqual({
      name: "M", limit: { context: 10 }, settings: { a: 1 }, capabilities: { tools: true }, family: "g", cost: { input: 1, output: 2 },
    });
    // The older layout still treats `options` as the model options, not a further field.
    expect(layoutModelExtraFields({ name: "M", options: { x: 1 }, family: "f" }, legacy)).toEqual({ family: "f" });
  });
});

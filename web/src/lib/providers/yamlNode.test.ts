import { describe, expect, it } from "vitest";
import { readYamlNode, writeYamlNode } from "./yamlNode";

describe("YAML node text", () => {
  it("reads what a person writes: comments, flow mappings, quoting and lists", () => {
    const text = `# our team gateway
team:
  kind: custom   # set by hand
  api: openai-completions
  options: {baseURL: "https://gw.example.invalid/v1", apiKey: sk-team}
  enabled: true
  models:
    m-large: {}
    m-small: {enabled: true, limit: {context: 200000}}
  tags:
    - 'it''s'
    - name: x
      n: 2
  empty:
`;
    expect(readYamlNode(text)).toEqual({
      team: {
        kind: "custom", api: "openai-completions", options: { baseURL: "https://gw.example.invalid/v1", apiKey: "sk-team" }, enabled: true,
        models: { "m-large": {}, "m-small": { enabled: true, limit: { context: 200000 } } }, tags: ["it's", { name: "x", n: 2 }], empty: null,
      },
    });
  });

  it("writes text that reads back to the same value", () => {
    const value = { "my-key": { kind: "custom", enabled: true, options: { baseURL: "https://x/v1", apiKey: "123", note: "a: b # c", blank: "" },
      models: { "m:1": { limit: { context: 5 } }, m2: {} }, list: ["a", { b: "true" }, []] } };
    expect(readYamlNode(writeYamlNode(value))).toEqual(value);
  });

  it.each([
    ["a tab indent", "a:\n\tb: 1", /tabs/],
    ["an unterminated quote", 'a: "x', /double-quoted/],
    ["an anchor", "a: &x 1", /unsupported/],
    ["a stray indent", "a: 1\n  b: 2", /indentation/],
    ["a duplicate key", "a: 1\na: 2", /duplicate/],
    ["an unclosed flow mapping", "a: {b: 1", /expected/],
  ])("refuses %s with its line", (_n, text, message) => {
    expect(() => readYamlNode(text)).toThrow(message);
  });

  it("stops at a bounded depth", () => {
    expect(() => readYamlNode(`a: ${"[".repeat(200)}${"]".repeat(200)}`)).toThrow(/too deep/);
  });
});

import { describe, expect, it } from "vitest";
import { formatJson, mapCursor, minimalReplacement, validateJsonObject } from "./logic";

describe("JSON validation", () => {
  it.each([
    ["", null],
    ["  \n\t", null],
    ['{"a":1}', null],
    ["[1,2]", { kind: "notObject" }],
    ["null", { kind: "notObject" }],
    ["42", { kind: "notObject" }],
    ['"text"', { kind: "notObject" }],
    ["true", { kind: "notObject" }],
  ])("%j → %j", (text, expected) => {
    expect(validateJsonObject(text)).toEqual(expected);
  });

  it("reports the parser's own message for text that does not parse", () => {
    const problem = validateJsonObject("{");
    expect(problem?.kind).toBe("parse");
    expect(problem?.kind === "parse" && problem.message).toMatch(/\S/);
  });
});

describe("JSON formatting", () => {
  it("puts each key of a one-line object on its own line, two spaces in", () => {
    expect(formatJson('{"a":1,"b":{"c":[true]}}')).toEqual({
      ok: true,
      text: '{\n  "a": 1,\n  "b": {\n    "c": [\n      true\n    ]\n  }\n}',
    });
  });

  it("leaves a blank text alone and reports a parse error", () => {
    expect(formatJson("   ")).toBeNull();
    const r = formatJson("{oops}");
    expect(r?.ok).toBe(false);
    expect(r && !r.ok && r.error).toMatch(/\S/);
  });
});

describe("replacing the text from outside", () => {
  it("replaces only what lies between the common prefix and suffix", () => {
    expect(minimalReplacement('{"model": "a"}', '{"model": "bcd"}')).toEqual({ from: 11, to: 12, insert: "bcd" });
    // Repeated characters: prefix and suffix must not overlap.
    expect(minimalReplacement("aaa", "aaaa")).toEqual({ from: 3, to: 3, insert: "a" });
    expect(minimalReplacement("aaaa", "aa")).toEqual({ from: 2, to: 4, insert: "" });
    expect(minimalReplacement("same", "same")).toBeNull();
  });

  const never = () => -1;

  it("keeps the cursor inside a word that still occurs once", () => {
    const oldText = '{\n  "model": "sonnet",\n  "key": "x"\n}';
    const newText = '{\n  "endpoint": "https://a.example",\n  "model": "sonnet",\n  "key": "yy"\n}';
    const pos = oldText.indexOf("sonnet") + 3; // son|net
    const at = mapCursor(pos, oldText, newText, never);
    expect(newText.slice(at - 3, at + 3)).toBe("sonnet");
  });

  it("uses the text before the cursor when the text after it is gone", () => {
    const oldText = "alpha beta gamma";
    const newText = "alpha beta delta";
    expect(mapCursor(oldText.indexOf("gamma"), oldText, newText, never)).toBe("alpha beta ".length);
  });

  it("keeps the ends at the ends and falls back when nothing is unique", () => {
    expect(mapCursor(0, "abc", "xyzabc", never)).toBe(0);
    expect(mapCursor(3, "abc", "abcxyz", never)).toBe(6);
    expect(mapCursor(2, "aaaa", "aaaaaaaa", () => 5)).toBe(5);
  });

  it("looks at no more than 96 characters after the cursor", () => {
    // The first 96 characters after the cursor occur twice; only the 97th would make them unique.
    const run = "x".repeat(96);
    const oldText = `A${run}Z`;
    const newText = `${run}Q${run}Z`;
    expect(mapCursor(1, oldText, newText, () => 7)).toBe(7);
  });
});

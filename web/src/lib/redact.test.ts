import { describe, expect, it } from "vitest";
import { composeEntry, describeError, redactEntry, sanitizedJson } from "./redact";

describe("error logging", () => {
  it("redacts a secret key inside a JSON error message", () => {
    const text = describeError(new Error(JSON.stringify({ api_key: "abc", note: "kept" })));
    expect(text).toContain('"api_key":"[REDACTED]"');
    expect(text).toContain('"note":"kept"');
  });

  it("never brings the raw message back into the stack through a replacement pattern", () => {
    for (const pattern of ["$&", "$'", "$`"]) {
      const text = describeError(new Error(JSON.stringify({ sessionId: "abc123", note: pattern })));
      expect(text).not.toContain("abc123");
      expect(text).toContain(`"note":"${pattern}"`);
    }
  });

  it("keeps the frames of a structured message too large to read, without the message", () => {
    const message = JSON.stringify({ filler: "x".repeat(16001), note: "raw-part" });
    const error = new Error(message);
    error.stack = `Error: ${message}\n    at render (app.js:3:4)`;
    expect(describeError(error)).toBe(
      "Error: [oversized structured error omitted]\nError: [oversized structured error omitted]\n    at render (app.js:3:4)");
  });

  it.each([
    ["an empty stack", "", "TypeError: lost"],
    ["a stack that starts with them", "TypeError: lost\n    at render (app.js:3:4)", "TypeError: lost\n    at render (app.js:3:4)"],
    // JavaScriptCore's stacks hold the frames alone.
    ["a stack of frames alone", "render@app.js:3:4\n@app.js:9:1", "TypeError: lost\nrender@app.js:3:4\n@app.js:9:1"],
  ])("describes an error with %s by its name and message, then its stack", (_what, stack, expected) => {
    const error = new TypeError("lost");
    error.stack = stack;
    expect(describeError(error)).toBe(expected);
  });

  it("keeps a URL's shape but not its user information or parameter values", () => {
    const out = redactEntry("GET https://user:pw@api.example.com/v1/x?key=1&page=2 failed");
    expect(out).toBe("GET https://[REDACTED]@api.example.com/v1/x?key=[REDACTED]&page=[REDACTED] failed");
  });

  it.each([
    ["Authorization: Bearer abc.def", "Authorization: [REDACTED]"],
    ["authorization=Basic xyz\nnext line", "authorization=[REDACTED]\nnext line"],
    ["  Set-Cookie:sid=1; Path=/", "  Set-Cookie:[REDACTED]"],
    ["call failed with Bearer abcdef", "call failed with Bearer [REDACTED]"],
    ["sent bearer abcdef and BEARER ghijkl", "sent bearer [REDACTED] and BEARER [REDACTED]"],
    ["key sk-abcdefghijkl used", "key [REDACTED] used"],
    // Slack's five token kinds, and nothing that merely starts like one.
    ["slack xoxb-123456-abc xoxa-1a2b3c xoxp-1a2b3c xoxr-1a2b3c xoxs-1a2b3c",
      "slack [REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED]"],
    ["signed xoxo-hugs-kisses", "signed xoxo-hugs-kisses"],
    ['{"password":"hunter2"}', '{"password":"[REDACTED]"}'],
    ["token=abc123 next", "token=[REDACTED] next"],
    // A list or a flat record under a secret's name goes whole, with nothing of its shape left.
    ['{"refresh_tokens":["r1","r2"],"n":1}', '{"refresh_tokens":[REDACTED],"n":1}'],
    ["credentials = {user: a, pass: b} end", "credentials = [REDACTED] end"],
    // Every secret name may be plural, the short ones too.
    ['{"auths":["a","b"],"pwds":{"x":"y"}}', '{"auths":[REDACTED],"pwds":[REDACTED]}'],
    ["bearers=[a, b] authorizations: {h: v} passwds=[p]", "bearers=[REDACTED] authorizations: [REDACTED] passwds=[REDACTED]"],
    // A bare value after a quoted name goes too; a quoted one keeps its quotes, escaped ones as well.
    ['failed: {"pwd": 12345678, "n": 1}', 'failed: {"pwd": [REDACTED], "n": 1}'],
    ["'token'= abc next", "'token'= [REDACTED] next"],
    ['{\\"password\\":123456}', '{\\"password\\":[REDACTED]}'],
    ['\\"password\\":\\"abc\\"', '\\"password\\":\\"[REDACTED]\\"'],
    ['"tokenizer": 5', '"tokenizer": 5'],
    // A name that ends a longer one is found bare as it is found quoted.
    ["refresh failed: session_token=abc123 next", "refresh failed: session_token=[REDACTED] next"],
    ["client_secret=abc&x", "client_secret=[REDACTED]&x"],
    // A quoted value ends at its closing quote, not at an escaped one inside it.
    ['{"password":"pa\\"ss; tail","n":1}', '{"password":"[REDACTED]","n":1}'],
  ])("%s", (input, expected) => {
    expect(redactEntry(input)).toBe(expected);
  });

  it("limits arrays, depth and cycles", () => {
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = cyclic;
    expect(sanitizedJson(Array.from({ length: 40 }, (_, i) => i))).toContain('"[8 more items]"');
    expect(sanitizedJson(cyclic)).toBe('{"a":1,"self":"[Circular]"}');
    expect(sanitizedJson({ a: { b: { c: { d: { e: 1 } } } } })).toContain("[Object: max depth reached]");
    expect(sanitizedJson("x".repeat(40) + "1")).toBe('"[REDACTED]"');
  });

  // A bare value counts as a secret from 32 characters on (letters and digits mixed).
  it.each([
    [31, '"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a"'],
    [32, '"[REDACTED]"'],
    [33, '"[REDACTED]"'],
  ])("a mixed value of %i characters", (length, expected) => {
    const value = "a1".repeat(20).slice(0, length);
    expect(sanitizedJson(value)).toBe(expected);
    expect(sanitizedJson({ note: value })).toBe(`{"note":${expected}}`);
  });

  it.each([
    // A thrown string holding a quoted JSON value is judged like a value inside a record.
    [JSON.stringify("a1".repeat(20)), '"[REDACTED]"'],
    ['{"token":"t","n":1}', '{"token":"[REDACTED]","n":1}'],
    ["plain words", "plain words"],
  ])("a thrown string %s", (thrown, expected) => {
    expect(describeError(thrown)).toBe(expected);
  });

  it("composes the label, the description and the location", () => {
    expect(composeEntry("window.error", "boom", "app.js:1:2")).toBe("[frontend] window.error\nboom\napp.js:1:2");
  });
});

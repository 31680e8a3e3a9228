import { describe, expect, it } from "vitest";
import { tooltipText } from "./ui";
import { nameParts } from "./BreakableName";

describe("tooltip text", () => {
  it.each([
    ["Import…", "Import"],
    ["Import...", "Import"],
    ["Import", "Import"],
    ["a … b", "a … b"],
    ["", ""],
  ])("%j → %j", (input, output) => expect(tooltipText(input)).toBe(output));
});

describe("a long name's parts", () => {
  it.each([
    ["claude-sonnet-4-5-20250929", ["claude-", "sonnet-", "4-", "5-", "20250929"]],
    ["openai/gpt-5.1", ["openai/", "gpt-", "5.", "1"]],
    ["plain", ["plain"]],
  ])("%s", (name, parts) => {
    expect(nameParts(name)).toEqual(parts);
  });
});

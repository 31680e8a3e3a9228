import { describe, expect, it } from "vitest";
import { tooltipText } from "./ui";

describe("tooltip text", () => {
  it.each([
    ["Import…", "Import"],
    ["Import...", "Import"],
    ["Import", "Import"],
    ["a … b", "a … b"],
    ["", ""],
  ])("%j → %j", (input, output) => expect(tooltipText(input)).toBe(output));
});

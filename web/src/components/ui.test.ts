import { describe, expect, it } from "vitest";
import { nameParts } from "./BreakableName";
import { cx, tooltipText } from "./ui";
import { mergeClasses } from "./classMerge";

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

describe("class merge", () => {
  it.each([
    ["a caller's height beats the default", "h-control px-3 text-body h-8", "px-3 text-body h-8"],
    ["text size and text colour are apart; this look's sizes are sizes", "text-body text-fg-1 text-caption", "text-fg-1 text-caption"],
    ["a later colour replaces the colour only", "text-caption text-fg-3 text-danger", "text-caption text-danger"],
    ["this look's radii and shadows", "rounded-control shadow-v7-sm rounded-panel shadow-v7-lg", "rounded-panel shadow-v7-lg"],
    ["the spacings and the card's minimum height", "h-control-sm min-h-card h-nav-row min-h-[40px]", "h-nav-row min-h-[40px]"],
    ["variants are kinds of their own", "bg-subtle hover:bg-subtle hover:bg-selected", "bg-subtle hover:bg-selected"],
    ["a shorthand replaces its longhands, not the other way", "px-3 py-1 p-2 pl-4", "p-2 pl-4"],
    ["a border's width, style and colour are apart", "border border-line border-dashed border-2 border-danger", "border-dashed border-2 border-danger"],
    ["display and the flex item's size are apart", "inline-flex flex-1 flex flex-col", "flex-1 flex flex-col"],
    ["a colour in a variable stays beside the size; a size in one replaces it",
      "text-caption text-[var(--warning)] text-body text-[var(--fs-strong)]", "text-[var(--warning)] text-[var(--fs-strong)]"],
    ["unknown classes only lose an identical copy", "active:scale-[0.96] foo foo bar", "active:scale-[0.96] foo bar"],
  ])("%s", (_name, input, output) => expect(mergeClasses(input)).toBe(output));

  it("merges through cx, leaving out what is false", () => {
    expect(cx("h-control rounded-control", false, null, undefined, "h-10 rounded-full")).toBe("h-10 rounded-full");
  });
});

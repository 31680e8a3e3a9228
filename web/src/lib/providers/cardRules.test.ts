import { expect, it } from "vitest";
import { canTestProvider } from "./cardRules";
import type { AppId } from "../apps";

it.each<[AppId, string | undefined, boolean]>([
  ["claude", undefined, true],
  ["codex", "third_party", true],
  ["opencode", "custom", true],
  ["claude", "official", false],
  ["opencode", "omo", false],
  ["opencode", "omo-slim", false],
  ["mcode", undefined, false],
  ["dsh", "custom", false],
  ["kimi", "third_party", false],
])("the test button of a %s provider of category %s: %s", (app, category, shown) => {
  expect(canTestProvider(app, { category })).toBe(shown);
});

import { expect, it } from "vitest";
import { canTestProvider, deleteProviderMessageKey } from "./cardRules";
import en from "../../i18n/locales/en";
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

it.each<[AppId, string]>([
  ["opencode", "confirm.deleteProviderFromFileMessage"],
  ["openclaw", "confirm.deleteProviderFromFileMessage"],
  ["hermes", "confirm.deleteProviderFromFileMessage"],
  ["copilot", "confirm.deleteProviderFromFileMessage"],
  ["claude", "confirm.deleteProviderMessage"],
  ["codex", "confirm.deleteProviderMessage"],
])("deleting a %s card confirms with %s", (app, key) => {
  expect(deleteProviderMessageKey(app)).toBe(key);
});

it("the additive text names the client's file and its backup", () => {
  expect(en.confirm.deleteProviderFromFileMessage).toContain("{{app}} configuration file");
  expect(en.confirm.deleteProviderFromFileMessage).toContain("backup");
});

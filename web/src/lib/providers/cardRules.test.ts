import { expect, it } from "vitest";
import { canTestProvider, deleteProviderMessageKey, providerSubtitle } from "./cardRules";
import en from "../../i18n/locales/en";
import type { AppId } from "../apps";
import type { Provider } from "../api/providers";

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

it.each<[string, string | null]>([
  ["https://relay.example/docs", "https://relay.example/docs"],
  ["http://127.0.0.1:8080", "http://127.0.0.1:8080"],
  [" HTTPS://Relay.example ", "HTTPS://Relay.example"],
  ["javascript:alert(1)", null],
  ["JavaScript:alert(1)", null],
  [" javascript:alert(1)", null],
  ["java\tscript:alert(1)", null],
  ["data:text/html,<script>alert(1)</script>", null],
  ["file:///etc/passwd", null],
  ["relay.example", null],
])("the web page %j is linked as %j", (websiteUrl, link) => {
  const sub = providerSubtitle({ id: "p", name: "p", settingsConfig: {}, websiteUrl } as Provider);
  expect(sub).toEqual({ text: websiteUrl.trim(), link });
});

// Only an address opens when the line is clicked: the API address too when no web page is
// given, never the notes or the empty fallback, and never an address that is no web page.
it.each<[string, Partial<Provider>, { text: string; link: string | null } | null]>([
  ["notes", { notes: " my relay ", websiteUrl: "https://relay.example" }, { text: "my relay", link: null }],
  ["API address", { settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.relay.example/v1" } } },
    { text: "https://api.relay.example/v1", link: "https://api.relay.example/v1" }],
  ["API address that is no web address", { settingsConfig: { baseUrl: "file:///tmp/x" } }, { text: "file:///tmp/x", link: null }],
  ["nothing", {}, { text: "", link: null }],
  ["official", { category: "official", websiteUrl: "https://relay.example" }, null],
])("the subtitle of a card with %s", (_name, p, want) => {
  expect(providerSubtitle({ id: "p", name: "p", settingsConfig: {}, ...p } as Provider)).toEqual(want);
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

import { describe, expect, it } from "vitest";
import { codexOfficialProvider, desktopStatusWarning } from "./ProviderExtras";
import type { Provider } from "../lib/api/providers";

describe("Claude Desktop status strip", () => {
  it.each([
    [{ supported: false }, "claudeDesktop.statusUnsupported"],
    [{ supported: true, expectedBaseUrl: "http://a/", actualBaseUrl: "http://a" }, null],
    [{ supported: true, expectedBaseUrl: "http://a", actualBaseUrl: "http://b" }, "claudeDesktop.statusBaseUrlMismatch"],
    [{ supported: true, expectedBaseUrl: "http://a" }, null],
    [undefined, null],
  ])("%j", (status, key) => {
    expect(desktopStatusWarning(status)?.key ?? null).toBe(key);
  });
});

describe("the official Codex account card", () => {
  const official = { id: "codex-official", name: "OpenAI Official", settingsConfig: {} } as Provider;
  const other = { id: "mine", name: "Mine", settingsConfig: {} } as Provider;

  // The list read with the view holds it: no second read of the providers.
  it("switches to the provider in the loaded list", async () => {
    let reads = 0;
    const found = await codexOfficialProvider([other, official], async () => {
      reads++;
      return {};
    });
    expect(found).toBe(official);
    expect(reads).toBe(0);
  });

  it.each([
    ["the fresh read holds it", { "codex-official": official }, official],
    ["neither holds it", { mine: other }, undefined],
    ["the read answers nothing", null, undefined],
  ])("reads Codex's providers again when the list lacks it: %s", async (_name, map, expected) => {
    expect(await codexOfficialProvider([other], async () => map)).toBe(expected);
  });
});

import { describe, expect, it } from "vitest";
import { desktopStatusWarning } from "./ProviderExtras";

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

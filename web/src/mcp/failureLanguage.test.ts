// An app's write or import failure reads in the page's language: the service's Chinese cause is
// not shown on an English page, while the app it concerns stays named.
import { beforeAll, describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { appFailureText } from "./logic";

beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("an app's MCP failure", () => {
  it.each([
    ["a Chinese cause of a named app", "codex: 写入配置文件失败", `codex: ${en.appErrors.failedPlain}`],
    ["an English cause of a named app", "claude-desktop: file is read-only", "claude-desktop: file is read-only"],
    ["a bare Chinese text", "写入配置文件失败", en.appErrors.failedPlain],
    ["a text that only looks like an app prefix", "Error: disk full", "Error: disk full"],
    ["no text", undefined, "Error"],
  ])("%s", (_, text, shown) => {
    expect(appFailureText(text, "Error")).toBe(shown);
  });
});

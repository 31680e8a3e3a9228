// The tray panel speaks the language the main page chose, and picks one from the browser as that page does.
import { afterEach, describe, expect, it, vi } from "vitest";
import en from "../i18n/locales/tray/en";
import ja from "../i18n/locales/tray/ja";
import tr from "../i18n/locales/tray/tr";
import zhTW from "../i18n/locales/tray/zh-TW";
import { ownTexts } from "./TrayPanel";

afterEach(() => vi.unstubAllGlobals());

describe("the tray panel's language", () => {
  it.each([
    ["the stored language", "tr", "en-US", tr],
    ["a Hong Kong browser without a stored one", null, "zh-HK", zhTW],
    ["the browser's when the stored code is none of ours", "fr", "ja-JP", ja],
    ["English for a browser language without a bundle", null, "de-DE", en],
  ] as const)("%s", (_, stored, browser, bundle) => {
    vi.stubGlobal("localStorage", { getItem: () => stored });
    vi.stubGlobal("navigator", { language: browser });
    expect(ownTexts()).toBe(bundle);
  });

  it("takes the browser's language when storage is refused, and says so in the console", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubGlobal("localStorage", { getItem: () => { throw new DOMException("denied", "SecurityError"); } });
    vi.stubGlobal("navigator", { language: "tr-TR" });
    try {
      expect(ownTexts()).toBe(tr);
      expect(warn).toHaveBeenCalledWith("[i18n] Failed to read stored language preference");
    } finally {
      warn.mockRestore();
    }
  });
});

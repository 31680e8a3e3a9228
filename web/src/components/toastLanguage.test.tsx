// A toast is in one language: the one its words were written in, whatever the page switched to since.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { dismiss, showToast, Toaster, toastsForTests } from "./toast";

beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false } });
});
afterEach(async () => {
  toastsForTests().forEach((t) => dismiss(t.id));
  await i18next.changeLanguage("en");
});

describe("a toast's language", () => {
  it("keeps its buttons in the language of its words after a switch", async () => {
    showToast("error", "The operation failed", { details: "disk full", durationMs: Infinity });
    await i18next.changeLanguage("zh");
    showToast("error", "操作失败", { details: "磁盘已满", durationMs: Infinity });
    const markup = renderToStaticMarkup(<Toaster />);
    const [first, second] = markup.split('data-toast="error"').slice(1);
    expect(first).toContain("Details");
    expect(first).toContain('aria-label="Close"');
    expect(first).not.toContain("关闭");
    expect(second).toContain('aria-label="关闭"');
    expect(second).not.toContain("Details");
  });
});

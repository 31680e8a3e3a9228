// A link the reader cannot open says so in the page's language, never in English by default.
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import zh from "../i18n/locales/zh";
import { dismiss, toastsForTests } from "../components/toast";

vi.mock("../lib/api", () => ({
  sessionsApi: {},
  settingsApi: { openExternal: vi.fn(async () => { throw new Error(""); }) },
}));

beforeAll(async () => {
  await i18next.init({ lng: "zh", resources: { zh: { translation: zh } }, interpolation: { escapeValue: false } });
});

// The files share one module cache: the toasts raised here must not reach the next file's cases.
afterEach(() => {
  for (const toast of toastsForTests()) dismiss(toast.id);
});

describe("opening a link from the reader", () => {
  it("toasts a refusal without its own words in the page's language", async () => {
    const { openExternal } = await import("./parts");
    await openExternal("https://example.test/pull/7");
    expect(toastsForTests().at(-1)).toMatchObject({ kind: "error", message: zh.sessionManager.toast.error });
  });
});

// A failed quota reply reads in the page's language: the service's Chinese error is not shown
// on an English page.
import { beforeAll, describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../../i18n/locales/en";
import { quotaFailureReason } from "./quota";

beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("the reason of a failed quota reply", () => {
  const t = (key: string) => i18next.t(key);
  const reason = (error: string) => quotaFailureReason({ success: false, credentialStatus: "valid", error } as never, t);
  it("is in the page's language", () => {
    expect(reason("查询额度失败")).toBe(i18next.t("appErrors.failedPlain"));
    expect(reason("查询额度失败")).not.toMatch(/[\u3400-\u9fff]/);
    expect(reason("rate limited by the service")).toBe("rate limited by the service");
  });
});

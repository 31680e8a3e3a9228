// The MCP page names its rows by one noun in two texts: the column popover's count, whose own
// wording carries the counter word, and the column action's toast. In languages that count with
// a counter word ("个", "件", "개") the word is said once in each.
import { describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import zhTW from "../i18n/locales/zh-TW";
import ja from "../i18n/locales/ja";
import ko from "../i18n/locales/ko";
import ru from "../i18n/locales/ru";
import tr from "../i18n/locales/tr";

const BUNDLES = { en, zh, "zh-TW": zhTW, ja, ko, ru, tr };

async function texts(lng: keyof typeof BUNDLES) {
  const inst = i18next.createInstance();
  await inst.init({ lng, resources: { [lng]: { translation: BUNDLES[lng] } }, interpolation: { escapeValue: false } });
  const noun = inst.t("mcp.noun");
  return {
    popover: inst.t("appMatrix.pop.count", { enabled: 0, total: 2, noun }),
    toast: inst.t("mcp.bulk.enabled", { count: 2, noun, app: "Gemini CLI" }),
  };
}

describe("the MCP rows' noun", () => {
  it.each([
    ["en", "Enabled for 0 of 2 MCP servers", "Enabled 2 MCP servers in Gemini CLI"],
    ["zh", "已为 2 个MCP 服务器中的 0 个启用", "已在 Gemini CLI 中启用 2 个 MCP 服务器"],
    ["zh-TW", "已為 2 個MCP 伺服器中的 0 個啟用", "已在 Gemini CLI 中啟用 2 個 MCP 伺服器"],
    ["ja", "2 件のMCP サーバーのうち 0 件で有効", "Gemini CLI で 2 件の MCP サーバーを有効にしました"],
    ["ko", "MCP 서버 2개 중 0개에서 사용", "Gemini CLI에서 2개 MCP 서버를 켰습니다"],
    ["ru", "Включено для 0 из 2 (MCP-серверов)", "Включено 2 MCP-серверов в Gemini CLI"],
    ["tr", "2 MCP sunucusu içinden 0 tanesinde etkin", "Gemini CLI içinde 2 MCP sunucusu etkinleştirildi"],
  ] as const)("%s: the popover's count and the column toast", async (lng, popover, toast) => {
    expect(await texts(lng)).toEqual({ popover, toast });
  });
});

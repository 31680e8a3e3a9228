import { describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { CommandError } from "../lib/transport";
import { detailsFor } from "../lib/errorLocale";
import { quvixErrorRule, quvixErrorText } from "./quvixErrors";

async function translator(lang: "en" | "zh") {
  const i = i18next.createInstance();
  await i.init({ lng: lang, resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false } });
  return (key: string, values?: Record<string, string>) => i.t(key, values);
}

describe("Quvix error texts", () => {
  it.each([
    ["Quvix 请求过于频繁，请在 37 秒后重试", "rateLimited", { seconds: "37" }],
    ["Quvix 登录已过期，请重新登录", "sessionExpired", {}],
    ["Quvix 请求结果未确认，请刷新访问凭证后再重试", "unconfirmed", {}],
    ["此客户端已隐藏，不再创建或同步对应 Key", "clientHidden", {}],
    ["用户名或密码错误", "wrongPassword", {}],
    // The undo's own failure names the end state: it is said before the plainer texts inside it.
    ["Quvix Key 分组切换未通过验证; 远端状态不确定，恢复原分组也失败: x; Quvix 读回的当前分组: vip", "undoFailed", {}],
    ["切换入口失败: 只读; 部分配置未能恢复，请重试切换入口: a.json", "routePartial", {}],
    ["gemini 尚未加入当前 Quvix 部署", "deployNotJoined", {}],
    ["该 Key 尚未绑定分组", "keyNoGroup", {}],
    ["无法解析该 Key 绑定的真实分组", "keyGroupUnknown", {}],
    ["本地 IP 无需查询归属地", "localIp", {}],
    ["所选凭证的分组不支持批量生图", "quvixImages.errors.batchKeyGroup", {}],
    ["Gemini 生图请求失败: connection reset", "quvixImages.errors.imageRequestFailed", {}],
    ["下载批量生图结果失败: 404 Not Found", "quvixImages.errors.batchRequestFailed", {}],
    ["保存批量生图结果失败: No such file or directory", "quvixImages.errors.saveFailed", {}],
    ["批量生图服务返回内容异常，请刷新任务列表后重试", "badReply", {}],
  ])("%s → %s", (text, key, values) => {
    expect(quvixErrorRule(text)).toEqual({ key, values });
  });

  it("shows the page's words and keeps the application's under Details", async () => {
    const t = await translator("en");
    const error = new CommandError("login_quvix_account", 500, "用户名或密码错误");
    expect(quvixErrorText(error, "en", t, "Sign-in failed")).toBe("Wrong e-mail or password");
    expect(detailsFor("Wrong e-mail or password")).toBe("用户名或密码错误");
    expect(quvixErrorText("Quvix 请求过于频繁，请在 9 秒后重试", "en", t)).toBe("Too many Quvix requests; try again in 9 seconds");
    expect(quvixErrorText("单张批量生图结果过大，请下载任务压缩包查看", "en", t)).toBe("This image is too large to show; download the job's archive");
  });

  it("an unknown Chinese text shows the caller's fallback on an English page, the text itself on a Chinese one", async () => {
    const text = "某个未知的控制台错误";
    expect(quvixErrorText(text, "en", await translator("en"), "Could not read the keys")).toBe("Could not read the keys");
    expect(quvixErrorText(text, "zh", await translator("zh"), "读取 Key 列表失败")).toBe(text);
    expect(quvixErrorText(null, "en", await translator("en"), "fallback")).toBe("fallback");
  });
});

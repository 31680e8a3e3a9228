// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const zh: Bundle<typeof en> = {
  title: "账号",
  description: "登录一次厂商账号；绑定到账号的供应商使用该账号的模型与额度。",
  beta: "Beta",
  openBrowserDescription: "关闭后改为复制登录链接，可在你选择的浏览器或配置文件中打开。",
  linkCopied: "登录链接已复制。",
  linkCopiedNote: "登录链接已复制：请在浏览器中打开。",
  pageOpened: "已在浏览器中打开登录页面。",
  reopen: "重新打开",
  pendingReauth: "正在重新登录 {{service}} · 等待授权…",
  reauthed: "{{service}} 账号已重新登录。",
  signInAgain: "重新登录",
  busyHint: "请等待当前登录结束",
  chatgpt: {
    title: "ChatGPT",
    help: "供 Codex 使用的 ChatGPT 账号。绑定到账号的 Codex 供应商在切换时，把该账号的登录写入 Codex 的 auth.json。",
    empty: "还没有 ChatGPT 账号",
    reauthNote: "保存的登录缺少 ID 令牌，请重新登录",
    loginMethod: "登录方式",
    browserLogin: "浏览器",
    deviceCodeLogin: "设备码",
    duplicate: "该 ChatGPT 账号已添加，请直接使用现有账号。",
  },
};
export default zh;

// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const zh: Bundle<typeof en> = {
  beta: "Beta",
  linkCopiedNote: "登录链接已复制：请在浏览器中打开。",
  pageOpened: "已在浏览器中打开登录页面。",
  reopen: "重新打开",
  signInAgain: "重新登录",
  chatgpt: {
    title: "ChatGPT",
    help: "供 Codex 使用的 ChatGPT 账号。绑定到账号的 Codex 供应商在切换时，把该账号的登录写入 Codex 的 auth.json。",
    empty: "还没有 ChatGPT 账号",
    duplicate: "该 ChatGPT 账号已添加，请直接使用现有账号。",
  },
};
export default zh;

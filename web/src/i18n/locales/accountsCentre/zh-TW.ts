// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const zhTW: Bundle<typeof en> = {
  title: "帳號",
  description: "登入一次廠商帳號；綁定到帳號的供應商使用該帳號的模型與額度。",
  beta: "Beta",
  openBrowserDescription: "關閉後改為複製登入連結，可在你選擇的瀏覽器或設定檔中開啟。",
  linkCopied: "登入連結已複製。",
  linkCopiedNote: "登入連結已複製：請在瀏覽器中開啟。",
  pageOpened: "已在瀏覽器中開啟登入頁面。",
  reopen: "重新開啟",
  pendingReauth: "正在重新登入 {{service}} · 等待授權…",
  reauthed: "{{service}} 帳號已重新登入。",
  signInAgain: "重新登入",
  busyHint: "請等待目前的登入結束",
  chatgpt: {
    title: "ChatGPT",
    help: "供 Codex 使用的 ChatGPT 帳號。綁定到帳號的 Codex 供應商在切換時，把該帳號的登入寫入 Codex 的 auth.json。",
    empty: "還沒有 ChatGPT 帳號",
    reauthNote: "儲存的登入缺少 ID 權杖，請重新登入",
    loginMethod: "登入方式",
    browserLogin: "瀏覽器",
    deviceCodeLogin: "裝置碼",
    duplicate: "該 ChatGPT 帳號已新增，請直接使用現有帳號。",
  },
};
export default zhTW;

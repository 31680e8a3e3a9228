// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const zhTW: Bundle<typeof en> = {
  beta: "Beta",
  linkCopiedNote: "登入連結已複製：請在瀏覽器中開啟。",
  pageOpened: "已在瀏覽器中開啟登入頁面。",
  reopen: "重新開啟",
  signInAgain: "重新登入",
  chatgpt: {
    title: "ChatGPT",
    help: "供 Codex 使用的 ChatGPT 帳號。綁定到帳號的 Codex 供應商在切換時，把該帳號的登入寫入 Codex 的 auth.json。",
    empty: "還沒有 ChatGPT 帳號",
    duplicate: "該 ChatGPT 帳號已新增，請直接使用現有帳號。",
  },
};
export default zhTW;

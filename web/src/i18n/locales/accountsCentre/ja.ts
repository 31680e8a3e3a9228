// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ja: Bundle<typeof en> = {
  beta: "Beta",
  linkCopiedNote: "サインインのリンクをコピーしました。ブラウザーで開いてください。",
  pageOpened: "サインインのページをブラウザーで開きました。",
  reopen: "もう一度開く",
  signInAgain: "再サインイン",
  chatgpt: {
    title: "ChatGPT",
    help: "Codex 用の ChatGPT アカウントです。アカウントに紐付けた Codex プロバイダーは、切り替え時にそのアカウントのサインインを Codex の auth.json に書き込みます。",
    empty: "ChatGPT アカウントはまだありません",
    duplicate: "この ChatGPT アカウントは追加済みです。既存のアカウントを使ってください。",
  },
};
export default ja;

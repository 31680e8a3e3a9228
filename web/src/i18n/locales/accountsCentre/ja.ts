// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ja: Bundle<typeof en> = {
  title: "アカウント",
  description: "ベンダーのアカウントに一度サインインすると、そのアカウントに紐付けたプロバイダーがモデルとクォータを使います。",
  beta: "Beta",
  openBrowserDescription: "オフにすると、代わりにサインインのリンクをコピーします。好きなブラウザーやプロファイルで開けます。",
  linkCopied: "サインインのリンクをコピーしました。",
  linkCopiedNote: "サインインのリンクをコピーしました。ブラウザーで開いてください。",
  pageOpened: "サインインのページをブラウザーで開きました。",
  reopen: "もう一度開く",
  pendingReauth: "{{service}} に再サインイン中 · 承認を待っています…",
  reauthed: "{{service}} アカウントに再サインインしました。",
  signInAgain: "再サインイン",
  busyHint: "実行中のサインインが終わるまでお待ちください",
  chatgpt: {
    title: "ChatGPT",
    help: "Codex 用の ChatGPT アカウントです。アカウントに紐付けた Codex プロバイダーは、切り替え時にそのアカウントのサインインを Codex の auth.json に書き込みます。",
    empty: "ChatGPT アカウントはまだありません",
    reauthNote: "保存されたサインインに ID トークンがありません。再サインインしてください",
    loginMethod: "サインイン方法",
    browserLogin: "ブラウザー",
    deviceCodeLogin: "デバイスコード",
    duplicate: "この ChatGPT アカウントは追加済みです。既存のアカウントを使ってください。",
  },
};
export default ja;

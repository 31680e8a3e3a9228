import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "読み込み中…",
  readFailed: "トレイのデータを読み込めませんでした",
  noProviders: "プロバイダーはまだありません",
  crashTitle: "画面で問題が発生しました",
  crashMessage: "エラーをアプリの診断ログに書き込もうとしました。画面を再読み込みし、問題が続く場合は報告の際にログを添付してください。",
  reloadInterface: "画面を再読み込み",
};
export default tray;

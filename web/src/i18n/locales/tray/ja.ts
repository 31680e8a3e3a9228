import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "読み込み中…",
  readFailed: "トレイのデータを読み込めませんでした",
  noProviders: "プロバイダーはまだありません",
};
export default tray;

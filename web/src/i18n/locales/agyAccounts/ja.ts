// The Antigravity section of the accounts centre: Google accounts with their Cloud Code quota.
import type en from "./en";
import type { Bundle } from "../bundle";

const texts: Bundle<typeof en> = {
  help: "Antigravity クライアントが使う Google アカウント。各アカウントの Cloud Code クォータを表示します。デフォルトにするとクライアントがそのアカウントでサインインします。",
  empty: "Google アカウントはまだありません",
};
export default texts;

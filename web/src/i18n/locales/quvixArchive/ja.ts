// 保存ダイアログがないときにブラウザーがダウンロードする一括生成のアーカイブ。
import type { Bundle } from "../bundle";
import type en from "./en";

const ja: Bundle<typeof en> = {
  browserDownload: "ブラウザーで {{name}} をダウンロードしています。ファイルはブラウザーのダウンロードフォルダーに保存されます",
};

export default ja;

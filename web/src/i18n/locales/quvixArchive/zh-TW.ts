// 沒有儲存對話框時由瀏覽器下載的批次生圖壓縮檔。
import type { Bundle } from "../bundle";
import type en from "./en";

const zhTW: Bundle<typeof en> = {
  browserDownload: "正在由瀏覽器下載 {{name}}：檔案會儲存到瀏覽器的下載資料夾",
};

export default zhTW;

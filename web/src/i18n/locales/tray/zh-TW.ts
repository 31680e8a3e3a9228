import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "載入中…",
  readFailed: "讀取托盤資料失敗",
  noProviders: "還沒有供應商",
  crashTitle: "介面發生了問題",
  crashMessage: "已嘗試將錯誤寫入應用程式診斷記錄。請重新載入介面；如果問題持續，請在回報時附上記錄。",
  reloadInterface: "重新載入介面",
};
export default tray;

import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "載入中…",
  readFailed: "讀取托盤資料失敗",
  noProviders: "還沒有供應商",
};
export default tray;

import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "加载中…",
  readFailed: "读取托盘数据失败",
  noProviders: "还没有供应商",
};
export default tray;

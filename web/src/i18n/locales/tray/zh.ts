import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "加载中…",
  readFailed: "读取托盘数据失败",
  noProviders: "还没有供应商",
  crashTitle: "界面出现了问题",
  crashMessage: "已尝试将错误写入应用诊断日志。请重新加载界面；如果问题持续，请在反馈时附上日志。",
  reloadInterface: "重新加载界面",
};
export default tray;

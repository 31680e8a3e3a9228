// 没有保存对话框时由浏览器下载的批量生图压缩包。
import type { Bundle } from "../bundle";
import type en from "./en";

const zh: Bundle<typeof en> = {
  browserDownload: "正在由浏览器下载 {{name}}：文件会保存到浏览器的下载文件夹",
};

export default zh;

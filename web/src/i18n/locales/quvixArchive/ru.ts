// Архив пакетной генерации, который скачивает браузер, когда нет окна сохранения.
import type { Bundle } from "../bundle";
import type en from "./en";

const ru: Bundle<typeof en> = {
  browserDownload: "Браузер скачивает {{name}}: файл окажется в папке загрузок браузера",
};

export default ru;

import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "Загрузка…",
  readFailed: "Не удалось прочитать данные трея",
  noProviders: "Провайдеров пока нет",
};
export default tray;

import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "Загрузка…",
  readFailed: "Не удалось прочитать данные трея",
  noProviders: "Провайдеров пока нет",
  crashTitle: "В интерфейсе что-то пошло не так",
  crashMessage: "Ошибку попытались записать в диагностический журнал приложения. Перезагрузите интерфейс и, если проблема повторится, приложите журнал к обращению.",
  reloadInterface: "Перезагрузить интерфейс",
};
export default tray;

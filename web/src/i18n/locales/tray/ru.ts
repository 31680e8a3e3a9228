import type en from "./en";

const tray: typeof en = {
  loading: "Загрузка…",
  readFailed: "Не удалось прочитать данные трея",
  noProviders: "Провайдеров пока нет",
};
export default tray;

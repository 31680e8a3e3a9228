import type { Bundle } from "../bundle";
import type en from "./en";

const bundle: Bundle<typeof en> = {
  dashboard: {
    tool: {
      healthy: "{{name}} {{version}} · {{env}}", updateAvailable: "{{name}}: доступно обновление {{current}} → {{latest}}", update: "Обновить",
      checking: "Проверка {{name}}…", finalizing: "Завершение {{name}}…", updating: "Работа с {{name}}…", title: "Настройка {{name}}",
      notInstalled: "{{name}} не установлен на этом компьютере.", askInstall: "Установите его, чтобы работать с этими провайдерами в терминале.", install: "Установить",
      stages: { preparing: "Подготовка", success: "Готово" },
      installSuccess: "{{name}} установлен", updateSuccess: "{{name}} обновлён",
      installFailed: "Не удалось установить {{name}}", updateFailed: "Не удалось обновить {{name}}", verificationFailed: "После действия инструмент не ответил",
    },
    account: { login: "Войти", loginSuccess: "Вход выполнен", loginFailed: "Не удалось войти", email: "Эл. почта", password: "Пароль" },
  },
  deployment: {
    wizard: {
      account: { title: "Вход в Quvix", description: "Войдите, чтобы сразу пользоваться управляемыми группами." },
      environment: { inspectFailed: "Не удалось проверить локальную среду" },
    },
  },
};
export default bundle;

// The GitHub Copilot and xAI sections of the accounts centre.
import type { Bundle } from "../bundle";
import type en from "./en";

const texts: Bundle<typeof en> = {
  copilot: {
    title: "GitHub Copilot",
    help: "Аккаунты GitHub с подпиской Copilot. Провайдеры, привязанные к аккаунту, используют его модели и квоту Copilot.",
    empty: "Аккаунтов GitHub пока нет",
    enterpriseDomain: "Домен Enterprise",
    enterpriseDomainPlaceholder: "github.example.com",
    continue: "Продолжить",
  },
  xai: {
    title: "xAI",
    help: "Аккаунты xAI, которые используют провайдеры Grok. Для каждого аккаунта показаны кредиты Grok Build.",
    empty: "Аккаунтов xAI пока нет",
  },
  pending: {
    copyCode: "Копировать код",
    copyLink: "Копировать ссылку",
    openFailed: "Этот компьютер не смог открыть страницу входа. Откройте эту ссылку сами:", enterCodeByHand: "Затем введите этот код на той странице:",
    openPage: "Открыть страницу",
    cancel: "Отмена",
  },
  failure: {
    openApps: "Открыть «Приложения»",
    toolMissing: "{{tool}} не установлен на этом компьютере. Установите его на странице «Приложения», затем снова добавьте аккаунт {{vendor}}.",
    unreachable: "Не удалось связаться с {{vendor}}: адрес не найден. Проверьте подключение к сети или прокси и попробуйте ещё раз.",
    refused: "{{vendor}} отклонил подключение. Проверьте настройки прокси или брандмауэр и попробуйте ещё раз.",
    timedOut: "{{vendor}} не ответил вовремя. Проверьте подключение к сети и попробуйте ещё раз.",
    cancelled: "Вход в {{vendor}} отменён. Начните заново, когда будете готовы.",
  },
};
export default texts;

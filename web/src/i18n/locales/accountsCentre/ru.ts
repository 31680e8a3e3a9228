// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ru: Bundle<typeof en> = {
  title: "Аккаунты",
  description: "Войдите в аккаунт поставщика один раз: провайдеры, привязанные к аккаунту, используют его модели и квоту.",
  beta: "Beta",
  openBrowserDescription: "Если выключено, ссылка для входа копируется, чтобы открыть её в нужном браузере или профиле.",
  linkCopied: "Ссылка для входа скопирована.",
  linkCopiedNote: "Ссылка для входа скопирована: откройте её в браузере.",
  pageOpened: "Страница входа открыта в браузере.",
  reopen: "Открыть снова",
  pendingReauth: "Повторный вход в {{service}} · Ожидание подтверждения…",
  reauthed: "Выполнен повторный вход в аккаунт {{service}}.",
  signInAgain: "Войти снова",
  busyHint: "Дождитесь окончания текущего входа",
  chatgpt: {
    title: "ChatGPT",
    help: "Аккаунты ChatGPT для Codex. Провайдер Codex, привязанный к аккаунту, при переключении записывает вход этого аккаунта в auth.json Codex.",
    empty: "Аккаунтов ChatGPT пока нет",
    reauthNote: "В сохранённом входе нет ID-токена; войдите снова",
    loginMethod: "Способ входа",
    browserLogin: "Браузер",
    deviceCodeLogin: "Код устройства",
    duplicate: "Этот аккаунт ChatGPT уже добавлен. Используйте существующий аккаунт.",
  },
};
export default ru;

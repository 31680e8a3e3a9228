// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ru: Bundle<typeof en> = {
  title: "Аккаунты",
  description: "Войдите в аккаунт поставщика один раз: провайдеры, привязанные к аккаунту, используют его модели и квоту.",
  beta: "Beta",
  openBrowserTitle: "Открывать браузер при входе",
  openBrowserDescription: "Если выключено, ссылка для входа копируется, чтобы открыть её в нужном браузере или профиле.",
  helpTitle: "Как используются аккаунты {{service}}",
  linkCopied: "Ссылка для входа скопирована.",
  linkCopiedNote: "Ссылка для входа скопирована: откройте её в браузере.",
  pageOpened: "Страница входа открыта в браузере.",
  reopen: "Открыть снова",
  pendingReauth: "Повторный вход в {{service}} · Ожидание подтверждения…",
  reauthed: "Выполнен повторный вход в аккаунт {{service}}.",
  signInAgain: "Войти снова",
  busyHint: "Дождитесь окончания текущего входа",
  usedBy_one: "Используется {{count}} провайдером",
  usedBy_few: "Используется {{count}} провайдерами",
  usedBy_many: "Используется {{count}} провайдерами",
  usedBy_other: "Используется {{count}} провайдерами",
  usedByTitle: "Используют: {{names}}",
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
  remove: {
    titleOne: "Удалить {{login}}?",
    leadOne: "Будут удалены данные входа, которые QuvixHub хранит для этого аккаунта. Это нельзя отменить.",
    brokenOne: "Эти провайдеры используют аккаунт и перестанут работать, пока не будет выбран другой:",
    moved: "Эти провайдеры используют аккаунт по умолчанию и перейдут на новый аккаунт по умолчанию:",
    noneOne: "Ни один провайдер не использует этот аккаунт.",
    confirmOne: "Удалить аккаунт",
    done: "Аккаунт удалён",
  },
};
export default ru;

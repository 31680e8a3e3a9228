// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ru: Bundle<typeof en> = {
  beta: "Beta",
  linkCopiedNote: "Ссылка для входа скопирована: откройте её в браузере.",
  pageOpened: "Страница входа открыта в браузере.",
  reopen: "Открыть снова",
  signInAgain: "Войти снова",
  chatgpt: {
    title: "ChatGPT",
    help: "Аккаунты ChatGPT для Codex. Провайдер Codex, привязанный к аккаунту, при переключении записывает вход этого аккаунта в auth.json Codex.",
    empty: "Аккаунтов ChatGPT пока нет",
    duplicate: "Этот аккаунт ChatGPT уже добавлен. Используйте существующий аккаунт.",
  },
};
export default ru;

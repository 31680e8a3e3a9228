// Раздел Claude в центре аккаунтов.
export default {
  title: "Claude",
  empty: "Аккаунтов Claude пока нет",
  added: "Добавлен {{date}}",
  pending: {
    openPage: "Открыть страницу входа",
    copyLink: "Копировать ссылку",
    cancel: "Отмена",
    notReturned: "Не вернулись сюда после авторизации?",
  },
  pasteSubmit: "Отправить",
};

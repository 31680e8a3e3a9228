// Разделы Kimi Code, DeepSeek Harness и Antigravity центра авторизации.
export default {
  "addAccount": "Добавить аккаунт",
  "loading": "Загрузка аккаунтов…",
  "signedIn": "Вход выполнен",
  "needsSignIn": "Нужен вход",
  "signInAgain": "Войти снова",
  "removeAccount": "Удалить аккаунт",
  "openPage": "Открыть страницу",
  "cancel": "Отмена",
  "kimi": {
    "title": "Kimi Code",
    "help": "Аккаунты Kimi, с которыми входит Kimi Code, в материковом Китае или международные.",
    "empty": "Аккаунтов Kimi пока нет",
    "region": "Регион",
    "regionMainland": "Материковый Китай",
    "regionGlobal": "Международный",
    "inUse": "Используется",
    "use": "Использовать в Kimi Code",
    "primaryHidden": "Собственный вход Kimi Code скрыт из списка.",
    "enterCode": "Введите этот код на открывшейся странице:",
    "ended": {
      "expired": "Срок действия кода истёк. Попробуйте снова.",
      "denied": "Вход отклонён.",
      "cancelled": "Вход отменён."
    }
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "Аккаунт платформы DeepSeek, который использует DeepSeek Harness.",
    "empty": "Вход не выполнен",
    "signIn": "Войти",
    "signOut": "Выйти",
    "account": "Аккаунт DeepSeek",
    "expired": "Платформа больше не принимает этот вход; войдите снова.",
    "balance": "Баланс",
    "bonus": "Бонус",
    "usage": "Использование",
    "topUp": "Пополнить",
    "waiting": "Ожидание подтверждения в браузере…",
    "shared": "Используется DeepSeek Harness",
    "signOutTitle": "Выйти из DeepSeek?",
    "signOutConfirm": "DeepSeek Harness больше не будет входить с этим аккаунтом.",
    "signOutFailed": "Не удалось выйти",
    "signedInToast": "Вход в DeepSeek выполнен"
  },
  "agy": {
    "title": "Antigravity",
    "help": "Аккаунт Google, который использует клиент Antigravity.",
    "used": "{{name}}: использовано {{percent}}%",
    "noQuota": "Квота недоступна; сначала войдите через agy."
  }
};

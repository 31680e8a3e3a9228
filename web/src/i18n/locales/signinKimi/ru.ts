// Разделы Kimi Code, DeepSeek Harness и Antigravity центра авторизации.
export default {
  "signedIn": "Вход выполнен",
  "signInAgain": "Войти снова",
  "kimi": {
    "title": "Kimi Code",
    "help": "Аккаунты Kimi, с которыми входит Kimi Code, в материковом Китае или международные.",
    "empty": "Аккаунтов Kimi пока нет",
    "region": "Регион",
    "regionMainland": "Материковый Китай",
    "regionGlobal": "Международный",
    "continue": "Продолжить",
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "Аккаунт платформы DeepSeek, который использует DeepSeek Harness.",
    "empty": "Вход не выполнен",
    "signIn": "Войти",
    "usage": "Использование",
    "topUp": "Пополнить",
    "signOutTitle": "Выйти из DeepSeek?",
    "signOutFailed": "Не удалось выйти",
  },
  "agy": {
    "title": "Antigravity",
    "help": "Аккаунт Google, который использует клиент Antigravity.",
    "used": "{{name}}: использовано {{percent}}%",
    "noQuota": "Квота недоступна; сначала войдите через agy."
  }
};

import type en from "./en";
const ru: typeof en = {
  app: { title: "QuvixHub", description: "Провайдеры и настройки ваших AI-клиентов для программирования в одном месте" },
  common: {
    save: "Сохранить", saving: "Сохранение...", cancel: "Отмена", confirm: "Подтвердить", close: "Закрыть",
    settings: "Настройки", about: "О программе", version: "Версия", loading: "Загрузка...", success: "Готово",
    error: "Ошибка", unknown: "Неизвестно", back: "Назад", more: "Ещё", retry: "Повторить",
    notBuilt: "Эта часть QuvixHub ещё не готова.",
  },
  provider: { addProvider: "Добавить провайдера", searchButtonTip: "Поиск провайдеров ({{shortcut}})", empty: "Провайдеров пока нет", current: "Текущий" },
  notifications: {
    saveFailedGeneric: "Не удалось сохранить, попробуйте ещё раз", settingsSaved: "Настройки сохранены",
    settingsSaveFailed: "Не удалось сохранить настройки: {{error}}", windowControlFailed: "Не удалось управлять окном: {{error}}",
  },
  settings: {
    language: "Язык", languageOptionChinese: "简体中文", languageOptionTraditionalChinese: "繁體中文",
    languageOptionEnglish: "English", languageOptionJapanese: "日本語", languageOptionKorean: "한국어",
    languageOptionRussian: "Русский", languageOptionTurkish: "Türkçe",
    saveFailedGeneric: "Не удалось сохранить, попробуйте ещё раз", autoSaveFailed: "Не удалось сохранить, попробуйте ещё раз",
    appearance: "Внешний вид", theme: "Светлая и тёмная", themeSystem: "Как в системе", themeLight: "Светлая сторона Луны",
    themeDark: "Тёмная сторона Луны", density: "Плотность", densityCompact: "Компактно", densityComfortable: "Свободно",
    zoom: "Масштаб", zoomHint: "{{key}} с + / − / 0 тоже меняет масштаб.", quotaDisplay: "Показ квот", quotaLeft: "Остаток",
    quotaUsed: "Израсходовано", sidebarAndHeader: "Боковая панель и заголовок", showProviderSearch: "Показывать поиск провайдеров",
    showProfileSwitcher: "Показывать переключатель проектов", newVersions: "Новые версии приложений",
    checkToolUpdatesOnStartup: "Проверять новые версии приложений при запуске", windowAndTerminal: "Окно и терминал",
    launchOnStartup: "Запускать при входе в систему", silentStartup: "Тихий запуск", minimizeToTrayOnClose: "Сворачивать в трей при закрытии",
    useAppWindowControls: "Собственные кнопки окна", preferredTerminal: "Терминал по умолчанию",
    appsInSidebar: "Приложения на боковой панели", openApps: "Открыть приложения", configDirectory: "Каталог конфигурации",
    sections: { general: "Общие", appConfig: "Конфигурация приложений", network: "Сеть", data: "Данные", about: "О программе" },
  },
  dbUpgrade: {
    title: "Версия базы данных слишком новая",
    description: "Эта база данных создана более новой версией QuvixHub. Обновите приложение, чтобы продолжить. Обновление не удалит ваши данные.",
    versionInfo: "База данных v{{db}} · приложение поддерживает v{{supported}}", dbPath: "Файл базы данных",
    checking: "Проверка доступных обновлений…", updateAvailable: "Доступна версия v{{version}}; после обновления можно продолжить.",
    incompatibleTitle: "Обновление не поможет",
    incompatibleDescription: "У вас уже последняя версия, но база данных (v{{db}}) новее, чем поддерживает приложение (v{{supported}}). Вероятно, её создал сторонний клиент или более новая сборка, поэтому обновление официального приложения не сделает её совместимой.",
    openReleases: "Открыть страницу выпусков", openConfigDir: "Открыть папку конфигурации", quit: "Выйти",
  },
  errors: {
    configLoadFailedTitle: "Не удалось загрузить конфигурацию", frontendCrashTitle: "В интерфейсе что-то пошло не так",
    frontendCrashMessage: "Ошибку попытались записать в диагностический журнал приложения. Перезагрузите интерфейс и, если проблема повторится, приложите журнал к обращению.",
    reloadInterface: "Перезагрузить интерфейс",
  },
  nav: {
    collapseSidebar: "Свернуть боковую панель", expandSidebar: "Развернуть боковую панель", mcp: "MCP", skills: "Навыки",
    prompts: "Промпты", sessions: "Сеансы", usage: "Журнал использования", apps: "Приложения", settings: "Настройки",
    back: "Назад", skipToContent: "К содержимому",
  },
  usageLogs: {
    title: "Журнал использования на сайте Quvix", description: "Запросы, токены и расходы ваших ключей Quvix перечислены на сайте.",
    open: "Открыть журнал", copy: "Копировать ссылку", copied: "Ссылка скопирована", copyFailed: "Не удалось скопировать ссылку: {{error}}",
    openFailed: "Не удалось открыть браузер: {{error}}", why: "Использование учитывается там, где обрабатываются запросы, поэтому полная картина — на сайте.",
  },
  appPage: { more: "Ещё", viewSessions: "Показать сеансы", configDirectory: "Каталог конфигурации", installAndUpgrade: "Установка и обновление", hideFromSidebar: "Скрыть с боковой панели" },
  quvixEntry: { title: "Quvix · Route", hint: "Модели и ключи вашей учётной записи Quvix" },
  migration: {
    success: "Конфигурация перенесена",
    skillsSuccess: "Автоматически импортировано навыков в общее управление: {{count}}",
    skillsFailed: "Не удалось автоматически импортировать навыки",
    skillsFailedDescription: "Откройте страницу «Навыки» и нажмите «Импортировать существующие», чтобы импортировать вручную (или перезапустите и попробуйте снова).",
  },
};
export default ru;

// The app matrix's texts (ru).
export default {
  columnAria: "{{app}}: включено для {{enabled}} из {{total}}",
  searchStatus_one: "Результатов: {{count}}", searchStatus_few: "Результатов: {{count}}", searchStatus_many: "Результатов: {{count}}", searchStatus_other: "Результатов: {{count}}",
  undo: "Отменить",
  clearSearch: "Очистить поиск",
  pop: {
    count: "Включено для {{enabled}} из {{total}} ({{noun}})",
    failCount_one: "Ошибок записи: {{count}}", failCount_few: "Ошибок записи: {{count}}", failCount_many: "Ошибок записи: {{count}}", failCount_other: "Ошибок записи: {{count}}",
    enableRest: "Включить для остальных ({{count}})",
    enableAll: "Включить для всех",
    disableAll: "Выключить для всех",
    scopeSearch: "Применяется к результатам поиска",
    scopeFilter: "Применяется к отфильтрованному списку",
    scopeAll: "Применяется ко всему списку",
  },
  toast: {
    enabled_one: "Включено в {{app}} для элементов: {{count}}", enabled_few: "Включено в {{app}} для элементов: {{count}}", enabled_many: "Включено в {{app}} для элементов: {{count}}", enabled_other: "Включено в {{app}} для элементов: {{count}}",
    disabled_one: "Выключено в {{app}} для элементов: {{count}}", disabled_few: "Выключено в {{app}} для элементов: {{count}}", disabled_many: "Выключено в {{app}} для элементов: {{count}}", disabled_other: "Выключено в {{app}} для элементов: {{count}}",
    partial: "Не удалось записать в {{app}} {{failed}} из {{total}}",
    undone: "Изменение отменено",
  },
  cell: { on: "Включено в {{app}}", off: "Не включено в {{app}}", fail: "Ошибка записи в {{app}}" },
  ompDiscovery: {
    title: "Oh My Pi сам находит серверы",
    help: "Oh My Pi через свои провайдеры обнаружения читает и папки других клиентов. Отключите их, чтобы он использовал только то, что записывает QuvixHub.",
    docsLink: "Как отключить обнаружение",
  },
};

// The app matrix's texts (zh).
export default {
  columnAria: "{{app}}：已为 {{total}} 项中的 {{enabled}} 项启用",
  searchStatus_other: "{{count}} 个结果",
  undo: "撤销",
  clearSearch: "清除搜索",
  pop: {
    count: "已为 {{total}} 个{{noun}}中的 {{enabled}} 个启用",
    failCount_other: "{{count}} 次写入失败",
    enableRest: "为其余 {{count}} 个启用",
    enableAll: "全部启用",
    disableAll: "全部停用",
    scopeSearch: "作用于搜索结果",
    scopeFilter: "作用于筛选后的列表",
    scopeAll: "作用于整个列表",
  },
  toast: {
    enabled_other: "已在 {{app}} 中为 {{count}} 项启用",
    disabled_other: "已在 {{app}} 中为 {{count}} 项停用",
    partial: "{{total}} 项中有 {{failed}} 项未能写入 {{app}}",
    undone: "已撤销更改",
  },
  cell: { on: "已在 {{app}} 中启用", off: "未在 {{app}} 中启用", fail: "写入 {{app}} 失败" },
  ompDiscovery: {
    title: "Oh My Pi 会自行发现服务器",
    help: "Oh My Pi 还会通过其发现提供程序读取其他客户端的文件夹。关闭它们，Oh My Pi 就只使用 QuvixHub 写入的内容。",
    docsLink: "如何关闭发现功能",
  },
};

// The app matrix's texts (zh-TW).
export default {
  columnAria: "{{app}}：已為 {{total}} 項中的 {{enabled}} 項啟用",
  searchStatus_other: "{{count}} 個結果",
  undo: "復原",
  clearSearch: "清除搜尋",
  pop: {
    count: "已為 {{total}} 個{{noun}}中的 {{enabled}} 個啟用",
    failCount_other: "{{count}} 次寫入失敗",
    enableRest: "為其餘 {{count}} 個啟用",
    enableAll: "全部啟用",
    disableAll: "全部停用",
    scopeSearch: "作用於搜尋結果",
    scopeFilter: "作用於篩選後的清單",
    scopeAll: "作用於整個清單",
  },
  toast: {
    enabled_other: "已在 {{app}} 中為 {{count}} 項啟用",
    disabled_other: "已在 {{app}} 中為 {{count}} 項停用",
    partial: "{{total}} 項中有 {{failed}} 項未能寫入 {{app}}",
    undone: "已復原變更",
  },
  cell: { on: "已在 {{app}} 中啟用", off: "未在 {{app}} 中啟用", fail: "寫入 {{app}} 失敗" },
  ompDiscovery: {
    title: "Oh My Pi 會自行探索伺服器",
    help: "Oh My Pi 也會透過其探索提供者讀取其他用戶端的資料夾。將其關閉後，Oh My Pi 只會使用 QuvixHub 寫入的內容。",
    docsLink: "如何關閉探索功能",
  },
};

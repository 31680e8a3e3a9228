import type en from "./en";
const zhTW: typeof en = {
  app: { title: "QuvixHub", description: "在一個地方管理各個 AI 程式設計用戶端的供應商與設定" },
  common: {
    save: "儲存", saving: "儲存中...", cancel: "取消", confirm: "確定", close: "關閉", settings: "設定",
    about: "關於", version: "版本", loading: "載入中...", success: "成功", error: "錯誤", unknown: "未知",
    back: "返回", more: "更多", retry: "重試", notBuilt: "QuvixHub 的這一部分尚未完成。",
  },
  provider: { addProvider: "新增供應商", searchButtonTip: "搜尋供應商（{{shortcut}}）", empty: "還沒有供應商", current: "目前" },
  notifications: {
    saveFailedGeneric: "儲存失敗，請重試", settingsSaved: "設定已儲存", settingsSaveFailed: "儲存設定失敗：{{error}}",
    windowControlFailed: "視窗操作失敗：{{error}}",
  },
  settings: {
    language: "介面語言", languageOptionChinese: "简体中文", languageOptionTraditionalChinese: "繁體中文",
    languageOptionEnglish: "English", languageOptionJapanese: "日本語", languageOptionKorean: "한국어",
    languageOptionRussian: "Русский", languageOptionTurkish: "Türkçe", saveFailedGeneric: "儲存失敗，請重試",
    autoSaveFailed: "儲存失敗，請重試", appearance: "外觀", theme: "淺色與深色", themeSystem: "跟隨系統",
    themeLight: "月之亮面", themeDark: "月之暗面", density: "介面密度", densityCompact: "緊湊", densityComfortable: "寬鬆",
    zoom: "縮放", zoomHint: "也可以用 {{key}} 加 + / − / 0 調整縮放。", quotaDisplay: "額度顯示", quotaLeft: "剩餘",
    quotaUsed: "已用", sidebarAndHeader: "側邊欄與標題列", showProviderSearch: "顯示供應商搜尋",
    showProfileSwitcher: "顯示專案切換器", newVersions: "應用程式的新版本", checkToolUpdatesOnStartup: "啟動時檢查應用程式的新版本",
    windowAndTerminal: "視窗與終端機", launchOnStartup: "開機自動啟動", silentStartup: "靜默啟動",
    minimizeToTrayOnClose: "關閉時最小化到系統匣", useAppWindowControls: "啟用應用程式內視窗控制按鈕", preferredTerminal: "偏好的終端機",
    appsInSidebar: "側邊欄顯示的應用程式", openApps: "開啟應用程式頁", configDirectory: "設定目錄",
    sections: { general: "一般", appConfig: "應用程式設定", network: "網路", data: "資料", about: "關於" },
  },
  dbUpgrade: {
    title: "資料庫版本過新", description: "此資料庫由較新版本的 QuvixHub 建立。請升級應用程式後繼續使用，升級不會刪除你的資料。",
    versionInfo: "資料庫 v{{db}} · 應用程式支援 v{{supported}}", dbPath: "資料庫檔案", checking: "正在檢查可用更新…",
    updateAvailable: "可升級到 v{{version}}，升級後即可繼續使用。", incompatibleTitle: "升級無法解決此問題",
    incompatibleDescription: "你已在使用最新版本，但資料庫（v{{db}}）仍比本應用程式支援的版本（v{{supported}}）更新。它可能由第三方用戶端或較新的建置建立，升級官方應用程式無法使其相容。",
    openReleases: "開啟發行頁面", openConfigDir: "開啟設定資料夾", quit: "結束",
  },
  errors: {
    configLoadFailedTitle: "設定載入失敗", frontendCrashTitle: "介面發生了問題",
    frontendCrashMessage: "已嘗試將錯誤寫入應用程式診斷記錄。請重新載入介面；如果問題持續，請在回報時附上記錄。",
    reloadInterface: "重新載入介面",
  },
  nav: {
    collapseSidebar: "收合側邊欄", expandSidebar: "展開側邊欄", mcp: "MCP", skills: "技能", prompts: "提示詞",
    sessions: "工作階段", usage: "使用記錄", apps: "應用程式", settings: "設定", back: "返回", skipToContent: "跳到內容",
  },
  usageLogs: {
    title: "在 Quvix 網站查看你的使用記錄", description: "Quvix 金鑰的請求、權杖與費用都列在網站上。", open: "開啟使用記錄",
    copy: "複製連結", copied: "連結已複製", copyFailed: "無法複製連結：{{error}}", openFailed: "無法開啟瀏覽器：{{error}}",
    why: "使用量記錄在處理請求的地方，因此網站上的資料最完整。",
  },
  appPage: { more: "更多", viewSessions: "查看工作階段", configDirectory: "設定目錄", installAndUpgrade: "安裝與升級", hideFromSidebar: "從側邊欄隱藏" },
  quvixEntry: { title: "Quvix · Route", hint: "你的 Quvix 帳戶的模型與金鑰" },
  migration: {
    success: "設定遷移成功",
    skillsSuccess: "已自動將 {{count}} 個技能匯入統一管理",
    skillsFailed: "自動匯入技能失敗",
    skillsFailedDescription: "請開啟技能頁面點選「匯入既有」手動匯入（或重新啟動後再試）。",
  },
};
export default zhTW;

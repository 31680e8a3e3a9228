import type en from "./en";
const zh: typeof en = {
  app: { title: "QuvixHub", description: "在一个地方管理各个 AI 编程客户端的供应商与设置" },
  common: {
    save: "保存", saving: "保存中...", cancel: "取消", confirm: "确定", close: "关闭", settings: "设置",
    about: "关于", version: "版本", loading: "加载中...", success: "成功", error: "错误", unknown: "未知",
    back: "返回", more: "更多", retry: "重试", notBuilt: "QuvixHub 的这一部分尚未完成。",
  },
  provider: { addProvider: "添加供应商", searchButtonTip: "搜索供应商（{{shortcut}}）", empty: "还没有供应商", current: "当前" },
  notifications: {
    saveFailedGeneric: "保存失败，请重试", settingsSaved: "设置已保存", settingsSaveFailed: "保存设置失败：{{error}}",
    windowControlFailed: "窗口操作失败：{{error}}",
  },
  settings: {
    language: "界面语言", languageOptionChinese: "简体中文", languageOptionTraditionalChinese: "繁體中文",
    languageOptionEnglish: "English", languageOptionJapanese: "日本語", languageOptionKorean: "한국어",
    languageOptionRussian: "Русский", languageOptionTurkish: "Türkçe", saveFailedGeneric: "保存失败，请重试",
    autoSaveFailed: "保存失败，请重试", appearance: "外观", theme: "浅色与深色", themeSystem: "跟随系统",
    themeLight: "月之亮面", themeDark: "月之暗面", density: "界面密度", densityCompact: "紧凑", densityComfortable: "宽松",
    zoom: "缩放", zoomHint: "也可以用 {{key}} 加 + / − / 0 调整缩放。", quotaDisplay: "额度显示", quotaLeft: "剩余",
    quotaUsed: "已用", sidebarAndHeader: "侧边栏与标题栏", showProviderSearch: "显示供应商搜索",
    showProfileSwitcher: "显示项目切换器", newVersions: "应用的新版本", checkToolUpdatesOnStartup: "启动时检查应用的新版本",
    windowAndTerminal: "窗口与终端", launchOnStartup: "开机自启", silentStartup: "静默启动",
    minimizeToTrayOnClose: "关闭时最小化到托盘", useAppWindowControls: "启用应用内窗口控制按钮", preferredTerminal: "首选终端",
    appsInSidebar: "侧边栏显示的应用", openApps: "打开应用页", configDirectory: "配置目录",
    sections: { general: "通用", appConfig: "应用配置", network: "网络", data: "数据", about: "关于" },
  },
  dbUpgrade: {
    title: "数据库版本过新", description: "此数据库由更新版本的 QuvixHub 创建。请升级应用后继续使用，升级不会删除你的数据。",
    versionInfo: "数据库 v{{db}} · 应用支持 v{{supported}}", dbPath: "数据库文件", checking: "正在检查可用更新…",
    updateAvailable: "可升级到 v{{version}}，升级后即可继续使用。", incompatibleTitle: "升级无法解决此问题",
    incompatibleDescription: "你已在使用最新版本，但数据库（v{{db}}）仍比本应用支持的版本（v{{supported}}）更新。它可能由第三方客户端或更新的构建创建，升级官方应用无法使其兼容。",
    openReleases: "打开发布页面", openConfigDir: "打开配置文件夹", quit: "退出",
  },
  errors: {
    configLoadFailedTitle: "配置加载失败", frontendCrashTitle: "界面出现了问题",
    frontendCrashMessage: "已尝试将错误写入应用诊断日志。请重新加载界面；如果问题持续，请在反馈时附上日志。",
    reloadInterface: "重新加载界面",
  },
  nav: {
    collapseSidebar: "收起侧边栏", expandSidebar: "展开侧边栏", mcp: "MCP", skills: "技能", prompts: "提示词",
    sessions: "会话", usage: "使用记录", apps: "应用", settings: "设置", back: "返回", skipToContent: "跳到内容",
  },
  usageLogs: {
    title: "在 Quvix 网站查看你的使用记录", description: "Quvix 密钥的请求、令牌与费用都列在网站上。", open: "打开使用记录",
    copy: "复制链接", copied: "链接已复制", copyFailed: "无法复制链接：{{error}}", openFailed: "无法打开浏览器：{{error}}",
    why: "使用量记录在处理请求的地方，因此网站上的数据最完整。",
  },
  appPage: { more: "更多", viewSessions: "查看会话", configDirectory: "配置目录", installAndUpgrade: "安装与升级", hideFromSidebar: "从侧边栏隐藏" },
  quvixEntry: { title: "Quvix · Route", hint: "你的 Quvix 账户的模型与密钥" },
  migration: {
    success: "配置迁移成功",
    skillsSuccess: "已自动将 {{count}} 个技能导入统一管理",
    skillsFailed: "自动导入技能失败",
    skillsFailedDescription: "请打开技能页面点击“导入已有”手动导入（或重启后重试）。",
  },
};
export default zh;

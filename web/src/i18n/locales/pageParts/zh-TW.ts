import type { Bundle } from "../bundle";
import type en from "./en";

const pageParts: Bundle<typeof en> = {
  env: {
    warning: {
      title: "偵測到環境變數衝突",
      description: "這些環境變數會覆寫 QuvixHub 寫入用戶端檔案的設定（共 {{count}} 個）。請刪除不需要的變數。",
    },
    actions: {
      expand: "展開詳情", collapse: "收合詳情", selectAll: "全選", clearSelection: "清除選取",
      deleteSelected: "刪除所選（{{count}}）", deleting: "正在刪除…",
    },
    field: { value: "值：", source: "來源：" },
    source: { userRegistry: "使用者環境變數（登錄檔）", systemRegistry: "系統環境變數（登錄檔）", systemEnv: "系統環境" },
    delete: { success: "環境變數已刪除", error: "無法刪除環境變數" },
    backup: { location: "備份已儲存到：" },
    confirm: {
      title: "刪除環境變數？",
      message: "所選變數（{{count}} 個）將從你的環境中移除，之後啟動的程式將不再讀取它們。",
      backupNotice: "刪除前會先備份它們的值，之後可以還原。",
      confirm: "刪除",
    },
    error: { noSelection: "請至少選擇一個要刪除的變數。" },
  },
  codexCompression: {
    title: "壓縮舊的 Codex 工作階段",
    usage: "工作階段目前佔用 {{size}}",
    failed: "無法變更 Codex 工作階段壓縮設定",
  },
  about: { portable: "可攜模式：更新需要手動下載。" },
  appsList: {
    lastChecked: "上次檢查 {{time}}",
    notChecked: "尚未檢查更新",
    installed: "已安裝 · {{count}}",
    notInstalled: "未安裝 · {{count}}",
    desktopUnsupported: "此系統不支援",
    desktopConnected: "已連線",
    desktopNotConnected: "未連線",
    desktopHelp: "Claude Desktop 是桌面應用程式，無法在這裡安裝或升級；QuvixHub 透過它的設定檔與它連線。",
    moreActions: "{{name}} 的更多操作",
    nativeHint: "只會刪除上方命令中列出的檔案，不會刪除目錄。設定和工作階段資料會保留。",
    hermesWindowsHint: "在 Windows 上，解除安裝時 Hermes 正在執行的 Python 會被鎖定，因此可能留下部分程式檔案。命令完成後，請檢查原安裝目錄中是否有殘留檔案；清理時請保留設定和工作階段資料。",
  },
  claudeHelp: {
    claudeHelp: "Claude 訂閱帳號。綁定到某個帳號的 Claude 官方供應商在啟用時會讓 Claude Code 登入為該帳號。",
    claudeHelpWsl: "Claude Code 的設定資料夾位於 WSL 中，QuvixHub 無法切換它的登入。帳號仍會列出；要登入其他帳號，請在 WSL 中執行 claude /login。",
    claudeHelpTerminal: "Claude Code 在這裡使用自訂的設定資料夾，QuvixHub 不會切換它的登入。帳號仍會列出；要登入其他帳號，請在終端機中執行 claude /login。",
  },
};
export default pageParts;

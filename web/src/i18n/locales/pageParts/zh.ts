import type { Bundle } from "../bundle";
import type en from "./en";

const pageParts: Bundle<typeof en> = {
  env: {
    warning: {
      title: "检测到环境变量冲突",
      description: "这些环境变量会覆盖 QuvixHub 写入客户端文件的配置（共 {{count}} 个）。请删除不需要的变量。",
    },
    actions: {
      expand: "展开详情", collapse: "收起详情", selectAll: "全选", clearSelection: "清除选择",
      deleteSelected: "删除所选（{{count}}）", deleting: "正在删除…",
    },
    field: { value: "值：", source: "来源：" },
    source: { userRegistry: "用户环境变量（注册表）", systemRegistry: "系统环境变量（注册表）", systemEnv: "系统环境" },
    delete: { success: "环境变量已删除", error: "无法删除环境变量" },
    backup: { location: "备份已保存到：" },
    confirm: {
      title: "删除环境变量？",
      message: "所选变量（{{count}} 个）将从你的环境中移除，之后启动的程序将不再读取它们。",
      backupNotice: "删除前会先备份它们的值，之后可以恢复。",
      confirm: "删除",
    },
    error: { noSelection: "请至少选择一个要删除的变量。" },
  },
  codexCompression: {
    title: "压缩旧的 Codex 会话",
    usage: "会话当前占用 {{size}}",
    failed: "无法更改 Codex 会话压缩设置",
  },
  about: { portable: "便携模式：更新需要手动下载。" },
  appsList: {
    lastChecked: "上次检查 {{time}}",
    notChecked: "尚未检查更新",
    installed: "已安装 · {{count}}",
    notInstalled: "未安装 · {{count}}",
    desktopUnsupported: "此系统不支持",
    desktopConnected: "已连接",
    desktopNotConnected: "未连接",
    desktopHelp: "Claude Desktop 是桌面应用，无法在这里安装或升级；QuvixHub 通过它的配置文件与它连接。",
    moreActions: "{{name}} 的更多操作",
    nativeHint: "只会删除上方命令中列出的文件，不会删除目录。配置和会话数据会保留。",
    hermesWindowsHint: "在 Windows 上，卸载时 Hermes 正在运行的 Python 会被锁定，因此可能留下部分程序文件。命令完成后，请检查原安装目录中是否有残留文件；清理时请保留配置和会话数据。",
  },
  claudeHelp: {
    claudeHelp: "Claude 订阅账号。绑定到某个账号的 Claude 官方供应商在启用时会让 Claude Code 登录为该账号。",
    claudeHelpWsl: "Claude Code 的配置文件夹位于 WSL 中，QuvixHub 无法切换它的登录。账号仍会列出；要登录其他账号，请在 WSL 中运行 claude /login。",
    claudeHelpTerminal: "Claude Code 在这里使用自定义的配置文件夹，QuvixHub 不会切换它的登录。账号仍会列出；要登录其他账号，请在终端中运行 claude /login。",
  },
};
export default pageParts;

// Texts of the environment-conflict banner, the Codex session compression switch, About's
// portable badge, the Apps page's sections and rows, and the Claude help by sign-in state.
export default {
  env: {
    warning: {
      title: "Environment Variable Conflicts Detected",
      description: "These environment variables override what QuvixHub writes into the clients' files ({{count}} found). Delete the ones you don't need.",
    },
    actions: {
      expand: "Show details", collapse: "Hide details", selectAll: "Select all", clearSelection: "Clear selection",
      deleteSelected: "Delete selected ({{count}})", deleting: "Deleting…",
    },
    field: { value: "Value:", source: "Source:" },
    source: { userRegistry: "User environment variables (registry)", systemRegistry: "System environment variables (registry)", systemEnv: "System environment" },
    delete: { success: "Environment variables deleted", error: "Couldn't delete the environment variables" },
    backup: { location: "Backup saved to:" },
    confirm: {
      title: "Delete environment variables?",
      message: "The selected variables ({{count}}) will be removed from your environment. Programs started afterwards no longer see them.",
      backupNotice: "A backup of their values is saved first, so you can put them back.",
      confirm: "Delete",
    },
    error: { noSelection: "Select at least one variable to delete." },
  },
  codexCompression: {
    title: "Compress old Codex sessions",
    usage: "Sessions currently use {{size}}",
    failed: "Failed to change the Codex session compression setting",
  },
  about: { portable: "Portable mode: updates require manual download." },
  appsList: {
    lastChecked: "Last checked {{time}}",
    notChecked: "Not checked for updates yet",
    installed: "Installed · {{count}}",
    notInstalled: "Not installed · {{count}}",
    desktopUnsupported: "Not supported on this system",
    desktopConnected: "Connected",
    desktopNotConnected: "Not connected",
    desktopHelp: "Claude Desktop is a desktop app and can't be installed or upgraded here; QuvixHub connects to it through its config file.",
    moreActions: "More actions for {{name}}",
    nativeHint: "Only the files listed in the command above are removed, never directories. Configuration and session data are kept.",
    hermesWindowsHint: "On Windows, Hermes may leave some program files behind because its running Python is locked during uninstall. After the command finishes, check the original installation directory for leftover files; keep configuration and session data when cleaning up.",
  },
  claudeHelp: {
    claudeHelp: "Claude subscription accounts. A Claude official provider bound to an account signs Claude Code in as that account when it is applied.",
    claudeHelpWsl: "Claude Code's config folder is inside WSL, so QuvixHub can't switch its sign-in. The accounts stay listed; sign in to another account with claude /login inside WSL.",
    claudeHelpTerminal: "Claude Code uses a config folder of its own here, so QuvixHub doesn't switch its sign-in. The accounts stay listed; sign in to another account with claude /login in a terminal.",
  },
};

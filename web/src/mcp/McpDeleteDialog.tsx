// Asking before a server is deleted, naming the apps whose files it is taken out of: a ticked
// app that is not installed here holds nothing of it.
import { useTranslation } from "react-i18next";
import { APP_NAMES } from "../lib/apps";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { MCP_APPS, type McpAppId, type McpServer } from "./logic";

export function McpDeleteDialog({ server, installed, busy = false, onCancel, onConfirm }: {
  /** The server asked about; null when the dialog is closed. */
  server: McpServer | null;
  /** Which apps are set up here (false: not installed); an app missing from it counts as set up. */
  installed: Partial<Record<McpAppId, boolean>>;
  /** Another change of the page runs (an undo from a toast): the delete waits for it. */
  busy?: boolean;
  onCancel: () => void;
  onConfirm: (server: McpServer) => Promise<void>;
}) {
  const { t } = useTranslation();
  const apps = server ? MCP_APPS.filter((a) => server.apps[a] && installed[a] !== false).map((a) => APP_NAMES[a]).join(t("common.listSeparator")) : "";
  return (
    <ConfirmDialog open={server !== null} testId="mcp-delete-confirm"
      title={t("mcp.deleteTitle", { id: server?.name || server?.id || "" })}
      message={apps ? t("mcp.deleteMessageApps", { apps }) : t("mcp.deleteMessage")}
      confirmText={t("mcp.delete")} confirmDisabled={busy}
      onCancel={onCancel}
      onConfirm={async () => {
        if (server) await onConfirm(server);
      }} />
  );
}

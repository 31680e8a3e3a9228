// Asking before a server is deleted, naming the apps whose files it is taken out of.
import { useTranslation } from "react-i18next";
import { APP_NAMES } from "../lib/apps";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { MCP_APPS, type McpServer } from "./logic";

export function McpDeleteDialog({ server, onCancel, onConfirm }: {
  /** The server asked about; null when the dialog is closed. */
  server: McpServer | null;
  onCancel: () => void;
  onConfirm: (server: McpServer) => Promise<void>;
}) {
  const { t } = useTranslation();
  const apps = server ? MCP_APPS.filter((a) => server.apps[a]).map((a) => APP_NAMES[a]).join(", ") : "";
  return (
    <ConfirmDialog open={server !== null} testId="mcp-delete-confirm"
      title={t("mcp.deleteTitle", { id: server?.name || server?.id || "" })}
      message={apps ? t("mcp.deleteMessageApps", { apps }) : t("mcp.deleteMessage")}
      confirmText={t("mcp.delete")}
      onCancel={onCancel}
      onConfirm={async () => {
        if (server) await onConfirm(server);
      }} />
  );
}

// The MCP server commands.
import { invoke } from "../transport";

export const mcpApi = {
  getServers: () => invoke("get_mcp_servers"),
  upsertServer: (server: unknown) => invoke("upsert_mcp_server", { server }),
  deleteServer: (id: string) => invoke("delete_mcp_server", { id }),
  toggleApp: (serverId: string, app: string, enabled: boolean) => invoke("toggle_mcp_app", { serverId, app, enabled }),
  importFromApps: () => invoke("import_mcp_from_apps"),
  resyncToApps: (apps: string[] | null) => invoke("resync_mcp_to_apps", { apps }),
  /** `onResult` is the id of a channel opened with `openChannel`. */
  startConnectivityChecks: (serverIds: string[], onResult: string) =>
    invoke("start_mcp_connectivity_checks", { serverIds, onResult }),
  cancelConnectivityChecks: (batchId: string) => invoke("cancel_mcp_connectivity_checks", { batchId }),
};

import { invoke } from "../transport";
import { withOptional } from "./args";
import { queryKeys } from "../queryKeys";

/**
 * The account status as one query for the whole page (the setup card and the group lists ask
 * it together on a load): a change of account resets every "quvix" query, this one with it.
 */
export const accountStatusQuery = {
  queryKey: queryKeys.quvix.accountStatus,
  queryFn: () => quvixApi.getAccountStatus(),
  staleTime: 30_000,
  retry: false,
} as const;

// The service refreshes every client's groups and their model lists in one call: a sync of the
// groups, of all of them, of the latest models, or the one at start are the same request.
const syncAllGroups = () => invoke("sync_quvix_account_groups", { appId: "all", refreshModels: true });

export const quvixApi = {
  getRecentDeviceRoute: (appId: string) => invoke("get_quvix_recent_device_route", { appId }),
  getReadiness: () => invoke("get_deployment_readiness"),
  getAccountStatus: () => invoke<{ connected: boolean }>("get_quvix_account_status"),
  getDashboard: () => invoke<{ connected: boolean; email?: string }>("get_quvix_dashboard"),
  // The page itself sends no Turnstile token: the argument is then left out.
  login: (email: string, password: string, turnstileToken?: string) =>
    invoke<{ connected?: boolean; email?: string }>("login_quvix_account", withOptional({ email, password, turnstileToken })),
  connectAccessToken: (accessToken: string) => invoke("connect_quvix_access_token", { accessToken }),
  requestPasswordReset: (email: string) => invoke("request_quvix_password_reset", { email }),
  logout: () => invoke("logout_quvix_account"),
  listAccountKeys: () => invoke("list_quvix_account_keys"),
  listAccountGroups: () => invoke("list_quvix_account_groups"),
  syncAccountGroups: syncAllGroups,
  syncAllAccountGroups: syncAllGroups,
  syncLatestModels: syncAllGroups,
  syncAllAccountGroupsOnce: syncAllGroups,
  switchManagedGroup: (appId: string, groupId: number, codexAutoPreference?: unknown) =>
    invoke("switch_quvix_managed_group", withOptional({ appId, groupId, codexAutoPreference })),
  createAccountKey: (name: string, groupId: number, appId: string) =>
    invoke("create_quvix_account_key", { name, groupId, appId }),
  createConsoleKey: (request: unknown) => invoke("create_quvix_console_key", { request }),
  updateConsoleKey: (keyId: string, request: unknown) => invoke("update_quvix_console_key", { keyId, request }),
  deleteConsoleKey: (keyId: string) => invoke("delete_quvix_console_key", { keyId }),
  revealConsoleKey: (keyId: string) => invoke("reveal_quvix_console_key", { keyId }),
  deployAccountKey: (keyId: string, apps: string[]) => invoke("deploy_quvix_account_key", { keyId, apps }),
  // `group` is the key's group as the service describes it (the group record, not its name).
  deployManual: (request: { apiKey: string; group: Record<string, unknown>; apps: string[] }) =>
    invoke("deploy_quvix_provider", { request }),
  repair: (apps: string[]) => invoke("repair_quvix_deployment", { apps }),
  consoleRequest: (request: { method: string; path: string; query?: Record<string, unknown>; body?: unknown }) => {
    // Absent and null query values are dropped; the rest travel as text.
    let query: Record<string, string> | undefined;
    if (request.query) {
      query = {};
      for (const [k, v] of Object.entries(request.query)) if (v !== null && v !== undefined) query[k] = String(v);
    }
    return invoke<{ data: unknown }>("quvix_console_request", { request: withOptional({ ...request, query }) });
  },
  generateImage: (request: unknown) => invoke("quvix_generate_image", { request }),
  batchImageRequest: (request: unknown) => invoke("quvix_batch_image_request", { request }),
  getBatchImageItemContent: (keyId: string, batchId: string, itemId: string, imageIndex = 0) =>
    invoke("get_quvix_batch_image_item_content", { keyId, batchId, itemId, imageIndex }),
  downloadBatchImage: (keyId: string, batchId: string, defaultName: string) =>
    invoke("download_quvix_batch_image", { keyId, batchId, defaultName }),
  lookupIpLocation: (ip: string) => invoke("lookup_quvix_ip_location", { ip }),
};

export const quvixEndpointApi = {
  get: () => invoke<string>("get_quvix_endpoint"),
  set: (endpoint: string) => invoke("set_quvix_endpoint", { endpoint }),
  acceleration: (action: "Status" | "Disable") => invoke("quvix_acceleration", { action }),
};

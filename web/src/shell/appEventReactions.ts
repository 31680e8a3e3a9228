// What the main page does with two of the application's events, apart from the shell so that
// they are tested against a request cache: a provider switch refreshes what it changed, and an
// automatic sync that failed says so.
import type { QueryClient } from "@tanstack/react-query";
import i18next from "i18next";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import { queryKeys } from "../lib/queryKeys";
import { isAppId } from "../lib/apps";
import { refetchKeysAfterSwitch } from "../lib/providers/switchOutcome";

/**
 * After `provider-switched` (a switch made outside this page's own flow, the tray's): what a
 * switch of the app changes (its providers and what its live state feeds, such as Claude's
 * sign-in), and the ChatGPT quotas that failed.
 */
export function afterProviderSwitched(client: QueryClient, appType: string | undefined): void {
  if (!appType) return;
  const keys = isAppId(appType) ? refetchKeysAfterSwitch(appType) : [queryKeys.providers.ofApp(appType)];
  for (const queryKey of keys) void client.invalidateQueries({ queryKey });
  // A ChatGPT quota that could not be read may read now that the sign-in in force changed.
  void client.refetchQueries({
    queryKey: queryKeys.accountQuota("codex_oauth"),
    predicate: (q) => q.state.status === "error" || (q.state.data as { success?: unknown } | undefined)?.success !== true,
  });
}

export interface SyncStatusEvent {
  source?: string;
  status?: string;
  error?: string;
}

/** After a WebDAV or S3 status event: the settings read again; an automatic failure toasted. */
export function afterSyncStatus(client: QueryClient, backend: "webdav" | "s3", p: SyncStatusEvent | null | undefined): void {
  void client.invalidateQueries({ queryKey: queryKeys.settings });
  if (p?.source !== "auto" || p.status !== "error") return;
  const error = p.error ? errorText(p.error) : i18next.t("common.unknown");
  toast.error(i18next.t(backend === "webdav" ? "settings.webdavSync.autoSyncFailedToast" : "settings.s3Sync.autoSyncFailedToast", { error }));
}

// What the main page does with some of the application's events, apart from the shell so that
// they are tested against a request cache: a provider switch refreshes what it changed, an
// automatic sync that failed says so, a usage answer read elsewhere lands in the cache, and an
// applied profile refreshes what it rewrote.
import type { QueryClient } from "@tanstack/react-query";
import i18next from "i18next";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import { queryKeys } from "../lib/queryKeys";
import { APPS, isAppId } from "../lib/apps";

/**
 * After `provider-switched` (a switch made outside this page's own flow: the tray's, a profile's):
 * the app's providers, what of its live state the list does not carry (Claude's sign-in, Pi's
 * and Oh My Pi's state), and the ChatGPT quotas that failed; not the wider set a switch made in
 * the page reloads (the deployment list, Claude Desktop's status, OpenCode's live entries).
 */
export function afterProviderSwitched(client: QueryClient, appType: string | undefined): void {
  if (!appType) return;
  const keys = [queryKeys.providers.ofApp(appType), ...(isAppId(appType) ? APPS[appType].outsideSwitchRefetches : [])];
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

export interface UsageCacheEvent {
  kind?: string;
  providerId?: string;
  appType?: string;
  data?: unknown;
}

/**
 * After `usage-cache-updated`: an answer the application read for another caller (the tray, a
 * timer) is stored as this page's answer of the same question, without asking again.
 */
export function afterUsageCacheUpdated(client: QueryClient, p: UsageCacheEvent | null | undefined): void {
  if (!p || p.data === undefined || typeof p.appType !== "string") return;
  if (p.kind === "script" && typeof p.providerId === "string") {
    client.setQueryData(queryKeys.providerUsage(p.appType, p.providerId), p.data);
  } else if (p.kind === "subscription") {
    client.setQueryData(queryKeys.subscriptionQuota(p.appType), p.data);
  }
}

/**
 * After `profile-applied`: the list of profiles (which one is current), and what a profile
 * rewrites: MCP servers, skills and Claude Desktop's providers.
 */
export function afterProfileApplied(client: QueryClient): void {
  for (const queryKey of [queryKeys.profiles, queryKeys.mcp.all, queryKeys.skills.all, queryKeys.providers.ofApp("claude-desktop")])
    void client.invalidateQueries({ queryKey });
}

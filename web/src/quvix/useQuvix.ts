// The page's shared reads and the one account generation: the dashboard (which also tells
// whether the account is signed in), the model synchronisation and the route.
import { useCallback, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { quvixApi, quvixEndpointApi } from "../lib/api/quvix";
import { rawErrorText } from "../lib/errorText";
import { readGroupList, type QuvixGroup } from "../lib/providers/groups";
import { GROUP_METADATA_KEY } from "../providers/groups/GroupExtras";
import { QuvixGeneration, SyncGate } from "./quvixSession";
import type { Dashboard } from "./overview";
import { quvixErrorText } from "./quvixErrors";
import { queryKeys } from "../lib/queryKeys";

/** One generation for the page: the account signed in now. */
export const generation = new QuvixGeneration();

export const DASHBOARD_KEY = queryKeys.quvix.dashboard;
export const KEYS_KEY = queryKeys.quvix.keys;
export const ROUTE_KEY = queryKeys.quvix.endpoint;
export const READINESS_KEY = queryKeys.deployment.readiness;

/** One provider of the answer: a group synchronised into one client, or why it was not. */
export interface SyncEntry {
  group?: { id?: unknown } | null;
  imported?: boolean;
  error?: string | null;
}

export interface SyncResult {
  importedCount: number;
  failedCount: number;
  groups: SyncEntry[];
  catalog?: QuvixGroup[];
}

function readSync(value: unknown): SyncResult {
  const v = (value ?? {}) as Record<string, unknown>;
  const groups = Array.isArray(v.groups) ? (v.groups as SyncEntry[]) : [];
  return {
    importedCount: typeof v.importedCount === "number" ? v.importedCount : 0,
    failedCount: typeof v.failedCount === "number" ? v.failedCount : 0,
    groups,
    catalog: Array.isArray(v.catalog) ? readGroupList(v.catalog) : undefined,
  };
}

export const syncGate = new SyncGate<SyncResult>(generation, async () => readSync(await quvixApi.syncAccountGroups()), Date.now,
  (e) => rawErrorText(e));

/** Whether a group synchronisation runs now, the page's own background run included. */
export function useSyncRunning(): boolean {
  return useSyncExternalStore(syncGate.subscribe, syncGate.isRunning);
}

const signedIn = (query: { state: { data?: Dashboard } }) => query.state.data?.connected === true;

/**
 * The dashboard, which also says whether the account is signed in. Signed in, it is re-checked
 * silently every 300 s and on focus (a failed silent check keeps what was shown); signed out,
 * or after a failed check, only a sign-in or the re-check button asks again.
 */
export const dashboardQuery = {
  queryKey: DASHBOARD_KEY,
  queryFn: () => generation.guard(async () => (await quvixApi.getDashboard()) as Dashboard),
  staleTime: 30_000,
  refetchInterval: (query: { state: { data?: Dashboard } }) => (signedIn(query) ? 300_000 : false),
  refetchOnWindowFocus: signedIn,
  retry: false,
} as const;

export function useDashboard() {
  return useQuery(dashboardQuery);
}

/**
 * Entering the page: a dashboard read more than 30 s ago says nothing about the session now, so
 * it is forgotten and the page checks again ("checking", then signed in or out, or the failure
 * with the re-check button) instead of showing what it was told then. Called before the page
 * watches the dashboard.
 */
export function forgetStaleDashboard(client: QueryClient, now: number = Date.now()) {
  const state = client.getQueryState(DASHBOARD_KEY);
  if (state && now - state.dataUpdatedAt >= dashboardQuery.staleTime) client.removeQueries({ queryKey: DASHBOARD_KEY, exact: true });
}

/** The route in force: read once, then set by the switch itself; a focus does not ask again. */
export function useRoute() {
  return useQuery({ queryKey: ROUTE_KEY, queryFn: () => generation.guard(() => quvixEndpointApi.get()), staleTime: Infinity, retry: false });
}

/** Every list a synchronisation or a route switch can change. */
export function refetchProviders(client: QueryClient) {
  for (const queryKey of [queryKeys.providers.all, queryKeys.deployment.all, queryKeys.universalProviders]) void client.invalidateQueries({ queryKey });
}

/** The caches of the account: dropped on every change of account, and a new generation begun. */
export function dropAccount(client: QueryClient) {
  generation.advance();
  for (const queryKey of [queryKeys.quvix.all, queryKeys.deployment.all]) {
    client.removeQueries({ queryKey, type: "inactive" });
    // The ones on screen start over empty and read again, for the new account.
    void client.resetQueries({ queryKey });
  }
}

export function storeCatalog(client: QueryClient, result: SyncResult) {
  if (result.catalog) client.setQueryData(GROUP_METADATA_KEY, result.catalog);
}

/** The error text of a Quvix call in the page's language (with a fallback key of the caller). */
export function useQuvixError() {
  const { t, i18n } = useTranslation();
  return useCallback(
    (e: unknown, fallbackKey?: string) =>
      quvixErrorText(e, i18n.language, (k, v) => t(k, v), fallbackKey ? t(fallbackKey) : ""),
    [t, i18n.language],
  );
}

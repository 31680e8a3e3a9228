// The sign-in status of a vendor as the provider form sees it: one query per vendor shared by
// its picker and by the check before saving.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { errorText } from "../../lib/errorText";
import type { AppId } from "../../lib/apps";
import { formRoute, type FormValues } from "../../lib/providers/form";
import {
  ROUTE_VENDOR, parseAccountStatus, routeCheck, type AccountStatus, type AuthVendor, type BindingVendor, type RouteCheck, type StatusState,
} from "../../lib/providers/routes";
import { managedStatusKey, managedStatusQuery } from "../../accounts/managedAccounts";

export const accountStatusKey = (vendor: BindingVendor) => managedStatusKey(vendor);

// The cache holds the command's answer as it came: the accounts centre reads the same entry
// with all its fields, and each reader takes the shape it needs from it.
/** The status read, the accounts centre's own: fresh for 30 s, xAI's again every 15 s. */
export function accountStatusQuery(vendor: BindingVendor) {
  return managedStatusQuery(vendor);
}

export function useAccountStatus(vendor: BindingVendor, enabled = true) {
  return useQuery<unknown, Error, AccountStatus>({ ...accountStatusQuery(vendor), select: parseAccountStatus, enabled });
}

/** The status a query holds right now. */
export function toStatusState(q: { data?: AccountStatus; error: unknown; status: string }): StatusState {
  if (q.status === "error") return { state: "error", error: errorText(q.error) };
  if (q.data) return { state: "ready", status: q.data };
  return { state: "loading" };
}

/** The status of a vendor in the shared cache, for the check before saving. */
export function statusSnapshot(client: QueryClient, vendor: AuthVendor): StatusState {
  const q = client.getQueryState<unknown>(accountStatusKey(vendor));
  if (!q) return { state: "loading" };
  return toStatusState({ data: q.data === undefined ? undefined : parseAccountStatus(q.data), error: q.error, status: q.status });
}

/** The account checks of the form's route against the cached status; null when there is nothing to refuse. */
export function accountCheck(app: AppId, v: FormValues, client: QueryClient): RouteCheck | null {
  const route = formRoute(app, v);
  if (!route) return null;
  return routeCheck(route, v.accountId, statusSnapshot(client, ROUTE_VENDOR[route]));
}

// The provider list of one app as the provider view reads it, and the reading ahead of the
// lists the user has not opened yet.
import i18next from "i18next";
import type { QueryClient } from "@tanstack/react-query";
import { APPS, type AppId } from "../lib/apps";
import { providersApi, type Provider } from "../lib/api/providers";
import { orderProviders } from "../lib/providers/order";
import { queryKeys } from "../lib/queryKeys";

export interface ProviderData {
  list: Provider[];
  current: string;
  /** performance.now() when the answer arrived: the render time is measured from here. */
  arrivedAt: number;
}

export function providersKey(app: AppId) {
  return queryKeys.providers.ofApp(app);
}

/** Kept until something changes it: every change to the providers invalidates the list. */
export function providerListQuery(app: AppId) {
  return {
    queryKey: providersKey(app),
    queryFn: async (): Promise<ProviderData> => {
      if (APPS[app].officialCardBeforeList) await providersApi.ensureCodexOfficialProvider();
      const [map, current] = await Promise.all([providersApi.getAll(app), providersApi.getCurrent(app)]);
      return { list: orderProviders(map ?? {}, i18next.language), current, arrivedAt: performance.now() };
    },
    staleTime: Infinity,
    // Not dropped when no view shows it: going back to an app shows its cards at once.
    gcTime: Infinity,
    // The page's one retry of a read, also when the list is read ahead.
    retry: 1,
  } as const;
}

/**
 * Reads the lists of the other shown apps once, so moving to one of them shows its cards at
 * once. A list that fails here is read again, with its error, when its view opens.
 */
export function prefetchProviderLists(client: QueryClient, apps: readonly AppId[], current: AppId): Promise<void> {
  return Promise.all(apps.filter((a) => a !== current).map((a) => client.prefetchQuery(providerListQuery(a)))).then(() => undefined);
}

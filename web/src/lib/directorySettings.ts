// The folders the settings page shows, read together with the settings: for each client the
// folder the application resolves and the home-based default, the data folder's default, and
// whether this copy runs portable. The page's fields read the same cache entries, so a section
// opened later shows them at once.
import { useEffect } from "react";
import { useQueries, useQueryClient } from "@tanstack/react-query";
import { settingsApi } from "./api/settings";
import { APPS, CONFIG_DIRECTORY_APPS, type AppId } from "./apps";
import { queryKeys } from "./queryKeys";
import { defaultConfigFolder } from "./settingsForm";

type FolderApi = Pick<typeof settingsApi, "getConfigDir" | "homeDir" | "joinPath">;

/** The folder the application now resolves for `app`; `stored` is the folder the loaded settings name, so a change asks again. */
export function configDirQuery(app: AppId, stored: string, api: FolderApi = settingsApi) {
  return { queryKey: [...queryKeys.configDir(app), stored], queryFn: () => api.getConfigDir(app), retry: false } as const;
}

/** The home directory joined with `folder`, the default a field shows while the application's answer is missing. */
function homeDefaultQuery(key: readonly unknown[], label: string, folder: string, api: FolderApi) {
  return {
    queryKey: key, staleTime: Infinity, retry: false,
    queryFn: async () => {
      try {
        return await api.joinPath(await api.homeDir(), folder);
      } catch (e) {
        console.warn("[useDirectorySettings] Failed to resolve default config dir", label, e);
        throw e;
      }
    },
  } as const;
}

/** A client's home-based default folder; none for an app without one. */
export function configDirDefaultQuery(app: AppId, api: FolderApi = settingsApi) {
  return { ...homeDefaultQuery(queryKeys.configDirDefault(app), app, defaultConfigFolder(app) ?? "", api), enabled: defaultConfigFolder(app) !== undefined };
}

/** The folder the application keeps its data in when no override is set, under the home directory. */
export const DATA_DIR_FOLDER = ".quvix";

export function appDirDefaultQuery(api: FolderApi = settingsApi) {
  return homeDefaultQuery(queryKeys.data.appConfigDirDefault, "appConfig", DATA_DIR_FOLDER, api);
}

export const portableQuery = { queryKey: queryKeys.isPortable, queryFn: () => settingsApi.isPortable(), staleTime: Infinity, retry: false } as const;

const trimmedText = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/**
 * Every folder query the settings page starts with: the resolved folder and the default of each
 * client that has a folder field, hidden clients included, then the data folder's default.
 */
export function directorySettingsQueries(saved: Record<string, unknown> | undefined, api: FolderApi = settingsApi) {
  const apps = CONFIG_DIRECTORY_APPS.filter((a) => APPS[a].configDirField !== null);
  return [
    ...apps.map((a) => configDirQuery(a, trimmedText(saved?.[APPS[a].configDirField!]), api)),
    ...apps.map((a) => configDirDefaultQuery(a, api)),
    appDirDefaultQuery(api),
  ];
}

/**
 * The answers kept for "no folder stored" that the settings show to be another folder's: asked
 * before the settings were known, they tell the folder stored then, so a field cleared later
 * must ask again rather than show it.
 */
export function answersToForget(saved: Record<string, unknown>): (readonly unknown[])[] {
  return CONFIG_DIRECTORY_APPS.filter((a) => APPS[a].configDirField !== null && trimmedText(saved[APPS[a].configDirField!]) !== "")
    .map((a) => configDirQuery(a, "").queryKey);
}

/** Starts the settings page's folder reads and the portable flag, in parallel with the settings; the fields read the answers from the cache. */
export function useDirectorySettings(saved: Record<string, unknown> | undefined): void {
  const client = useQueryClient();
  // Asked at once, beside the settings: until they are known the folders are asked as for no
  // folder stored, and a folder they then name is asked again, as any change of it is.
  useQueries({ queries: [...directorySettingsQueries(saved), portableQuery] });
  useEffect(() => {
    if (saved) for (const queryKey of answersToForget(saved)) client.removeQueries({ queryKey, exact: true });
  }, [client, saved]);
}

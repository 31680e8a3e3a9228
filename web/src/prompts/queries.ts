// What the prompts page reads from the service, as queries under the shared keys: an app's
// list (shown from the local cache at once, then asked again), its target file's text and
// where that file lives.
import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { queryKeys } from "../lib/queryKeys";
import type { AppId } from "../lib/apps";
import { promptCommands } from "./api";
import { readCachedPrompts, writeCachedPrompts, type PromptMap } from "./logic";

function storage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

// The page reads again on focus itself, through its action runner: a read that lands while a
// change runs would put back what the change is about to replace. A failed read is told at
// once, not tried again behind the user's back.
const pageReads = { retry: false, refetchOnWindowFocus: false, refetchOnReconnect: false } as const;

export const promptListQuery = (app: AppId) =>
  queryOptions({
    queryKey: queryKeys.prompts.list(app),
    queryFn: async (): Promise<PromptMap> => {
      const list = await promptCommands.list(app);
      writeCachedPrompts(storage(), app, list);
      return list;
    },
    // The last list seen here stands in until the answer comes, and stays when the read fails;
    // it counts as old, so it is always asked again.
    initialData: () => readCachedPrompts(storage(), app) ?? undefined,
    initialDataUpdatedAt: 0,
    ...pageReads,
  });

/** The target file's text: null when it is missing or cannot be read. */
export const promptFileQuery = (app: AppId) =>
  queryOptions({
    queryKey: queryKeys.prompts.file(app),
    queryFn: () => promptCommands.fileContent(app).catch(() => null),
    ...pageReads,
  });

export const promptLocationQuery = (app: AppId) =>
  queryOptions({ queryKey: queryKeys.prompts.location(app), queryFn: () => promptCommands.location(app), staleTime: 30_000, retry: false });

/**
 * Reads an app's list and then its file again after a change and gives the list. A read already
 * under way began before the change and may miss it, so it is dropped rather than joined. A
 * failed read of the list throws (the query keeps the list it had and records the failure); the
 * file is read all the same.
 */
export async function readPromptsAgain(client: QueryClient, app: AppId): Promise<PromptMap> {
  const list = promptListQuery(app);
  const file = promptFileQuery(app);
  await Promise.all([client.cancelQueries({ queryKey: list.queryKey, exact: true }), client.cancelQueries({ queryKey: file.queryKey, exact: true })]);
  try {
    return await client.fetchQuery({ ...list, staleTime: 0 });
  } finally {
    await client.fetchQuery({ ...file, staleTime: 0 });
  }
}

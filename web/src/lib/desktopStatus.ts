// The Claude Desktop status, read by the Apps page, the client manager and the Codex reset.
// It also says whether this system runs desktop clients at all: Claude Desktop runs on every
// system the client manager serves, so where it is not supported there is no desktop client to
// list, install or launch, and the manager's own commands would only refuse.
import { providersApi } from "./api/providers";
import { queryKeys } from "./queryKeys";

/** `get_claude_desktop_status` as the page reads it. */
export interface DesktopStatus {
  supported?: boolean;
  installed?: boolean;
  configured?: boolean;
}

/**
 * The one query of the status, shared by every view that reads it: read again whenever a view
 * opens or the window comes back, and a failed read tried once more, as every read of the page
 * is (the Claude Desktop strip also reads it every 5 seconds while it shows).
 */
export const desktopStatusQuery = {
  queryKey: queryKeys.claudeDesktopStatus,
  queryFn: (): Promise<DesktopStatus> => providersApi.getClaudeDesktopStatus(),
  retry: 1,
} as const;

/**
 * The status as the Apps page and its client manager read it: an answer under 30 seconds old
 * stands, so going back and forth to the page or opening the manager does not ask again each
 * time; the other views keep reading it afresh.
 */
export const appsDesktopStatusQuery = { ...desktopStatusQuery, staleTime: 30_000 } as const;

/** Whether the status says this system has no desktop clients; a status not read says nothing. */
export const noDesktopClients = (status: DesktopStatus | null | undefined): boolean => status?.supported === false;

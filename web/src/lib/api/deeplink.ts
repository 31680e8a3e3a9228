// The import link commands: the link waiting for the page, its embedded configuration read
// into the request, its icon, and the import itself.
import { invoke } from "../transport";
import type { DeepLinkRequest, PendingEntry } from "../../deeplink/linkView";

export const deeplinkApi = {
  peekPending: () => invoke<PendingEntry | null>("peek_pending_deeplink"),
  ackPending: (id: number) => invoke("ack_pending_deeplink", { id }),
  mergeConfig: (request: DeepLinkRequest) => invoke<DeepLinkRequest>("merge_deeplink_config", { request }),
  fetchIcon: (url: string) => invoke<string | null>("fetch_deeplink_icon", { url }),
  importUnified: (request: unknown) => invoke<Record<string, unknown> | null>("import_from_deeplink_unified", { request }),
};

// Whether a sign-in opens its page in the browser or only copies the link: one preference in
// the browser's storage shared by every account widget, which all follow a change at once.
import { useSyncExternalStore } from "react";
import type { DeviceCodeReply } from "./signInFlow";

export const OPEN_BROWSER_KEY = "tandro.authCenter.openBrowser";

const listeners = new Set<() => void>();

/** Absent means the browser is opened; "0" means the link is only copied. */
export function readOpenBrowser(): boolean {
  try {
    return localStorage.getItem(OPEN_BROWSER_KEY) !== "0";
  } catch {
    return true;
  }
}

export function setOpenBrowser(open: boolean): void {
  try {
    localStorage.setItem(OPEN_BROWSER_KEY, open ? "1" : "0");
  } catch {
    // Storage refused (private mode): the widgets still follow the choice for this page.
  }
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  const onStorage = (e: StorageEvent) => e.key === OPEN_BROWSER_KEY && listener();
  window.addEventListener("storage", onStorage);
  return () => {
    listeners.delete(listener);
    window.removeEventListener("storage", onStorage);
  };
}

export function useOpenBrowser(): boolean {
  return useSyncExternalStore(subscribe, readOpenBrowser, () => true);
}

export interface AnnounceActions {
  open: (url: string) => Promise<unknown>;
  copy: (text: string) => Promise<unknown>;
  linkCopied: () => void;
  log: (what: string, error: unknown) => void;
  // The page would not open: the sign-in then shows its link to open by hand.
  openFailed?: (error: unknown) => void;
}

/**
 * What a started sign-in does before its first poll: unless the application opened the
 * browser itself, the page is opened (preference on) or its link copied (off); the user code
 * is copied only when the page was opened, so that a copied link is not overwritten at once.
 * Returns whether the page counts as opened.
 */
export async function announceSignIn(reply: DeviceCodeReply, openBrowser: boolean, act: AnnounceActions): Promise<boolean> {
  let opened = reply.browser_opened === true;
  if (!opened) {
    if (openBrowser) {
      opened = true;
      await act.open(reply.verification_uri).catch((e) => {
        act.log("open the sign-in page", e);
        act.openFailed?.(e);
      });
    } else {
      await act.copy(reply.verification_uri).then(act.linkCopied, (e) => act.log("copy the sign-in link", e));
    }
  }
  if (reply.user_code && opened) await act.copy(reply.user_code).catch((e) => act.log("copy the user code", e));
  return opened;
}

// What a widget's started sign-in does through the program: the page opened and the link or code
// copied by it, "link copied" said, a failure logged; `openFailed` when the widget shows the link
// to open by hand.
import type { TFunction } from "i18next";
import { toast } from "../components/toast";
import { authApi } from "../lib/api/accounts";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import type { AnnounceActions } from "./openBrowserPreference";

export function programAnnounceActions(t: TFunction, openFailed?: (error: unknown) => void): AnnounceActions {
  return {
    open: (url) => settingsApi.openExternal(url),
    copy: (text) => authApi.copyText(text),
    linkCopied: () => toast.info(t("authCenter.pending.linkCopied")),
    log: (what, error) => console.warn(`[accounts] could not ${what}: ${errorText(error)}`),
    openFailed,
  };
}

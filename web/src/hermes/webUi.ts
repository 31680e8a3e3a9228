// Opening Hermes' own web interface from anywhere on the page. The interface only answers while
// `hermes dashboard` runs: when it does not, the shell offers to start it (its confirmation is
// the one registered here); a page shown without the shell tells the user how to start it.
import i18next from "i18next";
import { hermesApi } from "../lib/api/content";
import { errorText, rawErrorText } from "../lib/errorText";
import { toast } from "../components/toast";

let offlineHandler: (() => void) | null = null;

/** The shell's answer to an interface that is not running; returns the unregistering call. */
export function onHermesWebOffline(handler: () => void): () => void {
  offlineHandler = handler;
  return () => {
    if (offlineHandler === handler) offlineHandler = null;
  };
}

export async function openHermesWebUi(path: string): Promise<void> {
  try {
    await hermesApi.openWebUi(path);
  } catch (e) {
    if (rawErrorText(e) === "hermes_web_offline") {
      if (offlineHandler) offlineHandler();
      else toast.warning(i18next.t("hermes.webui.offline"));
    } else toast.error(i18next.t("hermes.webui.openFailed", { error: errorText(e) }));
  }
}

/** Starts `hermes dashboard` in a terminal; the web interface answers once it is up. */
export async function launchHermesDashboard(): Promise<void> {
  try {
    await hermesApi.launchDashboard();
    toast.success(i18next.t("hermes.webui.launched"));
  } catch (e) {
    toast.error(i18next.t("hermes.webui.launchFailed", { error: errorText(e) }));
  }
}

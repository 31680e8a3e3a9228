// The toast of a saved card: success, or, when the card was saved but its client's files
// could not be written, a warning that says so and stays, with the program's words under Details.
import type { TFunction } from "i18next";
import { APP_NAMES, type AppId } from "../lib/apps";
import { clientNames, notWrittenDetails, readPartialWrite } from "../lib/partialWrite";
import { toast } from "../components/toast";

export function toastProviderUpdated(t: TFunction, app: AppId, answer: unknown): void {
  const partial = readPartialWrite(answer);
  if (!partial) {
    toast.success(t("notifications.updateSuccess"));
    return;
  }
  const apps = clientNames(partial.notWritten.map((n) => n.app), APP_NAMES[app], t("common.listSeparator"));
  toast.warning(t("notifications.updateSavedNotWritten", { app: apps }), { details: notWrittenDetails(partial), durationMs: Infinity });
}

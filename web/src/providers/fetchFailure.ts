// A failed model fetch as the page says it: the kind of failure in the page's language, the
// application's own words (the HTTP library's, in English) only under Details.
import i18next from "i18next";
import { toast } from "../components/toast";
import { fetchModelsErrorKey } from "../lib/providers/form";
import { errorText, rawErrorText } from "../lib/errorText";
import { transferFailureKind, transferFailureText } from "../lib/errorLocale";
import type { AppId } from "../lib/apps";
import { routeModelTexts, type Route } from "../lib/providers/routes";

export function showFetchModelsFailed(error: unknown): void {
  const raw = rawErrorText(error).trim();
  const key = fetchModelsErrorKey(raw);
  // Behind a plain "failed", the cause in the page's words when they know it: why the transfer
  // failed (no such host, a refused connection, a certificate), else the general mapping.
  const mapped = key !== "providerForm.fetchModelsFailed" ? ""
    : transferFailureKind(raw) ? transferFailureText(raw, (k, p) => i18next.t(k, p)) : errorText(error);
  toast.error(i18next.t(key), { description: mapped && mapped !== raw ? mapped : undefined, details: raw || undefined });
}

/**
 * A failed model fetch of a signed-in route: Copilot's list has a failure text of its own; the
 * ChatGPT and xAI lists fail like any model endpoint, told by kind (a refused sign-in, a timeout).
 */
export function showRouteModelsFailed(route: Route, app: AppId, error: unknown): void {
  const failed = routeModelTexts(route, app).failed;
  if (failed) toast.error(i18next.t(failed), { description: errorText(error) });
  else showFetchModelsFailed(error);
}

/**
 * A managed group's model list that could not be refreshed: told by kind like any model fetch
 * where the form says so of every fetch (Claude's), else in the group list's own words. A group
 * gone from the console is no request failure: it is said as it is.
 */
export function showGroupModelsFailed(error: unknown, byKind: boolean, groupGone: boolean): void {
  if (!byKind) {
    toast.error(i18next.t("providerForm.liveModelsFailed", { error: groupGone ? i18next.t("quvixGroups.groupGone") : errorText(error) }));
  } else if (groupGone) {
    toast.error(i18next.t("providerForm.fetchModelsFailed"), { description: i18next.t("quvixGroups.groupGone") });
  } else showFetchModelsFailed(error);
}

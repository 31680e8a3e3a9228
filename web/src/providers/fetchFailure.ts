// A failed model fetch as the page says it: the kind of failure in the page's language, the
// application's own words (the HTTP library's, in English) only under Details.
import i18next from "i18next";
import { toast } from "../components/toast";
import { fetchModelsErrorKey } from "../lib/providers/form";
import { errorText, rawErrorText } from "../lib/errorText";

export function showFetchModelsFailed(error: unknown): void {
  const raw = rawErrorText(error).trim();
  const key = fetchModelsErrorKey(raw);
  // A cause of no known kind is still said when the page has its own words for it.
  const mapped = key === "providerForm.fetchModelsFailed" ? errorText(error) : "";
  toast.error(i18next.t(key), { description: mapped && mapped !== raw ? mapped : undefined, details: raw || undefined });
}

// Copying text with the browser's own clipboard: the asynchronous clipboard where the browser
// has it, else (or when it refuses, as some do for a page without focus) a selected text field
// and the editing command. The program's own window copies through the program instead
// (`copyText` of the API).
import i18next from "i18next";

function copyThroughSelection(text: string): boolean {
  if (typeof document === "undefined" || !document.body) return false;
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  // Off the screen and out of the reading order: nobody sees or reaches it.
  field.style.position = "fixed";
  field.style.top = "-1000px";
  field.setAttribute("aria-hidden", "true");
  const before = document.activeElement as HTMLElement | null;
  document.body.appendChild(field);
  try {
    field.select();
    return typeof document.execCommand === "function" && document.execCommand("copy");
  } catch {
    return false;
  } finally {
    field.remove();
    before?.focus?.();
  }
}

/**
 * Copies `text`; fails with the page's own words when the browser copies nothing, the
 * browser's own refusal (when it gave one) as the cause.
 */
export async function copyInBrowser(text: string): Promise<void> {
  let refusal: unknown;
  if (typeof navigator !== "undefined" && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (e) {
      // Refused (no focus, no permission): the selection may still copy.
      refusal = e;
    }
  }
  if (!copyThroughSelection(text)) throw new Error(i18next.t("common.copyFailed"), { cause: refusal });
}

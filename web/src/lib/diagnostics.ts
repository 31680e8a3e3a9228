// Interface errors: logged with the label and secrets removed, and the browser menu kept
// out of the way.
import { composeEntry } from "./redact";

export function logInterfaceError(label: string, error: unknown, location?: string): void {
  try {
    console.error(composeEntry(label, error, location));
  } catch {
    // Logging never throws into the page.
  }
}

export function installErrorHandlers(): () => void {
  const onError = (e: ErrorEvent) =>
    logInterfaceError("window.error", e.error ?? e.message, e.filename ? `${e.filename}:${e.lineno}:${e.colno}` : undefined);
  const onRejection = (e: PromiseRejectionEvent) => logInterfaceError("unhandledrejection", e.reason);
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  return () => {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  };
}

/** The browser's own menu only where it helps: in text fields, editors and on selected text. */
export function blockContextMenu(): void {
  document.addEventListener("contextmenu", (e) => {
    const target = e.target as Element | null;
    if (target?.closest("input, textarea, select, [contenteditable='true'], .cm-editor")) return;
    const selection = window.getSelection();
    if (selection && selection.toString().length > 0) return;
    e.preventDefault();
  });
}

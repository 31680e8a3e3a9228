// Interface errors: logged with the label and secrets removed, into the console and the
// application's own log, and the browser menu kept out of the way.
import { composeEntry } from "./redact";
import { invoke } from "./transport";

/** The error level as the application's log command numbers it. */
const LEVEL_ERROR = 5;

/**
 * Where a call came from, as "function@file:line:column", from a stack whose first two frames
 * are the helper and the logger: the third frame ("at" lines of V8, other engines' lines without
 * native frames). An unnamed function is "<anonymous>".
 */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const lines = stack.split("\n").map((l) => l.trim()).filter((l) => l !== "");
  const withAt = lines.filter((l) => l.startsWith("at "));
  const frames = withAt.length > 0 ? withAt : lines.filter((l) => !l.includes("[native code]") && l !== "Error");
  const frame = frames[2];
  if (!frame) return undefined;
  if (frame.startsWith("at ")) {
    const body = frame.slice(3);
    const named = /^(.*?) \((.*)\)$/.exec(body);
    return named ? `${named[1]}@${named[2]}` : `<anonymous>@${body}`;
  }
  const at = frame.indexOf("@");
  if (at > 0) return frame;
  return `<anonymous>@${at === 0 ? frame.slice(1) : frame}`;
}

/** The caller of the logger: this helper and the logger are the stack's first two frames. */
function loggerCaller(): string | undefined {
  return callerLocation(new Error().stack);
}

function writeInterfaceError(label: string, error: unknown, location: string | undefined, caller: string | undefined,
  show: (entry: string) => void): void {
  try {
    const entry = composeEntry(label, error, location);
    show(entry);
    void invoke("plugin:log|log", {
      level: LEVEL_ERROR,
      message: entry,
      ...(caller ? { location: caller } : {}),
      file: "frontend",
    }).catch(() => undefined);
  } catch {
    // Logging never throws into the page.
  }
}

export function logInterfaceError(label: string, error: unknown, location?: string): void {
  writeInterfaceError(label, error, location, loggerCaller(), console.error);
}

/**
 * A failed start step the page goes on without, one a usual start meets (no network, say): the
 * application's log has it as the interface error it is; the console only warns of it.
 */
export function logStartStepFailure(label: string, error: unknown): void {
  writeInterfaceError(label, error, undefined, loggerCaller(), console.warn);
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

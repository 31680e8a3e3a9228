// A save the program answers as done for its row but not for every client's files: the row
// holds the new value, some clients' files were written and some were not.
import { APP_NAMES, isAppId } from "./apps";

export interface PartialWrite {
  written: string[];
  notWritten: { app: string; error: string }[];
}

/** The partial answer of a save, or null for any other answer (a save every client took). */
export function readPartialWrite(value: unknown): PartialWrite | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const o = value as Record<string, unknown>;
  if (o.saved !== true || !Array.isArray(o.notWritten) || o.notWritten.length === 0) return null;
  const written = Array.isArray(o.written) ? o.written.filter((a): a is string => typeof a === "string") : [];
  const notWritten = o.notWritten.flatMap((n) => {
    const e = n && typeof n === "object" ? (n as Record<string, unknown>) : {};
    return typeof e.app === "string" ? [{ app: e.app, error: typeof e.error === "string" ? e.error : "" }] : [];
  });
  return notWritten.length ? { written, notWritten } : null;
}

/** The clients' names as the page shows them, joined with the language's separator; `none` when there are none. */
export function clientNames(apps: readonly string[], none: string, separator = ", "): string {
  return apps.length ? apps.map((a) => (isAppId(a) ? APP_NAMES[a] : a)).join(separator) : none;
}

/** The program's own words per client that was not written, for the toast's details. */
export function notWrittenDetails(partial: PartialWrite): string {
  return partial.notWritten.map((n) => `${clientNames([n.app], n.app)}: ${n.error}`).join("\n");
}

// What the start-up error of the application (`get_init_error`) makes of the page: a database
// written by a newer version locks it into the page that explains that; a configuration that
// could not be read (a path or an error, no kind) is shown once and the program then ends, so
// that nothing runs on a configuration it did not read.
export interface InitError {
  path?: string;
  error?: string;
  kind?: string | null;
  db_version?: number | null;
  supported_version?: number | null;
}

export type StartupError = { kind: "dbTooNew"; error: InitError } | { kind: "configLoad"; path: string; detail: string | null } | null;

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

export function startupError(answer: unknown): StartupError {
  if (!answer || typeof answer !== "object") return null;
  const e = answer as InitError;
  if (e.kind === "db_version_too_new") return { kind: "dbTooNew", error: e };
  if (!text(e.path) && !text(e.error)) return null;
  return { kind: "configLoad", path: text(e.path) || "~/.quvix/config.json", detail: text(e.error) || null };
}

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

/** What the start reads before the page is drawn, each step after the one before it. */
export interface StartSteps<S> {
  loadLanguage: () => Promise<unknown>;
  getInitError: () => Promise<unknown>;
  getSettings: () => Promise<S>;
  /** Puts the page in the settings' language; a failure keeps the language it has. */
  switchLanguage: (settings: S) => Promise<unknown>;
  log: (label: string, e: unknown) => void;
  /** The program refused the page itself (a wrong or missing token): nothing more is asked. */
  refused: (e: unknown) => boolean;
}

export type StartState<S> = { refused: true } | { refused: false; startup: StartupError; settings: S | null };

/**
 * The language first, then the start-up error, then the settings and their language: a database
 * written by a newer version or a configuration that could not be read is read no further, and a
 * failing step is logged under its label without stopping the next one.
 */
export async function readStartState<S>(steps: StartSteps<S>): Promise<StartState<S>> {
  await steps.loadLanguage().catch((e: unknown) => steps.log("i18n_bootstrap", e));
  let startup: StartupError = null;
  try {
    startup = startupError(await steps.getInitError());
  } catch (e) {
    if (steps.refused(e)) return { refused: true };
    steps.log("get_init_error", e);
  }
  // Either failure is told before anything else of the start: a configuration that could not be
  // read ends the program once told, so its settings are not asked for.
  if (startup) return { refused: false, startup, settings: null };
  let settings: S;
  try {
    settings = await steps.getSettings();
  } catch (e) {
    steps.log("startup_language_sync", e);
    return { refused: false, startup, settings: null };
  }
  await steps.switchLanguage(settings).catch((e: unknown) => steps.log("startup_language_sync", e));
  return { refused: false, startup, settings };
}

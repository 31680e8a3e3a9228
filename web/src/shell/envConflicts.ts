// What the environment-conflict banner knows: the conflicts found for the apps checked so
// far (one entry per variable and place), which of them are chosen, and how a place is named.
import { APPS, appsWhere, type AppId } from "../lib/apps";
import { noNativeDialog } from "../lib/files";

export interface EnvConflict {
  varName: string;
  varValue: string;
  sourceType: string;
  sourcePath: string;
}

/** The apps checked when the page starts. */
export const STARTUP_ENV_APPS: readonly AppId[] = appsWhere((f) => f.envConflicts === "atStart");

/** Whether selecting the app looks for its conflicts (each time it is selected). */
export const envAppChecked = (app: AppId): boolean => APPS[app].envConflicts !== "never";

/** The one key of a conflict: the variable and where it is set. */
export const conflictKey = (c: EnvConflict): string => `${c.varName}:${c.sourcePath}`;

/** Only well-formed entries: an answer of another shape counts as no conflict. */
export function readConflicts(answer: unknown): EnvConflict[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((c): c is EnvConflict => !!c && typeof c === "object"
    && typeof (c as EnvConflict).varName === "string" && typeof (c as EnvConflict).sourcePath === "string"
    && typeof (c as EnvConflict).varValue === "string" && typeof (c as EnvConflict).sourceType === "string");
}

/** `known` with the entries of `found` it does not hold yet, in the order they came. */
export function mergeConflicts(known: readonly EnvConflict[], found: readonly EnvConflict[]): EnvConflict[] {
  const seen = new Set(known.map(conflictKey));
  const out = [...known];
  for (const c of found) {
    const key = conflictKey(c);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(c);
  }
  return out;
}

/**
 * Asks for the conflicts of some apps, merged. A failing app counts as none and the next apps
 * are asked all the same; a host that answers it has no such environment at all ("not
 * supported") is asked nothing more for the life of the checker, which is one page load.
 */
export function envConflictChecker(ask: (app: AppId) => Promise<unknown>, log: (app: AppId, e: unknown) => void = () => {}) {
  let unsupported = false;
  const one = async (app: AppId): Promise<EnvConflict[]> => {
    if (unsupported) return [];
    try {
      return readConflicts(await ask(app));
    } catch (e) {
      if (noNativeDialog(e)) unsupported = true;
      log(app, e);
      return [];
    }
  };
  return async (apps: readonly AppId[]): Promise<EnvConflict[]> => {
    // The first answer tells whether the host looks at all; the others are asked together after it.
    const [first, ...rest] = apps;
    if (first === undefined) return [];
    const answers = [await one(first), ...(await Promise.all(rest.map(one)))];
    return answers.reduce<EnvConflict[]>((all, found) => mergeConflicts(all, found), []);
  };
}

/** The key of the text naming a place, or null when the path itself is shown. */
export function sourceTextKey(c: EnvConflict): string | null {
  if (c.sourceType !== "system") return null;
  if (c.sourcePath.includes("HKEY_CURRENT_USER")) return "env.source.userRegistry";
  if (c.sourcePath.includes("HKEY_LOCAL_MACHINE")) return "env.source.systemRegistry";
  return "env.source.systemEnv";
}

/** "Select all" chooses every conflict, or none when every one is chosen already. */
export function toggleAll(conflicts: readonly EnvConflict[], chosen: ReadonlySet<string>): Set<string> {
  const all = conflicts.map(conflictKey);
  return all.every((k) => chosen.has(k)) ? new Set() : new Set(all);
}

const DISMISSED_KEY = "env_banner_dismissed";

export function bannerDismissed(): boolean {
  try {
    return sessionStorage.getItem(DISMISSED_KEY) === "true";
  } catch {
    return false;
  }
}

export function dismissBanner(): void {
  try {
    sessionStorage.setItem(DISMISSED_KEY, "true");
  } catch {
    // Dismissed until the page reloads.
  }
}

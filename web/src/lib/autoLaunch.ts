// Starting with the system: the autostart entry is the system's, so it is written first and the
// setting follows only when that worked; the switch never shows a state the system does not have.
// An entry written for a setting that then could not be saved is put back, for the same reason.
import type { AppSettings } from "./api/settings";

export type AutoLaunchOutcome = { kind: "saved" } | { kind: "notSaved" } | { kind: "entryFailed"; error: unknown };

type SetAutoLaunch = (enabled: boolean) => Promise<unknown>;

/** Undoes an entry written for a save that failed; the save's failure is already told, so this one is only logged. */
async function putEntryBack(written: boolean, setAutoLaunch: SetAutoLaunch): Promise<void> {
  try {
    await setAutoLaunch(!written);
  } catch (e) {
    console.warn("[autoLaunch] Failed to put the autostart entry back", e);
  }
}

export async function changeLaunchOnStartup(enabled: boolean, setAutoLaunch: SetAutoLaunch,
  autoSave: (p: Partial<AppSettings>) => Promise<boolean>): Promise<AutoLaunchOutcome> {
  try {
    await setAutoLaunch(enabled);
  } catch (error) {
    return { kind: "entryFailed", error };
  }
  if (await autoSave({ launchOnStartup: enabled })) return { kind: "saved" };
  await putEntryBack(enabled, setAutoLaunch);
  return { kind: "notSaved" };
}

/**
 * An explicit save's autostart step: `entry` (null when the state sent is the loaded one) is
 * written before `save` writes the settings. A refused entry is handed to `refused` and the save
 * goes ahead told so (`entryRefused`), to send the loaded state; an entry written for settings
 * that `save` then could not write is put back, and the failure goes on to the caller.
 */
export async function saveBehindLaunchEntry(entry: boolean | null, setAutoLaunch: SetAutoLaunch, refused: (error: unknown) => void,
  save: (entryRefused: boolean) => Promise<void>): Promise<void> {
  let written = false;
  if (entry !== null) {
    try {
      await setAutoLaunch(entry);
      written = true;
    } catch (e) {
      refused(e);
    }
  }
  try {
    await save(entry !== null && !written);
  } catch (e) {
    if (written) await putEntryBack(entry === true, setAutoLaunch);
    throw e;
  }
}

// Starting with the system: the autostart entry is the system's, so it is written first and the
// setting follows only when that worked; the switch never shows a state the system does not have.
import type { AppSettings } from "../lib/api/settings";

export type AutoLaunchOutcome = { kind: "saved" } | { kind: "notSaved" } | { kind: "entryFailed"; error: unknown };

export async function changeLaunchOnStartup(enabled: boolean, setAutoLaunch: (enabled: boolean) => Promise<unknown>,
  autoSave: (p: Partial<AppSettings>) => Promise<boolean>): Promise<AutoLaunchOutcome> {
  try {
    await setAutoLaunch(enabled);
  } catch (error) {
    return { kind: "entryFailed", error };
  }
  return (await autoSave({ launchOnStartup: enabled })) ? { kind: "saved" } : { kind: "notSaved" };
}

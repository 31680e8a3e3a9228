// Turning the unified Codex session history off: the two flags are saved first, and the
// migrated sessions are put back only once that save went through.
import type { AppSettings } from "../lib/api/settings";

export interface RestoreAnswer { skippedReason?: string | null; restoredJsonlFiles?: number; restoredStateRows?: number }

export type TurnOffOutcome =
  | { kind: "notSaved" }
  | { kind: "noRestore" }
  | { kind: "skipped"; reenabled: boolean }
  | { kind: "restored"; files: number; rows: number }
  | { kind: "restoreFailed"; error: unknown };

export async function turnOffUnifiedHistory(autoSave: (p: Partial<AppSettings>) => Promise<boolean>, restoreChosen: boolean,
  restore: () => Promise<RestoreAnswer | null>): Promise<TurnOffOutcome> {
  // A failed save leaves history unified: restoring now would split what is still shared.
  if (!(await autoSave({ unifyCodexSessionHistory: false, unifyCodexMigrateExisting: false }))) return { kind: "notSaved" };
  if (!restoreChosen) return { kind: "noRestore" };
  try {
    const r = await restore();
    if (r?.skippedReason) return { kind: "skipped", reenabled: r.skippedReason === "unify_toggle_on" };
    return { kind: "restored", files: r?.restoredJsonlFiles ?? 0, rows: r?.restoredStateRows ?? 0 };
  } catch (error) {
    return { kind: "restoreFailed", error };
  }
}

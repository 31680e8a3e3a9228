// Where the edit sheet's form starts from: what the client's files hold now where the
// application can read it, else the stored configuration.
import { type AppId, APPS, appSet } from "../apps";

export type EditStart = "editorView" | "openclawLive" | "currentLive" | "stored";

const EDITOR_VIEW: ReadonlySet<AppId> = appSet((f) => f.editorView);
// Providers kept as keyed entries of the client's file: the stored entry is what the form edits.
const STORED: ReadonlySet<AppId> = appSet((f) => f.editsStoredRow);

export function editStart(app: AppId, isCurrent: boolean): EditStart {
  if (EDITOR_VIEW.has(app)) return "editorView";
  if (STORED.has(app)) return "stored";
  if (APPS[app].editsOwnLiveEntry) return "openclawLive";
  return isCurrent ? "currentLive" : "stored";
}

/** A live answer the form can start from: an object, else nothing (the stored configuration stays). */
export const liveSettings = (answer: unknown): Record<string, unknown> | null =>
  typeof answer === "object" && answer !== null && !Array.isArray(answer) ? (answer as Record<string, unknown>) : null;

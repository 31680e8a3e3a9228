// A navigation request handed over by the tray: a settings section, or an app (with an
// intent); anything else is ignored.
import { isAppId, type AppId } from "./apps";
import { SETTINGS_SECTIONS, settingsSection, type SettingsSection, type View } from "./views";

export type TrayNavigation =
  | { kind: "section"; section: SettingsSection }
  | { kind: "app"; app: AppId; intent?: "add"; providerId?: string };

export function parseTrayNavigation(value: unknown): TrayNavigation | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.section === "string") {
    // The routing section has nothing of its own in this build: a request for it opens general,
    // as it does from anywhere else in the page.
    return (SETTINGS_SECTIONS as readonly string[]).includes(v.section) || v.section === "routing"
      ? { kind: "section", section: settingsSection(v.section) }
      : null;
  }
  if (isAppId(v.app)) {
    const out: TrayNavigation = { kind: "app", app: v.app };
    if (v.intent === "add") out.intent = "add";
    if (typeof v.providerId === "string") out.providerId = v.providerId;
    return out;
  }
  return null;
}

/** What the shell does for a request: each is one navigation, asked about once when an editor is dirty. */
export interface TrayNavigationActions {
  openSettings: (section: SettingsSection) => void;
  /** Makes `app` current and shows `view` (ignored for an app the sidebar does not show). */
  selectApp: (app: AppId, view: View) => void;
  go: (view: View) => void;
  shown: (app: AppId) => boolean;
}

/**
 * Performs a request. "Add" for an app is the app and the Quvix page in one step: as two, the
 * second held navigation replaced the first while an editor was dirty, and confirming opened
 * the Quvix page on the old app. An app the sidebar does not show still opens the Quvix page.
 */
export function performTrayNavigation(nav: TrayNavigation, act: TrayNavigationActions): void {
  if (nav.kind === "section") return act.openSettings(nav.section);
  const view: View = nav.intent === "add" ? "quvix" : "providers";
  if (act.shown(nav.app)) act.selectApp(nav.app, view);
  else if (nav.intent === "add") act.go("quvix");
}

/** How many old sessions a finished history migration reports: the state rows, else the files. */
export function migratedCount(p: { migratedStateRows?: number; migratedJsonlFiles?: number }): number {
  const rows = p.migratedStateRows ?? 0;
  return rows > 0 ? rows : (p.migratedJsonlFiles ?? 0);
}

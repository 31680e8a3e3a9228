// A navigation request handed over by the tray: a settings section, or an app (with an
// intent); anything else is ignored.
import { isAppId, type AppId } from "./apps";
import { SETTINGS_SECTIONS, type SettingsSection } from "./views";

export type TrayNavigation =
  | { kind: "section"; section: SettingsSection }
  | { kind: "app"; app: AppId; intent?: "add"; providerId?: string };

export function parseTrayNavigation(value: unknown): TrayNavigation | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.section === "string") {
    return (SETTINGS_SECTIONS as readonly string[]).includes(v.section)
      ? { kind: "section", section: v.section as SettingsSection }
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

/** How many old sessions a finished history migration reports: the state rows, else the files. */
export function migratedCount(p: { migratedStateRows?: number; migratedJsonlFiles?: number }): number {
  const rows = p.migratedStateRows ?? 0;
  return rows > 0 ? rows : (p.migratedJsonlFiles ?? 0);
}

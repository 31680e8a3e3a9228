// The settings page's editable copy of the settings and what a save sends.
import type { AppSettings } from "./api/settings";
import { normalizeSettingsLanguage } from "./language";

export const DIRECTORY_FIELDS = [
  "claudeConfigDir", "codexConfigDir", "geminiConfigDir", "grokConfigDir", "opencodeConfigDir",
  "openclawConfigDir", "hermesConfigDir", "piConfigDir", "ompConfigDir", "dshConfigDir",
] as const;

const DEFAULTS: AppSettings = {
  showInTray: true,
  minimizeToTrayOnClose: true,
  useAppWindowControls: false,
  enableClaudePluginIntegration: false,
  silentStartup: false,
  skipClaudeOnboarding: false,
  preserveCodexOfficialAuthOnSwitch: false,
  unifyCodexSessionHistory: false,
};

function trimDirectories(s: AppSettings): void {
  for (const key of DIRECTORY_FIELDS) {
    const v = s[key];
    if (typeof v === "string" && v.trim() !== "") s[key] = v.trim();
    else delete s[key];
  }
}

/** The editable copy: defaults for missing fields, directories trimmed, language normalised. */
export function toEditable(loaded: AppSettings | null | undefined): AppSettings {
  const out: AppSettings = { ...DEFAULTS };
  for (const [k, v] of Object.entries(loaded ?? {})) if (v !== undefined && v !== null) out[k] = v;
  trimDirectories(out);
  out.language = normalizeSettingsLanguage(loaded?.language);
  return out;
}

/** What `save_settings` receives: the partial change merged in, sync credentials left out. */
export function settingsForSave(editable: AppSettings, partial: Partial<AppSettings>): AppSettings {
  const merged: AppSettings = { ...editable, ...partial };
  if (partial.language !== undefined) merged.language = normalizeSettingsLanguage(partial.language);
  trimDirectories(merged);
  delete merged.webdavSync;
  delete merged.s3Sync;
  return merged;
}

// The settings page's editable copy of the settings and what a save sends.
import type { AppSettings } from "./api/settings";
import { bundleFor, isLanguage, normalizeSettingsLanguage, type Language } from "./language";
import { queryKeys } from "./queryKeys";
import type { AppId } from "./apps";

export const DIRECTORY_FIELDS = [
  "claudeConfigDir", "codexConfigDir", "geminiConfigDir", "grokConfigDir", "opencodeConfigDir",
  "openclawConfigDir", "hermesConfigDir", "piConfigDir", "ompConfigDir", "dshConfigDir",
] as const;

// Where each client keeps its files when no folder is set, under the home directory.
const DEFAULT_CONFIG_FOLDERS: Partial<Record<AppId, string>> = {
  claude: ".claude", codex: ".codex", gemini: ".gemini", grokbuild: ".grok", opencode: ".config/opencode",
  openclaw: ".openclaw", hermes: ".hermes", pi: ".pi/agent", omp: ".omp/agent", dsh: ".dsh",
};

/** The folder under the home directory a client uses when none is set. */
export function defaultConfigFolder(app: AppId): string | undefined {
  return DEFAULT_CONFIG_FOLDERS[app];
}

/**
 * The text of a client's folder field: the folder set, else the one the application resolves,
 * else the home-based default (`homeDefault`, the home directory joined with the folder), else,
 * when neither could be read, the default written from "~" (the settings take `~` as home).
 * A field emptied (reset) while a folder is still stored shows the default it goes back to: the
 * application's answer is the stored folder's until the save.
 */
export function shownDirectory(app: AppId, value: string, resolved: string | undefined, homeDefault: string | undefined,
  unreadable: boolean, cleared = false): string {
  if (value) return value;
  const folder = DEFAULT_CONFIG_FOLDERS[app];
  if (cleared) return homeDefault || (folder ? `~/${folder}` : "");
  if (resolved) return resolved;
  if (homeDefault) return homeDefault;
  return unreadable && folder ? `~/${folder}` : "";
}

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

// The folders the loaded copy tidies: the Hermes, Oh My Pi and DeepSeek Harness fields are shown as
// stored and tidied only when saved.
const LOADED_TRIMMED_FIELDS = [
  "claudeConfigDir", "codexConfigDir", "geminiConfigDir", "grokConfigDir", "opencodeConfigDir", "openclawConfigDir",
  "piConfigDir",
] as const satisfies readonly (typeof DIRECTORY_FIELDS)[number][];

function trimDirectories(s: AppSettings, fields: readonly (typeof DIRECTORY_FIELDS)[number][] = DIRECTORY_FIELDS): void {
  for (const key of fields) {
    const v = s[key];
    if (typeof v === "string" && v.trim() !== "") s[key] = v.trim();
    else delete s[key];
  }
}

/**
 * The editable copy: defaults for missing fields, directories trimmed, language normalised.
 * Settings that name no language show the language the interface is in (`persisted`), so
 * the control never claims a language other than the one on screen.
 */
export function toEditable(loaded: AppSettings | null | undefined, persisted?: Language): AppSettings {
  const out: AppSettings = { ...DEFAULTS };
  for (const [k, v] of Object.entries(loaded ?? {})) if (v !== undefined && v !== null) out[k] = v;
  trimDirectories(out, LOADED_TRIMMED_FIELDS);
  out.language = loaded?.language === undefined && persisted ? persisted : normalizeSettingsLanguage(loaded?.language);
  return out;
}

/**
 * The form's copy after a change typed or picked: before the settings have arrived a change
 * starts from the defaults and the language in use, so the fields not touched are not blank.
 */
export function withChange(current: AppSettings | null, partial: Partial<AppSettings>, persisted: Language): AppSettings {
  return { ...(current ?? toEditable(null, persisted)), ...normalizedChange(partial) };
}

/** A change as the form takes it: a language in it in the form's own code, so the copy, the page and the save agree. */
export function normalizedChange(partial: Partial<AppSettings>): Partial<AppSettings> {
  return partial.language === undefined ? partial : { ...partial, language: normalizeSettingsLanguage(partial.language) };
}

/** The language the settings form falls back to: the stored choice when supported, else the interface's. */
export function persistedLanguage(stored: string | null, current: string): Language {
  if (stored && (isLanguage(stored) || stored.startsWith("zh-"))) return normalizeSettingsLanguage(stored);
  return isLanguage(current) ? current : bundleFor(current);
}

/**
 * The data folder an explicit save writes with the settings: the text typed or picked (blanks
 * clear the override), else the override as it was read. Null when there is nothing to write
 * back: an override that could not be read, or one read as none, is left as it is rather than
 * cleared by a save of another field. None is also the answer for a folder chosen that does not
 * exist yet (it takes effect once created), so writing none back would drop the user's choice.
 */
export function appDirToWrite(typed: string | null, read: { known: boolean; value: string }): string | null {
  if (typed !== null) return typed.trim();
  const value = read.value.trim();
  return read.known && value !== "" ? value : null;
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

/**
 * What an automatic save sends: like `settingsForSave`, but a client folder the change does not
 * name goes out as it was loaded, so a folder still being typed is not saved by a switch
 * flipped beside it.
 */
export function autoSaveBody(editable: AppSettings, loaded: AppSettings | null | undefined, partial: Partial<AppSettings>): AppSettings {
  const base: AppSettings = { ...editable };
  for (const key of DIRECTORY_FIELDS) {
    if (key in partial) continue;
    const v = loaded?.[key];
    if (v === undefined || v === null) delete base[key];
    else base[key] = v;
  }
  return settingsForSave(base, partial);
}

/**
 * The autostart entry an explicit save writes: the state sent when it differs from the loaded
 * one, else null. The entry goes first, as the switch's own does: a setting saved beside an
 * entry the system refused would claim a start the system never makes.
 */
export function launchEntryToWrite(loaded: AppSettings | null | undefined, sent: AppSettings): boolean | null {
  const now = sent.launchOnStartup === true;
  return (loaded?.launchOnStartup === true) === now ? null : now;
}

// The clients whose files hold the provider in use: a new folder for one of them gets it written.
const LIVE_DIRECTORIES = ["claudeConfigDir", "codexConfigDir", "geminiConfigDir", "grokConfigDir", "opencodeConfigDir", "openclawConfigDir"] as const;

const dirOf = (s: AppSettings | null | undefined, key: string): string => {
  const v = s?.[key];
  return typeof v === "string" ? v.trim() : "";
};

/**
 * What an explicit save that moved client folders must do next: write the providers in use into
 * the new folders (unless the Claude plug-in step just did), and read again what the moved
 * folders of Pi, Oh My Pi and DeepSeek Harness feed.
 */
export function directoryEffects(loaded: AppSettings | null | undefined, sent: AppSettings, pluginStepRan: boolean):
  { syncLive: boolean; refresh: (readonly unknown[])[] } {
  const moved = (key: string) => dirOf(loaded, key) !== dirOf(sent, key);
  const refresh: (readonly unknown[])[] = [];
  if (moved("piConfigDir")) refresh.push(queryKeys.pi.all, queryKeys.providers.ofApp("pi"));
  // Oh My Pi's state is read under the same key as Pi's, each by its app.
  if (moved("ompConfigDir")) refresh.push(queryKeys.pi.all, queryKeys.providers.ofApp("omp"));
  if (moved("dshConfigDir"))
    refresh.push(queryKeys.providers.ofApp("dsh"), queryKeys.skills.installed, queryKeys.sessions.list, queryKeys.dshStatus);
  return { syncLive: !pluginStepRan && LIVE_DIRECTORIES.some(moved), refresh };
}

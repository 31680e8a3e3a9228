// The settings query and the settings form state's automatic save.
import { useCallback, useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import i18next from "i18next";
import { providersApi, rebuildTrayMenu } from "./api/providers";
import { settingsApi, type AppSettings } from "./api/settings";
import { errorText } from "./errorText";
import { appDirToWrite, autoSaveBody, directoryEffects, launchEntryToWrite, normalizedChange, persistedLanguage, settingsForSave, toEditable, withChange } from "./settingsForm";
import { SettingsSaves } from "./settingsSaves";
import { saveBehindLaunchEntry } from "./autoLaunch";
import { storedLanguage } from "./language";
import { changeLanguage } from "../i18n";
import { toast } from "../components/toast";
import { queryKeys } from "./queryKeys";

export const SETTINGS_KEY = queryKeys.settings;

// One for the whole page: every form's saves reach the same settings file.
const settingsSaves = new SettingsSaves();

// The settings the page read as it started, until its first screen is up: every view of that
// screen takes them as they are instead of asking again as it mounts. Views opened later, and
// every save, read them afresh as before.
let startSettings: AppSettings | null = null;

/** Hands the settings read at start to the settings query, for the first screen's views. */
export function seedStartSettings(client: QueryClient, settings: AppSettings): void {
  startSettings = settings;
  client.setQueryData(SETTINGS_KEY, settings);
}

/** The first screen is up: a view that mounts from now on reads the settings again. */
export function firstScreenShown(): void {
  startSettings = null;
}

export function useSettingsQuery() {
  // Each answer must stay its own object, so that the form can tell which read it came from.
  return useQuery({
    queryKey: SETTINGS_KEY, queryFn: () => settingsSaves.read(settingsApi.get), structuralSharing: false,
    refetchOnMount: (q) => startSettings === null || q.state.data !== startSettings,
  });
}

function currentPersistedLanguage() {
  // Unreadable storage: the interface's language stands.
  return persistedLanguage(storedLanguage(), i18next.language);
}

/**
 * What a saved change of the Claude switches does to Claude Code's own files: the first-run
 * confirmation skip is written or cleared, and the extension's settings follow the provider in
 * use (the official one when the integration is turned off). Failures are toasted; the setting
 * itself is saved either way.
 */
async function claudeSideEffects(before: AppSettings, partial: Partial<AppSettings>): Promise<boolean> {
  let pluginStepRan = false;
  if ("skipClaudeOnboarding" in partial && Boolean(partial.skipClaudeOnboarding) !== Boolean(before.skipClaudeOnboarding)) {
    const on = Boolean(partial.skipClaudeOnboarding);
    try {
      await (on ? settingsApi.applyClaudeOnboardingSkip() : settingsApi.clearClaudeOnboardingSkip());
    } catch (e) {
      toast.error(i18next.t(on ? "notifications.skipClaudeOnboardingFailed" : "notifications.clearClaudeOnboardingSkipFailed"),
        { description: errorText(e) || undefined });
    }
  }
  if ("enableClaudePluginIntegration" in partial
    && Boolean(partial.enableClaudePluginIntegration) !== Boolean(before.enableClaudePluginIntegration)) {
    pluginStepRan = true;
    try {
      let official = true;
      if (partial.enableClaudePluginIntegration) {
        const [all, current] = await Promise.all([providersApi.getAll("claude"), providersApi.getCurrent("claude")]);
        official = all?.[current]?.category === "official";
      }
      await settingsApi.applyClaudePluginConfig(official);
      await settingsApi.syncCurrentProvidersLive();
    } catch (e) {
      toast.error(i18next.t("notifications.syncClaudePluginFailed"), { description: errorText(e) || undefined });
    }
  }
  return pluginStepRan;
}

/** The next start reads the language from the browser before the settings arrive. */
function rememberLanguage(language: unknown): void {
  if (typeof language !== "string") return;
  try {
    localStorage.setItem("language", language);
  } catch {
    console.warn("[i18n] Failed to persist language preference");
  }
}

/** The settings form of one page: every section of it shares one, so an explicit save from any of them carries the data folder typed in another. */
export type SettingsForm = ReturnType<typeof useSettingsForm>;

export function useSettingsForm() {
  const client = useQueryClient();
  const query = useSettingsQuery();
  const [editable, setEditable] = useState<AppSettings | null>(null);
  const latest = useRef<AppSettings | null>(null);
  // The application's own data folder: the override as read with the settings, so that an
  // explicit save from any section writes it back with them, and the text typed or picked for
  // it, null while untouched.
  const appDirQuery = useQuery({
    queryKey: queryKeys.data.appConfigDirOverride, queryFn: settingsApi.getAppConfigDirOverride, retry: false,
  });
  const loadedAppDir = (appDirQuery.data ?? "").trim();
  const [appDir, setAppDirState] = useState<string | null>(null);
  const appDirRef = useRef<string | null>(null);
  const setAppDir = useCallback((value: string | null) => {
    appDirRef.current = value;
    setAppDirState(value);
  }, []);
  const [restartRequired, setRestartRequired] = useState(false);
  // Saves of this form still running, explicit or automatic: the page's saving flag.
  const [savesRunning, setSavesRunning] = useState(0);
  const whileSaving = useCallback(async <T,>(work: () => Promise<T>): Promise<T> => {
    setSavesRunning((n) => n + 1);
    try {
      return await work();
    } finally {
      setSavesRunning((n) => n - 1);
    }
  }, []);
  // The fields typed (a folder) and not saved yet: a later read of the settings, after a switch
  // saved itself beside them or the window came back to the front, keeps them as typed.
  const typed = useRef<Set<string>>(new Set());
  useEffect(() => {
    // An answer read before the latest change, or while a save runs, would put values the
    // user has since changed back; the save under way re-reads when it is done. The first
    // answer is always taken: the form has nothing of its own yet.
    if (query.data && (latest.current === null || settingsSaves.takes(query.data))) {
      const next = toEditable(query.data, currentPersistedLanguage());
      const own = latest.current;
      if (own) for (const k of typed.current) next[k] = own[k];
      latest.current = next;
      setEditable(next);
    }
  }, [query.data]);

  /**
   * Applies `partial` at once and saves it; on failure puts the previous values back. Resolves to
   * success. A view that names its own failure passes `failureText`: its one toast replaces the
   * form's general ones.
   */
  const autoSave = useCallback(
    (change: Partial<AppSettings>, options: { failureText?: (error: unknown) => string } = {}): Promise<boolean> => whileSaving(async () => {
      // A language comes in the form's own code: the page switches to it and the copy keeps it as saved.
      const partial = normalizedChange(change);
      const before = latest.current ?? toEditable(query.data, currentPersistedLanguage());
      const previous: Partial<AppSettings> = {};
      for (const k of Object.keys(partial)) previous[k] = before[k];
      const next = { ...before, ...partial };
      latest.current = next;
      settingsSaves.edited();
      setEditable(next);
      const previousLanguage = i18next.language;
      if (typeof partial.language === "string") await changeLanguage(partial.language);
      try {
        await settingsSaves.enqueue(async () => {
          // Sent when its turn comes: with the form's copy as it is then, so a save queued
          // behind this one is never undone by it.
          const now = latest.current ?? next;
          const own: Partial<AppSettings> = {};
          for (const k of Object.keys(partial)) own[k] = now[k];
          const body = autoSaveBody(now, client.getQueryData<AppSettings>(SETTINGS_KEY) ?? query.data, own);
          await settingsApi.save(body);
          rememberLanguage(body.language);
        });
      } catch (e) {
        // Only the values this save set are put back: a later change of the same field stands.
        const current = latest.current ?? before;
        const reverted = { ...current };
        for (const k of Object.keys(previous)) if (current[k] === next[k]) reverted[k] = previous[k];
        latest.current = reverted;
        setEditable(reverted);
        // A refused language goes back first, so that the failure is told in the language the page keeps.
        if (typeof partial.language === "string") await changeLanguage(previousLanguage);
        if (!options.failureText) toast.error(i18next.t("notifications.settingsSaveFailed", { error: errorText(e) }));
        // The settings page's own word on a control whose change was put back, or the view's.
        toast.error(options.failureText ? options.failureText(e) : i18next.t("settings.autoSaveFailed"));
        return false;
      }
      for (const k of Object.keys(partial)) typed.current.delete(k);
      await claudeSideEffects(before, partial);
      rebuildTrayMenu();
      await client.invalidateQueries({ queryKey: SETTINGS_KEY });
      return true;
    }),
    [client, query.data, whileSaving],
  );

  /**
   * The explicit save: the change merged in and sent, with the success toast unless silent.
   * Resolves to whether the data folder moved, so that a restart is due; a failed write is
   * toasted and rejects.
   */
  const save = useCallback(
    (partial: Partial<AppSettings>, options: { silent?: boolean } = {}): Promise<boolean> => whileSaving(async () => {
      const before = latest.current ?? toEditable(query.data, currentPersistedLanguage());
      const sent = settingsForSave(before, partial);
      const typedAppDir = appDirRef.current;
      const appDirTarget = appDirToWrite(typedAppDir, { known: appDirQuery.isSuccess, value: loadedAppDir });
      try {
        await saveBehindLaunchEntry(launchEntryToWrite(query.data, sent), settingsApi.setAutoLaunch,
          (e) => toast.error(i18next.t("settings.autoLaunchFailed", { error: errorText(e) })),
          async (entryRefused) => {
            // The setting keeps telling what the system does.
            if (entryRefused && query.data?.launchOnStartup === undefined) delete sent.launchOnStartup;
            else if (entryRefused) sent.launchOnStartup = query.data?.launchOnStartup;
            await settingsSaves.enqueue(() => settingsApi.save(sent));
          });
        if (appDirTarget !== null) await settingsApi.setAppConfigDirOverride(appDirTarget || null);
      } catch (e) {
        toast.error(i18next.t("notifications.settingsSaveFailed", { error: errorText(e) }));
        throw e;
      }
      const restart = appDirTarget !== null && appDirTarget !== loadedAppDir;
      if (typedAppDir !== null) {
        setAppDir(null);
        await client.invalidateQueries({ queryKey: queryKeys.data.appConfigDirOverride });
      }
      const pluginStepRan = await claudeSideEffects(before, partial);
      // The tray is told of the saved settings before the moved folders get their providers.
      rememberLanguage(sent.language);
      rebuildTrayMenu();
      const effects = directoryEffects(query.data, sent, pluginStepRan);
      if (effects.syncLive) settingsApi.syncCurrentProvidersLive().catch((e) => console.warn("sync_current_providers_live failed", e));
      for (const queryKey of effects.refresh) void client.invalidateQueries({ queryKey });
      // Told once the save's other work is done, as the save's last word.
      if (restart) setRestartRequired(true);
      const next = toEditable({ ...before, ...partial, launchOnStartup: sent.launchOnStartup }, currentPersistedLanguage());
      typed.current.clear();
      latest.current = next;
      settingsSaves.edited();
      setEditable(next);
      await client.invalidateQueries({ queryKey: SETTINGS_KEY });
      if (!options.silent) toast.success(i18next.t("notifications.settingsSaved"));
      return restart;
    }),
    [client, query.data, loadedAppDir, appDirQuery.isSuccess, setAppDir, whileSaving],
  );

  /** Changes the editable copy only (a directory field being typed); a language is shown at once. */
  const update = useCallback((partial: Partial<AppSettings>) => {
    const next = withChange(latest.current, partial, currentPersistedLanguage());
    for (const k of Object.keys(partial)) typed.current.add(k);
    latest.current = next;
    settingsSaves.edited();
    setEditable(next);
    if (partial.language !== undefined && typeof next.language === "string") void changeLanguage(next.language);
  }, []);

  const resetAppDir = useCallback(() => setAppDir(""), [setAppDir]);
  const acknowledgeRestart = useCallback(() => setRestartRequired(false), []);
  /**
   * Drops every change not saved: the settings, their language and the directories go back to
   * what was loaded (the data folder to its override as read), and no restart is pending.
   */
  const resetSettings = useCallback(() => {
    const loaded = toEditable(query.data, currentPersistedLanguage());
    // Not an edit: a read still under way brings what is stored, which is what a reset shows.
    typed.current.clear();
    latest.current = loaded;
    setEditable(loaded);
    setAppDir(null);
    setRestartRequired(false);
    if (typeof loaded.language === "string" && loaded.language !== i18next.language) void changeLanguage(loaded.language);
  }, [query.data, setAppDir]);
  return {
    editable, saved: query.data, loading: query.isLoading, saving: savesRunning > 0, error: query.error, autoSave, save, update,
    resetSettings,
    /** The data folder as the field shows it: the text typed, else the override as read. */
    appDir: appDir ?? loadedAppDir, loadedAppDir, appDirChanged: appDir !== null && appDir.trim() !== loadedAppDir,
    updateAppDir: setAppDir, resetAppDir, restartRequired, acknowledgeRestart,
  };
}

/**
 * The running program's version (not the one this page was built with), asked once per page
 * load: it cannot change while the page lives. Null until known or when it cannot be read.
 * A failed read is asked once more, as every read of the page is.
 */
export const APP_VERSION_KEY = ["app-version"] as const;
/** The one way every view reads the version, so none of them gives up after a first failure. */
export const appVersionQuery = {
  queryKey: APP_VERSION_KEY, queryFn: (): Promise<string> => settingsApi.appVersion(), staleTime: Infinity, gcTime: Infinity, retry: 1,
} as const;
export function readAppVersion(client: QueryClient): Promise<string> {
  return client.fetchQuery(appVersionQuery);
}
export function useAppVersion(): string | null {
  const answer = useQuery(appVersionQuery);
  return typeof answer.data === "string" && answer.data.trim() ? answer.data.trim() : null;
}

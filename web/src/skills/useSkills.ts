// The skills panel's shared data: the cached reads under keys beginning with `skills`, the
// single-flight action flag, the install targets and the per-cell write failures.
import { useCallback, useMemo, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { skillsApi } from "../lib/api/skills";
import { settingsApi } from "../lib/api/settings";
import { APP_NAMES, HIDDEN_APPS, type AppId } from "../lib/apps";
import { errorText } from "../lib/errorText";
import { useDelayedFlag } from "../components/delayedFlag";
import { useSingleFlight } from "../components/singleFlight";
import {
  shownBackupsFolder,
  INSTALL_TO_KEY, installTargets, storedTargetsAfter, skillErrorLong, skillErrorShort, type InstalledSkill, type SkillApp, type UpdateCheckResult,
} from "./logic";
import { queryKeys } from "../lib/queryKeys";

export const SKILL_KEYS = queryKeys.skills;

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The choice lasts for this page only.
  }
}

export type CellFailures = Record<string, { desired: boolean; error: string }>;
export const cellKey = (id: string, app: string) => `${id}|${app}`;

export function useSkillErrors() {
  const { t } = useTranslation();
  return useMemo(() => ({
    long: (e: unknown) => skillErrorLong(errorText(e), t),
    short: (e: unknown) => skillErrorShort(errorText(e), t),
  }), [t]);
}

export function useSkillsData(visibleApps: AppId[]) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const installed = useQuery({ queryKey: SKILL_KEYS.installed, queryFn: skillsApi.getInstalled, staleTime: Infinity });
  const unmanaged = useQuery({ queryKey: SKILL_KEYS.unmanaged, queryFn: skillsApi.scanUnmanaged, staleTime: 30_000, retry: false });
  const updates = useQuery<UpdateCheckResult & { checkedAt: number }>({
    queryKey: SKILL_KEYS.updates,
    queryFn: async () => ({ ...(await skillsApi.checkUpdates()), checkedAt: Date.now() }),
    enabled: false, staleTime: 5 * 60_000, retry: false,
  });
  const backupsFolder = useQuery({
    queryKey: SKILL_KEYS.backupsFolder, staleTime: Infinity, retry: false,
    queryFn: async () => shownBackupsFolder(await skillsApi.getBackupsFolder(), await settingsApi.getAppConfigDirOverride().catch(() => null)),
  });
  const appDir = useQuery({ queryKey: SKILL_KEYS.appDir, queryFn: skillsApi.getAppSkillsDir, staleTime: Infinity, retry: false });
  // The folders the panel names are written with the user's own home folder as "~", wherever it is.
  const home = useQuery({ queryKey: SKILL_KEYS.home, queryFn: settingsApi.homeDir, staleTime: Infinity, retry: false });

  // The targets follow the visible apps as they are now: the settings may arrive, or an app be
  // shown or hidden, after the panel opened.
  const [storedTargets, setStoredTargets] = useState<string | null>(() => readStored(INSTALL_TO_KEY));
  const targets = useMemo(() => installTargets(storedTargets, visibleApps), [storedTargets, visibleApps]);
  const setTargets = useCallback((next: SkillApp[]) => {
    const text = JSON.stringify(storedTargetsAfter(storedTargets, visibleApps, next, HIDDEN_APPS));
    writeStored(INSTALL_TO_KEY, text);
    setStoredTargets(text);
  }, [storedTargets, visibleApps]);

  const [failures, setFailures] = useState<CellFailures>({});
  const { busy, single: runSingle } = useSingleFlight();
  // Buttons that wait for the running action look off only once it has lasted a moment.
  const busyLook = useDelayedFlag(busy);
  /** Runs one action at a time; a second one asked for meanwhile is dropped. */
  const single = useCallback(<T,>(action: () => Promise<T>): Promise<T | undefined> => runSingle<T | undefined>(undefined, action), [runSingle]);

  const setInstalled = useCallback((update: (list: InstalledSkill[]) => InstalledSkill[]) => {
    client.setQueryData<InstalledSkill[]>(SKILL_KEYS.installed, (old) => update(old ?? []));
  }, [client]);

  /** Flips one cell at once in the cached list; on failure puts it back and records the failure. */
  const toggleCell = useCallback(async (skill: InstalledSkill, app: SkillApp, enabled: boolean): Promise<boolean> => {
    const apply = (v: boolean) => setInstalled((list) => list.map((s) => (s.id === skill.id ? { ...s, apps: { ...s.apps, [app]: v } } : s)));
    // A read of the list still under way was asked before this write: its answer would put
    // the old switch back over the one shown now.
    await client.cancelQueries({ queryKey: SKILL_KEYS.installed });
    apply(enabled);
    try {
      await skillsApi.toggleApp(skill.id, app, enabled);
      setFailures((f) => {
        const { [cellKey(skill.id, app)]: _gone, ...rest } = f;
        return rest;
      });
      return true;
    } catch (e) {
      apply(!enabled);
      setFailures((f) => ({ ...f, [cellKey(skill.id, app)]: { desired: enabled, error: errorText(e) } }));
      return false;
    }
  }, [client, setInstalled]);

  /** After switches were written: the list is read again, so it shows what the files now hold. */
  const rereadInstalled = useCallback(() => {
    void client.invalidateQueries({ queryKey: SKILL_KEYS.installed });
  }, [client]);

  /** Enables installed skills in every target after the first; failures are marked in the list. */
  const enableOtherTargets = useCallback(async (skills: InstalledSkill[]): Promise<SkillApp[]> => {
    const failed = new Set<SkillApp>();
    for (const s of skills) {
      for (const app of targets.slice(1)) {
        if (s.apps?.[app]) continue;
        if (!(await toggleCell(s, app, true))) failed.add(app);
      }
    }
    return [...failed];
  }, [targets, toggleCell]);

  /** After a change on disk: the lists it may have changed are read again (a restore or an uninstall changes the backups too). */
  const refreshAfterChange = useCallback(() => {
    void client.invalidateQueries({ queryKey: SKILL_KEYS.installed });
    void client.invalidateQueries({ queryKey: SKILL_KEYS.unmanaged });
    void client.invalidateQueries({ queryKey: SKILL_KEYS.backups });
  }, [client]);

  // Named as the page's language lists things ("Claude Code、Codex" in Chinese), as the target picker does.
  const appNames = useCallback((apps: readonly string[]) => apps.map((a) => APP_NAMES[a as AppId] ?? a).join(t("common.listSeparator")), [t]);

  return {
    installed, unmanaged, updates, appDir, home, backupsFolder, targets, setTargets, failures, setFailures, busy, busyLook, single, setInstalled, toggleCell,
    rereadInstalled, enableOtherTargets, refreshAfterChange, appNames, client,
  };
}

export type SkillsData = ReturnType<typeof useSkillsData>;

// The prompts page's state and actions: the list of one app and its target file, read through
// the page's queries, and every change with its toast and undo. Only one change runs at a time;
// reloads asked for meanwhile follow it.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { errorText } from "../lib/errorText";
import { useAppEvent } from "../lib/events";
import { toast } from "../components/toast";
import { promptCommands } from "./api";
import {
  ActionRunner, copyRecord, enabledId, enableUndo, newBackupId, newPromptId, recordToSave, targetFileName, withEnabled,
  type Prompt, type PromptDraft, type PromptMap,
} from "./logic";
import { promptFileQuery, promptListQuery, promptLocationQuery, readPromptsAgain } from "./queries";

const SLOT = "prompts-result";
const UNDO_MS = 10000;
const nowSeconds = () => Math.floor(Date.now() / 1000);

export function usePrompts(app: AppId) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const listQuery = useQuery(promptListQuery(app));
  // The file after the list: what the file holds is told against the list just read.
  const fileQuery = useQuery({ ...promptFileQuery(app), enabled: listQuery.isFetchedAfterMount });
  const location = useQuery(promptLocationQuery(app));
  const prompts = listQuery.data ?? null;
  const file = fileQuery.data;
  const loadFailed = listQuery.isError ? errorText(listQuery.error) : null;
  const path = location.data?.displayPath || targetFileName(app);
  const appRef = useRef(app);
  appRef.current = app;
  const promptsRef = useRef(prompts);
  promptsRef.current = prompts;
  const fileRef = useRef(file);
  fileRef.current = file;
  const loadFailedRef = useRef(loadFailed);
  loadFailedRef.current = loadFailed;

  // Said once per failure (and again for another app), not on every focus while it lasts. It
  // takes the page's one result place, so the next result replaces it instead of piling up.
  const failing = loadFailed !== null;
  const tRef = useRef(t);
  tRef.current = t;
  useEffect(() => {
    if (failing) toast.error(tRef.current("prompts.loadFailed"), { description: loadFailedRef.current || undefined, slot: SLOT });
  }, [failing, app]);

  /** Reads the list and the file again; gives the list, or null when the read failed or the page moved to another app. */
  const load = useCallback(async (): Promise<PromptMap | null> => {
    const forApp = appRef.current;
    try {
      const list = await readPromptsAgain(client, forApp);
      return appRef.current === forApp ? list : null;
    } catch {
      return null;
    }
  }, [client]);

  const runner = useMemo(() => new ActionRunner(() => void load()), [load]);
  const busy = useSyncExternalStore(runner.subscribe, () => runner.running);
  const setPrompts = (list: PromptMap) => client.setQueryData(promptListQuery(app).queryKey, list);

  const reload = useCallback(() => runner.requestReload(), [runner]);
  useEffect(() => {
    const onFocus = () => reload();
    const onImported = (e: Event) => {
      if ((e as CustomEvent<unknown>).detail === appRef.current) reload();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("prompt-imported", onImported);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("prompt-imported", onImported);
    };
  }, [reload]);
  useAppEvent("profile-applied", reload);

  const name = APP_NAMES[app];
  // Pi reads its global AGENTS.md: its own words for each change, and the note that open
  // sessions read it again only on /reload.
  const pi = APPS[app].prompts?.texts === "pi";
  const piNote = (text?: string) => (pi ? [text, t("pi.prompts.reloadNotice")].filter(Boolean).join(" ") : text);
  const failed = (key: string, e: unknown) => toast.error(t(key), { description: errorText(e) || undefined, slot: SLOT });

  /** A success toast whose undo runs as an action of its own; a failed undo says why in the same slot. */
  const done = (message: string, description: string | undefined, undo?: () => Promise<unknown>) => {
    toast.success(message, {
      description, slot: SLOT, durationMs: undo ? UNDO_MS : undefined,
      action: undo ? {
        label: t("prompts.undo"),
        onClick: () => void runner.run(async () => {
          try {
            await undo();
          } catch (e) {
            toast.error(t("prompts.undoFailed", { reason: errorText(e) }), { slot: SLOT });
          }
          await load();
        }),
      } : undefined,
    });
  };

  const enable = (p: Prompt) => runner.run(async () => {
    const before = promptsRef.current ?? {};
    const previous = enabledId(before);
    const fileBefore = fileRef.current;
    // Shown at once. A read still under way (the page's first) would land over it, so it is
    // dropped; later reads wait for the change. Putting the list back on a failure therefore
    // undoes only this, and a dropped read is made again.
    const listKey = promptListQuery(app).queryKey;
    const dropped = client.isFetching({ queryKey: listKey, exact: true }) > 0;
    await client.cancelQueries({ queryKey: listKey, exact: true });
    setPrompts(withEnabled(before, p.id));
    try {
      await promptCommands.enable(app, p.id);
    } catch (e) {
      setPrompts(before);
      if (dropped) await load();
      failed("prompts.enableFailed", e);
      return;
    }
    const after = await load();
    const backup = after ? newBackupId(before, after) : null;
    const notes = [
      backup ? t("prompts.toast.backup", { name: after?.[backup]?.name ?? backup }) : "",
      APPS[app].prompts?.texts === "hermes" ? t("prompts.toast.hermesOn") : "",
    ].filter(Boolean);
    const plan = enableUndo(previous, p.id, fileBefore, backup !== null);
    done(t(pi ? "prompts.toast.enabledPi" : "prompts.toast.enabled", { name: p.name, path }), piNote(notes.join(". ") || undefined), plan ? async () => {
      if (plan.kind === "enable") await promptCommands.enable(app, plan.id);
      else await promptCommands.upsert(app, { ...p, enabled: false });
    } : undefined);
  });

  const disable = (p: Prompt) => runner.run(async () => {
    try {
      await promptCommands.upsert(app, { ...p, enabled: false });
    } catch (e) {
      failed("prompts.disableFailed", e);
      return;
    }
    await load();
    done(t(pi ? "prompts.toast.disabledPi" : "prompts.toast.disabled", { name: p.name, path }),
      piNote(APPS[app].prompts?.texts === "hermes" ? t("prompts.toast.hermesOff") : undefined),
      () => promptCommands.enable(app, p.id));
  });

  /** Saves a new prompt (`existing` null) or an edit; true when it was saved. */
  const save = async (draft: PromptDraft, existing: Prompt | null): Promise<boolean> => {
    const result = await runner.run(async () => {
      const record = recordToSave(app, existing?.id ?? newPromptId(Date.now()), draft, existing, nowSeconds());
      try {
        await promptCommands.upsert(app, record);
      } catch (e) {
        failed("prompts.saveFailed", e);
        return false;
      }
      await load();
      if (!existing) toast.success(t("prompts.toast.added", { name: record.name }), { description: piNote(), slot: SLOT });
      else if (record.enabled) {
        toast.success(t(pi ? "prompts.toast.savedActivePi" : "prompts.toast.savedActive", { name: record.name, path }),
          { description: piNote(), slot: SLOT });
      }
      else toast.success(t("prompts.toast.saved", { name: record.name }), { description: piNote(), slot: SLOT });
      return true;
    });
    return result === true;
  };

  const remove = (p: Prompt) => runner.run(async () => {
    if (p.enabled) return;
    try {
      await promptCommands.remove(app, p.id);
    } catch (e) {
      failed("prompts.deleteFailed", e);
      return;
    }
    await load();
    done(t("prompts.toast.deleted", { name: p.name }), piNote(t(pi ? "prompts.toast.deletedPiSub" : "prompts.toast.deletedSub", { path })), async () => {
      await promptCommands.upsert(app, p);
      toast.success(t("prompts.toast.restored", { name: p.name }), { slot: SLOT });
    });
  });

  const importFile = () => runner.run(async () => {
    let id: string;
    try {
      id = await promptCommands.importFile(app);
    } catch (e) {
      failed("prompts.importFailed", e);
      return;
    }
    await load();
    done(t(pi ? "prompts.toast.importedPi" : "prompts.toast.imported", { path }), piNote(), () => promptCommands.remove(app, id));
  });

  /** Copies a prompt into other apps as disabled copies; gives the apps that failed. */
  const copyToApps = async (p: Prompt, targets: AppId[]): Promise<AppId[] | undefined> => runner.run(async () => {
    const made: { app: AppId; id: string }[] = [];
    const failedApps: AppId[] = [];
    for (const target of targets) {
      const copy = copyRecord(p, newPromptId(Date.now()), nowSeconds());
      try {
        await promptCommands.upsert(target, copy);
        made.push({ app: target, id: copy.id });
      } catch {
        failedApps.push(target);
      }
    }
    if (made.length) {
      done(t("prompts.toast.copied", { apps: made.map((m) => APP_NAMES[m.app]).join(", ") }), undefined, async () => {
        for (const m of made) await promptCommands.remove(m.app, m.id);
      });
    }
    return failedApps;
  });

  const copyContent = async (p: Prompt) => {
    try {
      await promptCommands.copyText(p.content);
      toast.success(t("prompts.copiedContent"), { slot: SLOT });
    } catch {
      toast.error(t("prompts.copyFailed"), { slot: SLOT });
    }
  };

  const copyPath = async () => {
    try {
      await promptCommands.copyText(location.data?.path ?? path);
      toast.success(t("prompts.copiedPath"), { slot: SLOT });
    } catch {
      toast.error(t("prompts.copyFailed"), { slot: SLOT });
    }
  };

  const openFolder = async () => {
    try {
      await promptCommands.openFolder(app);
    } catch (e) {
      toast.error(t("prompts.openFolderFailed", { error: errorText(e) }), { slot: SLOT });
    }
  };

  return {
    prompts, loadFailed, file, path, fullPath: location.data?.path ?? null, busy, name,
    reload, enable, disable, save, remove, importFile, copyToApps, copyContent, copyPath, openFolder,
  };
}

export type PromptsState = ReturnType<typeof usePrompts>;

// The prompts page's state and actions: the list of one app (shown from the local cache at
// once, then asked again), its target file, and every change with its toast and undo. Only
// one change runs at a time; reloads asked for meanwhile follow it.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { errorText } from "../lib/errorText";
import { useAppEvent } from "../lib/events";
import { toast } from "../components/toast";
import { promptCommands } from "./api";
import {
  ActionRunner, copyRecord, enabledId, enableUndo, LoadGate, newBackupId, newPromptId, readCachedPrompts, recordToSave,
  targetFileName, withEnabled, writeCachedPrompts, type Prompt, type PromptDraft, type PromptMap,
} from "./logic";

const SLOT = "prompts-result";
const UNDO_MS = 10000;
const nowSeconds = () => Math.floor(Date.now() / 1000);

function storage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

export function usePrompts(app: AppId) {
  const { t } = useTranslation();
  const [prompts, setPrompts] = useState<PromptMap | null>(() => readCachedPrompts(storage(), app));
  const [loadFailed, setLoadFailed] = useState<string | null>(null);
  const loadFailedRef = useRef<string | null>(null);
  loadFailedRef.current = loadFailed;
  const [file, setFile] = useState<string | null | undefined>(undefined);
  const gate = useRef(new LoadGate());
  const appRef = useRef(app);
  appRef.current = app;
  const promptsRef = useRef(prompts);
  promptsRef.current = prompts;
  const fileRef = useRef(file);
  fileRef.current = file;

  const location = useQuery({
    queryKey: ["prompt-file-location", app],
    queryFn: () => promptCommands.location(app),
    staleTime: 30_000,
    retry: false,
  });
  const path = location.data?.displayPath || targetFileName(app);

  /** Loads the list and the file; gives the list when this load is still the newest, else null. */
  const load = useCallback(async (): Promise<PromptMap | null> => {
    const forApp = appRef.current;
    const ticket = gate.current.begin(forApp);
    try {
      const list = await promptCommands.list(forApp);
      if (!gate.current.current(ticket, forApp)) return null;
      writeCachedPrompts(storage(), forApp, list);
      setPrompts(list);
      setLoadFailed(null);
      const content = await promptCommands.fileContent(forApp).catch(() => null);
      if (gate.current.current(ticket, forApp)) setFile(content);
      return list;
    } catch (e) {
      if (gate.current.current(ticket, forApp)) {
        // Said once per failure, not again on every focus while it lasts.
        if (loadFailedRef.current === null) toast.error(t("prompts.loadFailed"), { description: errorText(e) || undefined });
        setLoadFailed(errorText(e));
      }
      return null;
    }
  }, [t]);

  const runner = useMemo(() => new ActionRunner(() => void load()), [load]);
  const busy = useSyncExternalStore(runner.subscribe, () => runner.running);

  useEffect(() => {
    setPrompts(readCachedPrompts(storage(), app));
    setFile(undefined);
    setLoadFailed(null);
    void load();
  }, [app, load]);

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
    const ticket = gate.current.latest();
    setPrompts(withEnabled(before, p.id));
    try {
      await promptCommands.enable(app, p.id);
    } catch (e) {
      if (gate.current.latest() === ticket) setPrompts(before);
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
    done(t("prompts.toast.enabled", { name: p.name, path }), notes.join(". ") || undefined, plan ? async () => {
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
    done(t("prompts.toast.disabled", { name: p.name, path }), APPS[app].prompts?.texts === "hermes" ? t("prompts.toast.hermesOff") : undefined,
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
      if (!existing) toast.success(t("prompts.toast.added", { name: record.name }), { slot: SLOT });
      else if (record.enabled) toast.success(t("prompts.toast.savedActive", { name: record.name, path }), { slot: SLOT });
      else toast.success(t("prompts.toast.saved", { name: record.name }), { slot: SLOT });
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
    done(t("prompts.toast.deleted", { name: p.name }), t("prompts.toast.deletedSub", { path }), async () => {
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
    done(t("prompts.toast.imported", { path }), undefined, () => promptCommands.remove(app, id));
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
      done(t("prompts.toast.copied", { apps: made.map((m) => APP_NAMES[m.app]).join(t("common.listSeparator")) }), undefined, async () => {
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

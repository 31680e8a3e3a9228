// The client manager: a header button of the Apps page and its dialog, which installs,
// updates, launches and uninstalls the official desktop clients (Codex Desktop through the
// desktop-app manager's guarded operations, the others through simple client actions), and
// holds the manager's settings, environment checks, diagnostics and backups.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../lib/queryKeys";
import {
  clientManagerApi as api, type ClientSettings, type ConfigHealth, type ManagerInfo, type OperationResult, type WinPlan, type CodexPlan,
} from "../../lib/api/clientManager";
import { settingsApi } from "../../lib/api/settings";
import { globalProxyApi } from "../../lib/api/globalProxy";
import { authApi } from "../../lib/api/accounts";
import { appsDesktopStatusQuery, noDesktopClients } from "../../lib/desktopStatus";
import { useAppEvent } from "../../lib/events";
import { Dialog } from "../../components/Dialog";
import { Button, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { downloadFile, noNativeDialog, saveDialog } from "../../lib/files";
import { DiagnosticsSection, DownloadSettings, EngineCredit, InstallEnvironment } from "./SettingsTab";
import { checkResult, guardedRun, isUnsupported, macInstallStep, ManagerFailure, planFacts, resumeContext, settingsChanged, toFailure, winInstallStep } from "./logic";
import { CLIENTS, ClientRow } from "./ClientRow";
import { ConfirmTask, type Confirm } from "./ConfirmTask";
import { ManagerMessages, type ManagerNote } from "./ManagerMessages";
import { ProgressPanel } from "./ProgressPanel";
import { TypedFolder } from "./TypedFolder";
import { useOperationPoll } from "./useOperationPoll";

type Tab = "clients" | "settings";

/** The information of a host without desktop clients: nothing is installed there, which is no failure. */
const UNSUPPORTED_INFO: ManagerInfo = { platform: "unsupported", codex: { installed: null, status: "none" }, clients: [], recovery: { failed: 0, manual: 0 } };

/** The manager's information; a host the page did not know to be without desktop clients may still answer "not supported". */
async function readInfo(): Promise<ManagerInfo> {
  try {
    return await api.info();
  } catch (e) {
    if (isUnsupported(e)) return UNSUPPORTED_INFO;
    throw e;
  }
}

export default function ClientManager() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<Tab>("clients");
  const [exitBlocked, setExitBlocked] = useState(false);
  const client = useQueryClient();
  // The manager's information and settings are read while the Apps page shows (its update plan
  // follows them), the backups while the dialog is open; all again after each task or from the
  // refresh button. Where the Apps page's desktop status says this system has no desktop
  // clients, the manager is not asked for what it could only refuse; while that status loads,
  // nothing is asked yet.
  const desktop = useQuery(appsDesktopStatusQuery);
  const hostless = noDesktopClients(desktop.data);
  const infoQuery = useQuery({
    queryKey: queryKeys.clientManager.info, queryFn: readInfo, enabled: !desktop.isPending && !hostless, retry: false,
  });
  const info: ManagerInfo | null = hostless ? UNSUPPORTED_INFO : infoQuery.data ?? null;
  const infoFailed = !hostless && infoQuery.isError;
  const platform = info?.platform;
  const desktopOs = platform === "windows" || platform === "macos";
  const savedQuery = useQuery({
    queryKey: queryKeys.clientManager.settings, queryFn: () => api.settings(), enabled: open || desktopOs, retry: false,
  });
  const saved: ClientSettings | null = savedQuery.data ?? null;
  const [form, setForm] = useState<ClientSettings | null>(null);
  const healthQuery = useQuery({ queryKey: queryKeys.clientManager.health, queryFn: () => api.health(), enabled: open, retry: false });
  const health: ConfigHealth | null = healthQuery.data ?? null;
  const [task, setTask] = useState(false);
  const [failure, setFailure] = useState<ManagerFailure | null>(null);
  const [outcome, setOutcome] = useState<OperationResult | null>(null);
  const [note, setNote] = useState<ManagerNote | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  // Without a folder dialog (a plain browser) the folder is typed instead.
  const [typed, setTyped] = useState<{ kind: "root" | "existing"; value: string } | null>(null);
  const [diagnostics, setDiagnostics] = useState<string | null>(null);

  // The Windows update plan, read when asked for (at start, on a timer, before an install) and
  // kept a minute; the installation environment, read while the settings tab shows on Windows.
  // Codex's own steps on this system: the Windows commands, or their Mac counterparts.
  const mac = info?.platform === "macos";
  const codex = mac
    ? { plan: api.macPlan, launch: api.macLaunch, adopt: api.macAdopt, pickExisting: api.macPickExisting, adoptPath: api.macAdoptPath,
      pause: api.macPause, cancel: api.macCancel, discard: api.macDiscard, uninstall: api.macUninstall }
    : { plan: api.winPlan, launch: api.winLaunch, adopt: api.winAdopt, pickExisting: api.winPickExisting, adoptPath: api.winAdoptPath,
      pause: api.winPause, cancel: api.winCancel, discard: api.winDiscard, uninstall: api.winUninstall };
  const planQuery = useQuery({ queryKey: queryKeys.clientManager.plan, queryFn: (): Promise<CodexPlan> => codex.plan(), enabled: false, retry: false });
  const plan = planQuery.data ?? null;
  const capsQuery = useQuery({
    queryKey: queryKeys.clientManager.capabilities, queryFn: () => api.capabilities(),
    enabled: open && tab === "settings" && platform === "windows", staleTime: 60_000, retry: false,
  });
  const caps = capsQuery.isError ? null : capsQuery.data ?? null;
  const loadInfo = useCallback(() => client.invalidateQueries({ queryKey: queryKeys.clientManager.info }, { cancelRefetch: false }), [client]);
  const { op, paused, rate } = useOperationPoll({ onEnded: () => void loadInfo(), onUnverified: () => setNote("unverified") });
  const busy = task || op !== null;
  const edited = saved !== null && form !== null && settingsChanged(saved, form);

  // Every piece of the manager's data, read again (after a task, or from the refresh button);
  // a read already under way (the dialog just opened) is not asked twice.
  const invalidate = useCallback(async () => {
    await client.invalidateQueries({ queryKey: queryKeys.clientManager.all }, { cancelRefetch: false });
  }, [client]);

  useEffect(() => { if (open) void invalidate(); }, [open, invalidate]);
  // The form follows the stored settings while it has no edits of its own: edits are told
  // against the settings the form last followed, not against the ones just read.
  const followed = useRef<ClientSettings | null>(null);
  useEffect(() => {
    if (!saved) return;
    const before = followed.current; // the updater runs later, after the ref has moved on
    setForm((f) => (!f || !before || !settingsChanged(before, f) ? saved : f));
    followed.current = saved;
  }, [saved]);

  useAppEvent("desktop-client-exit-blocked", () => {
    setOpen(true);
    setExitBlocked(true);
  });

  const fetchPlan = useCallback(async (force = false) => {
    if (platform !== "windows" && platform !== "macos") return null;
    const read = platform === "macos" ? api.macPlan : api.winPlan;
    return client.fetchQuery({ queryKey: queryKeys.clientManager.plan, queryFn: (): Promise<CodexPlan> => read(), staleTime: force ? 0 : 60_000, retry: false });
  }, [platform, client]);

  // The update plan, while the Apps page shows: at start when asked for, then every interval
  // while nothing runs.
  useEffect(() => {
    if (!desktopOs || !saved || busy) return undefined;
    if (saved.checkOnStartup) void fetchPlan().catch(() => undefined);
    if (!saved.periodicCheck) return undefined;
    const every = Math.max(60, saved.periodicCheckIntervalSeconds) * 1000;
    const timer = setInterval(() => void fetchPlan(true).catch(() => undefined), every);
    return () => clearInterval(timer);
  }, [desktopOs, saved, busy, fetchPlan]);

  // One task at a time: clears the last outcome, keeps this one's, and reads everything again.
  const runTask = async (body: () => Promise<OperationResult | unknown>) => {
    if (task) return;
    setTask(true);
    setFailure(null);
    setOutcome(null);
    setNote(null);
    try {
      const result = await body();
      if (result && typeof result === "object" && "outcome" in result) setOutcome(result as OperationResult);
      else setOutcome({});
    } catch (e) {
      const f = toFailure(e);
      if (!f.cancelled) setFailure(f);
    } finally {
      setTask(false);
      await invalidate();
    }
  };

  /** The field that stands in for the folder dialog: `hint` says what to type, `use` takes it. */
  const typedFolder = (hint: string, use: (path: string) => Promise<unknown>) => (
    <TypedFolder hint={hint} value={typed?.value ?? ""} busy={busy}
      onChange={(value) => setTyped((v) => (v ? { ...v, value } : v))}
      onUse={(path) => void runTask(async () => {
        const result = await use(path);
        setTyped(null);
        return result;
      })} />
  );

  const installCodex = async () => {
    const next = await fetchPlan(true);
    // A Mac without a compatible release says so rather than offering nothing to install.
    if (next && platform === "macos") macInstallStep(next, info?.codex.installed ?? null);
    const facts = planFacts(next);
    if (!next || !facts || facts.upToDate) return;
    const kind = info?.codex.installed ? "update" : "install";
    const install = (): Promise<OperationResult> => {
      if (platform === "macos") {
        // A fresh Mac install names the build it expects; an update of the copy there is guarded.
        const step = macInstallStep(next, info?.codex.installed ?? null);
        return step.kind === "install" ? api.macInstall(step.build, step.version).then((r) => checkResult(r))
          : guardedRun(api, "update", (token) => api.macPerform(token, step.expected));
      }
      const step = winInstallStep(next as WinPlan, info?.codex.installed ?? null);
      return guardedRun(api, step.kind, (token) => api.winPerform(token, step.expected, step.resumeKind, null));
    };
    setConfirm({
      title: t(kind === "update" ? "clientManager.updateTitle" : "clientManager.installTitle"),
      detail: t("clientManager.installDetail", { version: facts.latest, restart: t("clientManager.installRestart") }), destructive: false,
      run: () => runTask(install),
    });
  };
  const resume = () => runTask(async () => {
    if (!paused) return null;
    const ctx = resumeContext(paused);
    // A Mac goes on with what it confirmed: the fresh install by its build, else the guarded update.
    if (ctx.platform === "macos") {
      const expected = ctx.expected;
      return ctx.resumeKind === "install" ? api.macInstall(expected.toBuild, expected.toVersion).then((r) => checkResult(r))
        : guardedRun(api, "update", (token) => api.macPerform(token, expected));
    }
    const kind = paused.kind === "install" ? "install" : "update";
    return guardedRun(api, kind, (token) => api.winPerform(token, ctx.expected, ctx.resumeKind, ctx.installRoot));
  });
  // Pause and cancel answer false once the stage can no longer be interrupted.
  const control = async (call: () => Promise<boolean>) => {
    setNote(null);
    try {
      if (!(await call())) setNote("notInterruptible");
    } catch (e) {
      setFailure(toFailure(e));
    }
  };

  // A host without desktop clients says so in the Apps page's words, not that they are missing.
  const statusText = (installed: boolean) =>
    infoFailed ? t("clientManager.statusUnknown") : !info ? t("clientManager.detecting")
      : installed ? t("clientManager.installed")
        : platform === "unsupported" ? t("pageParts.appsList.desktopUnsupported") : t("clientManager.notInstalled");

  const clientActions = {
    onOpenPage: (c: (typeof CLIENTS)[number]) => void settingsApi.openExternal(c.page),
    onOpenFolder: (path: string) => void api.openLocation(path).catch((e) => setFailure(toFailure(e))),
    onLaunch: (c: (typeof CLIENTS)[number], isCodex: boolean) => void runTask(() => (isCodex ? codex.launch() : api.clientAction(c.id, "launch"))),
    onAdopt: () => void runTask(() => codex.adopt()),
    onInstall: (c: (typeof CLIENTS)[number], isCodex: boolean, installed: boolean) => isCodex
      ? void installCodex().catch((e) => setFailure(toFailure(e)))
      : void runTask(() => api.clientAction(c.id, installed ? "update" : "install")),
    onCheckUpdates: () => void fetchPlan(true).catch((e) => setFailure(toFailure(e))),
    onUninstall: (c: (typeof CLIENTS)[number], isCodex: boolean) => setConfirm({
      title: t("clientManager.uninstallTitle", { name: c.name }), detail: t("clientManager.uninstallDetail"), destructive: true,
      run: () => runTask(() => isCodex ? guardedRun(api, "uninstall", (token) => codex.uninstall(token))
        : api.clientAction(c.id, "uninstall")),
    }),
  };

  const setField = <K extends keyof ClientSettings>(k: K, v: ClientSettings[K]) => setForm((f) => (f ? { ...f, [k]: v } : f));
  const save = () => form && void api.saveSettings(form).then((s) => {
    client.setQueryData(queryKeys.clientManager.settings, s);
    setForm(s);
    toast.success(t("clientManager.settings.saved"));
  }).catch((e) => setFailure(toFailure(e)));
  const applyAppProxy = async () => {
    const url = await globalProxyApi.getUrl().catch(() => null);
    setForm((f) => (f ? (url ? { ...f, proxyMode: "custom", customProxyUrl: url } : { ...f, proxyMode: "direct" }) : f));
  };
  const copyDiagnostics = async () => {
    try {
      const text = await api.diagnostics();
      setDiagnostics(text);
      await authApi.copyText(text);
      toast.success(t("clientManager.copied"));
    } catch (e) {
      setFailure(toFailure(e));
    }
  };
  const exportDiagnostics = async () => {
    const name = "quvixhub-client-diagnostics.json";
    try {
      let path: string | null;
      try {
        path = await saveDialog(name, [{ name: "JSON", extensions: ["json"] }]);
      } catch (e) {
        if (!noNativeDialog(e)) throw e;
        // No save dialog here (a plain browser): the browser downloads the same report.
        downloadFile(name, await api.diagnostics(), "application/json");
        toast.success(t("clientManager.exported"));
        return;
      }
      if (!path) return;
      await api.exportDiagnostics(path);
      toast.success(t("clientManager.exported"));
    } catch (e) {
      setFailure(toFailure(e));
    }
  };
  const restore = (which: "settings" | "provenance") => setConfirm({
    title: t("clientManager.restoreTitle"), detail: t("clientManager.restoreDetail"), destructive: false,
    run: () => runTask(async () => {
      await api.restoreBackup(which);
      toast.success(t("clientManager.restored"));
      return null;
    }),
  });
  const recovery = (info?.recovery.failed ?? 0) + (info?.recovery.manual ?? 0) > 0;

  const settingsTab = form ? (
    <div className="space-y-4" data-testid="cm-settings">
      <DownloadSettings form={form} platform={platform} busy={busy} edited={edited} setField={setField} onSave={save}
        onUseAppProxy={() => void applyAppProxy()}
        onChooseRoot={() => void runTask(async () => {
          try {
            const path = await api.winPickInstallDir();
            if (path) await api.winSetInstallRoot(path);
          } catch (e) {
            if (!noNativeDialog(e)) throw e;
            setTyped({ kind: "root", value: form.installRoot });
          }
          return null;
        })}
        typedRoot={typed?.kind === "root" ? typedFolder("clientManager.typeInstallRoot", (path) => api.winSetInstallRoot(path)) : null} />
      {platform === "windows" ? (
        <InstallEnvironment caps={caps} onRefresh={() => void capsQuery.refetch()} />
      ) : null}
      <DiagnosticsSection recovery={recovery} health={health} busy={busy} diagnostics={diagnostics}
        onCopy={() => void copyDiagnostics()} onExport={() => void exportDiagnostics()} onRestore={restore} />
      <EngineCredit />
    </div>
  ) : <p>{t("clientManager.detecting")}</p>;

  return (
    <>
      <Button variant="outline" size="sm" data-testid="cm-open" onClick={() => { setExitBlocked(false); setOpen(true); }}>
        {busy ? <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" data-testid="cm-busy" /> : null}
        {t("clientManager.open")}
        {!busy && paused ? <span className="inline-block h-2 w-2 rounded-full bg-warning" data-testid="cm-paused-dot" /> : null}
      </Button>
      <Dialog open={open} testId="cm-dialog" title={t("clientManager.title")} width={720} maxHeight="min(780px, 90vh)" onClose={() => setOpen(false)}
        footer={<Button variant="outline" onClick={() => setOpen(false)}>{t("common.close")}</Button>}>
        <div className="whitespace-normal">
          <div className="mb-3 flex items-center gap-1 border-b border-line">
            {(["clients", "settings"] as const).map((k) => (
              <button key={k} type="button" role="tab" aria-selected={tab === k} data-testid={`cm-tab-${k}`} onClick={() => setTab(k)}
                className={cx("px-3 py-1.5 text-body", tab === k ? "border-b-2 border-action text-fg-1" : "text-fg-3")}>{t(`clientManager.tabs.${k}`)}</button>
            ))}
            <Button size="sm" variant="ghost" className="ml-auto" data-testid="cm-refresh" onClick={() => void invalidate()}>{t("clientManager.refresh")}</Button>
          </div>
          <ManagerMessages exitBlocked={exitBlocked && op !== null} note={note} failure={failure} outcome={outcome} busy={busy}
            onRetryFinal={(o) => void runTask(() => api.retryAncillary(o.outcome?.recoveryActions ?? [], o.outcome?.path ?? null))} />
          <ProgressPanel op={op} paused={paused} task={task} rate={rate}
            onPause={(o) => void control(() => codex.pause(o.id))}
            onResume={() => void resume()}
            onCancel={() => void control(() => (op ? codex.cancel(op.id) : codex.discard())).then(() => invalidate())} />
          {info && !desktopOs ? <p className="mb-2 text-body text-fg-2" data-testid="cm-unsupported">{t("clientManager.unsupported")}</p> : null}
          {tab === "clients" ? (
            <>
              {!info && !infoFailed ? <p className="text-body text-fg-3">{t("clientManager.detecting")}</p> : null}
              <ul data-testid="cm-clients">
                {CLIENTS.map((c) => (
                  <ClientRow key={c.id} client={c} info={info} plan={plan} desktopOs={desktopOs} busy={busy} statusText={statusText} {...clientActions} />
                ))}
              </ul>
              {desktopOs ? (
                <Button size="sm" variant="ghost" disabled={busy} data-testid="cm-locate"
                  onClick={() => void runTask(async () => {
                    try {
                      const path = await codex.pickExisting();
                      return path ? await codex.adoptPath(path) : null;
                    } catch (e) {
                      if (!noNativeDialog(e)) throw e;
                      setTyped({ kind: "existing", value: "" });
                      return null;
                    }
                  })}>{t("clientManager.locate")}</Button>
              ) : null}
              {desktopOs && typed?.kind === "existing" ? typedFolder("clientManager.typeExistingInstall", (path) => codex.adoptPath(path)) : null}
            </>
          ) : settingsTab}
        </div>
      </Dialog>
      <ConfirmTask confirm={confirm} onClose={() => setConfirm(null)} />
    </>
  );
}

// The client manager: a header button of the Apps page and its dialog, which installs,
// updates, launches and uninstalls the official desktop clients (Codex Desktop through the
// desktop-app manager's guarded operations, the others through simple client actions), and
// holds the manager's settings, environment checks, diagnostics and backups.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../lib/queryKeys";
import {
  clientManagerApi as api, type Capabilities, type ClientSettings, type ConfigHealth, type ManagerInfo, type OperationResult,
  type OperationSnapshot, type WinPlan,
} from "../../lib/api/clientManager";
import { settingsApi, globalProxyApi } from "../../lib/api/settings";
import { authApi } from "../../lib/api/accounts";
import { desktopStatusQuery, noDesktopClients } from "../../lib/desktopStatus";
import { useAppEvent } from "../../lib/events";
import { Dialog } from "../../components/Dialog";
import { Button, cx } from "../../components/ui";
import { toast } from "../../components/toast";
import { downloadFile, noNativeDialog } from "../../lib/files";
import { DiagnosticsSection, DownloadSettings, EngineCredit, InstallEnvironment } from "./SettingsTab";
import {
  completionUnverified, formatBytes, guardedRun, isUnsupported, ManagerFailure, outcomeState, phaseKey,
  progressFraction, resumeContext, settingsChanged, speed, toFailure, type Sample,
} from "./logic";

const CLIENTS = [
  { id: "codex-desktop", name: "Codex Desktop", page: "https://openai.com/codex/" },
  { id: "chatgpt-desktop", name: "ChatGPT", page: "https://openai.com/chatgpt/download/" },
  { id: "claude-desktop", name: "Claude Desktop", page: "https://claude.ai/download" },
] as const;

interface Confirm { title: string; detail: string; destructive: boolean; run: () => Promise<unknown> }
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
  // The manager's information, settings and backups are read while the dialog is open, and
  // again after each task or from the refresh button.
  // Where the Apps page's desktop status says this system has no desktop clients, the manager
  // is not asked for what it could only refuse; while that status loads, nothing is asked yet.
  const desktop = useQuery({ ...desktopStatusQuery, enabled: open });
  const hostless = noDesktopClients(desktop.data);
  const infoQuery = useQuery({
    queryKey: queryKeys.clientManager.info, queryFn: readInfo, enabled: open && !desktop.isPending && !hostless, retry: false,
  });
  const info: ManagerInfo | null = hostless ? UNSUPPORTED_INFO : infoQuery.data ?? null;
  const infoFailed = !hostless && infoQuery.isError;
  const savedQuery = useQuery({ queryKey: queryKeys.clientManager.settings, queryFn: () => api.settings(), enabled: open, retry: false });
  const saved: ClientSettings | null = savedQuery.data ?? null;
  const [form, setForm] = useState<ClientSettings | null>(null);
  const healthQuery = useQuery({ queryKey: queryKeys.clientManager.health, queryFn: () => api.health(), enabled: open, retry: false });
  const health: ConfigHealth | null = healthQuery.data ?? null;
  const [caps, setCaps] = useState<Capabilities | null>(null);
  const [plan, setPlan] = useState<WinPlan | null>(null);
  const [op, setOp] = useState<OperationSnapshot | null>(null);
  const [paused, setPaused] = useState<OperationSnapshot | null>(null);
  const [task, setTask] = useState(false);
  const [failure, setFailure] = useState<ManagerFailure | null>(null);
  const [outcome, setOutcome] = useState<OperationResult | null>(null);
  const [note, setNote] = useState<"notInterruptible" | "unverified" | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  // Without a folder dialog (a plain browser) the folder is typed instead.
  const [typed, setTyped] = useState<{ kind: "root" | "existing"; value: string } | null>(null);
  const [diagnostics, setDiagnostics] = useState<string | null>(null);
  const [rate, setRate] = useState<number | null>(null);
  const sample = useRef<Sample | null>(null);
  const lastActive = useRef<string | null>(null);
  const planAt = useRef(0);
  const capsAt = useRef(0);

  const platform = info?.platform;
  const desktopOs = platform === "windows" || platform === "macos";
  const busy = task || op !== null;
  const edited = saved !== null && form !== null && settingsChanged(saved, form);

  const loadInfo = useCallback(() => client.invalidateQueries({ queryKey: queryKeys.clientManager.info }, { cancelRefetch: false }), [client]);
  // Every piece of the manager's data, read again (after a task, or from the refresh button);
  // a read already under way (the dialog just opened) is not asked twice.
  const invalidate = useCallback(async () => {
    planAt.current = 0;
    capsAt.current = 0;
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

  // The one-second poll of the operation, while the button is on the page.
  useEffect(() => {
    let alive = true;
    const poll = async () => {
      try {
        const active = await api.snapshot();
        if (!alive) return;
        setOp(active);
        setPaused(active ? null : await api.pausedSnapshot().catch(() => null));
        if (active) {
          const next = { id: active.id, downloaded: active.progress?.downloaded ?? 0, at: Date.now() };
          const r = speed(sample.current, next);
          if (r !== null) setRate(r);
          sample.current = next;
          lastActive.current = active.id;
        } else if (lastActive.current) {
          const id = lastActive.current;
          lastActive.current = null;
          sample.current = null;
          setRate(null);
          void loadInfo();
          const done = await api.completion(id).catch(() => null);
          if (alive && completionUnverified(done)) setNote("unverified");
        }
      } catch {
        // The next tick asks again.
      }
    };
    void poll();
    const timer = setInterval(poll, 1000);
    return () => { alive = false; clearInterval(timer); };
  }, [loadInfo]);

  useAppEvent("desktop-client-exit-blocked", () => {
    setOpen(true);
    setExitBlocked(true);
  });

  const fetchPlan = useCallback(async (force = false) => {
    if (platform !== "windows") return null;
    if (!force && plan && Date.now() - planAt.current < 60_000) return plan;
    const next = await api.winPlan();
    planAt.current = Date.now();
    setPlan(next);
    return next;
  }, [platform, plan]);

  // The update plan: at start when asked for, then every interval while nothing runs.
  useEffect(() => {
    if (!open || !desktopOs || !saved || busy) return undefined;
    if (saved.checkOnStartup) void fetchPlan().catch(() => undefined);
    if (!saved.periodicCheck) return undefined;
    const every = Math.max(60, saved.periodicCheckIntervalSeconds) * 1000;
    const timer = setInterval(() => void fetchPlan(true).catch(() => undefined), every);
    return () => clearInterval(timer);
  }, [open, desktopOs, saved, busy, fetchPlan]);

  useEffect(() => {
    if (!open || tab !== "settings" || platform !== "windows" || Date.now() - capsAt.current < 60_000) return;
    capsAt.current = Date.now();
    api.capabilities().then(setCaps).catch(() => setCaps(null));
  }, [open, tab, platform]);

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
    <div className="mb-2" data-testid="cm-typed-folder">
      <p className="mb-1 text-caption text-fg-2">{t(hint)}</p>
      <div className="flex items-center gap-2">
        <input className="h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 font-mono text-caption"
          data-testid="cm-typed-folder-input" aria-label={t(hint)} autoComplete="off" autoFocus
          value={typed?.value ?? ""} onChange={(e) => setTyped((v) => (v ? { ...v, value: e.target.value } : v))} />
        <Button size="sm" disabled={busy || !typed?.value.trim()} data-testid="cm-typed-folder-use"
          onClick={() => void runTask(async () => {
            const result = await use((typed?.value ?? "").trim());
            setTyped(null);
            return result;
          })}>{t("clientManager.useTypedFolder")}</Button>
      </div>
    </div>
  );

  const staleText = t("clientManager.errors.stale_expectation");
  const installCodex = async () => {
    const next = await fetchPlan(true);
    if (!next || next.plan.upToDate) return;
    const p = next.plan;
    const kind = info?.codex.installed ? "update" : "install";
    setConfirm({
      title: t(kind === "update" ? "clientManager.updateTitle" : "clientManager.installTitle"),
      detail: t("clientManager.installDetail", { version: p.latestVersion, restart: t("clientManager.installRestart") }), destructive: false,
      run: () => runTask(() => guardedRun(api, kind, (token) => api.winPerform(token,
        { currentVersion: p.currentVersion, latestVersion: p.latestVersion, packageMoniker: p.packageMoniker, route: p.route },
        "perform", null))),
    });
  };
  const resume = () => runTask(async () => {
    if (!paused) return null;
    const ctx = resumeContext(paused, staleText);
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

  const clientRow = (id: string) => (id === "codex-desktop" ? null : info?.clients.find((c) => c.id === id) ?? null);
  const codexInstalled = !!info?.codex.installed;
  const codexVersion = info?.codex.installed?.version ?? info?.codex.installed?.shortVersion ?? null;

  // A host without desktop clients says so in the Apps page's words, not that they are missing.
  const statusText = (installed: boolean) =>
    infoFailed ? t("clientManager.statusUnknown") : !info ? t("clientManager.detecting")
      : installed ? t("clientManager.installed")
        : platform === "unsupported" ? t("pageParts.appsList.desktopUnsupported") : t("clientManager.notInstalled");

  const renderClient = (c: (typeof CLIENTS)[number]) => {
    const isCodex = c.id === "codex-desktop";
    const row = clientRow(c.id);
    const installed = isCodex ? codexInstalled : !!row?.installed;
    const version = isCodex ? codexVersion : row?.version ?? null;
    const path = isCodex ? info?.codex.installed?.path ?? null : row?.path ?? null;
    const managed = isCodex && info?.codex.status === "managed";
    const automatic = isCodex ? platform === "windows" : !!row?.automaticInstallSupported;
    const upToDate = isCodex && plan?.plan.upToDate === true;
    const openPage = () => void settingsApi.openExternal(c.page);
    return (
      <li key={c.id} data-testid={`cm-client-${c.id}`} className="border-b border-line py-3 last:border-b-0">
        <div className="flex items-center gap-3">
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2 text-body text-fg-1">
              <span className="whitespace-nowrap font-medium">{c.name}</span>
              {managed ? <span className="rounded bg-subtle px-1.5 text-caption text-fg-2">{t("clientManager.managed")}</span> : null}
            </div>
            <div className="text-caption text-fg-3" data-testid={`cm-status-${c.id}`}>
              {statusText(installed)}{version ? ` · ${version}` : ""}
              {isCodex && plan ? ` · ${plan.plan.upToDate ? t("clientManager.upToDate") : t("clientManager.latest", { version: plan.plan.latestVersion })}` : ""}
              {isCodex && plan && !plan.plan.upToDate && plan.plan.downloadSize ? ` · ${t("clientManager.downloadSize", { size: formatBytes(plan.plan.downloadSize) })}` : ""}
            </div>
            {path ? (
              <button type="button" className="truncate text-caption text-action-text hover:underline" title={t("clientManager.openFolder")}
                onClick={() => void api.openLocation(path).catch((e) => setFailure(toFailure(e)))}>{path}</button>
            ) : null}
          </div>
          {/* Where the install button is the official download itself, a second button to the same page would only look like it. */}
          {automatic || (isCodex && info?.codex.status === "external") ? (
            <Button size="sm" variant="ghost" data-testid={`cm-download-${c.id}`} onClick={openPage}>{t("clientManager.download")}</Button>
          ) : null}
          {installed ? (
            <Button size="sm" variant="outline" disabled={busy} data-testid={`cm-launch-${c.id}`}
              onClick={() => void runTask(() => (isCodex ? api.winLaunch() : api.clientAction(c.id, "launch")))}>{t("clientManager.launch")}</Button>
          ) : null}
          {isCodex && info?.codex.status === "external" ? (
            <Button size="sm" disabled={busy} onClick={() => void runTask(() => api.winAdopt())}>{t("clientManager.adopt")}</Button>
          ) : !automatic ? (
            <Button size="sm" variant="outline" onClick={openPage}>{t("clientManager.officialDownload")}</Button>
          ) : (
            <Button size="sm" disabled={busy || upToDate} data-testid={`cm-install-${c.id}`}
              onClick={() => isCodex ? void installCodex().catch((e) => setFailure(toFailure(e)))
                : void runTask(() => api.clientAction(c.id, installed ? "update" : "install"))}>
              {installed ? t("clientManager.update") : t("clientManager.install")}
            </Button>
          )}
          {isCodex && desktopOs ? (
            <Button size="sm" variant="ghost" disabled={busy} data-testid="cm-check-updates"
              onClick={() => void fetchPlan(true).catch((e) => setFailure(toFailure(e)))}>{t("clientManager.checkUpdates")}</Button>
          ) : null}
          {installed && (!isCodex || managed) ? (
            <Button size="sm" variant="ghost" disabled={busy} data-testid={`cm-uninstall-${c.id}`}
              onClick={() => setConfirm({
                title: t("clientManager.uninstallTitle", { name: c.name }), detail: t("clientManager.uninstallDetail"), destructive: true,
                run: () => runTask(() => isCodex ? guardedRun(api, "uninstall", (token) => api.winUninstall(token))
                  : api.clientAction(c.id, "uninstall")),
              })}>{t("clientManager.uninstall")}</Button>
          ) : null}
        </div>
      </li>
    );
  };

  const shownOp = op ?? paused;
  const fraction = progressFraction(shownOp?.progress);
  const progressPanel = shownOp || task ? (
    <div data-testid="cm-progress" className="mb-3 rounded-panel border border-line p-3">
      <div className="flex items-center gap-2">
        <span className="flex-1 text-body text-fg-1" data-testid="cm-phase">{t(`clientManager.phase.${phaseKey(shownOp)}`)}</span>
        {op?.cancellable ? (
          <Button size="sm" variant="outline" data-testid="cm-pause" onClick={() => void control(() => api.winPause(op.id))}>{t("clientManager.pause")}</Button>
        ) : null}
        {!op && paused ? (
          <Button size="sm" data-testid="cm-resume" disabled={task} onClick={() => void resume()}>{t("clientManager.resume")}</Button>
        ) : null}
        {op?.cancellable || (!op && paused) ? (
          <Button size="sm" variant="ghost" data-testid="cm-cancel"
            onClick={() => void control(() => (op ? api.winCancel(op.id) : api.winDiscard())).then(() => invalidate())}>
            {t("clientManager.cancel")}
          </Button>
        ) : null}
      </div>
      {shownOp?.progress ? (
        <>
          <div className="mt-2 h-1.5 overflow-hidden rounded bg-subtle">
            <div className="h-full bg-action" style={{ width: `${Math.round((fraction ?? 0) * 100)}%` }} />
          </div>
          <div className="mt-1 flex gap-3 text-caption text-fg-3">
            <span data-testid="cm-bytes">{t("clientManager.bytes", { downloaded: formatBytes(shownOp.progress.downloaded),
              total: shownOp.progress.total ? formatBytes(shownOp.progress.total) : "?" })}</span>
            {op && rate !== null ? <span>{t("clientManager.speed", { speed: formatBytes(Math.round(rate)) })}</span> : null}
            {shownOp.progress.source ? <span>{t("clientManager.source", { source: shownOp.progress.source })}</span> : null}
          </div>
        </>
      ) : null}
    </div>
  ) : null;

  const messages = (
    <>
      {exitBlocked && op ? <p className="mb-2 text-body text-warning-text" data-testid="cm-exit-blocked">{t("clientManager.exitBlocked")}</p> : null}
      {note ? <p className="mb-2 text-body text-warning-text" data-testid="cm-note">{t(`clientManager.${note}`)}</p> : null}
      {failure ? (
        <div className="mb-2 rounded-panel border border-danger/40 p-2 text-body text-danger" data-testid="cm-error" data-code={failure.code}>
          <p>{t(`clientManager.errors.${failure.code}`)}</p>
          {failure.message && failure.message !== t(`clientManager.errors.${failure.code}`) ? (
            <details className="mt-1 text-caption text-fg-2"><summary>{t("clientManager.details")}</summary>
              <pre className="whitespace-pre-wrap break-all" data-testid="cm-error-details">{failure.message}</pre></details>
          ) : null}
        </div>
      ) : null}
      {outcome && !failure ? (outcomeState(outcome) === "attention" ? (
        <div className="mb-2 flex items-center gap-2 text-body text-warning-text" data-testid="cm-attention">
          <span className="flex-1">{t("clientManager.attention")}</span>
          <Button size="sm" disabled={busy} data-testid="cm-retry-final"
            onClick={() => void runTask(() => api.retryAncillary(outcome.outcome?.recoveryActions ?? [], outcome.outcome?.path ?? null))}>
            {t("clientManager.retryFinal")}
          </Button>
        </div>
      ) : <p className="mb-2 text-body text-success-text" data-testid="cm-done">{t("clientManager.completed")}</p>) : null}
    </>
  );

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
        path = await settingsApi.saveFileDialog(name);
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
        <InstallEnvironment caps={caps}
          onRefresh={() => { capsAt.current = Date.now(); api.capabilities().then(setCaps).catch(() => setCaps(null)); }} />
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
        {!busy && paused ? <span className="inline-block h-2 w-2 rounded-full bg-amber-500" data-testid="cm-paused-dot" /> : null}
      </Button>
      <Dialog open={open} testId="cm-dialog" title={t("clientManager.title")} width={720} onClose={() => setOpen(false)}
        footer={<Button variant="outline" onClick={() => setOpen(false)}>{t("common.close")}</Button>}>
        <div className="max-h-[min(780px,90vh)] overflow-auto whitespace-normal">
          <div className="mb-3 flex items-center gap-1 border-b border-line">
            {(["clients", "settings"] as const).map((k) => (
              <button key={k} type="button" role="tab" aria-selected={tab === k} data-testid={`cm-tab-${k}`} onClick={() => setTab(k)}
                className={cx("px-3 py-1.5 text-body", tab === k ? "border-b-2 border-action text-fg-1" : "text-fg-3")}>{t(`clientManager.tabs.${k}`)}</button>
            ))}
            <Button size="sm" variant="ghost" className="ml-auto" data-testid="cm-refresh" onClick={() => void invalidate()}>{t("clientManager.refresh")}</Button>
          </div>
          {messages}
          {progressPanel}
          {info && !desktopOs ? <p className="mb-2 text-body text-fg-2" data-testid="cm-unsupported">{t("clientManager.unsupported")}</p> : null}
          {tab === "clients" ? (
            <>
              {!info && !infoFailed ? <p className="text-body text-fg-3">{t("clientManager.detecting")}</p> : null}
              <ul data-testid="cm-clients">{CLIENTS.map(renderClient)}</ul>
              {desktopOs ? (
                <Button size="sm" variant="ghost" disabled={busy} data-testid="cm-locate"
                  onClick={() => void runTask(async () => {
                    try {
                      const path = await api.winPickExisting();
                      return path ? await api.winAdoptPath(path) : null;
                    } catch (e) {
                      if (!noNativeDialog(e)) throw e;
                      setTyped({ kind: "existing", value: "" });
                      return null;
                    }
                  })}>{t("clientManager.locate")}</Button>
              ) : null}
              {desktopOs && typed?.kind === "existing" ? typedFolder("clientManager.typeExistingInstall", (path) => api.winAdoptPath(path)) : null}
            </>
          ) : settingsTab}
        </div>
      </Dialog>
      <Dialog open={confirm !== null} testId="cm-confirm" title={confirm?.title ?? ""} onClose={() => setConfirm(null)}
        footer={
          <>
            <Button variant="outline" onClick={() => setConfirm(null)}>{t("clientManager.cancelButton")}</Button>
            <Button variant={confirm?.destructive ? "destructive" : "default"} data-testid="cm-confirm-ok"
              onClick={() => { const c = confirm; setConfirm(null); if (c) void c.run(); }}>{t("clientManager.confirm")}</Button>
          </>
        }>
        {confirm?.detail}
      </Dialog>
    </>
  );
}

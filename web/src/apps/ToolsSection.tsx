// The Apps page's command-line tools: each tool's installed and newest version, broken
// installs, updates held back by an old Node.js, Install / Update with the elapsed time and
// the installer's latest line while it runs, and Uninstall after a preview of its plans.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { useAppEvent } from "../lib/events";
import { Button, cx } from "../components/ui";
import { toast } from "../components/toast";
import UninstallDialog from "./UninstallDialog";
import { Dialog } from "../components/Dialog";
import { authApi } from "../lib/api/accounts";
import { manualInstallText, reloadGuard, toolErrorLines, TOOL_IDS, TOOL_NAMES, toolRowState, updatableTools, type ToolVersion } from "./toolRows";

type LineEvent = { tools: string[]; stage: string; line: string | null };

export default function ToolsSection() {
  const { t } = useTranslation();
  const [tools, setTools] = useState<ToolVersion[] | null>(null);
  const [busy, setBusy] = useState<{ tool: string; started: number; line: string | null } | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [uninstalling, setUninstalling] = useState<string | null>(null);
  const [confirmAll, setConfirmAll] = useState<string[] | null>(null);
  const [manualOpen, setManualOpen] = useState(false);
  const manualText = manualInstallText([...TOOL_IDS]);
  const copyManual = async () => {
    try {
      await authApi.copyText(manualText);
      toast.success(t("appTools.manualCopied"));
    } catch {
      toast.error(t("appTools.manualCopyFailed"));
    }
  };
  const guard = useRef(reloadGuard());

  const reload = useCallback(async () => {
    const ticket = guard.current.next();
    try {
      const answer = (await settingsApi.getToolVersions([...TOOL_IDS], null)) as ToolVersion[];
      if (guard.current.isCurrent(ticket)) setTools(answer);
    } catch (e) {
      if (guard.current.isCurrent(ticket)) toast.error(errorText(e));
    }
  }, []);
  useEffect(() => { void reload(); }, [reload]);
  useEffect(() => {
    if (!busy) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [busy]);
  useAppEvent<LineEvent>("tool-lifecycle-progress", (p) => {
    if (p.stage === "output" && p.line) setBusy((b) => (b && p.tools.includes(b.tool) ? { ...b, line: p.line } : b));
  });

  // One batch for every updatable tool: one script, one progress, in catalogue order.
  const updateAll = async (names: string[]) => {
    setBusy({ tool: names[0], started: Date.now(), line: null });
    setNow(Date.now());
    try {
      await settingsApi.runToolLifecycleAction(names, "update", null, null);
      toast.success(t("appTools.updateAllDone", { count: names.length }));
    } catch (e) {
      toast.error(t("appTools.updateAllFailed"), { description: toolErrorLines(errorText(e), t).join("\n") || undefined });
    } finally {
      setBusy(null);
      void reload();
    }
  };

  const run = async (tool: string, action: "install" | "update" | "uninstall", plan: unknown = null) => {
    setBusy({ tool, started: Date.now(), line: null });
    setNow(Date.now());
    try {
      await settingsApi.runToolLifecycleAction([tool], action, null, plan);
      toast.success(t(action === "uninstall" ? "appTools.uninstalled" : "appTools.done", { name: TOOL_NAMES[tool] }));
    } catch (e) {
      toast.error(t(action === "uninstall" ? "appTools.uninstallFailed" : "appTools.failed", { name: TOOL_NAMES[tool] }),
        { description: toolErrorLines(errorText(e), t).join("\n") || undefined });
    } finally {
      setBusy(null);
      void reload();
    }
  };

  return (
    <section className="mt-8 max-w-2xl" data-testid="apps-tools">
      <div className="mb-2 flex items-center gap-3">
        <h2 className="flex-1 text-body font-semibold text-fg-1">{t("appTools.title")}</h2>
        {tools && updatableTools(tools).length > 0 ? (
          <Button size="compact" disabled={busy !== null} onClick={() => setConfirmAll(updatableTools(tools))} data-testid="apps-tools-update-all">
            {t("appTools.updateAll", { count: updatableTools(tools).length })}
          </Button>
        ) : null}
        <Button variant="outline" size="compact" onClick={() => setManualOpen(true)} data-testid="apps-tools-manual">
          {t("appTools.manualCommands")}
        </Button>
        <Button variant="outline" size="compact" onClick={() => void reload()} disabled={busy !== null} data-testid="apps-tools-refresh">
          {t("appTools.refresh")}
        </Button>
      </div>
      <p className="mb-3 text-caption text-fg-3">{t("appTools.help")}</p>
      {tools === null ? (
        <p className="text-body text-fg-3">{t("appTools.loading")}</p>
      ) : (
        <ul className="rounded-panel border border-line bg-surface shadow-v7-sm" data-testid="apps-tools-list">
          {tools.map((tool) => {
            const { state, offer } = toolRowState(tool);
            const running = busy?.tool === tool.name;
            const status = state === "blockedByNode" && tool.update_blocked_by_node
              ? t("appTools.blockedByNode", tool.update_blocked_by_node)
              : t(`appTools.${state === "unknownLatest" ? "upToDate" : state}`);
            return (
              <li key={tool.name} data-testid={`apps-tool-${tool.name}`} className="flex flex-col gap-1 border-b border-line px-4 py-2 last:border-b-0">
                <div className="flex items-center gap-3">
                  <span className="w-40 text-body text-fg-1">{TOOL_NAMES[tool.name] ?? tool.name}</span>
                  <span className="w-24 font-mono text-caption text-fg-2" title={t("appTools.installed")}>
                    {tool.version ?? (tool.installed_but_broken ? "—" : t("appTools.notInstalled"))}
                  </span>
                  <span className="w-24 font-mono text-caption text-fg-3" title={t("appTools.latest")}>
                    {tool.latest_version ?? t("appTools.unknown")}
                  </span>
                  <span className={cx("flex-1 text-caption", state === "broken" || state === "blockedByNode" ? "text-danger" : "text-fg-3")}
                    title={tool.error ?? undefined}>{status}</span>
                  {offer === "install" || offer === "update" ? (
                    <Button size="compact" disabled={busy !== null} onClick={() => void run(tool.name, offer)} data-testid={`apps-tool-${offer}-${tool.name}`}>
                      {t(`appTools.${offer}`)}
                    </Button>
                  ) : offer === "manual" ? (
                    <span className="text-caption text-fg-3" title={t("appTools.manualHint")}>{t("appTools.manual")}</span>
                  ) : null}
                  {tool.version || tool.installed_but_broken ? (
                    <Button variant="ghost" size="compact" disabled={busy !== null} onClick={() => setUninstalling(tool.name)}
                      data-testid={`apps-tool-uninstall-${tool.name}`}>
                      {t("appTools.uninstall")}
                    </Button>
                  ) : null}
                </div>
                {running && busy ? (
                  <div className="flex gap-2 text-caption text-fg-3" data-testid="apps-tool-progress">
                    <span>{t("appTools.running", { seconds: Math.max(0, Math.floor((now - busy.started) / 1000)) })}</span>
                    {busy.line ? <span className="truncate font-mono">{busy.line}</span> : null}
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
      <Dialog open={confirmAll !== null} title={t("appTools.updateAllTitle")} onClose={() => setConfirmAll(null)} testId="apps-update-all-dialog"
        footer={
          <>
            <Button variant="ghost" onClick={() => setConfirmAll(null)}>{t("common.cancel")}</Button>
            <Button data-testid="apps-update-all-confirm" onClick={() => {
              const names = confirmAll ?? [];
              setConfirmAll(null);
              if (names.length > 0) void updateAll(names);
            }}>{t("appTools.updateAllConfirm")}</Button>
          </>
        }>
        <p>{t("appTools.updateAllLead")}</p>
        <ul className="mt-2 list-disc pl-5">
          {(confirmAll ?? []).map((name) => <li key={name}>{TOOL_NAMES[name] ?? name}</li>)}
        </ul>
      </Dialog>
      <Dialog open={manualOpen} title={t("appTools.manualCommandsTitle")} onClose={() => setManualOpen(false)} testId="apps-manual-dialog" width={640}
        footer={
          <>
            <Button variant="ghost" onClick={() => setManualOpen(false)}>{t("common.close")}</Button>
            <Button onClick={() => void copyManual()} data-testid="apps-manual-copy">{t("appTools.manualCopy")}</Button>
          </>
        }>
        <p>{t("appTools.manualCommandsHint")}</p>
        <pre className="mt-3 max-h-80 overflow-auto whitespace-pre-wrap break-all rounded-control bg-subtle px-3 py-2 font-mono text-caption text-fg-2"
          data-testid="apps-manual-text">{manualText}</pre>
      </Dialog>
      <UninstallDialog tool={uninstalling} onClose={() => setUninstalling(null)}
        onConfirm={(tool, plan) => {
          setUninstalling(null);
          void run(tool, "uninstall", plan);
        }} />
    </section>
  );
}

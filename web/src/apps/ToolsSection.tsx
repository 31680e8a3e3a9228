// The Apps page's command-line tools: each tool's installed and newest version, broken
// installs, updates held back by an old Node.js, Install / Update with the elapsed time and
// the installer's latest line while it runs, and Uninstall after a preview of its plans.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, cx, Select } from "../components/ui";
import { toast } from "../components/toast";
import UninstallDialog from "./UninstallDialog";
import { Dialog } from "../components/Dialog";
import { authApi } from "../lib/api/accounts";
import ManualUninstallDialog from "./ManualUninstallDialog";
import UpgradeConfirmDialog from "./UpgradeConfirmDialog";
import { manualInstallText, TOOL_IDS, TOOL_NAMES, toolRowState, updatableTools, type ToolVersion } from "./toolRows";
import { useToolStore } from "./useToolStore";
import { Menu, MenuItem } from "../sessions/ui";
import { IconMore } from "../components/icons";

const SHELLS = ["sh", "bash", "zsh", "fish", "dash"];
const FLAGS = ["-lic", "-lc", "-c"];
/** Installer folders shown as the install's badge. */
const SOURCE_BADGE: Record<string, string> = {
  homebrew: "Homebrew", nvm: "npm", volta: "npm", fnm: "npm", mise: "npm", bun: "bun", pnpm: "pnpm", scoop: "Scoop", pip: "pip",
};

/** h:mm:ss from one hour on, else m:ss. */
export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

export default function ToolsSection() {
  const { t } = useTranslation();
  const { store, state } = useToolStore();
  const [now, setNow] = useState(() => Date.now());
  const [uninstalling, setUninstalling] = useState<string | null>(null);
  const [confirmAll, setConfirmAll] = useState<string[] | null>(null);
  const [manualOpen, setManualOpen] = useState(false);
  const [manualUninstallOpen, setManualUninstallOpen] = useState(false);
  const [shownInstalls, setShownInstalls] = useState<Record<string, boolean>>({});
  const manualText = manualInstallText([...TOOL_IDS]);
  const copyManual = async () => {
    try {
      await authApi.copyText(manualText);
      toast.success(t("settings.installCommandsCopied"));
    } catch {
      toast.error(t("settings.installCommandsCopyFailed"));
    }
  };

  useEffect(() => {
    void store.loadAll();
    void store.loadReports();
  }, [store]);
  const anyBusy = Object.keys(state.busy).length > 0;
  useEffect(() => {
    if (!anyBusy) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [anyBusy]);

  const tools: ToolVersion[] | null = state.versions.length === 0 ? null
    : TOOL_IDS.map((id) => state.versions.find((v) => v.name === id)).filter((v): v is ToolVersion => !!v);
  const updatable = tools ? updatableTools(tools).filter((name) => !state.busy[name]) : [];
  const loading = state.reloading.length > 0;

  return (
    <section className="mt-8 max-w-2xl" data-testid="apps-tools">
      {/* The buttons wrap below the title rather than squeezing it onto two lines. */}
      <div className="mb-2 flex flex-wrap items-center gap-x-3 gap-y-2">
        <h2 className="mr-auto whitespace-nowrap text-body font-semibold text-fg-1">{t("appTools.title")}</h2>
        {updatable.length > 0 || state.batch ? (
          <Button size="compact" disabled={state.batch !== null || updatable.length === 0} onClick={() => setConfirmAll(updatable)}
            data-testid="apps-tools-update-all">
            {t("appTools.updateAll", { count: updatable.length })}
          </Button>
        ) : null}
        <Button variant="outline" size="compact" onClick={() => setManualOpen(true)} data-testid="apps-tools-manual">
          {t("appTools.manualCommands")}
        </Button>
        <Button variant="outline" size="compact" onClick={() => void store.diagnoseAll()} disabled={state.diagnosing}
          data-testid="apps-tools-diagnose">
          {t("toolStore.diagnose")}
        </Button>
        <Button variant="outline" size="compact" onClick={() => setManualUninstallOpen(true)} data-testid="apps-tools-manual-uninstall">
          {t("toolStore.manualUninstall")}
        </Button>
        <Button variant="outline" size="compact" onClick={() => void store.checkForUpdates()} disabled={anyBusy || loading}
          data-testid="apps-tools-refresh">
          {t("appTools.refresh")}
        </Button>
      </div>
      <p className="mb-3 text-caption text-fg-3">{t("appTools.help")}</p>
      {tools === null ? (
        <p className="text-body text-fg-3">{t("appTools.loading")}</p>
      ) : (
        <ul className="rounded-panel border border-line bg-surface shadow-v7-sm" data-testid="apps-tools-list">
          <li aria-hidden className="flex items-center gap-3 border-b border-line px-4 py-1.5 text-caption font-medium text-fg-3"
            data-testid="apps-tools-header">
            <span className="w-40 shrink-0">{t("appTools.tool")}</span>
            <span className="w-24 shrink-0">{t("appTools.installed")}</span>
            <span className="w-24 shrink-0">{t("appTools.latest")}</span>
          </li>
          {tools.map((tool) => {
            const { state: rowState, offer } = toolRowState(tool);
            const busy = state.busy[tool.name];
            const progress = state.progress[tool.name];
            const report = state.reports[tool.name];
            const installs = state.expanded[tool.name] ?? report?.installs ?? [];
            const main = installs.find((i) => i.is_path_default) ?? installs[0];
            const expanded = !!state.expanded[tool.name] || !!shownInstalls[tool.name];
            const badge = main ? SOURCE_BADGE[main.source] : undefined;
            const status = rowState === "blockedByNode" && tool.update_blocked_by_node
              ? t("appTools.blockedByNode", { ...tool.update_blocked_by_node, version: tool.latest_version ?? "" })
              : t(`appTools.${rowState}`, { version: tool.latest_version ?? "" });
            const shell = state.shells[tool.name] ?? { wslShell: null, wslShellFlag: null };
            return (
              <li key={tool.name} data-testid={`apps-tool-${tool.name}`} className="flex flex-col gap-1 border-b border-line px-4 py-2 last:border-b-0">
                {/* A narrow card wraps the row's actions to a line of their own, inside the card. */}
                <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
                  <span className="w-40 shrink-0 text-body text-fg-1">
                    {TOOL_NAMES[tool.name] ?? tool.name}
                    {badge ? <span className="ml-2 rounded-control bg-subtle px-1 text-caption text-fg-3">{badge}</span> : null}
                    {tool.env_type === "wsl" ? (
                      <span className="ml-2 rounded-control bg-subtle px-1 text-caption text-fg-3" data-testid="apps-tool-wsl">
                        {`WSL · ${tool.wsl_distro ?? ""}`}
                      </span>
                    ) : null}
                  </span>
                  <span className="w-24 shrink-0 font-mono text-caption text-fg-2" title={t("appTools.installed")}>
                    {/* Not installed is said once, by the status beside it. */}
                    {tool.version ?? "—"}
                  </span>
                  {/* An unknown newest version says why, on any row (a tool not installed included). */}
                  <span className="w-24 shrink-0 font-mono text-caption text-fg-3"
                    title={tool.latest_version ? t("appTools.latest") : t("appTools.unknownLatestWhy")}
                    data-testid={`apps-tool-latest-${tool.name}`}>
                    {tool.latest_version ?? t("appTools.unknown")}
                  </span>
                  <span className={cx("min-w-[8rem] flex-1 text-caption", rowState === "broken" || rowState === "blockedByNode" ? "text-danger" : "text-fg-3")}
                    title={tool.error ?? undefined}
                    data-testid={`apps-tool-status-${tool.name}`}>{status}</span>
                  {rowState === "unknownLatest" ? (
                    <Button variant="outline" size="compact" className="shrink-0" disabled={anyBusy || loading} onClick={() => void store.checkForUpdates()}
                      data-testid={`apps-tool-check-again-${tool.name}`}>
                      {t("appTools.refresh")}
                    </Button>
                  ) : null}
                  {offer === "install" || offer === "update" ? (
                    <Button size="compact" disabled={!!busy || state.reloading.includes(tool.name)}
                      onClick={() => void store.runAction([tool.name], offer)} data-testid={`apps-tool-${offer}-${tool.name}`}>
                      {t(`appTools.${offer}`)}
                    </Button>
                  ) : offer === "manual" ? (
                    <span className="text-caption text-fg-3" title={t("appTools.manualHint")}>{t("appTools.manual")}</span>
                  ) : null}
                  {tool.version || tool.installed_but_broken || busy === "uninstall" ? (
                    <Menu label={t("pageParts.appsList.moreActions", { name: TOOL_NAMES[tool.name] ?? tool.name })}
                      className="ml-auto" trigger={<IconMore size={16} />} testId={`apps-tool-menu-${tool.name}`}>
                      {(close) => (
                        <MenuItem danger disabled={!!busy} testId={`apps-tool-uninstall-${tool.name}`}
                          onClick={() => { close(); setUninstalling(tool.name); }}>
                          {t("appTools.uninstall")}
                        </MenuItem>
                      )}
                    </Menu>
                  ) : null}
                </div>
                {rowState === "unknownLatest" && !busy ? (
                  <p className="text-caption text-fg-3" data-testid={`apps-tool-unknown-latest-${tool.name}`}>{t("appTools.unknownLatestWhy")}</p>
                ) : null}
                {busy && progress ? (
                  <div className="flex gap-2 text-caption text-fg-3" data-testid="apps-tool-progress">
                    {progress.kind === "queued" ? <span>{t("toolStore.queued")}</span> : (
                      <>
                        <span>{t("toolStore.elapsed", { time: elapsedText(now - progress.started) })}</span>
                        {progress.line ? <span className="truncate font-mono">{progress.line}</span> : null}
                      </>
                    )}
                  </div>
                ) : main ? (
                  <div className="flex gap-2 text-caption text-fg-3">
                    <span className="truncate font-mono" data-testid="apps-tool-path">{main.path}</span>
                    {installs.length > 1 ? (
                      <button type="button" className="text-accent underline" data-testid={`apps-tool-installs-${tool.name}`}
                        onClick={() => setShownInstalls((m) => ({ ...m, [tool.name]: !expanded }))}>
                        {t("toolStore.moreInstalls", { count: installs.length - 1 })}
                      </button>
                    ) : null}
                  </div>
                ) : null}
                {tool.env_type === "wsl" ? (
                  <div className="flex gap-3 text-caption text-fg-3">
                    <label className="flex items-center gap-1">{t("appTools.wslShell")}
                      <Select value={shell.wslShell ?? ""} data-testid={`apps-tool-shell-${tool.name}`}
                        onChange={(e) => void store.setShell(tool.name, { ...shell, wslShell: e.target.value || null })}>
                        <option value="">{t("common.auto")}</option>
                        {SHELLS.map((sh) => <option key={sh} value={sh}>{sh}</option>)}
                      </Select>
                    </label>
                    <label className="flex items-center gap-1">{t("appTools.wslFlag")}
                      <Select value={shell.wslShellFlag ?? ""} data-testid={`apps-tool-flag-${tool.name}`}
                        onChange={(e) => void store.setShell(tool.name, { ...shell, wslShellFlag: e.target.value || null })}>
                        <option value="">{t("common.auto")}</option>
                        {FLAGS.map((f) => <option key={f} value={f}>{f}</option>)}
                      </Select>
                    </label>
                  </div>
                ) : null}
                {expanded && installs.length > 1 ? (
                  <div className="text-caption text-fg-3" data-testid={`apps-tool-install-list-${tool.name}`}>
                    <div>{t("toolStore.installsFound", { count: installs.length })}</div>
                    <ul className="pl-3">
                      {installs.map((i) => (
                        <li key={i.path} className="break-all font-mono">
                          {[SOURCE_BADGE[i.source] ?? i.source, i.path, i.version ?? t("toolStore.cantRun"),
                            i.is_path_default ? t("toolStore.defaultInstall") : null].filter(Boolean).join(" · ")}
                        </li>
                      ))}
                    </ul>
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
              if (names.length > 0) void store.runAction(names, "update", { batch: true });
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
        onManual={() => {
          setUninstalling(null);
          setManualUninstallOpen(true);
        }}
        onConfirm={(tool, plan) => {
          setUninstalling(null);
          void store.runAction([tool], "uninstall", { plan });
        }} />
      <UpgradeConfirmDialog pending={state.pending[0]} onConfirm={() => void store.confirmPending()} onCancel={() => store.cancelPending()} />
      <ManualUninstallDialog open={manualUninstallOpen} tools={[...TOOL_IDS]} versions={state.versions}
        onClose={() => setManualUninstallOpen(false)} />
    </section>
  );
}

// The Apps page's command-line tools: each tool's installed and newest version, broken
// installs, updates held back by an old Node.js, Install / Update with the elapsed time and
// the installer's latest line while it runs, and Uninstall after a preview of its plans.
// It owns the tools' actions and dialogs; the page puts the actions in its header and lays each
// tool's cells out in its one table of apps, so a tool's version, action, menu and sidebar
// switch share one row.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, cx, Select } from "../components/ui";
import { toast } from "../components/toast";
import { ErrorNote } from "../components/ErrorNote";
import UninstallDialog from "./UninstallDialog";
import { Dialog } from "../components/Dialog";
import { authApi } from "../lib/api/accounts";
import ManualUninstallDialog from "./ManualUninstallDialog";
import UpgradeConfirmDialog from "./UpgradeConfirmDialog";
import { hostKindOf } from "../shell/windowChrome";
import { MANUAL_INSTALL_TOOLS, manualInstallText, TOOL_NAMES, toolRowState, updatableTools, type ToolVersion } from "./toolRows";
import { useToolStore } from "./useToolStore";
import { rowRecord, toolInstalled, toolOf } from "./appSections";
import { appOrder } from "../lib/apps";
import { useSettingsQuery } from "../lib/useSettings";
import { Menu, MenuItem } from "../sessions/ui";
import { IconMore } from "../components/icons";

const SHELLS = ["sh", "bash", "zsh", "fish", "dash"];
const FLAGS = ["-lic", "-lc", "-c"];
/** Installer folders shown as the install's badge. */
const SOURCE_BADGE: Record<string, string> = {
  homebrew: "Homebrew", nvm: "npm", volta: "npm", fnm: "npm", mise: "npm", bun: "bun", pnpm: "pnpm", scoop: "Scoop", pip: "pip",
};

/** A small turning ring; its label is read out in place of the words it stands for. */
function Spinner({ label }: { label: string }) {
  return <span role="status" aria-label={label} className="inline-block h-3 w-3 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent" />;
}

/** h:mm:ss from one hour on, else m:ss. */
export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

/** What a tool's row shows, cell by cell. */
export interface ToolCells {
  /** Badges after the name. */
  badges: ReactNode;
  /** Under the name: the queue or the run's progress, else the default install's path. */
  second: ReactNode;
  version: ReactNode;
  actions: ReactNode;
  menu: ReactNode;
  /** Lines under the whole row: the reasons, the WSL shell and the list of installs. */
  footer: ReactNode;
}

export default function ToolsSection({ children }: {
  /** The page, given each tool's cells and the header's tool actions. */
  children: (cells: (tool: string) => ToolCells, actions: ReactNode) => ReactNode;
}) {
  const { t } = useTranslation();
  const { store, state } = useToolStore();
  const [now, setNow] = useState(() => Date.now());
  const [uninstalling, setUninstalling] = useState<string | null>(null);
  const [manualOpen, setManualOpen] = useState(false);
  const [manualUninstallOpen, setManualUninstallOpen] = useState(false);
  // The user's own opening or closing of a tool's install list; a new diagnosis starts afresh
  // from the lists it expanded.
  const [shownInstalls, setShownInstalls] = useState<{ from: unknown; shown: Record<string, boolean> }>({ from: null, shown: {} });
  const manualText = manualInstallText([...MANUAL_INSTALL_TOOLS], hostKindOf(navigator.userAgent) === "windows");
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
    return () => store.endVisit();
  }, [store]);
  const anyBusy = Object.keys(state.busy).length > 0;
  useEffect(() => {
    if (!anyBusy) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [anyBusy]);

  // The tools the page has rows for, in their order: a batch update and the manual uninstall
  // commands reach no tool the user cannot see.
  const shown = appOrder(useSettingsQuery().data?.appOrder).map(toolOf).filter((id): id is string => id !== null);
  const tools: ToolVersion[] = shown.map((id) => state.versions.find((v) => v.name === id)).filter((v): v is ToolVersion => !!v);
  const updatable = updatableTools(tools).filter((name) => !state.busy[name]);
  const loading = state.reloading.length > 0;
  // While versions come back one tool at a time the batch button keeps the count it showed
  // before the check, so it does not count up and down under the pointer.
  const [heldCount, setHeldCount] = useState(0);
  if (!loading && heldCount !== updatable.length) setHeldCount(updatable.length);
  const updateCount = loading ? heldCount : updatable.length;

  const cells = (name: string): ToolCells => {
    const tool = rowRecord(name, { versions: tools, reloading: state.reloading, checked: state.checkedAt !== null });
    const reloading = state.reloading.includes(name);
    if (!tool) {
      return {
        badges: null, second: null, actions: null, menu: null, footer: null,
        version: <span className="text-caption text-fg-3" aria-busy={reloading || undefined}><Spinner label={t("appTools.loading")} /></span>,
      };
    }
    const { state: rowState, offer: versionOffer } = toolRowState(tool);
    // A copy its install report lists is installed even when it answers no version: nothing to install.
    const offer = versionOffer === "install" && toolInstalled(tool, state.reports[name]) ? null : versionOffer;
    const busy = state.busy[name];
    const progress = state.progress[name];
    const report = state.reports[name];
    const installs = state.expanded[name] ?? report?.installs ?? [];
    const main = installs.find((i) => i.is_path_default) ?? installs[0];
    const toggled = shownInstalls.from === state.expanded ? shownInstalls.shown[name] : undefined;
    const expanded = toggled ?? !!state.expanded[name];
    const badge = main ? SOURCE_BADGE[main.source] : undefined;
    // An update held back by Node says why on its own line under the row; an installed version
    // that is the newest stands alone.
    const status = rowState === "upToDate" ? ""
      : rowState === "blockedByNode" ? t("appTools.updateAvailable", { version: tool.latest_version ?? "" })
        : t(`appTools.${rowState}`, { version: tool.latest_version ?? "" });
    const shell = state.shells[name] ?? { wslShell: null, wslShellFlag: null };
    const display = TOOL_NAMES[name] ?? name;
    return {
      badges: (
        <>
          {badge ? <span className="ml-2 rounded-control bg-subtle px-1 text-caption text-fg-3">{badge}</span> : null}
          {tool.env_type === "wsl" ? (
            <span className="ml-2 rounded-control bg-subtle px-1 text-caption text-fg-3" data-testid="apps-tool-wsl">
              {`WSL · ${tool.wsl_distro ?? ""}`}
            </span>
          ) : null}
        </>
      ),
      second: busy && progress ? (
        <div className="flex min-w-0 gap-2 text-caption text-fg-3" data-testid="apps-tool-progress">
          {progress.kind === "queued" ? <span>{t("toolStore.queued")}</span> : (
            <>
              <span className="shrink-0">{t("toolStore.elapsed", { time: elapsedText(now - progress.started) })}</span>
              {progress.line ? <span className="min-w-0 truncate font-mono">{progress.line}</span> : null}
            </>
          )}
        </div>
      ) : main ? (
        <div className="flex min-w-0 gap-2 text-caption text-fg-3">
          <span className="min-w-0 truncate font-mono" title={main.path} data-testid="apps-tool-path">{main.path}</span>
          {installs.length > 1 ? (
            <button type="button" className="shrink-0 text-action-text underline" data-testid={`apps-tool-installs-${name}`}
              onClick={() => setShownInstalls((m) => ({ from: state.expanded,
                shown: { ...(m.from === state.expanded ? m.shown : {}), [name]: !expanded } }))}>
              {t("toolStore.moreInstalls", { count: installs.length - 1 })}
            </button>
          ) : null}
        </div>
      ) : !tool.version && !reloading ? (
        <span className="block text-caption text-fg-3" data-testid={`apps-tool-hint-${name}`}>{t(`appsPage.installHint.${name}`)}</span>
      ) : null,
      version: (
        <div className="flex min-w-0 flex-col" aria-busy={reloading || undefined}>
          {tool.version ? <span className="truncate font-mono text-caption text-fg-2" title={tool.version}>{tool.version}</span> : null}
          <span className={cx("text-caption", rowState === "broken" || rowState === "blockedByNode" ? "text-danger" : "text-fg-3")}
            data-testid={`apps-tool-status-${name}`}>{reloading ? <Spinner label={t("appTools.loading")} /> : status}</span>
        </div>
      ),
      actions: (
        <>
          {rowState === "unknownLatest" ? (
            <Button variant="outline" size="compact" className="shrink-0" disabled={anyBusy || loading} onClick={() => void store.checkForUpdates()}
              data-testid={`apps-tool-check-again-${name}`}>
              {t("appTools.refresh")}
            </Button>
          ) : null}
          {offer === "install" || offer === "update" ? (
            <Button size="compact" className="shrink-0" disabled={!!busy || reloading}
              onClick={() => void store.runAction([name], offer)} data-testid={`apps-tool-${offer}-${name}`}>
              {busy === offer ? <Spinner label={t(`appTools.${offer}`)} /> : null}
              {t(`appTools.${offer}`)}
            </Button>
          ) : null}
        </>
      ),
      menu: toolInstalled(tool, report) || busy === "uninstall" ? (
        <Menu label={t("pageParts.appsList.moreActions", { name: display })}
          trigger={<IconMore size={16} />} testId={`apps-tool-menu-${name}`}>
          {(close) => (
            <MenuItem danger disabled={!!busy} testId={`apps-tool-uninstall-${name}`}
              onClick={() => { close(); setUninstalling(name); }}>
              {t("appTools.uninstall")}
            </MenuItem>
          )}
        </Menu>
      ) : null,
      footer: (
        <>
          {rowState === "unknownLatest" && !busy ? (
            <p className="text-caption text-fg-3" data-testid={`apps-tool-unknown-latest-${name}`}>{t("appTools.unknownLatestWhy")}</p>
          ) : null}
          {tool.error ? (
            <ErrorNote oneLine error={tool.error} className="text-caption text-danger" testId={`apps-tool-error-${name}`} />
          ) : null}
          {rowState === "blockedByNode" && tool.update_blocked_by_node ? (
            <p className="text-caption text-danger" data-testid={`apps-tool-node-${name}`}>
              {t("appTools.blockedByNode", { ...tool.update_blocked_by_node, version: tool.latest_version ?? "" })}
            </p>
          ) : null}
          {tool.env_type === "wsl" ? (
            <div className="flex gap-3 text-caption text-fg-3">
              <label className="flex items-center gap-1">{t("appTools.wslShell")}
                <Select value={shell.wslShell ?? ""} data-testid={`apps-tool-shell-${name}`}
                  onChange={(e) => void store.setShell(name, { ...shell, wslShell: e.target.value || null })}>
                  <option value="">{t("common.auto")}</option>
                  {SHELLS.map((sh) => <option key={sh} value={sh}>{sh}</option>)}
                </Select>
              </label>
              <label className="flex items-center gap-1">{t("appTools.wslFlag")}
                <Select value={shell.wslShellFlag ?? ""} data-testid={`apps-tool-flag-${name}`}
                  onChange={(e) => void store.setShell(name, { ...shell, wslShellFlag: e.target.value || null })}>
                  <option value="">{t("common.auto")}</option>
                  {FLAGS.map((f) => <option key={f} value={f}>{f}</option>)}
                </Select>
              </label>
            </div>
          ) : null}
          {expanded && installs.length > 1 ? (
            <div className="text-caption text-fg-3" data-testid={`apps-tool-install-list-${name}`}>
              <div>{t("toolStore.installsFound", { count: installs.length })}</div>
              <ul className="pl-3">
                {installs.map((i) => (
                  <li key={i.path} className="break-all font-mono" data-testid="apps-tool-install">
                    {[SOURCE_BADGE[i.source] ?? i.source, i.path, i.version ?? t("toolStore.cantRun")].join(" · ")}
                    {/* The copy the command line runs is marked as the row's own badges are, not as one more word. */}
                    {i.is_path_default ? (
                      <span className="ml-2 rounded-control bg-subtle px-1 font-sans text-fg-2" data-testid="apps-tool-install-default">
                        {t("toolStore.defaultInstall")}
                      </span>
                    ) : null}
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </>
      ),
    };
  };

  // The page header's tool actions: the batch update, the check and the rarer commands in a menu.
  const actions = (
    <>
      {updateCount > 0 || state.batch ? (
        <Button size="compact" disabled={state.batch !== null || loading || updatable.length === 0} onClick={() => void store.runAction(updatable, "update", { batch: true })}
          data-testid="apps-tools-update-all">
          {t("appTools.updateAll", { count: updateCount })}
        </Button>
      ) : null}
      <Button variant="outline" size="compact" onClick={() => void store.checkForUpdates()} disabled={anyBusy || loading}
        data-testid="apps-tools-refresh">
        {loading ? t("appTools.loading") : t("appsPage.checkForUpdates")}
      </Button>
      <Menu label={t("appsPage.moreActions")} trigger={<IconMore size={16} />} testId="apps-tools-more">
        {(close) => (
          <>
            <MenuItem disabled={state.diagnosing} testId="apps-tools-diagnose" onClick={() => { close(); void store.diagnoseAll(); }}>
              {t("toolStore.diagnose")}
            </MenuItem>
            <MenuItem testId="apps-tools-manual" onClick={() => { close(); setManualOpen(true); }}>{t("appTools.manualCommands")}</MenuItem>
            <MenuItem testId="apps-tools-manual-uninstall" onClick={() => { close(); setManualUninstallOpen(true); }}>
              {t("toolStore.manualUninstall")}
            </MenuItem>
          </>
        )}
      </Menu>
    </>
  );

  return (
    <>
      {children(cells, actions)}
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
      <UninstallDialog tool={uninstalling} shells={state.shells} envType={state.versions.find((v) => v.name === uninstalling)?.env_type} onClose={() => setUninstalling(null)}
        onManual={() => {
          setUninstalling(null);
          setManualUninstallOpen(true);
        }}
        onConfirm={(tool, plan) => {
          setUninstalling(null);
          void store.runAction([tool], "uninstall", { plan });
        }} />
      <UpgradeConfirmDialog pending={state.pending[0]} onConfirm={() => void store.confirmPending()} onCancel={() => store.cancelPending()} />
      <ManualUninstallDialog open={manualUninstallOpen} tools={shown} versions={state.versions}
        onClose={() => setManualUninstallOpen(false)} />
    </>
  );
}

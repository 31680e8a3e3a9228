// The Skills panel: the installed skills (a matrix of skills against apps) and Discover, with the
// add and more menus, update checks and updates, uninstall with backup, ZIP installs, imports of
// unmanaged skills, backups and the storage settings.
import { useEffect, useId, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { type AppId } from "../lib/apps";
import { skillsApi } from "../lib/api/skills";
import { errorText } from "../lib/errorText";
import { settingsApi } from "../lib/api/settings";
import { chooseFile, fileBase64, noNativeDialog } from "../lib/files";
import { ErrorNote } from "../components/ErrorNote";
import { navigationBlock } from "../lib/navigationBlock";
import { showOpenFailed } from "../lib/openFailed";
import { useSettingsForm } from "../lib/useSettings";
import type { View } from "../lib/views";
import { toast } from "../components/toast";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { useDelayedFlag } from "../components/delayedFlag";
import { Button, cx, PageHeader } from "../components/ui";
import { IconMore, IconPlus } from "../components/icons";
import { IconHelp } from "../components/viewIcons";
import {
  failedRepoList, installedUpdates, lastCheckedText, repoPage, SKILL_APPS, uninstallDetail, uninstallEach, updateCheckOutcome, zipInstallNotice, type InstalledSkill, type ZipInstallResult,
} from "./logic";
import { InstalledView } from "./InstalledView";
import { DiscoverView } from "./DiscoverView";
import { BackupsDialog, ImportDialog, StorageSheet } from "./SkillDialogs";
import { SKILL_KEYS, useSkillErrors, useSkillsData } from "./useSkills";
import { usePopover } from "../lib/usePopover";
import { useNow } from "../lib/useNow";

// Until the application has named its backups folder: where it is by default.
const BACKUPS_FOLDER = "~/.quvix/skill-backups";
let metadataRefreshed = false;
// The application's cap on an archive sent as bytes (32 MiB).
const ZIP_UPLOAD_LIMIT = 32 * 1024 * 1024;

function MenuButton({ label, testId, icon, children }: { label: string; testId: string; icon: React.ReactNode; children: (close: () => void) => React.ReactNode }) {
  const [open, setOpen, ref] = usePopover();
  return (
    <div className="relative" ref={ref}>
      <Button variant={testId === "skills-add" ? "default" : "ghost"} size={testId === "skills-add" ? "default" : "icon"} aria-label={label}
        aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)} data-testid={testId}>
        {icon}{testId === "skills-add" ? label : null}
      </Button>
      {open ? (
        <div role="menu" className="absolute right-0 top-full z-40 mt-1 w-64 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
          {children(() => setOpen(false))}
        </div>
      ) : null}
    </div>
  );
}

// The header's help: its title on hover, title and text in a bubble on a click. Escape closes
// the bubble and does nothing more (Discover stays Discover).
function SyncHelp() {
  const { t } = useTranslation();
  const [open, setOpen, ref] = usePopover();
  return (
    <div className="relative" ref={ref}>
      <Button variant="ghost" size="icon" aria-label={t("skills.helpTitle")} title={t("skills.helpTitle")} aria-expanded={open}
        onClick={() => setOpen(!open)} data-testid="skills-help"><IconHelp /></Button>
      {open ? (
        <div role="dialog" aria-label={t("skills.helpTitle")} data-testid="skills-help-text"
          className="absolute right-0 top-full z-40 mt-1 w-80 rounded-panel border border-line bg-surface p-3 text-body shadow-v7-lg">
          <div className="mb-1 font-semibold text-fg-1">{t("skills.helpTitle")}</div>
          <p className="text-caption text-fg-2">{t("skills.helpText")}</p>
        </div>
      ) : null}
    </div>
  );
}

// "Check Updates", its tooltip saying when the last check was. The age moves on while the page
// stands still: a check made ten minutes ago does not read "just now" because nothing else was
// drawn since.
function CheckUpdatesButton({ checkedAt, checking, disabled, onClick }: {
  checkedAt: number | undefined; checking: boolean; disabled: boolean; onClick: () => void;
}) {
  const { t } = useTranslation();
  const now = useNow(checkedAt !== undefined);
  const title = checkedAt !== undefined ? t("skills.updates.lastChecked", { when: lastCheckedText(checkedAt, now, t) }) : undefined;
  return (
    <Button variant="outline" disabled={disabled} title={title} onClick={onClick} data-testid="skills-check-updates">
      {checking ? t("skills.checking") : t("skills.checkUpdates")}
    </Button>
  );
}

export default function SkillsPage({ view, visibleApps, onSelectView }: { view: View; visibleApps: AppId[]; onSelectView: (v: View) => void }) {
  const { t } = useTranslation();
  const data = useSkillsData(visibleApps);
  const backupsFolder = data.backupsFolder.data ?? BACKUPS_FOLDER;
  const errors = useSkillErrors();
  const settings = useSettingsForm();
  const columns = useMemo(() => SKILL_APPS.filter((a) => visibleApps.includes(a)), [visibleApps]);
  const discover = view === "skillsDiscovery";
  const [discoverMounted, setDiscoverMounted] = useState(discover);
  // A search text the Installed view sends to Discover; the count tells one sending from the next.
  const [discoverAsk, setDiscoverAsk] = useState({ query: "", n: 0 });
  // The installed skill Discover asked to show; each ask is a new object, so asking for the
  // same skill again scrolls to it again.
  const [highlight, setHighlight] = useState<{ id: string } | null>(null);
  const [dialog, setDialog] = useState<null | "import" | "backups" | "storage" | "updates">(null);
  const [repoManager, setRepoManager] = useState(false);
  const [uninstalling, setUninstalling] = useState<InstalledSkill[] | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [bannerIgnored, setBannerIgnored] = useState<number | null>(null);
  const [failuresHidden, setFailuresHidden] = useState(false);
  // Counts imports: Discover fetches its list again after each, as its installed marks changed.
  const [discoverRefresh, setDiscoverRefresh] = useState(0);
  useEffect(() => { if (discover) setDiscoverMounted(true); }, [discover]);

  const installed = data.installed.data;
  const unmanagedCount = data.unmanaged.data?.length ?? 0;
  const updateList = installedUpdates(data.updates.data?.updates ?? [], installed ?? []);
  const checking = data.updates.isFetching;
  const blocking = data.busy || dialog !== null || uninstalling !== null || repoManager;
  // The header's controls wait while an action or an update check runs; like the matrix they
  // take the off look only after a short delay (a quick switch does not flicker them), and a
  // click meanwhile is not taken.
  const held = blocking || checking;
  const heldLook = useDelayedFlag(held);
  const blockId = useId();
  // An open dialog holds the user's choices (and the storage sheet a move under way): leaving
  // the page would drop them, so navigation waits for it as for an operation.
  useEffect(() => {
    navigationBlock.set(blockId, blocking);
    return () => navigationBlock.set(blockId, false);
  }, [blockId, blocking]);

  // Opening the panel refreshes local metadata once per run and reloads when anything changed.
  useEffect(() => {
    if (metadataRefreshed) return;
    metadataRefreshed = true;
    skillsApi.refreshLocalMetadata().then((n) => { if (n > 0) void data.installed.refetch(); }, () => undefined);
  }, [data.installed]);

  const checkUpdates = async () => {
    setFailuresHidden(false);
    const r = await data.updates.refetch();
    if (r.error) return toast.error(t("common.error"), { description: errors.long(r.error) });
    if (!r.data) return;
    const outcome = updateCheckOutcome(r.data, installed ?? []);
    if (outcome.kind === "upToDate") toast.success(t("skills.updates.upToDate"));
    else if (outcome.kind === "failuresOnly") toast.warning(t("skills.updates.noneButFailures", { count: outcome.count }));
    else setDialog("updates");
  };

  const runUpdates = (ids: string[]) => data.single(async () => {
    setDialog(null);
    const done: InstalledSkill[] = [];
    for (const [i, id] of ids.entries()) {
      setProgress(t("skills.updates.progress", { done: i, total: ids.length }));
      try {
        const skill = await skillsApi.update(id);
        done.push(skill);
        data.setInstalled((list) => list.map((s) => (s.id === id ? skill : s)));
        data.client.setQueryData(SKILL_KEYS.updates, (old: typeof data.updates.data) =>
          old ? { ...old, updates: old.updates.filter((u) => u.id !== id) } : old);
      } catch (e) {
        const name = installed?.find((s) => s.id === id)?.name ?? id;
        toast.error(t("skills.updates.failed"), { description: `${name}: ${errors.long(e)}` });
      }
    }
    setProgress(null);
    if (done.length === 1) toast.success(t("skills.updates.updatedOne", { name: done[0].name }));
    else if (done.length > 1) toast.success(t("skills.updates.updatedMany", { count: done.length }));
  });

  const runUninstall = (skills: InstalledSkill[]) => data.single(async () => {
    setUninstalling(null);
    const { results, gone, failed } = await uninstallEach(skills, skillsApi.uninstall);
    for (const { skill, error } of failed) toast.error(t("common.error"), { description: `${skill.name}: ${errors.long(error)}` });
    if (gone.size === 0) return;
    data.setInstalled((list) => list.filter((s) => !gone.has(s.id)));
    data.client.setQueryData(SKILL_KEYS.updates, (old: typeof data.updates.data) =>
      old ? { ...old, updates: old.updates.filter((u) => !gone.has(u.id)) } : old);
    const detail = uninstallDetail(results, t, backupsFolder);
    const message = gone.size === 1 ? t("skills.uninstall.doneOne", { name: skills.find((s) => gone.has(s.id))!.name })
      : t("skills.uninstall.doneMany", { count: gone.size });
    (detail.warning ? toast.warning : toast.success)(message, { description: detail.text });
    data.refreshAfterChange();
  });

  /** What an install from a ZIP file gave: the list, the other targets and the toasts. */
  const zipInstalled = async (r: ZipInstallResult) => {
    data.setInstalled((list) => [...list.filter((s) => !r.installed.some((i) => i.id === s.id)), ...r.installed]);
    const failed = await data.enableOtherTargets(r.installed);
    const notice = zipInstallNotice(r);
    const apps = data.appNames(data.targets);
    if (notice === "skipped" || notice === "allSkipped") {
      const list = r.skipped.map((s) => t("skills.zip.skippedItem", { directory: s.directory, name: s.existingName })).join(t("common.listSeparator"));
      toast.warning(t(`skills.zip.${notice}`, { count: r.skipped.length }), { description: t("skills.zip.skippedList", { list }) });
    } else if (notice === "noSkills") toast.info(t("skills.zip.noSkills"));
    else if (notice === "installedOne") toast.success(t("skills.zip.installedOne", { name: r.installed[0].name, apps }));
    else toast.success(t("skills.zip.installedMany", { count: r.installed.length, apps }));
    if (failed.length) toast.warning(t("skills.zip.enableFailed", { apps: data.appNames(failed) }));
    data.refreshAfterChange();
  };

  // Without a native picker (a plain browser) the browser's chooser gives the file, whose
  // bytes go to the application.
  const installZipFromBrowser = async () => {
    const file = await chooseFile(".zip,.skill");
    if (!file) return;
    await data.single(async () => {
      try {
        const content = await fileBase64(file, ZIP_UPLOAD_LIMIT);
        if (content === null) {
          return toast.error(t("skills.zip.failed"), { description: t("skills.zip.tooLarge", { size: ZIP_UPLOAD_LIMIT / 1024 / 1024 }) });
        }
        await zipInstalled(await skillsApi.installFromZipBytes(file.name, content, data.targets[0]));
      } catch (e) {
        toast.error(t("skills.zip.failed"), { description: errors.long(e) });
      }
    });
  };

  const installZip = async () => {
    let browser = false;
    await data.single(async () => {
      let path: string | null;
      try {
        path = await skillsApi.openZipFileDialog();
      } catch (e) {
        if (noNativeDialog(e)) browser = true;
        else toast.error(t("skills.zip.failed"), { description: errors.long(e) });
        return;
      }
      if (!path) return;
      try {
        await zipInstalled(await skillsApi.installFromZip(path, data.targets[0]));
      } catch (e) {
        toast.error(t("skills.zip.failed"), { description: errors.long(e) });
      }
    });
    if (browser) await installZipFromBrowser();
  };

  const openImport = async () => {
    const r = await data.unmanaged.refetch();
    if (r.error) return toast.error(t("common.error"), { description: errorText(r.error) });
    if (!r.data?.length) return toast.info(t("skills.import.none"));
    setDialog("import");
  };

  const showInstalled = (id: string) => {
    setHighlight({ id });
    onSelectView("skills");
  };
  const searchDiscover = (q: string) => {
    setDiscoverAsk((a) => ({ query: q, n: a.n + 1 }));
    onSelectView("skillsDiscovery");
  };

  const failures = data.updates.data?.failures ?? [];
  // Like the matrix, the menus wait while an update check runs: its answer changes what an
  // install, an import or a restore would meet.
  const item = (label: string, action: () => void, testId: string, close: () => void, off = false) => (
    <button type="button" role="menuitem" disabled={off || heldLook} data-testid={testId} onClick={() => { close(); if (!held) action(); }}
      className="block w-full rounded-control px-3 py-1.5 text-left text-body text-fg-1 hover:bg-subtle disabled:opacity-50">{label}</button>
  );

  const tabs = (
    <div role="tablist" className="ml-3 flex gap-1">
      <button type="button" role="tab" aria-selected={!discover} onClick={() => onSelectView("skills")} data-testid="skills-tab-installed"
        className={cx("rounded-control px-3 py-1 text-body", !discover ? "bg-action-soft font-medium text-action-text" : "text-fg-2 hover:text-fg-1")}>
        {installed ? t("skills.tabInstalledCount", { count: installed.length }) : t("skills.tabInstalled")}
      </button>
      <button type="button" role="tab" aria-selected={discover} onClick={() => onSelectView("skillsDiscovery")} data-testid="skills-tab-discover"
        className={cx("rounded-control px-3 py-1 text-body", discover ? "bg-action-soft font-medium text-action-text" : "text-fg-2 hover:text-fg-1")}>
        {t("skills.tabDiscover")}
      </button>
    </div>
  );

  let body;
  if (data.installed.isError && !installed) {
    body = (
      <div className="flex flex-col items-center gap-2 py-10 text-body" data-testid="skills-load-failed">
        <span className="font-medium text-fg-1">{t("skills.state.loadFailed")}</span>
        <ErrorNote error={data.installed.error} className="text-caption text-fg-3" />
        <span className="text-caption text-fg-3">{t("skills.state.unchanged")}</span>
        <Button variant="outline" onClick={() => void data.installed.refetch()}>{t("skills.state.retry")}</Button>
      </div>
    );
  } else if (!installed) {
    body = <div className="p-6 text-body text-fg-3">{t("skills.state.loading")}</div>;
  } else if (installed.length === 0) {
    body = (
      <div className="flex flex-col items-center gap-3 py-10 text-center" data-testid="skills-empty">
        <h2 className="text-section font-semibold text-fg-1">{t("skills.state.emptyTitle")}</h2>
        <p className="text-body text-fg-2">{t("skills.state.emptyText")}</p>
        <div className="flex gap-2">
          <Button onClick={() => onSelectView("skillsDiscovery")}>{t("skills.state.goDiscover")}</Button>
          <Button variant="outline" disabled={heldLook} onClick={() => { if (!held) void openImport(); }} data-testid="skills-empty-import">
            {unmanagedCount ? t("skills.importLocalCount", { count: unmanagedCount }) : t("skills.importLocal")}
          </Button>
        </div>
      </div>
    );
  } else {
    body = (
      <>
        {unmanagedCount > 0 && bannerIgnored !== unmanagedCount ? (
          <div className="flex items-center gap-2 border-b border-line bg-subtle px-4 py-2 text-body" data-testid="skills-unmanaged-banner">
            <span className="flex-1">{t("skills.import.banner", { count: unmanagedCount })}</span>
            <Button variant="outline" size="sm" disabled={heldLook} onClick={() => { if (!held) void openImport(); }}>{t("skills.import.review")}</Button>
            <Button variant="ghost" size="sm" onClick={() => setBannerIgnored(unmanagedCount)}>{t("skills.import.ignore")}</Button>
          </div>
        ) : null}
        {failures.length > 0 && !failuresHidden ? (
          <div className="flex items-center gap-2 border-b border-line bg-subtle px-4 py-2 text-caption" data-testid="skills-update-failures">
            <span className="flex-1">
              {t("skills.updates.failedRepos", { count: failures.length, repos: failedRepoList(failures, errors.short, t) })}
              {" "}{t("skills.updates.incomplete")}
            </span>
            <Button variant="ghost" size="sm" disabled={heldLook} onClick={() => { if (!held) void checkUpdates(); }}>{t("skills.updates.retry")}</Button>
            <Button variant="ghost" size="sm" onClick={() => setFailuresHidden(true)}>{t("skills.updates.dismiss")}</Button>
          </div>
        ) : null}
        <InstalledView data={data} columns={columns} highlight={highlight}
          actions={{ uninstall: setUninstalling, update: (ids) => void runUpdates(ids), openStorage: () => setDialog("storage"), searchDiscover }} />
      </>
    );
  }

  return (
    <div className="relative flex min-h-0 flex-1 flex-col" data-testid="skills-page">
      <PageHeader title={t("skills.title")} tabs={tabs}
        actions={
          <>
            {progress ? <span className="text-caption text-fg-3" data-testid="skills-progress">{progress}</span> : null}
            {!discover && installed?.length ? (
              updateList.length ? (
                <Button variant="outline" disabled={heldLook} onClick={() => { if (!held) setDialog("updates"); }} data-testid="skills-update-all">
                  {t("skills.updates.updateAll", { count: updateList.length })}
                </Button>
              ) : (
                <CheckUpdatesButton checkedAt={data.updates.data?.checkedAt} checking={checking} disabled={heldLook}
                  onClick={() => { if (!held) void checkUpdates(); }} />
              )
            ) : null}
            <SyncHelp />
            <MenuButton label={t("skills.addSkill")} testId="skills-add" icon={<IconPlus />}>
              {(close) => (
                <>
                  {item(t("skills.browseDiscover"), () => onSelectView("skillsDiscovery"), "skills-add-discover", close)}
                  {item(t("skills.installZip"), () => void installZip(), "skills-add-zip", close)}
                  {item(unmanagedCount ? t("skills.importLocalCount", { count: unmanagedCount }) : t("skills.importLocal"), () => void openImport(), "skills-add-import", close)}
                </>
              )}
            </MenuButton>
            <MenuButton label={t("skills.moreActions")} testId="skills-more" icon={<IconMore />}>
              {(close) => (
                <>
                  {item(t("skills.checkUpdates"), () => void checkUpdates(), "skills-more-updates", close, !installed?.length || checking)}
                  {item(t("skills.restoreBackup"), () => setDialog("backups"), "skills-more-backups", close)}
                  {item(t("skills.manageRepos"), () => { onSelectView("skillsDiscovery"); setRepoManager(true); }, "skills-more-repos", close)}
                  {item(t("skills.storageSync"), () => setDialog("storage"), "skills-more-storage", close)}
                </>
              )}
            </MenuButton>
          </>
        } />
      <div className={cx("min-h-0 flex-1 flex-col", discover ? "hidden" : "flex")}>{body}</div>
      {discoverMounted ? (
        <div className={cx("min-h-0 flex-1 flex-col", discover ? "flex" : "hidden")}>
          <DiscoverView data={data} visible={visibleApps} ask={discoverAsk} onShowInstalled={showInstalled}
            repoManagerOpen={repoManager} setRepoManagerOpen={setRepoManager} refreshSignal={discoverRefresh} />
        </div>
      ) : null}
      <ImportDialog open={dialog === "import"} found={data.unmanaged.data ?? []} visible={visibleApps} busy={data.busyLook} single={data.single} onClose={() => setDialog(null)}
        onImported={(skills) => {
          data.setInstalled((list) => [...list.filter((s) => !skills.some((n) => n.id === s.id)), ...skills]);
          data.refreshAfterChange();
          void data.client.invalidateQueries({ queryKey: SKILL_KEYS.repos });
          setDiscoverRefresh((n) => n + 1);
        }} />
      <BackupsDialog open={dialog === "backups"} data={data} onClose={() => setDialog(null)} />
      <StorageSheet open={dialog === "storage"} data={data} home={data.home.data ?? null} onClose={() => setDialog(null)}
        location={settings.editable?.skillStorageLocation === "unified" ? "unified" : "quvix"}
        method={typeof settings.editable?.skillSyncMethod === "string" ? settings.editable.skillSyncMethod : "auto"}
        onSaveSetting={settings.autoSave} />
      <ConfirmDialog open={dialog === "updates"} variant="info" testId="skills-update-confirm"
        title={t("skills.updates.confirmTitle", { count: updateList.length })}
        message={t("skills.updates.confirmText", { path: backupsFolder })}
        confirmText={t("skills.updates.confirmButton", { count: updateList.length })}
        onCancel={() => setDialog(null)} onConfirm={() => void runUpdates(updateList.map((u) => u.id))}>
        <ul className="mt-2 max-h-48 overflow-y-auto" data-testid="skills-update-list">
          {updateList.map((u) => {
            const skill = installed?.find((s) => s.id === u.id);
            const repo = skill?.repoOwner && skill.repoName ? repoPage(skill.repoOwner, skill.repoName) : null;
            return (
              <li key={u.id}>
                {repo ? (
                  <a href={repo} className="text-action-text hover:underline"
                    onClick={(e) => { e.preventDefault(); void settingsApi.openExternal(repo).catch((err) => showOpenFailed("address", repo, err)); }}>{u.name}</a>
                ) : u.name}
              </li>
            );
          })}
        </ul>
      </ConfirmDialog>
      <ConfirmDialog open={uninstalling !== null} testId="skills-uninstall-confirm"
        title={uninstalling?.length === 1 ? t("skills.uninstall.titleOne", { name: uninstalling[0].name }) : t("skills.uninstall.titleMany", { count: uninstalling?.length ?? 0 })}
        message={t("skills.uninstall.text", { path: backupsFolder })}
        confirmText={uninstalling?.length === 1 ? t("skills.uninstall.button") : t("skills.uninstall.buttonMany", { count: uninstalling?.length ?? 0 })}
        onCancel={() => setUninstalling(null)} onConfirm={() => void runUninstall(uninstalling ?? [])} />
    </div>
  );
}

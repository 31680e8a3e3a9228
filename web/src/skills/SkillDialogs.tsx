// The Installed view's dialogs: importing unmanaged skills, restoring backups, and the storage
// and sync sheet.
import { shortenHome } from "../lib/homePath";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime } from "../lib/dates";
import { useQuery } from "@tanstack/react-query";
import { APP_NAMES, type AppId } from "../lib/apps";
import { skillsApi } from "../lib/api/skills";
import { errorText } from "../lib/errorText";
import { failedFolder, showOpenFailed } from "../lib/openFailed";
import { toast } from "../components/toast";
import { Dialog } from "../components/Dialog";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ErrorNote } from "../components/ErrorNote";
import { SideSheet } from "../components/SideSheet";
import { Button, cx } from "../components/ui";
import {
  foundApps, importableApps, importSelections, matchesUnmanagedSearch, migrationErrorLine, tildePath, type InstalledSkill, type SkillApp,
  type SkillBackup, type UnmanagedSkill,
} from "./logic";
import { SKILL_KEYS, type SkillsData } from "./useSkills";

export function placeLabel(place: string, t: (k: string) => string): string {
  if (place === "agents") return t("skills.import.agentsFolder");
  if (place === "quvix") return t("skills.import.quvixFolder");
  return APP_NAMES[place as AppId] ?? place;
}

export function ImportDialog({ open, found, visible, busy, single, onClose, onImported }: {
  open: boolean; found: UnmanagedSkill[]; visible: AppId[]; busy: boolean; single: SkillsData["single"];
  onClose: () => void; onImported: (skills: InstalledSkill[]) => void;
}) {
  const { t } = useTranslation();
  const offered = useMemo(() => importableApps(visible), [visible]);
  const where = useMemo(() => foundApps(found), [found]);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [apps, setApps] = useState<SkillApp[]>([]);
  const [query, setQuery] = useState("");
  const [running, setRunning] = useState(false);
  // Seeded when the dialog opens and when the found skills change: the shown apps come from the
  // settings, which the page reads again whenever the window comes back, and must not undo the
  // choices made here.
  const shownApps = useRef(offered);
  shownApps.current = offered;
  useEffect(() => {
    if (!open) return;
    setTicked(new Set(found.map((s) => s.directory)));
    setApps(shownApps.current.filter((a) => where.has(a)));
    setQuery("");
  }, [open, found, where]);
  const shown = found.filter((s) => matchesUnmanagedSearch(s, query));
  const chosen = found.filter((s) => ticked.has(s.directory));
  // One action at a time: the dialog may have been opened from the banner while an update or
  // an uninstall was still writing the same folders.
  const run = () => single(async () => {
    setRunning(true);
    try {
      const imported = await skillsApi.importFromApps(importSelections(chosen, apps, where));
      toast.success(t("skills.import.done", { count: imported.length }));
      onImported(imported);
      onClose();
    } catch (e) {
      toast.error(t("common.error"), { description: errorText(e) });
      onImported([]);
    } finally {
      setRunning(false);
    }
  });
  return (
    <Dialog open={open} title={t("skills.import.title")} onClose={() => !running && onClose()} testId="skills-import-dialog" width={640}
      footer={
        <>
          <Button variant="ghost" disabled={running} onClick={onClose}>{t("common.cancel")}</Button>
          <Button disabled={running || busy || chosen.length === 0} onClick={() => void run()} data-testid="skills-import-confirm">
            {t("skills.import.button", { count: chosen.length })}
          </Button>
        </>
      }>
      <p>{t("skills.import.lead")}</p>
      <div className="mt-3 flex items-center gap-2">
        <input type="search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("skills.import.search")}
          className="h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 text-body text-fg-1" />
        <Button variant="ghost" onClick={() => setTicked(new Set(found.map((s) => s.directory)))}>{t("skills.import.selectAll")}</Button>
        <Button variant="ghost" onClick={() => setTicked(new Set())}>{t("skills.import.selectNone")}</Button>
      </div>
      <ul className="mt-2 max-h-64 overflow-auto rounded-panel border border-line" data-testid="skills-import-list">
        {shown.map((s) => (
          <li key={s.directory} className="flex items-start gap-2 border-b border-line px-3 py-2 last:border-b-0">
            <input type="checkbox" className="mt-1" aria-label={s.name} checked={ticked.has(s.directory)} onChange={() => {
              const next = new Set(ticked);
              if (next.has(s.directory)) next.delete(s.directory);
              else next.add(s.directory);
              setTicked(next);
            }} />
            <div className="min-w-0">
              <div className="font-medium text-fg-1">{s.name}{s.name !== s.directory ? <span className="ml-2 text-caption text-fg-3">{s.directory}</span> : null}</div>
              <div className="text-caption text-fg-3">{t("skills.import.foundIn", { places: s.foundIn.map((p) => placeLabel(p, t)).join(t("common.listSeparator")) })}</div>
            </div>
          </li>
        ))}
      </ul>
      <div className="mt-3 font-medium text-fg-1">{t("skills.import.enableIn")}</div>
      <div className="mt-1 flex flex-wrap gap-3">
        {offered.map((a) => (
          <label key={a} className="flex items-center gap-1 text-body">
            <input type="checkbox" checked={apps.includes(a)} data-testid={`skills-import-app-${a}`}
              onChange={() => setApps(apps.includes(a) ? apps.filter((x) => x !== a) : offered.filter((x) => x === a || apps.includes(x)))} />
            {APP_NAMES[a]}
          </label>
        ))}
      </div>
    </Dialog>
  );
}

export function BackupsDialog({ open, data, onClose }: {
  open: boolean; data: SkillsData; onClose: () => void;
}) {
  const { t, i18n } = useTranslation();
  const backups = useQuery({ queryKey: SKILL_KEYS.backups, queryFn: skillsApi.getBackups, enabled: open, staleTime: 0 });
  const [deleting, setDeleting] = useState<SkillBackup | null>(null);
  const first = data.targets[0];
  const restore = (b: SkillBackup) => data.single(async () => {
    try {
      const skill = await skillsApi.restoreBackup(b.backupId, first);
      // In the list before the other targets are enabled: enabling marks its cells there, and
      // the restored record (enabled for the first target only) must not overwrite them.
      data.setInstalled((list) => [...list.filter((s) => s.id !== skill.id), skill]);
      const failed = await data.enableOtherTargets([skill]);
      toast.success(t("skills.backups.restored", { name: skill.name }));
      if (failed.length) toast.warning(t("skills.zip.enableFailed", { apps: data.appNames(failed) }));
      data.refreshAfterChange();
    } catch (e) {
      toast.error(t("skills.backups.restoreFailed"), { description: errorText(e) });
    }
  });
  return (
    <>
      <Dialog open={open} title={t("skills.backups.title")} onClose={() => !data.busy && onClose()} testId="skills-backups-dialog" width={640}
        footer={<Button variant="ghost" onClick={onClose}>{t("common.close")}</Button>}>
        <p>{t("skills.backups.lead", { apps: data.appNames(data.targets) })}</p>
        {backups.isLoading ? <p className="mt-3">{t("common.loading")}</p>
          // A list that could not be read is not an empty one: saying "no backups" would pass
          // the failure off as the backups being gone.
          : backups.isError && !backups.data ? (
            <div className="mt-3 flex items-start gap-2" data-testid="skills-backups-failed">
              <ErrorNote error={backups.error} fallback={t("common.error")} className="flex-1 text-danger-text" />
              <Button variant="outline" onClick={() => void backups.refetch()}>{t("skills.state.retry")}</Button>
            </div>
          )
          : (backups.data ?? []).length === 0 ? <p className="mt-3" data-testid="skills-backups-empty">{t("skills.backups.empty")}</p> : (
            <ul className="mt-3 max-h-80 overflow-auto rounded-panel border border-line" data-testid="skills-backups-list">
              {(backups.data ?? []).map((b) => (
                <li key={b.backupId} className="flex items-start gap-2 border-b border-line px-3 py-2 last:border-b-0">
                  <div className="min-w-0 flex-1">
                    <div className="font-medium text-fg-1">{b.skill.name} <span className="text-caption text-fg-3">{b.skill.directory}</span></div>
                    {b.skill.description ? <div className="text-caption text-fg-2">{b.skill.description}</div> : null}
                    <div className="text-caption text-fg-3">{`${t("skills.backups.backedUpAt")}: ${formatDateTime(b.createdAt * 1000, i18n.language)}`}</div>
                    <div className="break-all font-mono text-caption text-fg-3">{b.backupPath}</div>
                  </div>
                  <Button variant="outline" disabled={data.busyLook} onClick={() => void restore(b)} data-testid={`skills-restore-${b.skill.directory}`}>
                    {t("skills.backups.restore")}
                  </Button>
                  <Button variant="ghost" disabled={data.busyLook} onClick={() => { if (!data.busy) setDeleting(b); }}>{t("skills.backups.delete")}</Button>
                </li>
              ))}
            </ul>
          )}
      </Dialog>
      <ConfirmDialog open={deleting !== null} title={t("skills.backups.deleteTitle")}
        message={t("skills.backups.deleteText", { name: deleting?.skill.name ?? "" })}
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const b = deleting!;
          setDeleting(null);
          // An action like a restore: while it runs, the other rows' buttons wait.
          void data.single(async () => {
            try {
              await skillsApi.deleteBackup(b.backupId);
              toast.success(t("skills.backups.deleted", { name: b.skill.name }));
            } catch (e) {
              toast.error(t("skills.backups.deleteFailed"), { description: errorText(e) });
            }
            void backups.refetch();
          });
        }} />
    </>
  );
}

/**
 * Says how a move of the skills' storage went. The folders left behind are listed, each with
 * its reason in the page's language; the application's own words stay under Details.
 */
export function announceStorageMove(r: { migratedCount: number; errors: string[] }, path: string,
  t: (key: string, o?: Record<string, unknown>) => string): void {
  if (r.errors.length) {
    toast.warning(t("skills.storage.movedErrors", { migrated: r.migratedCount, errors: r.errors.length }), {
      description: r.errors.map(migrationErrorLine).join("\n"), details: r.errors.join("\n") });
  } else {
    toast.success(t("skills.storage.moved", { count: r.migratedCount, path }));
  }
}

export function StorageSheet({ open, data, location, method, home, onClose, onSaveSetting }: {
  open: boolean; data: SkillsData; location: "quvix" | "unified"; method: string; home: string | null; onClose: () => void;
  onSaveSetting: (partial: Record<string, unknown>) => Promise<boolean>;
}) {
  const { t } = useTranslation();
  const [choice, setChoice] = useState(location);
  const [confirming, setConfirming] = useState(false);
  const [moving, setMoving] = useState(false);
  useEffect(() => { if (open) setChoice(location); }, [open, location]);
  const count = data.installed.data?.length ?? 0;
  // Home shortened to "~": by the home folder when it is known, else by the usual places of one.
  // Until the application names it: the skills folder in the data folder's default place.
  const appDir = data.appDir.data ? (home ? tildePath(data.appDir.data, home) : shortenHome(data.appDir.data)) : "~/.quvix/skills";
  const targetPath = choice === "unified" ? "~/.agents/skills" : appDir;
  // The move takes the one-action flag: a resync or an install meanwhile would write links
  // into the folders being moved.
  const move = () => data.single(async () => {
    setMoving(true);
    try {
      const r = await skillsApi.migrateStorage(choice);
      announceStorageMove(r, targetPath, t);
      await onSaveSetting({ skillStorageLocation: choice });
      data.refreshAfterChange();
    } catch (e) {
      toast.error(t("common.error"), { description: errorText(e) });
    } finally {
      setMoving(false);
    }
  });
  const resync = () => data.single(async () => {
    try {
      const entries = await skillsApi.resync();
      const bad = entries.filter((e) => !e.ok);
      if (bad.length === 0) return toast.success(t("skills.storage.resynced"));
      const lines = bad.flatMap((e) => {
        const name = APP_NAMES[e.app as AppId] ?? e.app;
        return e.error ? [`${name}: ${errorText(e.error)}`]
          : e.failedSkills.map((f) => `${name} · ${t("skills.storage.failedSkill", { directory: f.directory, error: errorText(f.error) })}`);
      });
      toast.warning(t("skills.storage.resyncFailed", { count: bad.length, apps: bad.map((e) => APP_NAMES[e.app as AppId] ?? e.app).join(t("common.listSeparator")) }),
        { description: lines.join("\n") });
    } catch (e) {
      toast.error(t("common.error"), { description: errorText(e) });
    }
  });
  const radio = (value: string, label: string, hint?: string) => (
    <label className="flex items-start gap-2 py-1 text-body">
      <input type="radio" name="skill-sync-method" className="mt-1" checked={method === value}
        onChange={() => void onSaveSetting({ skillSyncMethod: value })} />
      <span>{label}{hint ? <span className="block text-caption text-fg-3">{hint}</span> : null}</span>
    </label>
  );
  return (
    <SideSheet open={open} title={t("skills.storageSync")} onClose={() => !moving && onClose()} testId="skills-storage-sheet">
      <section className="space-y-2">
        <h3 className="font-medium text-fg-1">{t("skills.storage.keepIn")}</h3>
        <label className="flex items-start gap-2 text-body">
          <input type="radio" name="skill-storage" className="mt-1" checked={choice === "quvix"} onChange={() => setChoice("quvix")} />
          <span className="min-w-0">
            {t("skills.storage.quvix")} <code className="font-mono text-caption text-fg-3">{appDir}</code>{" "}
            <button type="button" className="text-caption underline" onClick={() => void skillsApi.openAppSkillsDir().catch((e) => {
              const folder = failedFolder(e);
              if (folder) showOpenFailed("folder", folder, e, t("skills.row.openFolderFailed"));
              else toast.error(t("skills.row.openFolderFailed"), { description: errorText(e) });
            })}>{t("skills.storage.open")}</button>
          </span>
        </label>
        <label className="flex items-start gap-2 text-body">
          <input type="radio" name="skill-storage" className="mt-1" checked={choice === "unified"} onChange={() => setChoice("unified")} />
          <span>{t("skills.storage.shared")} <code className="font-mono text-caption text-fg-3">~/.agents/skills</code>
            {/* Said before the choice is made: it is why one would not pick this place. */}
            <span className="block text-caption text-[var(--warning)]">{t("skills.storage.sharedWarning")}</span>
          </span>
        </label>
        <p className="text-caption text-fg-3">{t("skills.storage.moveCount", { count })}</p>
        <Button disabled={choice === location || moving || data.busyLook} data-testid="skills-storage-move"
          onClick={() => {
            if (data.busy) return;
            if (count > 0) setConfirming(true);
            else void move();
          }}>{t("skills.storage.move")}</Button>
      </section>
      <section className={cx("mt-6 space-y-1", moving && "opacity-50")}>
        <h3 className="font-medium text-fg-1">{t("skills.storage.howTitle")}</h3>
        {radio("auto", t("skills.storage.auto"))}
        {radio("symlink", t("skills.storage.symlink"), t("skills.storage.symlinkHint"))}
        {radio("copy", t("skills.storage.copy"), t("skills.storage.copyHint"))}
        <p className="pt-2 text-caption text-fg-3">{t("skills.storage.resyncHint")}</p>
        <Button variant="outline" disabled={data.busyLook || moving} onClick={() => void resync()} data-testid="skills-resync">{t("skills.storage.resync")}</Button>
      </section>
      <ConfirmDialog open={confirming} variant="warning" title={t("skills.storage.moveTitle", { count, path: targetPath })}
        message={t("skills.storage.moveText")} confirmText={t("skills.storage.move")}
        onCancel={() => setConfirming(false)} onConfirm={async () => { setConfirming(false); await move(); }} />
    </SideSheet>
  );
}

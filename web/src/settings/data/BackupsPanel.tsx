// The database backups: the schedule, the list, and a backup made, renamed, deleted or restored.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { settingsApi, type AppSettings, type DbBackup } from "../../lib/api/settings";
import { errorText } from "../../lib/errorText";
import { Button, Row, Section, Select } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { toast } from "../../components/toast";
import { queryKeys } from "../../lib/queryKeys";
import { input, backupDisplayName, backupRenameTarget, localTime } from "./format";
import { useFormatBytes } from "../../lib/useFormatBytes";
import { providerChangeLines } from "./providerChanges";
import { APP_NAMES, appOrder, visibleIds, visibleMap } from "../../lib/apps";

export function BackupsPanel({ editable, autoSave }: { editable: AppSettings; autoSave: (p: Partial<AppSettings>) => Promise<boolean> }) {
  const { t, i18n } = useTranslation();
  const formatBytes = useFormatBytes();
  const qc = useQueryClient();
  const backups = useQuery({ queryKey: queryKeys.data.dbBackups, queryFn: settingsApi.listDbBackups });
  // A list that cannot be read says so once per failed read, with the reason below: left blank,
  // it would pass for a list still loading. A failure from before the panel opened was told then.
  const toldFailure = useRef(backups.errorUpdatedAt);
  useEffect(() => {
    if (!backups.error || backups.errorUpdatedAt === toldFailure.current) return;
    toldFailure.current = backups.errorUpdatedAt;
    toast.error(t("settings.backupManager.listFailed"), { description: errorText(backups.error) || undefined });
  }, [backups.error, backups.errorUpdatedAt, t]);
  const [creating, setCreating] = useState(false);
  const [busy, setBusy] = useState<"restore" | "delete" | null>(null);
  const [renaming, setRenaming] = useState<{ file: string; name: string } | null>(null);
  const [confirm, setConfirm] = useState<{ kind: "delete" | "restore"; file: string } | null>(null);
  // A restore or a delete changes the list under the rows: their actions wait for it. A backup
  // made meanwhile only adds a row.
  const rowsBusy = busy !== null;
  const refresh = () => {
    void qc.invalidateQueries({ queryKey: queryKeys.data.dbBackups });
    void qc.invalidateQueries({ queryKey: queryKeys.data.backupLocations });
  };
  const create = async () => {
    setCreating(true);
    try {
      await settingsApi.createDbBackup();
      toast.success(t("settings.backupManager.created"));
    } catch (e) {
      toast.error(errorText(e) || t("settings.backupManager.failed"));
    } finally {
      setCreating(false);
      refresh();
    }
  };
  const rename = async () => {
    const name = renaming ? backupRenameTarget(renaming.name) : null;
    if (!renaming || !name) return;
    try {
      await settingsApi.renameDbBackup(renaming.file, name);
      toast.success(t("settings.backupManager.renamed"));
      setRenaming(null);
    } catch (e) {
      // The sentence says what failed; the reason goes below it, in the page's language.
      toast.error(t("settings.backupManager.renameFailed"), { description: errorText(e) || undefined });
    }
    refresh();
  };
  const confirmed = async () => {
    if (!confirm) return;
    const { kind, file } = confirm;
    setBusy(kind);
    try {
      if (kind === "delete") {
        await settingsApi.deleteDbBackup(file);
        toast.success(t("settings.backupManager.deleted"));
      } else {
        const restored = await settingsApi.restoreDbBackup(file);
        await qc.invalidateQueries();
        const safety = `${t("settings.backupManager.safetyId")}: ${restored.backupId}`;
        // A client whose provider is not in the restored data now uses another one: said on the toast.
        const moved = providerChangeLines(restored.currentProviderChanges ?? [], t);
        // The database is back, but a client's file kept what the program wrote there since:
        // the toast stays until read, with the application's words under Details.
        if (restored.warning) {
          toast.warning(t("settings.backupManager.restoredWithWarning"), { description: [safety, ...moved].join("\n"), details: restored.warning, durationMs: Infinity });
        } else {
          // The id on a line of its own, below the sentence, not run into it; six seconds, with
          // its close button, like every success.
          toast.success(t("settings.backupManager.restored"), { description: [safety, ...moved].join("\n"), durationMs: 6000 });
        }
      }
    } catch (e) {
      if (kind === "delete") toast.error(t("settings.backupManager.deleteFailed"), { description: errorText(e) || undefined });
      else toast.error(errorText(e) || t("settings.backupManager.restoreFailed"));
    } finally {
      setBusy(null);
      setConfirm(null);
      refresh();
    }
  };
  // The confirmation names the apps whose own files the restore then rewrites.
  const rewritten = visibleIds(appOrder(editable.appOrder), visibleMap(editable.visibleApps))
    .map((a) => APP_NAMES[a]).join(t("common.listSeparator"));
  const restoreMessage = [t("settings.backupManager.restoreText"), rewritten ? t("settings.backupManager.restoreClientsText", { apps: rewritten }) : ""]
    .filter(Boolean).join("\n\n");
  const interval = Number(editable.backupIntervalHours ?? 24);
  const retain = Number(editable.backupRetainCount ?? 10);
  return (
    <Section title={t("settings.backupManager.title")}>
      <Row label={t("settings.backupManager.interval")}>
        <Select aria-label={t("settings.backupManager.interval")} value={String(interval)}
          onChange={(e) => void autoSave({ backupIntervalHours: Number(e.target.value) })}>
          {[0, 6, 12, 24, 48, 168].map((h) => (
            <option key={h} value={h}>
              {h === 0 ? t("settings.backupManager.disabled") : h === 168 ? t("settings.backupManager.days", { n: 7 }) : t("settings.backupManager.hours", { n: h })}
            </option>
          ))}
        </Select>
      </Row>
      <Row label={t("settings.backupManager.retain")}>
        <Select aria-label={t("settings.backupManager.retain")} value={String(retain)}
          onChange={(e) => void autoSave({ backupRetainCount: Number(e.target.value) })}>
          {[3, 5, 10, 15, 20, 30, 50].map((n) => <option key={n} value={n}>{n}</option>)}
        </Select>
      </Row>
      <div className="py-3" data-testid="db-backups">
        <div className="mb-2 flex items-center justify-between">
          <span className="text-body text-fg-1">{t("settings.backupManager.list")}</span>
          <Button size="sm" variant="outline" disabled={creating || busy === "restore"} onClick={() => void create()} data-testid="backup-now">
            {creating ? t("settings.backupManager.running") : t("settings.backupManager.now")}
          </Button>
        </div>
        {/* Only a list read and found empty has no backups: one still loading or unread says nothing. */}
        {backups.data?.length === 0 ? <p className="text-caption text-fg-3" data-testid="db-backups-empty">{t("settings.backupManager.empty")}</p> : null}
        {/* Six rows show whole before the list scrolls: a row is a name line, a time line, its
            padding and its rule, in the page's density. */}
        <div className="max-h-[calc(6*(var(--lh-body)+var(--lh-caption)+17px))] overflow-y-auto" data-testid="db-backups-list">
          {(backups.data ?? []).map((b: DbBackup) => (
            <div key={b.filename} className="flex items-center gap-2 border-b border-line py-2 last:border-b-0" data-testid="db-backup-row">
              {renaming?.file === b.filename ? (
                <input className={input} aria-label={t("settings.backupManager.rename")} value={renaming.name} autoFocus
                  onChange={(e) => setRenaming({ file: b.filename, name: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void rename();
                    // The key ends the rename only: the settings page would take it as "go back".
                    if (e.key === "Escape") {
                      e.preventDefault();
                      setRenaming(null);
                    }
                  }} />
              ) : (
                <div className="min-w-0 flex-1">
                  <div className="text-body text-fg-1">{backupDisplayName(b.filename)}</div>
                  <div className="text-caption text-fg-3">{`${localTime(b.createdAt, i18n.language)} · ${formatBytes(b.sizeBytes)}`}</div>
                </div>
              )}
              {renaming?.file === b.filename ? (
                <>
                  <Button size="sm" disabled={backupRenameTarget(renaming.name) === null} onClick={() => void rename()}>{t("settings.backupManager.save")}</Button>
                  <Button size="sm" variant="ghost" onClick={() => setRenaming(null)}>{t("settings.backupManager.cancel")}</Button>
                </>
              ) : (
                <>
                  <Button size="sm" variant="ghost" disabled={rowsBusy}
                    onClick={() => setRenaming({ file: b.filename, name: backupDisplayName(b.filename) })}>{t("settings.backupManager.rename")}</Button>
                  <Button size="sm" variant="ghost" disabled={rowsBusy}
                    onClick={() => setConfirm({ kind: "restore", file: b.filename })}>{t("settings.backupManager.restore")}</Button>
                  <Button size="sm" variant="ghost" disabled={rowsBusy}
                    onClick={() => setConfirm({ kind: "delete", file: b.filename })}>{t("settings.backupManager.delete")}</Button>
                </>
              )}
            </div>
          ))}
        </div>
      </div>
      <ConfirmDialog open={confirm !== null} testId="backup-confirm"
        title={confirm?.kind === "restore" ? t("settings.backupManager.restoreTitle") : t("settings.backupManager.deleteTitle")}
        message={confirm?.kind === "restore" ? restoreMessage : t("settings.backupManager.deleteText")}
        onConfirm={confirmed} onCancel={() => setConfirm(null)} />
    </Section>
  );
}

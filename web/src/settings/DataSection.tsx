// The Data section of the settings page: SQL import and export, database backups, the other
// backup folders, and cloud sync through WebDAV or S3.
import { useEffect, useState } from "react";
import i18next from "i18next";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { settingsApi, type AppSettings, type DbBackup, type RemoteSnapshotInfo } from "../lib/api/settings";
import { errorText, rawErrorText } from "../lib/errorText";
import { failedFolder, showOpenFailed } from "../lib/openFailed";
import { rememberShown } from "../lib/errorLocale";
import { Button, Row, Section, Select, Switch } from "../components/ui";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { toast } from "../components/toast";
import { chooseFile, downloadAddress, fileBase64, noNativeDialog } from "../lib/files";

const input = "h-control w-full rounded-control border border-line bg-surface px-2 text-body text-fg-1";

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

// db_backup_20250101_120000_2.db reads 2025-01-01 12:00:00; any other name loses its ".db".
export function backupDisplayName(filename: string): string {
  const m = /^db_backup_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})(?:_\d+)?\.db$/.exec(filename);
  if (m) return `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}`;
  return filename.endsWith(".db") ? filename.slice(0, -3) : filename;
}

function localTime(text: string | undefined): string {
  if (!text) return "";
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString();
}

function exportName(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `quvix-export-${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}_${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}.sql`;
}

// Where the application keeps its own data. A change takes effect after a restart, so saving
// offers one.
function DataDirPanel() {
  const { t } = useTranslation();
  const loaded = useQuery({ queryKey: ["app-config-dir-override"], queryFn: settingsApi.getAppConfigDirOverride, retry: false });
  const configFile = useQuery({ queryKey: ["app-config-path"], queryFn: settingsApi.getAppConfigPath, retry: false });
  const [value, setValue] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [askRestart, setAskRestart] = useState(false);
  const stored = (loaded.data ?? "").trim();
  // The folder the program keeps its data in, as the program's own platform writes it: also the
  // field's placeholder, so it never shows another system's kind of path.
  const resolved = (configFile.data ?? "").replace(/[\\/][^\\/]*$/, "");
  const current = value ?? stored;
  const changed = value !== null && value.trim() !== stored;
  const save = async () => {
    setSaving(true);
    try {
      await settingsApi.setAppConfigDirOverride(current.trim() || null);
      await loaded.refetch();
      setValue(null);
      setAskRestart(true);
    } catch (e) {
      toast.error(t("dataSync.location.saveFailed", { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };
  const restart = async () => {
    setAskRestart(false);
    try {
      await settingsApi.restart();
    } catch {
      toast.error(t("settings.restartFailed"));
    }
  };
  return (
    <Section title={t("dataSync.location.title")}>
      <div className="flex flex-col gap-2 py-3" data-testid="data-dir">
        <p className="text-caption text-fg-3">{t("dataSync.location.help")}</p>
        <div className="flex gap-2">
          <input id="data-dir-input" value={current || resolved} onChange={(e) => setValue(e.target.value)} spellCheck={false}
            aria-label={t("dataSync.location.title")} placeholder={resolved || undefined} autoComplete="off"
            className="h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 font-mono text-caption text-fg-1" />
          <Button variant="outline" size="sm" onClick={() =>
            settingsApi.pickDirectory(current || resolved || undefined)
              .then((picked) => { if (picked) setValue(picked); })
              .catch((e) => {
                if (!noNativeDialog(e)) return toast.error(t("settings.pickDirectoryFailed", { error: errorText(e) }));
                toast.info(t("settings.typeFolderPath"));
                document.getElementById("data-dir-input")?.focus();
              })}>
            {t("settings.browseDirectory")}
          </Button>
          <Button variant="ghost" size="sm" onClick={() => setValue("")} title={t("settings.resetDirectory")}
            aria-label={t("settings.resetDirectory")}>↺</Button>
          {changed ? (
            <Button size="sm" disabled={saving} onClick={() => void save()} data-testid="data-dir-save">
              {saving ? t("common.saving") : t("common.save")}
            </Button>
          ) : null}
        </div>
      </div>
      <ConfirmDialog open={askRestart} variant="info" testId="data-dir-restart" title={t("settings.restartRequired")}
        message={t("settings.restartRequiredMessage")} confirmText={t("settings.restartNow")} cancelText={t("settings.restartLater")}
        onConfirm={() => void restart()} onCancel={() => setAskRestart(false)} />
    </Section>
  );
}

// The application's words for an import refused by the file's digest.
const CHANGED_AFTER_EXPORT = "The file was changed or damaged after export";

// The most a browser's file input may hand the program (its bound for such uploads).
export const SQL_UPLOAD_LIMIT = 32 * 1024 * 1024;

/** The bridge's one-time download address in the export's answer; null for anything else. */
export function sqlBrowserDownload(answer: unknown): { address: string; fileName: string } | null {
  const r = answer as { browserDownload?: unknown; fileName?: unknown } | null;
  if (!r || typeof r !== "object") return null;
  // Only the bridge's own download route: the page never follows an address elsewhere.
  if (typeof r.browserDownload !== "string" || !/^\/download\/[0-9a-f]{32}$/.test(r.browserDownload)) return null;
  return { address: r.browserDownload, fileName: typeof r.fileName === "string" && r.fileName ? r.fileName : "quvix-export.sql" };
}

// The file to import: a path the system's picker gave, or a file the browser's input read.
type SqlSource = { path: string } | { upload: File };

function SqlPanel() {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const [file, setFile] = useState<SqlSource | null>(null);
  const [status, setStatus] = useState<{ kind: "busy" | "ok" | "partial" | "failed"; text?: string } | null>(null);
  // A file whose digest does not match: asked once whether to import it anyway, then once more.
  const [changedAsk, setChangedAsk] = useState<0 | 1 | 2>(0);
  const choose = async () => {
    let browser = false;
    try {
      const path = await settingsApi.openFileDialog();
      setFile(path ? { path } : null);
    } catch (e) {
      // No file picker here (a plain browser): the browser's own chooser reads the file.
      if (noNativeDialog(e)) browser = true;
      else toast.error(errorText(e));
    }
    if (!browser) return;
    const upload = await chooseFile(".sql");
    if (upload) setFile({ upload });
  };
  const importSource = async (source: SqlSource, acceptChangedFile: boolean) => {
    if ("path" in source) return settingsApi.importConfigFromFile(source.path, acceptChangedFile);
    const content = await fileBase64(source.upload, SQL_UPLOAD_LIMIT);
    if (content === null) throw new Error(t("dataSync.sql.tooLarge", { size: SQL_UPLOAD_LIMIT / 1024 / 1024 }));
    return settingsApi.importConfigFromBytes(content, acceptChangedFile);
  };
  const runImport = async (acceptChangedFile = false) => {
    if (!file) return toast.error(t("dataSync.sql.chooseFile"));
    if (status?.kind === "busy") return;
    setStatus({ kind: "busy" });
    try {
      const r = (await importSource(file, acceptChangedFile)) as { success?: boolean; message?: string; backupId?: string };
      if (!r || r.success === false) {
        const text = r?.message || t("dataSync.sql.invalid");
        setStatus({ kind: "failed", text });
        return toast.error(text);
      }
      await qc.invalidateQueries();
      try {
        await settingsApi.syncCurrentProvidersLive();
        setStatus({ kind: "ok", text: r.backupId });
        toast.success(t("dataSync.sql.success"));
      } catch {
        setStatus({ kind: "partial" });
      }
    } catch (e) {
      setStatus({ kind: "failed", text: errorText(e) });
      if (!acceptChangedFile && rawErrorText(e).includes(CHANGED_AFTER_EXPORT)) return setChangedAsk(1);
      toast.error(t("dataSync.sql.importError", { message: errorText(e) }));
    }
  };
  const exportInBrowser = async () => {
    const r = await settingsApi.exportConfigToBrowser(exportName());
    const download = sqlBrowserDownload(r);
    if (!download) return toast.error(t("dataSync.sql.exportFailed"));
    downloadAddress(download.address, download.fileName);
    toast.success(t("dataSync.sql.downloaded", { name: download.fileName }));
  };
  const runExport = async () => {
    try {
      let path: string | null;
      try {
        path = await settingsApi.saveFileDialog(exportName());
      } catch (e) {
        // No save dialog here (a plain browser): the browser downloads the dump the program hands it.
        if (noNativeDialog(e)) return await exportInBrowser();
        throw e;
      }
      if (!path) return toast.error(t("dataSync.sql.chooseFile"));
      const r = (await settingsApi.exportConfigToFile(path)) as { success?: boolean; message?: string; filePath?: string };
      if (r && r.success !== false) toast.success(`${t("dataSync.sql.exported")}\n${r.filePath ?? path}`);
      else toast.error(r?.message ? `${t("dataSync.sql.exportFailed")}: ${r.message}` : t("dataSync.sql.exportFailed"));
    } catch (e) {
      toast.error(t("dataSync.sql.exportError", { message: errorText(e) }));
    }
  };
  return (
    <Section title={t("dataSync.sql.title")}>
      <div className="flex flex-col gap-2 py-3" data-testid="data-sql">
        <p className="text-caption text-fg-3">{t("dataSync.sql.hint")}</p>
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="outline" size="sm" onClick={() => void (file ? runImport() : choose())}
            disabled={status?.kind === "busy"} data-testid="sql-import">
            {file ? t("dataSync.sql.import") : t("dataSync.sql.select")}
          </Button>
          {file ? (
            <>
              <span className="text-caption text-fg-2" data-testid="sql-file-name">{"path" in file ? file.path.split(/[\\/]/).pop() : file.upload.name}</span>
              <Button variant="ghost" size="sm" onClick={() => setFile(null)}>{t("dataSync.sql.clear")}</Button>
            </>
          ) : null}
          <Button variant="outline" size="sm" onClick={() => void runExport()} data-testid="sql-export">{t("dataSync.sql.export")}</Button>
        </div>
        {status ? (
          <div className="text-caption" data-testid="sql-status">
            {status.kind === "busy" ? <><div>{t("dataSync.sql.importing")}</div><div>{t("common.loading")}</div></> : null}
            {status.kind === "ok" ? (
              <>
                <div>{t("dataSync.sql.success")}</div>
                {status.text ? <div>{`${t("dataSync.sql.backupId")}: ${status.text}`}</div> : null}
                <div>{t("dataSync.sql.refreshed")}</div>
              </>
            ) : null}
            {status.kind === "partial" ? (
              <>
                <div>{t("dataSync.sql.partial")}</div>
                <div>{t("dataSync.sql.partialHint")}</div>
              </>
            ) : null}
            {status.kind === "failed" ? (
              <>
                <div>{t("dataSync.sql.failed")}</div>
                <div>{status.text}</div>
              </>
            ) : null}
          </div>
        ) : null}
      </div>
      <ConfirmDialog open={changedAsk === 1} variant="warning" testId="sql-changed-file" title={t("dataSync.sql.changedTitle")}
        message={t("dataSync.sql.changedText")} confirmText={t("dataSync.sql.importAnyway")} cancelText={t("settings.backupManager.cancel")}
        onConfirm={() => setChangedAsk(2)} onCancel={() => setChangedAsk(0)} />
      <ConfirmDialog open={changedAsk === 2} variant="destructive" testId="sql-changed-file-again"
        title={t("dataSync.sql.changedConfirmTitle")} message={t("dataSync.sql.changedConfirmText")}
        confirmText={t("dataSync.sql.importAnyway")} cancelText={t("settings.backupManager.cancel")}
        onConfirm={() => { setChangedAsk(0); return runImport(true); }} onCancel={() => setChangedAsk(0)} />
    </Section>
  );
}

function BackupsPanel({ editable, autoSave }: { editable: AppSettings; autoSave: (p: Partial<AppSettings>) => Promise<boolean> }) {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const backups = useQuery({ queryKey: ["db-backups"], queryFn: settingsApi.listDbBackups });
  const [busy, setBusy] = useState<"create" | "restore" | "delete" | null>(null);
  const [renaming, setRenaming] = useState<{ file: string; name: string } | null>(null);
  const [confirm, setConfirm] = useState<{ kind: "delete" | "restore"; file: string } | null>(null);
  const refresh = () => {
    void qc.invalidateQueries({ queryKey: ["db-backups"] });
    void qc.invalidateQueries({ queryKey: ["backup-locations"] });
  };
  const create = async () => {
    setBusy("create");
    try {
      await settingsApi.createDbBackup();
      toast.success(t("settings.backupManager.created"));
    } catch (e) {
      toast.error(errorText(e) || t("settings.backupManager.failed"));
    } finally {
      setBusy(null);
      refresh();
    }
  };
  const rename = async () => {
    if (!renaming || !renaming.name.trim()) return;
    try {
      await settingsApi.renameDbBackup(renaming.file, renaming.name.trim());
      toast.success(t("settings.backupManager.renamed"));
      setRenaming(null);
    } catch (e) {
      toast.error(`${t("settings.backupManager.renameFailed")}: ${errorText(e)}`);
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
        // The database is back, but a client's file kept what the program wrote there since:
        // the toast stays until read, with the application's words under Details.
        if (restored.warning) {
          toast.warning(t("settings.backupManager.restoredWithWarning"), { description: safety, details: restored.warning, durationMs: Infinity });
        } else {
          toast.success(`${t("settings.backupManager.restored")}\n${safety}`, { durationMs: 6000 });
        }
      }
    } catch (e) {
      toast.error(errorText(e) || t(kind === "delete" ? "settings.backupManager.deleteFailed" : "settings.backupManager.restoreFailed"));
    } finally {
      setBusy(null);
      setConfirm(null);
      refresh();
    }
  };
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
          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void create()} data-testid="backup-now">
            {busy === "create" ? t("settings.backupManager.running") : t("settings.backupManager.now")}
          </Button>
        </div>
        {(backups.data ?? []).length === 0 ? <p className="text-caption text-fg-3">{t("settings.backupManager.empty")}</p> : null}
        <div className="max-h-72 overflow-y-auto">
          {(backups.data ?? []).map((b: DbBackup) => (
            <div key={b.filename} className="flex items-center gap-2 border-b border-line py-2 last:border-b-0" data-testid="db-backup-row">
              {renaming?.file === b.filename ? (
                <input className={input} aria-label={t("settings.backupManager.rename")} value={renaming.name} autoFocus
                  onChange={(e) => setRenaming({ file: b.filename, name: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void rename();
                    if (e.key === "Escape") setRenaming(null);
                  }} />
              ) : (
                <div className="min-w-0 flex-1">
                  <div className="text-body text-fg-1">{backupDisplayName(b.filename)}</div>
                  <div className="text-caption text-fg-3">{`${localTime(b.createdAt)} · ${formatBytes(b.sizeBytes)}`}</div>
                </div>
              )}
              {renaming?.file === b.filename ? (
                <>
                  <Button size="sm" disabled={!renaming.name.trim()} onClick={() => void rename()}>{t("settings.backupManager.save")}</Button>
                  <Button size="sm" variant="ghost" onClick={() => setRenaming(null)}>{t("settings.backupManager.cancel")}</Button>
                </>
              ) : (
                <>
                  <Button size="sm" variant="ghost" disabled={busy !== null}
                    onClick={() => setRenaming({ file: b.filename, name: backupDisplayName(b.filename) })}>{t("settings.backupManager.rename")}</Button>
                  <Button size="sm" variant="ghost" disabled={busy !== null}
                    onClick={() => setConfirm({ kind: "restore", file: b.filename })}>{t("settings.backupManager.restore")}</Button>
                  <Button size="sm" variant="ghost" disabled={busy !== null}
                    onClick={() => setConfirm({ kind: "delete", file: b.filename })}>{t("settings.backupManager.delete")}</Button>
                </>
              )}
            </div>
          ))}
        </div>
      </div>
      <ConfirmDialog open={confirm !== null} testId="backup-confirm"
        title={confirm?.kind === "restore" ? t("settings.backupManager.restoreTitle") : t("settings.backupManager.deleteTitle")}
        message={confirm?.kind === "restore" ? t("settings.backupManager.restoreText") : t("settings.backupManager.deleteText")}
        onConfirm={confirmed} onCancel={() => setConfirm(null)} />
    </Section>
  );
}

function LocationsPanel() {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const locations = useQuery({ queryKey: ["backup-locations"], queryFn: settingsApi.listBackupLocations });
  const [pending, setPending] = useState<{ id: string; path: string; size: number } | null>(null);
  const name = (id: string) => t(`settings.backupStorage.items.${id}.name`, { defaultValue: id });
  const total = (locations.data ?? []).reduce((sum, l) => sum + l.sizeBytes, 0);
  const remove = async () => {
    if (!pending) return;
    try {
      const freed = await settingsApi.deleteBackupLocation(pending.id);
      toast.success(t("settings.backupStorage.deleted", { size: formatBytes(freed) }));
    } catch (e) {
      toast.error(`${t("settings.backupStorage.deleteFailed")}: ${errorText(e)}`);
    }
    setPending(null);
    void qc.invalidateQueries({ queryKey: ["backup-locations"] });
    if (pending.id === "skills") void qc.invalidateQueries({ queryKey: ["skill-backups"] });
  };
  return (
    <Section title={`${t("settings.backupStorage.title")} · ${t("settings.backupStorage.total", { size: formatBytes(total) })}`}>
      <div className="py-2" data-testid="backup-locations">
        {locations.isError ? <p className="text-caption text-danger">{t("settings.backupStorage.loadFailed")}</p> : null}
        {(locations.data ?? []).map((l) => (
          <div key={l.id} className="flex items-center gap-2 border-b border-line py-2 last:border-b-0" data-testid={`location-${l.id}`}>
            <div className="min-w-0 flex-1">
              <div className="text-body text-fg-1">
                {name(l.id)}
                {l.id.startsWith("legacy") ? <span className="ml-2 text-caption text-fg-3">{t("settings.backupStorage.legacy")}</span> : null}
              </div>
              <div className="truncate text-caption text-fg-3">{l.path}</div>
              <div className="text-caption text-fg-3">
                {`${formatBytes(l.sizeBytes)} · ${t("settings.backupStorage.itemCount", { count: l.itemCount })}`}
                {!l.deletable ? ` · ${t("settings.backupStorage.managedAbove")}` : ""}
              </div>
            </div>
            <Button size="sm" variant="ghost" onClick={() => settingsApi.revealBackupLocation(l.id).catch((e) => {
              const folder = failedFolder(e);
              if (folder) showOpenFailed("folder", folder, e);
              else toast.error(t("settings.backupStorage.revealFailed"), { details: rawErrorText(e) || undefined });
            })}>
              {t("settings.backupStorage.reveal")}
            </Button>
            {l.deletable ? (
              <Button size="sm" variant="ghost" onClick={() => setPending({ id: l.id, path: l.path, size: l.sizeBytes })}>
                {t("settings.backupManager.delete")}
              </Button>
            ) : null}
          </div>
        ))}
      </div>
      <ConfirmDialog open={pending !== null} testId="location-confirm"
        title={pending ? t("settings.backupStorage.deleteTitle", { name: name(pending.id) }) : ""}
        message={pending ? [t(`settings.backupStorage.items.${pending.id}.hint`, { defaultValue: "" }),
          t("settings.backupStorage.deleteText", { size: formatBytes(pending.size), path: pending.path })].filter(Boolean).join("\n\n") : ""}
        onConfirm={remove} onCancel={() => setPending(null)} />
    </Section>
  );
}

type Backend = "webdav" | "s3";
// `lastConflictDevice` and `lastConflictCreatedAt` are set while the last failure is an upload
// refused over another device's snapshot: said in the page's language, with the way out.
type SyncStatus = { lastSyncAt?: number; lastError?: string; lastErrorSource?: string; lastConflictDevice?: string; lastConflictCreatedAt?: string };
type Fields = Record<string, string | boolean>;

const FIELDS: Record<Backend, { key: string; label: string; placeholder?: string; hint?: string; secret?: boolean }[]> = {
  webdav: [
    { key: "baseUrl", label: "url", placeholder: "https://dav.example.com/dav/" },
    { key: "username", label: "account", placeholder: "accountPlaceholder" },
    { key: "password", label: "password", placeholder: "passwordPlaceholder", secret: true },
    { key: "remoteRoot", label: "root", placeholder: "quvix-sync" },
    { key: "profile", label: "profile", placeholder: "default" },
  ],
  s3: [
    { key: "region", label: "region", placeholder: "us-east-1" },
    { key: "bucket", label: "bucket", placeholder: "bucketPlaceholder" },
    { key: "accessKeyId", label: "keyId", placeholder: "keyIdPlaceholder" },
    { key: "secretAccessKey", label: "secret", placeholder: "secretPlaceholder", secret: true },
    { key: "endpoint", label: "endpoint", hint: "endpointHint" },
    { key: "remoteRoot", label: "root", placeholder: "quvix-sync" },
    { key: "profile", label: "profile", placeholder: "default" },
  ],
};

// Each backend's texts are a group of their own; the keys the two forms share have the same names.
const TEXTS: Record<Backend, string> = { webdav: "settings.webdavSync", s3: "settings.s3Sync" };

const API = {
  webdav: {
    test: settingsApi.webdavTestConnection, save: settingsApi.webdavSyncSaveSettings, info: settingsApi.webdavSyncFetchRemoteInfo,
    upload: settingsApi.webdavSyncUpload, download: settingsApi.webdavSyncDownload, secret: "password",
  },
  s3: {
    test: settingsApi.s3TestConnection, save: settingsApi.s3SyncSaveSettings, info: settingsApi.s3SyncFetchRemoteInfo,
    upload: settingsApi.s3SyncUpload, download: settingsApi.s3SyncDownload, secret: "secretAccessKey",
  },
} as const;

/** The WebDAV service a base URL belongs to, for the preset list and its hint. */
export type WebDavPreset = "jianguoyun" | "nextcloud" | "synology" | "custom";
const PRESET_URLS: Record<Exclude<WebDavPreset, "custom">, string> = {
  jianguoyun: "https://dav.jianguoyun.com/dav/",
  nextcloud: "https://your-server/remote.php/dav/files/USERNAME/",
  synology: "http://your-nas-ip:5005",
};
export function detectWebDavPreset(url: string): WebDavPreset {
  if (url.includes("jianguoyun.com")) return "jianguoyun";
  if (url.includes("remote.php/dav")) return "nextcloud";
  if (url.includes(":5005")) return "synology";
  return "custom";
}

/** The S3 service the form is filled for: not saved, it only changes the region's placeholder and the hint. */
export type S3Preset = "aws" | "minio" | "r2" | "oss" | "cos" | "obs" | "custom";
const S3_PRESETS: readonly S3Preset[] = ["aws", "minio", "r2", "oss", "cos", "obs", "custom"];
export const S3_REGION_PLACEHOLDERS: Record<S3Preset, string> = {
  aws: "us-east-1", minio: "us-east-1", r2: "auto", oss: "cn-hangzhou", cos: "ap-guangzhou", obs: "cn-north-4", custom: "us-east-1",
};

function formFrom(backend: Backend, stored: Record<string, unknown> | undefined): Fields {
  const f: Fields = { autoSync: Boolean(stored?.autoSync), enabled: backend === "webdav" ? true : Boolean(stored?.enabled) };
  for (const field of FIELDS[backend]) f[field.key] = field.secret ? "" : String(stored?.[field.key] ?? "");
  return f;
}

const SYNC_FAILURES = new Set(["auth", "forbidden", "notFound", "server", "status", "unresolved", "unreachable", "timeout", "tls", "tooLarge", "network"]);

/**
 * A failed request to the remote in the page's words, by the kind the program names with it;
 * the program's own text goes under Details. Any other failure as `errorText` gives it.
 */
function remoteErrorText(error: unknown): string {
  const value = (error as { value?: unknown } | null)?.value;
  const kind = value && typeof value === "object" ? (value as { kind?: unknown }).kind : undefined;
  if (typeof kind !== "string" || !SYNC_FAILURES.has(kind)) return errorText(error);
  const shown = i18next.t(`settings.syncFailure.${kind}`);
  rememberShown(shown, rawErrorText(error));
  return shown;
}

function SyncForm({ backend, stored, autoConfirmed, confirmAuto }: {
  backend: Backend; stored: Record<string, unknown> | undefined;
  /** The user already accepted what auto sync costs (`autoSyncConfirmed`). */
  autoConfirmed: boolean;
  confirmAuto: () => Promise<boolean>;
}) {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const api = API[backend];
  const k = (key: string) => `${TEXTS[backend]}.${key}`;
  const [form, setForm] = useState<Fields>(() => formFrom(backend, stored));
  const [edited, setEdited] = useState(false);
  const [secretEdited, setSecretEdited] = useState(false);
  const [action, setAction] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ kind: "upload" | "download"; info: RemoteSnapshotInfo } | null>(null);
  const [clearing, setClearing] = useState(false);
  const [askAuto, setAskAuto] = useState(false);
  const [preset, setPreset] = useState<WebDavPreset>(() => detectWebDavPreset(String(stored?.baseUrl ?? "")));
  const [s3Preset, setS3Preset] = useState<S3Preset>("aws");
  const [saved, setSaved] = useState(false);
  // "Saved" stays two seconds; the timer goes with the form.
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), 2000);
    return () => clearTimeout(timer);
  }, [saved]);
  useEffect(() => {
    if (!edited) setForm(formFrom(backend, stored));
  }, [backend, stored, edited]);
  const status = (stored?.status ?? {}) as SyncStatus;
  const configured = backend === "webdav" ? Boolean(stored?.baseUrl && stored?.username) : Boolean(stored?.bucket && stored?.accessKeyId);
  // S3 syncs only once "Enable S3 Sync" is saved on: before that every transfer is refused.
  const switchedOff = backend === "s3" && configured && stored?.enabled !== true;
  const set = (key: string, value: string | boolean) => {
    setForm((f) => ({ ...f, [key]: value }));
    setEdited(true);
    if (key === api.secret) setSecretEdited(true);
  };
  const payload = () => {
    const p: Record<string, unknown> = { ...form };
    for (const field of FIELDS[backend]) if (!field.secret) p[field.key] = String(form[field.key] ?? "").trim();
    if (!secretEdited) p[api.secret] = "";
    p.remoteRoot = (p.remoteRoot as string) || "quvix-sync";
    p.profile = (p.profile as string) || "default";
    return p;
  };
  const run = async (name: string, fn: () => Promise<void>) => {
    setAction(name);
    try {
      await fn();
    } finally {
      setAction(null);
    }
  };
  const test = () => run("test", async () => {
    try {
      await api.test(payload(), !secretEdited);
      toast.success(t(k("testOk")));
    } catch (e) {
      toast.error(t(k("testFailed"), { error: remoteErrorText(e) }));
    }
  });
  const save = () => run("save", async () => {
    const p = payload();
    if (backend === "webdav" && !p.baseUrl) return void toast.error(t(k("needUrl")));
    if (backend === "s3" && !p.bucket) return void toast.error(t(k("needBucket")));
    try {
      await api.save(p, secretEdited);
    } catch (e) {
      return void toast.error(t(k("saveFailed"), { error: remoteErrorText(e) }));
    }
    setEdited(false);
    setSecretEdited(false);
    setSaved(true);
    await qc.invalidateQueries();
    try {
      await api.test({ ...p, [api.secret]: "" }, true);
      toast.success(t(k("savedOk")));
    } catch (e) {
      toast.warning(t(k("savedTestFailed"), { error: remoteErrorText(e) }));
    }
  });
  const begin = (kind: "upload" | "download") => run("fetch", async () => {
    if (edited) return void toast.error(t(k("saveFirst")));
    let info: RemoteSnapshotInfo;
    try {
      info = (await api.info()) as RemoteSnapshotInfo;
    } catch (e) {
      // The cause in the page's language, the program's own words under Details.
      if (kind === "upload") return void toast.error(t(k("fetchFailed")), { description: remoteErrorText(e) });
      return void toast.error(t(k("downloadFailed"), { error: remoteErrorText(e) }));
    }
    if (kind === "download" && info.empty) return void toast.error(t(k("noData")));
    if (kind === "download" && info.compatible === false) {
      return void toast.error(t(k("incompatible"), {
        protocolVersion: info.protocolVersion ?? info.version,
        version: info.version ?? info.protocolVersion,
        dbCompatVersion: info.dbCompatVersion != null ? `db-v${info.dbCompatVersion}` : t(k("unknown")),
      }));
    }
    setConfirm({ kind, info });
  });
  const finish = async () => {
    if (!confirm) return;
    const { kind, info } = confirm;
    setConfirm(null);
    await run(kind, async () => {
      try {
        // The upload names the snapshot the user saw, so one written after this dialog is refused.
        if (kind === "upload") await api.upload(info.empty ? undefined : info.manifestHash);
        else await api.download();
        toast.success(t(kind === "upload" ? k("uploaded") : k("downloaded")));
      } catch (e) {
        toast.error(t(kind === "upload" ? k("uploadFailed") : k("downloadFailed"), { error: remoteErrorText(e) }));
      }
      await qc.invalidateQueries();
    });
  };
  const root = (form.remoteRoot as string) || "quvix-sync";
  const profile = (form.profile as string) || "default";
  const target = backend === "webdav" ? `/${root}/v2/db-v6/${profile}` : `${(form.bucket as string) || "bucket"}/${root}/v2/db-v6/${profile}`;
  const lines = (info: RemoteSnapshotInfo, kind: "upload" | "download") => {
    const out: string[] = [];
    if (kind === "upload") {
      out.push(t(k("uploadIntro")), `• ${t(k("uploadDb"))}`, `• ${t(k("uploadSkills"))}`, `${t(k("target"))}: ${target}`);
    }
    if (!info.empty) {
      if (kind === "upload") out.push("", t(k("existing")));
      out.push(`${t(k("uploadedBy"))}: ${info.deviceName ?? ""}`, `${t(k("uploadedAt"))}: ${localTime(info.createdAt)}`);
      if (info.remotePath) out.push(`${t(k("remotePath"))}: ${info.remotePath}`);
      if (info.dbCompatVersion != null) out.push(`${t(k("dbCompat"))}: db-v${info.dbCompatVersion}`);
      if (kind === "download") out.push(`${t(k("contents"))}: ${(info.artifacts ?? []).join(",")}`);
      if (kind === "upload") out.push("", info.layout === "legacy" ? t(k("legacyUpload")) : t(k("overwriteRemote")));
      // Another device's snapshot that this one never saw would be lost: said by name and time.
      if (kind === "upload" && info.layout !== "legacy" && info.seenByThisDevice === false) {
        out.push("", t(k("remoteUnseen"), { device: info.deviceName ?? t(k("unknown")), time: localTime(info.createdAt) }));
      }
      if (kind === "download" && info.layout === "legacy") out.push("", t(k("legacyDownload")));
    }
    if (kind === "download" && info.localChanges) out.push("", t(k("localChanges")));
    if (kind === "download") out.push("", t(k("overwriteLocal")), "", t(k("trust")));
    return out.join("\n");
  };
  const clear = async () => {
    setClearing(false);
    await run("clear", async () => {
      try {
        await settingsApi.webdavSyncClearSettings();
        setForm(formFrom(backend, undefined));
        setEdited(false);
        setSecretEdited(false);
        await qc.invalidateQueries();
        toast.success(t(k("cleared")));
      } catch (e) {
        toast.error(t(k("clearFailed"), { error: remoteErrorText(e) }));
      }
    });
  };
  const busy = action !== null;
  const url = String(form.baseUrl ?? form.endpoint ?? "");
  const choosePreset = (next: WebDavPreset) => {
    setPreset(next);
    if (next !== "custom") set("baseUrl", PRESET_URLS[next]);
  };
  // WebDAV's auto sync uploads after every change: the first time it is switched on, the user
  // is told what that costs.
  const switchAuto = (on: boolean) => {
    if (on && backend === "webdav" && !autoConfirmed) return setAskAuto(true);
    set("autoSync", on);
  };
  const acceptAuto = async () => {
    setAskAuto(false);
    if (await confirmAuto()) set("autoSync", true);
  };
  return (
    <div className="flex flex-col gap-2 py-3" data-testid={`sync-${backend}`}>
      {backend === "webdav" ? (
        <Row label={t(k("preset"))}>
          <Select aria-label={t(k("preset"))} value={preset} disabled={busy} data-testid="webdav-preset"
            onChange={(e) => choosePreset(e.target.value as WebDavPreset)}>
            {(["jianguoyun", "nextcloud", "synology", "custom"] as const).map((p) => (
              <option key={p} value={p}>{t(k(`presets.${p}`))}</option>
            ))}
          </Select>
        </Row>
      ) : (
        <Row label={t(k("provider"))} hint={t(k(`providerHints.${s3Preset}`))}>
          <Select aria-label={t(k("provider"))} value={s3Preset} disabled={busy} data-testid="s3-preset"
            onChange={(e) => setS3Preset(e.target.value as S3Preset)}>
            {S3_PRESETS.map((p) => <option key={p} value={p}>{t(k(`providers.${p}`))}</option>)}
          </Select>
        </Row>
      )}
      {FIELDS[backend].map((field) => (
        <label key={field.key} className="flex flex-col gap-1 text-caption text-fg-2">
          {t(k(field.label))}
          <input className={input} type={field.secret ? "password" : "text"} disabled={busy} spellCheck={false}
            aria-label={t(k(field.label))} value={String(form[field.key] ?? "")}
            placeholder={field.key === "region" && backend === "s3" ? S3_REGION_PLACEHOLDERS[s3Preset]
              : field.placeholder && !field.placeholder.includes("/") && !field.placeholder.includes("-") && field.placeholder !== "default"
              ? t(k(field.placeholder)) : field.placeholder}
            onChange={(e) => set(field.key, e.target.value)}
            onBlur={field.key === "baseUrl" && preset !== "custom" && detectWebDavPreset(String(form.baseUrl ?? "")) !== preset
              ? () => setPreset("custom") : undefined} />
          {field.hint ? <span className="text-fg-3">{t(k(field.hint))}</span> : null}
          {field.secret && backend === "webdav" && preset !== "custom"
            ? <span className="text-fg-3" data-testid="webdav-preset-hint">{t(k(`presetHints.${preset}`))}</span> : null}
        </label>
      ))}
      {url.trim().toLowerCase().startsWith("http://") ? <p className="text-caption text-danger" data-testid="plain-http">{t(k("plainHttp"))}</p> : null}
      <Row label={t(k("auto"))} hint={t(k("autoHint"))}>
        <Switch label={t(k("auto"))} checked={Boolean(form.autoSync)} disabled={busy} onChange={switchAuto} />
      </Row>
      {backend === "s3" ? (
        <Row label={t(k("enable"))} hint={t(k("enableHint"))}>
          <Switch label={t(k("enable"))} checked={Boolean(form.enabled)} disabled={busy} onChange={(v) => set("enabled", v)} />
        </Row>
      ) : null}
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void test()}>{t(k("test"))}</Button>
        <Button size="sm" disabled={busy} onClick={() => void save()} data-testid={`${backend}-save`}>{t(k("save"))}</Button>
        {edited ? <span className="text-caption text-fg-3">{t(k("unsaved"))}</span> : null}
        {saved && !edited ? <span className="text-caption text-fg-3" data-testid={`${backend}-saved`}>{t(k("saved"))}</span> : null}
        <Button size="sm" variant="outline" disabled={busy || !configured || switchedOff} onClick={() => void begin("upload")} data-testid={`${backend}-upload`}>
          {action === "fetch" ? t(k("fetching")) : t(k("upload"))}
        </Button>
        <Button size="sm" variant="outline" disabled={busy || !configured || switchedOff} onClick={() => void begin("download")} data-testid={`${backend}-download`}>
          {t(k("download"))}
        </Button>
        {backend === "webdav" && configured ? (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => setClearing(true)} data-testid="webdav-clear">
            {t(k("clear"))}
          </Button>
        ) : null}
      </div>
      {!configured ? <p className="text-caption text-fg-3">{t(k("saveToEnable"))}</p> : null}
      {switchedOff ? <p className="text-caption text-fg-3" data-testid="s3-switched-off">{t("settings.s3Sync.s3Off")}</p> : null}
      {status.lastSyncAt ? <p className="text-caption text-fg-3">{t(k("lastSync"), { time: new Date(status.lastSyncAt * 1000).toLocaleString() })}</p> : null}
      {status.lastError && status.lastErrorSource === "auto" ? (
        <div className="rounded-control border border-danger p-2 text-caption" data-testid={`${backend}-auto-failed`}>
          <div className="font-medium text-danger">{t(k("autoFailed"))}</div>
          {status.lastConflictDevice ? (
            <>
              <div className="break-words text-fg-2" data-testid={`${backend}-auto-conflict`}>
                {t(k("autoConflict"), { device: status.lastConflictDevice, time: localTime(status.lastConflictCreatedAt) })}
              </div>
              <div className="text-fg-3">{t(k("autoConflictHint"))}</div>
              <div className="mt-1 flex flex-wrap gap-2">
                <Button size="sm" variant="outline" disabled={busy || !configured || switchedOff} onClick={() => void begin("download")} data-testid={`${backend}-conflict-download`}>
                  {t(k("download"))}
                </Button>
                <Button size="sm" variant="outline" disabled={busy || !configured || switchedOff} onClick={() => void begin("upload")} data-testid={`${backend}-conflict-upload`}>
                  {t(k("upload"))}
                </Button>
              </div>
            </>
          ) : (
            <>
              <div className="break-words text-fg-2">{status.lastError}</div>
              <div className="text-fg-3">{t(k("autoFailedHint"))}</div>
            </>
          )}
        </div>
      ) : null}
      <ConfirmDialog open={confirm !== null} variant="warning" testId={`${backend}-confirm`}
        title={confirm?.kind === "download" ? t(k("restoreTitle")) : t(k("upload"))}
        confirmText={confirm?.kind === "download" ? t(k("confirmRestore")) : t(k("confirmUpload"))}
        message={confirm ? lines(confirm.info, confirm.kind) : ""}
        onConfirm={finish} onCancel={() => setConfirm(null)} />
      <ConfirmDialog open={askAuto} variant="warning" testId="auto-sync-confirm" title={t("confirm.autoSync.title")}
        message={t("confirm.autoSync.message")}
        confirmText={t("confirm.autoSync.confirm")} onConfirm={() => void acceptAuto()} onCancel={() => setAskAuto(false)} />
      <ConfirmDialog open={clearing} testId="webdav-clear-confirm" title={t(k("clearTitle"))}
        message={t(k("clearText"))} confirmText={t(k("clear"))}
        onConfirm={clear} onCancel={() => setClearing(false)} />
    </div>
  );
}

/**
 * The sync type the page opens on: the one that syncs; when neither does, S3 if only S3 settings
 * were saved (saved without "Enable S3 Sync", they are still the user's choice), else WebDAV.
 */
export function initialSyncBackend(webdav: Record<string, unknown> | undefined, s3: Record<string, unknown> | undefined): Backend {
  if (s3?.enabled) return "s3";
  if (webdav && webdav.enabled !== false && webdav.baseUrl) return "webdav";
  return s3?.bucket ? "s3" : "webdav";
}

function CloudSyncPanel({ editable, autoSave }: { editable: AppSettings; autoSave: (p: Partial<AppSettings>) => Promise<boolean> }) {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const s3 = editable.s3Sync as Record<string, unknown> | undefined;
  const webdav = editable.webdavSync as Record<string, unknown> | undefined;
  const [backend, setBackend] = useState<Backend>(() => initialSyncBackend(webdav, s3));
  const [switchTo, setSwitchTo] = useState<Backend | null>(null);
  const [switching, setSwitching] = useState(false);
  useEffect(() => {
    if (s3?.enabled) setBackend("s3");
  }, [s3?.enabled]);
  // Only one backend syncs: going to the other one while this one is active turns this one off.
  const otherActive = (next: Backend) =>
    next === "s3" ? Boolean(webdav && webdav.enabled !== false && webdav.baseUrl) : Boolean(s3?.enabled);
  const choose = (next: Backend) => {
    if (next === backend) return;
    if (otherActive(next)) setSwitchTo(next);
    else setBackend(next);
  };
  const confirmSwitch = async () => {
    const next = switchTo;
    setSwitchTo(null);
    if (!next) return;
    setSwitching(true);
    try {
      const { status: _status, ...off } = ((next === "s3" ? webdav : s3) ?? {}) as Record<string, unknown>;
      const turnedOff = { ...off, enabled: false, autoSync: false };
      if (next === "s3") await settingsApi.webdavSyncSaveSettings({ ...turnedOff, password: "" }, false);
      else await settingsApi.s3SyncSaveSettings({ ...turnedOff, secretAccessKey: "" }, false);
      await qc.invalidateQueries();
      setBackend(next);
    } catch (e) {
      toast.error(t("settings.webdavSync.switchFailed", { error: errorText(e) }));
    } finally {
      setSwitching(false);
    }
  };
  return (
    <Section title={t("settings.webdavSync.title")}>
      <Row label={t("settings.syncType.label")}>
        <Select aria-label={t("settings.syncType.label")} value={backend} disabled={switching} data-testid="sync-type"
          onChange={(e) => choose(e.target.value as Backend)}>
          <option value="webdav">{t("settings.syncType.webdav")}</option>
          <option value="s3">{t("settings.syncType.s3")}</option>
        </Select>
      </Row>
      <SyncForm key={backend} backend={backend}
        stored={(backend === "webdav" ? editable.webdavSync : editable.s3Sync) as Record<string, unknown> | undefined}
        autoConfirmed={editable.autoSyncConfirmed === true}
        confirmAuto={() => autoSave({ autoSyncConfirmed: true })} />
      <ConfirmDialog open={switchTo !== null} variant="warning" testId="sync-type-confirm" title={t("settings.webdavSync.switchTitle")}
        message={switchTo === "s3" ? t("settings.webdavSync.switchToS3") : t("settings.webdavSync.switchToWebdav")}
        onConfirm={() => void confirmSwitch()} onCancel={() => setSwitchTo(null)} />
    </Section>
  );
}

export type PrivacyFilterConfig = { enabled: boolean; filterToolResults: boolean };
export type LogLevel = "error" | "warn" | "info" | "debug" | "trace";
export type LogConfig = { enabled: boolean; level: LogLevel };
export const PRIVACY_FILTER_DEFAULTS: PrivacyFilterConfig = { enabled: false, filterToolResults: false };
export const LOG_CONFIG_DEFAULTS: LogConfig = { enabled: true, level: "info" };
const LOG_LEVELS: readonly LogLevel[] = ["error", "warn", "info", "debug", "trace"];

/** A stored configuration over its defaults: only known fields of the right type are taken. */
export function configOver<T extends Record<string, unknown>>(defaults: T, stored: unknown, valid: (key: keyof T, v: unknown) => boolean): T {
  const out = { ...defaults };
  if (stored && typeof stored === "object") {
    for (const key of Object.keys(defaults) as (keyof T)[]) {
      const v = (stored as Record<string, unknown>)[key as string];
      if (valid(key, v)) out[key] = v as T[keyof T];
    }
  }
  return out;
}

// A configuration read once when the panel opens: the defaults when the read fails (the
// application may not have the command), and each change written whole, put back on failure.
function useConfigOnce<T extends Record<string, unknown>>(read: () => Promise<unknown>, write: (c: T) => Promise<unknown>,
  parse: (stored: unknown) => T) {
  const [config, setConfig] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    read().then((stored) => live && setConfig(parse(stored)), () => live && setConfig(parse(undefined)));
    return () => { live = false; };
    // Read once: the callers pass module-level functions and values.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const change = async (patch: Partial<T>) => {
    if (!config) return;
    const previous = config;
    const next = { ...config, ...patch };
    setConfig(next);
    try {
      await write(next);
    } catch (e) {
      setConfig(previous);
      toast.error(errorText(e));
    }
  };
  return { config, change };
}

export const readPrivacyFilterConfig = (stored: unknown) => configOver(PRIVACY_FILTER_DEFAULTS, stored, (_key, v) => typeof v === "boolean");
export const readLogConfig = (stored: unknown) => configOver(LOG_CONFIG_DEFAULTS, stored,
  (key, v) => (key === "level" ? LOG_LEVELS.includes(v as LogLevel) : typeof v === "boolean"));

function PrivacyFilterPanel() {
  const { t } = useTranslation();
  const { config, change } = useConfigOnce<PrivacyFilterConfig>(settingsApi.getPrivacyFilterConfig, settingsApi.setPrivacyFilterConfig,
    readPrivacyFilterConfig);
  return (
    <Section title={t("dataSync.privacy.title")}>
      <div data-testid="privacy-filter">
        <p className="pt-3 text-caption text-fg-3">{t("dataSync.privacy.help")}</p>
        {config ? (
          <>
            <Row label={t("dataSync.privacy.enable")}>
              <Switch label={t("dataSync.privacy.enable")} checked={config.enabled} onChange={(v) => void change({ enabled: v })} />
            </Row>
            <Row label={t("dataSync.privacy.toolResults")} hint={t("dataSync.privacy.toolResultsHint")}>
              <Switch label={t("dataSync.privacy.toolResults")} checked={config.filterToolResults} disabled={!config.enabled}
                onChange={(v) => void change({ filterToolResults: v })} />
            </Row>
          </>
        ) : null}
      </div>
    </Section>
  );
}

function DiagnosticLogsPanel() {
  const { t } = useTranslation();
  const { config, change } = useConfigOnce<LogConfig>(settingsApi.getLogConfig, settingsApi.setLogConfig, readLogConfig);
  const openLog = () => settingsApi.revealAppLogFile().catch((e) => {
    const folder = failedFolder(e);
    if (folder) showOpenFailed("folder", folder, e);
    else toast.error(t("dataSync.logs.openFailed", { error: errorText(e) }));
  });
  return (
    <Section title={t("dataSync.logs.title")}>
      <div data-testid="diagnostic-logs">
        <p className="pt-3 text-caption text-fg-3">{t("dataSync.logs.help")}</p>
        {config ? (
          <>
            <Row label={t("dataSync.logs.enable")} hint={t("dataSync.logs.enableHint")}>
              <Switch label={t("dataSync.logs.enable")} checked={config.enabled} onChange={(v) => void change({ enabled: v })} />
            </Row>
            <Row label={t("dataSync.logs.level")} hint={LOG_LEVELS.map((l) => `${t(`dataSync.logs.levels.${l}`)}: ${t(`dataSync.logs.levelHints.${l}`)}`).join(" · ")}>
              <Select aria-label={t("dataSync.logs.level")} value={config.level} disabled={!config.enabled} data-testid="log-level"
                onChange={(e) => void change({ level: e.target.value as LogLevel })}>
                {LOG_LEVELS.map((l) => <option key={l} value={l}>{t(`dataSync.logs.levels.${l}`)}</option>)}
              </Select>
            </Row>
          </>
        ) : null}
        <div className="py-3">
          <Button size="sm" variant="outline" onClick={() => void openLog()} data-testid="open-log">{t("dataSync.logs.open")}</Button>
        </div>
      </div>
    </Section>
  );
}

export function DataSection({ editable, autoSave }: { editable: AppSettings; autoSave: (p: Partial<AppSettings>) => Promise<boolean> }) {
  return (
    <>
      <DataDirPanel />
      <SqlPanel />
      <BackupsPanel editable={editable} autoSave={autoSave} />
      <LocationsPanel />
      <CloudSyncPanel editable={editable} autoSave={autoSave} />
      <PrivacyFilterPanel />
      <DiagnosticLogsPanel />
    </>
  );
}

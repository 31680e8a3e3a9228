// SQL export and import of the whole database.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { readCurrentProviderChanges, settingsApi } from "../../lib/api/settings";
import { providersApi, rebuildTrayMenu } from "../../lib/api/providers";
import { providerChangeLines } from "./providerChanges";
import { sqlAnswerSucceeded, sqlImportFailureText } from "./format";
import { errorText, rawErrorText } from "../../lib/errorText";
import { Button, Section } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { toast } from "../../components/toast";
import { chooseFile, downloadAddress, fileBase64, noNativeDialog } from "../../lib/files";

function exportName(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `quvix-export-${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}_${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}.sql`;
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

/**
 * What an imported database changes outside the page's queries: every view reads again, and the
 * tray's menu, which lists the providers, is rebuilt (a failure there only warns: the import stands).
 */
export async function refreshAfterSqlImport(client: QueryClient, updateTrayMenu: () => Promise<unknown> = providersApi.updateTrayMenu) {
  await client.invalidateQueries();
  await rebuildTrayMenu(updateTrayMenu);
}

// The file to import: a path the system's picker gave, or a file the browser's input read.
type SqlSource = { path: string } | { upload: File };

export function SqlPanel() {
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
      if (!sqlAnswerSucceeded(r)) {
        const text = sqlImportFailureText(r?.message, t("dataSync.sql.invalid"));
        setStatus({ kind: "failed", text });
        return toast.error(text);
      }
      await refreshAfterSqlImport(qc);
      try {
        await settingsApi.syncCurrentProvidersLive();
        setStatus({ kind: "ok", text: r.backupId });
        const moved = providerChangeLines(readCurrentProviderChanges(r), t);
        if (moved.length) toast.success(t("dataSync.sql.success"), { description: moved.join("\n"), durationMs: Infinity });
        else toast.success(t("dataSync.sql.success"));
      } catch {
        setStatus({ kind: "partial" });
        toast.warning(t("dataSync.sql.partial"));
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
      // The file's path on a line of its own below the sentence: a toast's sentence is one line.
      if (sqlAnswerSucceeded(r)) toast.success(t("dataSync.sql.exported"), { description: r.filePath ?? path });
      else toast.error(r?.message ? `${t("dataSync.sql.exportFailed")}: ${errorText(r.message)}` : t("dataSync.sql.exportFailed"),
        r?.message ? { details: r.message } : undefined);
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

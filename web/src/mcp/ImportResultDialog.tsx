// What importing the apps' own servers did: the servers added, those already managed, the
// entries skipped with why, and which file of each app was read.
import { useTranslation } from "react-i18next";
import { APP_NAMES } from "../lib/apps";
import { Dialog } from "../components/Dialog";
import { Button } from "../components/ui";
import type { ImportPartial, McpAppId } from "./logic";

export interface ImportResult {
  added: string[];
  error: string | null;
  partial: ImportPartial | null;
  hadServers: boolean;
}

export function ImportResultDialog({ result, columns, filesRead, onClose }: {
  result: ImportResult | null;
  columns: readonly McpAppId[];
  filesRead: Record<McpAppId, { path: string; note?: string }>;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Dialog open={result !== null} title={t("mcp.importDone")} testId="mcp-import-result"
      onClose={onClose}
      footer={<Button onClick={() => onClose()}>{t("mcp.gotIt")}</Button>}>
      <div className="flex flex-col gap-2">
        <div>
          {result && result.added.length > 0
            ? t("mcp.importAdded", { count: result.added.length, names: result.added.join(t("common.listSeparator")) })
            : t("mcp.importNone")}
        </div>
        {result?.hadServers ? <div className="text-caption text-fg-2">{t("mcp.importExisting")}</div> : null}
        {result?.partial && result.partial.skipped > 0 ? (
          <div role="status" className="rounded-control bg-subtle px-3 py-2 text-caption" data-testid="mcp-import-skipped">
            {t("mcp.importSkipped", { imported: result.partial.imported, count: result.partial.skipped })}
            <details className="mt-1">
              <summary className="cursor-pointer">{t("mcp.importDetails")}</summary>
              <ul className="mt-1 flex flex-col gap-0.5 break-words text-fg-2">
                {result.partial.skipReasons.map((r) => <li key={r}>{r}</li>)}
              </ul>
            </details>
          </div>
        ) : null}
        {result?.error ? (
          <div className="text-caption text-danger" data-testid="mcp-import-error">{t("mcp.importSomeFailed")}: {result.error}</div>
        ) : null}
        <details data-testid="mcp-files-read">
          <summary className="cursor-pointer text-caption">{t("mcp.filesRead.title")}</summary>
          <ul className="mt-1 flex flex-col gap-0.5 text-caption text-fg-2">
            {/* The files in their own order (the shown apps only), not the columns'. */}
            {(Object.keys(filesRead) as McpAppId[]).filter((app) => columns.includes(app)).map((app) => (
              <li key={app}>
                {APP_NAMES[app]}: <code>{filesRead[app].path}</code>
                {filesRead[app].note ? t(`mcp.filesRead.${filesRead[app].note}`) : ""}
              </li>
            ))}
          </ul>
        </details>
      </div>
    </Dialog>
  );
}

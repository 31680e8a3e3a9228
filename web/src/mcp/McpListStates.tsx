// What the MCP page shows instead of its list: the read that failed (nothing was changed), and
// an empty list with its two ways in.
import { useTranslation } from "react-i18next";
import { Button } from "../components/ui";

export function McpLoadError({ error, onRetry }: { error: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="m-auto flex max-w-md flex-col items-center gap-2 text-center" data-testid="mcp-load-error">
      <div className="font-semibold">{t("mcp.loadFailed")}</div>
      <div className="text-caption text-fg-2">{error}</div>
      <div className="text-caption text-fg-3">{t("mcp.nothingChanged")}</div>
      <Button variant="outline" onClick={onRetry}>{t("mcp.retry")}</Button>
    </div>
  );
}

export function McpEmpty({ busy, onImport, onAdd }: { busy: boolean; onImport: () => void; onAdd: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="m-auto flex max-w-md flex-col items-center gap-2 text-center" data-testid="mcp-empty">
      <div className="font-semibold">{t("mcp.emptyTitle")}</div>
      <div className="text-caption text-fg-2">{t("mcp.emptyHint")}</div>
      <div className="flex gap-2">
        <Button variant="outline" disabled={busy} onClick={onImport}>{t("mcp.importFromApps")}</Button>
        <Button disabled={busy} onClick={onAdd}>{t("mcp.add")}</Button>
      </div>
    </div>
  );
}

// The MCP page's header: how syncing works, the connectivity check, the import from the apps,
// adding a server, and the rarer actions behind "more" (rewriting every app, copying all).
import { useTranslation } from "react-i18next";
import { IconMore, IconPlus } from "../components/icons";
import { Button, PageHeader } from "../components/ui";

export function McpHeader({ busy, canCheck, hasServers, menuOpen, onToggleMenu, onCheck, onImport, onAdd, onRewriteAll, onCopyAll }: {
  /** A change runs: every action waits. */
  busy: boolean;
  /** Some server is on somewhere and no check runs. */
  canCheck: boolean;
  hasServers: boolean;
  menuOpen: boolean;
  onToggleMenu: () => void;
  onCheck: () => void;
  onImport: () => void;
  onAdd: () => void;
  onRewriteAll: () => void;
  onCopyAll: () => void;
}) {
  const { t } = useTranslation();
  return (
    <PageHeader title="MCP" actions={
      <>
        <span className="cursor-help text-caption text-fg-3 underline decoration-dotted" title={t("mcp.syncHelp")} data-testid="mcp-help">
          {t("mcp.syncHelpTitle")}
        </span>
        <Button variant="outline" size="sm" disabled={busy || !canCheck} data-testid="mcp-check" onClick={onCheck}>
          {t("mcp.checkConnectivity")}
        </Button>
        <Button variant="outline" size="sm" disabled={busy} data-testid="mcp-import" onClick={onImport}>
          {t("mcp.importFromApps")}
        </Button>
        <Button size="sm" disabled={busy} data-testid="mcp-add" onClick={onAdd}>
          <IconPlus width={14} height={14} />{t("mcp.add")}
        </Button>
        <span className="relative" data-mcp-menu>
          <Button variant="ghost" size="sm" aria-label={t("mcp.more")} title={t("mcp.more")} disabled={busy} data-testid="mcp-more"
            aria-haspopup="menu" aria-expanded={menuOpen}
            onClick={onToggleMenu}><IconMore width={14} height={14} /></Button>
          {menuOpen ? (
            <div role="menu" className="absolute right-0 top-full z-30 mt-1 flex w-72 flex-col rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
              <Button variant="ghost" size="sm" role="menuitem" data-testid="mcp-rewrite-all" onClick={onRewriteAll}>
                {t("mcp.rewrite.action")}
              </Button>
              {hasServers ? (
                <Button variant="ghost" size="sm" role="menuitem" data-testid="mcp-copy-all" onClick={onCopyAll}>
                  {t("mcp.copy.allAction")}
                </Button>
              ) : null}
            </div>
          ) : null}
        </span>
      </>
    } />
  );
}

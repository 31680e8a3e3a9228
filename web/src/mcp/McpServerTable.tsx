// The MCP page's list: one row per server, one column per app. A column's header switches the
// column for the rows in view; a cell switches one server for one app and keeps a failed write
// marked; a row's menu checks, copies, opens the docs, switches the whole row or deletes.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES } from "../lib/apps";
import { ErrorNote, RawDetails } from "../components/ErrorNote";
import { CellToggle, ColumnHeader, useColumnHover } from "../components/appMatrix/AppMatrix";
import { columnTotals, type ScopeKind } from "../components/appMatrix/scope";
import { IconMore } from "../components/icons";
import { Button, cx } from "../components/ui";
import { useWindowPlacement } from "../components/windowPlacement";
import { checkCauseKind } from "./checkCause";
import { isEnabledAnywhere, summary, type ConnectionState, type McpAppId, type McpServer } from "./logic";
import { docsLinkOf } from "./paste";

export interface CellFailure {
  desired: boolean;
  error: string;
}
export const cellKey = (id: string, app: McpAppId) => `${id}/${app}`;

const DOT: Record<ConnectionState, string> = {
  unchecked: "bg-fg-3", checking: "bg-warning animate-pulse", connected: "bg-success", authRequired: "bg-warning",
  disconnected: "bg-danger", disabled: "bg-line-strong",
};

/** A failed check's cause: its kind in the page's language, the checker's own words under Details. */
function CheckReason({ raw, testId }: { raw: string; testId: string }) {
  const { t } = useTranslation();
  const kind = checkCauseKind(raw);
  if (!kind) return <ErrorNote error={raw} testId={testId} className="text-caption text-danger-text" />;
  return (
    <div className="min-w-0 break-words text-caption text-danger-text" data-testid={testId} data-kind={kind}>
      <span>{t(`mcp.checkCause.${kind}`)}</span>
      <RawDetails text={raw.trim()} testId={`${testId}-details`} />
    </div>
  );
}

/** What a row does; each runs as one of the page's actions. */
export interface McpRowActions {
  onEdit: (server: McpServer) => void;
  onCell: (server: McpServer, app: McpAppId) => void;
  onRetryRow: (server: McpServer) => void;
  onCheck: (server: McpServer) => void;
  onCopy: (server: McpServer) => void;
  onOpenDocs: (server: McpServer) => void;
  onWholeRow: (server: McpServer, enabled: boolean) => void;
  onDelete: (server: McpServer) => void;
}

interface RowProps extends McpRowActions {
  server: McpServer;
  columns: McpAppId[];
  state: ConnectionState;
  reason: string | undefined;
  failures: Record<string, CellFailure>;
  installed: Partial<Record<McpAppId, boolean>>;
  busy: boolean;
  menuOpen: boolean;
  onToggleMenu: () => void;
  hover: ReturnType<typeof useColumnHover>;
}

function McpServerRow({ server: s, columns, state, reason, failures, installed, busy, menuOpen, onToggleMenu, hover, ...act }: RowProps) {
  const { t } = useTranslation();
  const enabled = isEnabledAnywhere(s);
  const failed = columns.filter((a) => failures[cellKey(s.id, a)]);
  const docs = docsLinkOf(s);
  // The list scrolls in its own box, which would cut the menu of its last rows off (all of it
  // when the list has one server): the menu is placed in the window, under its button.
  const menuButton = useRef<HTMLSpanElement>(null);
  const menuBox = useRef<HTMLDivElement>(null);
  const menuAt = useWindowPlacement(menuOpen, menuButton, menuBox, "end");
  return (
    <tr className="cursor-pointer border-b border-line last:border-b-0 hover:bg-subtle" data-testid={`mcp-row-${s.id}`}
      onClick={(e) => { if (!(e.target as Element).closest("button, input, a, summary, pre, [role=menu]") && !busy) act.onEdit(s); }}>
      <td className="w-full max-w-0 px-3 py-2">
        <div className="flex min-w-0 items-center gap-2">
          <span className={cx("inline-block h-2 w-2 shrink-0 rounded-full", DOT[state])}
            data-testid={`mcp-state-${s.id}`} data-state={state} title={t(`mcp.state.${state}`)} />
          <span className="truncate font-medium">{s.name || s.id}</span>
          {s.name && s.name !== s.id ? <span className="truncate text-caption text-fg-3">{s.id}</span> : null}
          {!enabled ? <span className="text-caption text-fg-3">{t("mcp.state.disabled")}</span> : null}
        </div>
        <div className="truncate font-mono text-caption text-fg-3">{summary(s.server)}</div>
        {state === "disconnected" && reason ? <CheckReason raw={reason} testId={`mcp-reason-${s.id}`} /> : null}
        {failed.length > 0 ? (
          <div className="text-caption text-danger" data-testid={`mcp-failed-${s.id}`}>
            {t("mcp.writeFailed", { apps: failed.map((a) => APP_NAMES[a]).join(t("common.listSeparator")) })}{" "}
            <button type="button" className="underline" disabled={busy} data-testid={`mcp-retry-${s.id}`}
              onClick={() => act.onRetryRow(s)}>{t("mcp.retry")}</button>
          </div>
        ) : null}
      </td>
      {columns.map((app) => {
        const cellFailure = failures[cellKey(s.id, app)];
        return (
          <td key={app} className={cx("px-1 py-2 text-center", hover.column === app && "bg-subtle")}>
            <CellToggle app={app} label={s.id} testId={`mcp-cell-${s.id}-${app}`} disabled={busy}
              state={cellFailure ? "fail" : s.apps[app] === true ? "on" : "off"} highlighted={hover.column === app} hoverProps={hover.bind(app)}
              title={cellFailure?.error ?? (installed[app] === false ? t("mcp.notInstalledCell", { app: APP_NAMES[app] }) : undefined)}
              onToggle={() => act.onCell(s, app)} />
          </td>
        );
      })}
      <td className="whitespace-nowrap px-2 py-2 text-right">
        <Button variant="ghost" size="sm" disabled={busy} data-testid={`mcp-edit-${s.id}`}
          onClick={() => act.onEdit(s)}>{t("mcp.edit")}</Button>
        <span ref={menuButton} className="relative inline-block" data-mcp-menu>
          <Button variant="ghost" size="sm" aria-label={t("mcp.rowMenu")} disabled={busy} data-testid={`mcp-menu-${s.id}`}
            aria-haspopup="menu" aria-expanded={menuOpen}
            onClick={onToggleMenu}><IconMore width={14} height={14} /></Button>
          {menuOpen ? (
            <div ref={menuBox} role="menu" data-testid={`mcp-row-menu-${s.id}`}
              style={menuAt ? { top: menuAt.top, left: menuAt.left } : { visibility: "hidden" }}
              className="fixed z-30 flex w-56 flex-col rounded-panel border border-line bg-surface p-1 text-left shadow-v7-lg">
              {enabled ? (
                <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-test-${s.id}`}
                  onClick={() => act.onCheck(s)}>{t("mcp.testConnection")}</Button>
              ) : null}
              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-copy-${s.id}`}
                onClick={() => act.onCopy(s)}>{t("mcp.copy.oneAction")}</Button>
              {docs ? (
                <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-docs-${s.id}`}
                  onClick={() => act.onOpenDocs(s)}>{t("mcp.openDocs")}</Button>
              ) : null}
              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-all-on-${s.id}`}
                onClick={() => act.onWholeRow(s, true)}>{t("mcp.row.enableAll")}</Button>
              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-all-off-${s.id}`}
                onClick={() => act.onWholeRow(s, false)}>{t("mcp.row.disableAll")}</Button>
              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-delete-${s.id}`}
                onClick={() => act.onDelete(s)}>{t("mcp.delete")}</Button>
            </div>
          ) : null}
        </span>
      </td>
    </tr>
  );
}

export function McpServerTable({ all, shown, scope, columns, installed, failures, reasons, stateOf, busy, menu, onMenu, onColumn, ...actions }: {
  /** Every server, for the columns' counts. */
  all: McpServer[];
  /** The servers the search lets through, in their order. */
  shown: McpServer[];
  scope: { rows: readonly McpServer[]; kind: ScopeKind };
  columns: McpAppId[];
  installed: Partial<Record<McpAppId, boolean>>;
  failures: Record<string, CellFailure>;
  /** Why a check failed, by server. */
  reasons: Record<string, string>;
  stateOf: (server: McpServer) => ConnectionState;
  busy: boolean;
  /** The server whose menu is open. */
  menu: string | null;
  onMenu: (id: string | null) => void;
  /** A column's action over every row in scope: the page writes those whose flag differs and the failed ones. */
  onColumn: (app: McpAppId, rows: readonly McpServer[], enabled: boolean) => void;
} & McpRowActions) {
  const { t } = useTranslation();
  const hover = useColumnHover();
  return (
    <div className="min-h-0 overflow-auto rounded-panel border border-line">
      <table className="w-full text-body">
        <thead>
          <tr className="border-b border-line text-caption text-fg-3">
            <th className="px-3 py-2 text-left font-medium">{t("mcp.server")}</th>
            {columns.map((app) => {
              const stateOfCell = (s: McpServer) => (failures[cellKey(s.id, app)] ? "fail" : s.apps[app] ? "on" : "off");
              return (
                <th key={app} className={cx("px-1 py-2 font-medium", hover.column === app && "bg-subtle")} data-testid={`mcp-column-${app}`}>
                  <ColumnHeader<McpServer> app={app} enabled={all.filter((s) => s.apps[app]).length} total={all.length}
                    installed={installed[app]} highlighted={hover.column === app} hoverProps={hover.bind(app)}
                    scope={columnTotals(scope.rows, stateOfCell)} scopeKind={scope.kind} noun={t("mcp.noun")}
                    onEnableRest={() => onColumn(app, scope.rows, true)}
                    onDisableAll={() => onColumn(app, scope.rows, false)} />
                </th>
              );
            })}
            <th />
          </tr>
        </thead>
        <tbody>
          {shown.map((s) => (
            <McpServerRow key={s.id} server={s} columns={columns} state={stateOf(s)} reason={reasons[s.id]} failures={failures}
              installed={installed} busy={busy} menuOpen={menu === s.id} onToggleMenu={() => onMenu(menu === s.id ? null : s.id)} hover={hover}
              {...actions} />
          ))}
        </tbody>
      </table>
    </div>
  );
}

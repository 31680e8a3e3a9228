// The MCP page: the managed MCP servers as a matrix of servers and apps, each cell saying
// whether the server is written into that app's configuration. Adds, edits and deletes
// servers, switches them per app, imports the apps' own servers and checks which servers
// answer, each result showing as it arrives.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import i18next from "i18next";
import { APP_NAMES, type AppId } from "../lib/apps";
import { mcpApi } from "../lib/api/mcp";
import { openChannel } from "../lib/events";
import { errorText } from "../lib/errorText";
import { navigationBlock } from "../lib/navigationBlock";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Dialog } from "../components/Dialog";
import { IconPlus, IconSearch } from "../components/icons";
import { Button, cx, PageHeader } from "../components/ui";
import { McpEditor } from "./McpEditor";
import {
  isEnabledAnywhere, MCP_APPS, matchesSearch, summary, type ConnectionState, type McpAppId, type McpServer,
  type McpServerMap,
} from "./logic";

/** A failed command's text, in the page's own words where the MCP service's text has one. */
function mcpErrorText(value: unknown): string {
  return errorText(value) || i18next.t("common.error");
}

const DOT: Record<ConnectionState, string> = {
  unchecked: "bg-fg-3", checking: "bg-warning animate-pulse", connected: "bg-success", authRequired: "bg-warning",
  disconnected: "bg-danger", disabled: "bg-line-strong",
};

export default function McpPage({ visibleApps }: { visibleApps: AppId[] }) {
  const { t } = useTranslation();
  const columns = useMemo(() => MCP_APPS.filter((a) => visibleApps.includes(a)), [visibleApps]);
  const [servers, setServers] = useState<McpServer[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState("");
  const [states, setStates] = useState<Record<string, ConnectionState>>({});
  const [cellErrors, setCellErrors] = useState<Record<string, string>>({});
  const [notice, setNotice] = useState<string | null>(null);
  const [editor, setEditor] = useState<{ editing: McpServer | null } | null>(null);
  const [deleting, setDeleting] = useState<McpServer | null>(null);
  const [imported, setImported] = useState<{ added: string[]; error: string | null } | null>(null);
  const batch = useRef<{ id: string | null; close: () => void } | null>(null);

  const load = useCallback(async () => {
    try {
      const map = ((await mcpApi.getServers()) as McpServerMap | null) ?? {};
      setServers(Object.values(map));
      setLoadError(null);
      return Object.values(map);
    } catch (e) {
      setLoadError(mcpErrorText((e as { value?: unknown }).value ?? e));
      return null;
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const stopChecks = useCallback(() => {
    const running = batch.current;
    batch.current = null;
    if (!running) return;
    running.close();
    if (running.id) void mcpApi.cancelConnectivityChecks(running.id).catch(() => {});
    setStates((s) => Object.fromEntries(Object.entries(s).map(([k, v]) => [k, v === "checking" ? "unchecked" : v])));
  }, []);
  useEffect(() => stopChecks, [stopChecks]);

  useEffect(() => {
    navigationBlock.set("mcp", busy || editor !== null || deleting !== null || imported !== null);
    return () => navigationBlock.set("mcp", false);
  }, [busy, editor, deleting, imported]);

  const run = async (action: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };

  const check = async (targets: McpServer[]) => {
    stopChecks();
    const ids = targets.filter(isEnabledAnywhere).map((s) => s.id);
    if (ids.length === 0) return;
    setStates((s) => ({ ...s, ...Object.fromEntries(ids.map((id) => [id, "checking" as const])) }));
    const channel = openChannel<{ serverId: string; status: string }>((m) => {
      setStates((s) => ({ ...s, [m.serverId]: m.status === "failed" ? "disconnected" : (m.status as ConnectionState) }));
    });
    const running = { id: null as string | null, close: channel.close };
    batch.current = running;
    try {
      running.id = String(await mcpApi.startConnectivityChecks(ids, channel.id));
    } catch {
      setStates((s) => ({ ...s, ...Object.fromEntries(ids.filter((id) => s[id] === "checking").map((id) => [id, "disconnected" as const])) }));
    }
  };

  const toggle = (server: McpServer, app: McpAppId) =>
    run(async () => {
      const enabled = server.apps[app] !== true;
      const previous = servers;
      setServers((list) => list?.map((s) => (s.id === server.id ? { ...s, apps: { ...s.apps, [app]: enabled } } : s)) ?? null);
      const key = `${server.id}/${app}`;
      try {
        await mcpApi.toggleApp(server.id, app, enabled);
        setCellErrors(({ [key]: _, ...rest }) => rest);
      } catch (e) {
        setServers(previous);
        setCellErrors((c) => ({ ...c, [key]: mcpErrorText((e as { value?: unknown }).value ?? e) }));
      }
    });

  const save = async (record: McpServer, adding: boolean): Promise<string | null> => {
    try {
      await mcpApi.upsertServer(record);
    } catch (e) {
      return mcpErrorText((e as { value?: unknown }).value ?? e);
    }
    setNotice(t(adding ? "mcp.toast.added" : "mcp.toast.saved", { id: record.id }));
    setEditor(null);
    await load();
    return null;
  };

  const importFromApps = () =>
    run(async () => {
      const before = new Set((servers ?? []).map((s) => s.id));
      let error: string | null = null;
      try {
        await mcpApi.importFromApps();
      } catch (e) {
        error = mcpErrorText((e as { value?: unknown }).value ?? e);
      }
      const after = (await load()) ?? [];
      setImported({ added: after.map((s) => s.id).filter((id) => !before.has(id)).sort(), error });
    });

  const shown = (servers ?? []).filter((s) => matchesSearch(s, query));
  const anyEnabled = (servers ?? []).some(isEnabledAnywhere);
  const checking = Object.values(states).includes("checking");

  const header = (
    <PageHeader title="MCP" actions={
      <>
        <Button variant="outline" size="sm" disabled={busy || !anyEnabled || checking} data-testid="mcp-check"
          onClick={() => void check(servers ?? [])}>{t("mcp.checkConnectivity")}</Button>
        <Button variant="outline" size="sm" disabled={busy} data-testid="mcp-import" onClick={() => void importFromApps()}>
          {t("mcp.importFromApps")}
        </Button>
        <Button size="sm" disabled={busy} data-testid="mcp-add" onClick={() => setEditor({ editing: null })}>
          <IconPlus width={14} height={14} />{t("mcp.add")}
        </Button>
      </>
    } />
  );

  let body;
  if (loadError !== null) {
    body = (
      <div className="m-auto flex max-w-md flex-col items-center gap-2 text-center" data-testid="mcp-load-error">
        <div className="font-semibold">{t("mcp.loadFailed")}</div>
        <div className="text-caption text-fg-2">{loadError}</div>
        <div className="text-caption text-fg-3">{t("mcp.nothingChanged")}</div>
        <Button variant="outline" onClick={() => void load()}>{t("mcp.retry")}</Button>
      </div>
    );
  } else if (servers === null) {
    body = <div className="m-auto text-fg-3">{t("common.loading")}</div>;
  } else if (servers.length === 0) {
    body = (
      <div className="m-auto flex max-w-md flex-col items-center gap-2 text-center" data-testid="mcp-empty">
        <div className="font-semibold">{t("mcp.emptyTitle")}</div>
        <div className="text-caption text-fg-2">{t("mcp.emptyHint")}</div>
      </div>
    );
  } else {
    body = (
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-4">
        <div className="flex items-center gap-2">
          <label className="flex h-control flex-1 items-center gap-1.5 rounded-control border border-line bg-surface px-2">
            <IconSearch width={14} height={14} />
            <input className="flex-1 bg-transparent text-body outline-none" value={query} data-testid="mcp-search"
              placeholder={t("mcp.searchPlaceholder")} onChange={(e) => setQuery(e.target.value)} />
          </label>
          <span className="text-caption text-fg-3" data-testid="mcp-count">
            {query.trim() ? t("mcp.countFiltered", { shown: shown.length, count: servers.length }) : t("mcp.count", { count: servers.length })}
          </span>
        </div>
        <div className="text-caption text-fg-3">{t("mcp.overwriteNote")}</div>
        {shown.length === 0 ? (
          <div className="py-8 text-center text-fg-2">{t("mcp.noMatch", { query: query.trim() })}</div>
        ) : (
          <div className="min-h-0 overflow-auto rounded-panel border border-line">
            <table className="w-full text-body">
              <thead>
                <tr className="border-b border-line text-caption text-fg-3">
                  <th className="px-3 py-2 text-left font-medium">{t("mcp.server")}</th>
                  {columns.map((app) => <th key={app} className="px-1 py-2 font-medium">{APP_NAMES[app]}</th>)}
                  <th />
                </tr>
              </thead>
              <tbody>
                {shown.map((s) => {
                  const enabled = isEnabledAnywhere(s);
                  const state: ConnectionState = enabled ? (states[s.id] ?? "unchecked") : "disabled";
                  const failed = columns.filter((a) => cellErrors[`${s.id}/${a}`]);
                  return (
                    <tr key={s.id} className="border-b border-line last:border-b-0" data-testid={`mcp-row-${s.id}`}>
                      <td className="px-3 py-2">
                        <div className="flex items-center gap-2">
                          <span className={cx("inline-block h-2 w-2 shrink-0 rounded-full", DOT[state])}
                            data-testid={`mcp-state-${s.id}`} data-state={state} title={t(`mcp.state.${state}`)} />
                          <span className="font-medium">{s.name || s.id}</span>
                          {s.name && s.name !== s.id ? <span className="text-caption text-fg-3">{s.id}</span> : null}
                          {!enabled ? <span className="text-caption text-fg-3">{t("mcp.state.disabled")}</span> : null}
                        </div>
                        <div className="truncate font-mono text-caption text-fg-3">{summary(s.server)}</div>
                        {failed.length > 0 ? (
                          <div className="text-caption text-danger" data-testid={`mcp-failed-${s.id}`}>
                            {t("mcp.writeFailed", { apps: failed.map((a) => APP_NAMES[a]).join(", ") })}: {cellErrors[`${s.id}/${failed[0]}`]}
                          </div>
                        ) : null}
                      </td>
                      {columns.map((app) => (
                        <td key={app} className="px-1 py-2 text-center">
                          <input type="checkbox" aria-label={`${s.id} ${APP_NAMES[app]}`} data-testid={`mcp-cell-${s.id}-${app}`}
                            checked={s.apps[app] === true} disabled={busy}
                            className={cellErrors[`${s.id}/${app}`] ? "outline outline-2 outline-danger" : undefined}
                            onChange={() => void toggle(s, app)} />
                        </td>
                      ))}
                      <td className="whitespace-nowrap px-2 py-2 text-right">
                        <Button variant="ghost" size="sm" disabled={busy || !enabled} data-testid={`mcp-test-${s.id}`}
                          onClick={() => void check([s])}>{t("mcp.testConnection")}</Button>
                        <Button variant="ghost" size="sm" disabled={busy} data-testid={`mcp-edit-${s.id}`}
                          onClick={() => setEditor({ editing: s })}>{t("mcp.edit")}</Button>
                        <Button variant="ghost" size="sm" disabled={busy} data-testid={`mcp-delete-${s.id}`}
                          onClick={() => setDeleting(s)}>{t("mcp.delete")}</Button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
    );
  }

  const deletingApps = deleting ? MCP_APPS.filter((a) => deleting.apps[a]).map((a) => APP_NAMES[a]).join(", ") : "";
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="mcp-page">
      {header}
      {notice ? (
        <div role="status" className="mx-4 mt-3 rounded-control bg-subtle px-3 py-2 text-caption" data-testid="mcp-notice">{notice}</div>
      ) : null}
      {body}
      <McpEditor open={editor !== null} editing={editor?.editing ?? null} existingIds={(servers ?? []).map((s) => s.id)}
        columns={columns} onClose={() => setEditor(null)} onSave={save} />
      <ConfirmDialog open={deleting !== null} testId="mcp-delete-confirm"
        title={t("mcp.deleteTitle", { id: deleting?.name || deleting?.id || "" })}
        message={deletingApps ? t("mcp.deleteMessageApps", { apps: deletingApps }) : t("mcp.deleteMessage")}
        confirmText={t("mcp.delete")}
        onCancel={() => setDeleting(null)}
        onConfirm={async () => {
          const target = deleting;
          if (!target) return;
          try {
            await mcpApi.deleteServer(target.id);
            setNotice(t("mcp.toast.deleted", { id: target.name || target.id }));
          } catch (e) {
            setNotice(`${t("common.error")}: ${mcpErrorText((e as { value?: unknown }).value ?? e)}`);
          }
          setDeleting(null);
          await load();
        }} />
      <Dialog open={imported !== null} title={t("mcp.importDone")} testId="mcp-import-result"
        onClose={() => setImported(null)}
        footer={<Button onClick={() => setImported(null)}>{t("mcp.gotIt")}</Button>}>
        {imported && imported.added.length > 0
          ? t("mcp.importAdded", { count: imported.added.length, names: imported.added.join(", ") })
          : t("mcp.importNone")}
        {imported?.error ? `\n${t("mcp.importSomeFailed")}: ${imported.error}` : ""}
      </Dialog>
    </div>
  );
}

// The MCP page: the managed MCP servers as a matrix of servers and apps, each cell saying
// whether the server is written into that app's configuration. Adds, edits and deletes
// servers, switches them per app, per row and per column (with undo), rewrites every app's
// configuration from the list, copies configurations as JSON, imports the apps' own servers
// and checks which servers answer, each result showing as it arrives. A failed write stays
// marked on its cell and in a notice per app until a retry or a rewrite succeeds.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../lib/queryKeys";
import i18next from "i18next";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { authApi, mcpApi, settingsApi } from "../lib/api";
import { openChannel } from "../lib/events";
import { errorText, rawErrorText } from "../lib/errorText";
import { ErrorNote, RawDetails } from "../components/ErrorNote";
import { detailsFor } from "../lib/errorLocale";
import { checkCauseKind } from "./checkCause";
import { navigationBlock } from "../lib/navigationBlock";
import { ColumnHeader, toastWithUndo } from "../components/appMatrix/AppMatrix";
import { columnTotals, matrixScope } from "../components/appMatrix/scope";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { IconMore, IconSearch, IconWarning } from "../components/icons";
import { toast } from "../components/toast";
import { clientNames, notWrittenDetails, readPartialWrite, type PartialWrite } from "../lib/partialWrite";
import { Button, cx } from "../components/ui";
import { McpEditor, type BatchItem } from "./McpEditor";
import { ImportResultDialog, type ImportResult } from "./ImportResultDialog";
import { McpHeader } from "./McpHeader";
import {
  isEnabledAnywhere, MCP_APPS, matchesSearch, mcpServersJson, readPartialImport, summary, type ConnectionState, type ImportPartial,
  type McpAppId, type McpServer, type McpServerMap,
} from "./logic";
import { docsLinkOf } from "./paste";

/** A failed command's text, in the page's own words where the MCP service's text has one. */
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

function mcpErrorText(value: unknown): string {
  return errorText(value) || i18next.t("common.error");
}
const failureText = (e: unknown) => mcpErrorText((e as { value?: unknown }).value ?? e);

const DOT: Record<ConnectionState, string> = {
  unchecked: "bg-fg-3", checking: "bg-warning animate-pulse", connected: "bg-success", authRequired: "bg-warning",
  disconnected: "bg-danger", disabled: "bg-line-strong",
};

/**
 * Apps whose MCP writer skips the app, without an error, while its configuration folder is
 * missing: for them the folder's status tells whether a switch is written anywhere. The
 * others write their file whatever is there (Claude Code's ~/.claude.json among them).
 */
const WRITES_ONLY_WHEN_SET_UP: readonly McpAppId[] = MCP_APPS.filter((a) => APPS[a].mcpNeedsFolder);

/** Apps whose failed cells are retried one by one; the others are rewritten whole. */
const RETRY_BY_CELL: readonly McpAppId[] = MCP_APPS.filter((a) => APPS[a].mcp === "cell");

/** Where each app's servers are read from on import (shown in the import result). */
export const MCP_FILES_READ: Record<McpAppId, { path: string; note?: "claudeTopLevel" | "dshProfiles" }> = {
  claude: { path: "~/.claude.json", note: "claudeTopLevel" }, codex: { path: "~/.codex/config.toml" },
  gemini: { path: "~/.gemini/settings.json" }, grokbuild: { path: "~/.grok/config.toml" },
  opencode: { path: "~/.config/opencode/opencode.json" }, hermes: { path: "~/.hermes/config.yaml" },
  pi: { path: "~/.pi/agent/mcp.json" }, agy: { path: "~/.gemini/config/mcp_config.json" },
  dsh: { path: "~/.dsh/profiles/<profile>/varivi.patch.yml", note: "dshProfiles" }, kimi: { path: "~/.kimi-code/mcp.json" },
  copilot: { path: "~/.copilot/mcp-config.json" }, mcode: { path: "~/.minimax/mcp.json" }, omp: { path: "~/.omp/agent/mcp.json" },
};

interface CellFailure {
  desired: boolean;
  error: string;
}
const cellKey = (id: string, app: McpAppId) => `${id}/${app}`;

export default function McpPage({ visibleApps }: { visibleApps: AppId[] }) {
  const { t } = useTranslation();
  const columns = useMemo(() => MCP_APPS.filter((a) => visibleApps.includes(a)), [visibleApps]);
  const client = useQueryClient();
  const serversQuery = useQuery({
    queryKey: queryKeys.mcp.servers,
    queryFn: async () => Object.values(((await mcpApi.getServers()) as McpServerMap | null) ?? {}),
    retry: false,
  });
  const servers = serversQuery.data ?? null;
  const loadError = serversQuery.isError ? failureText(serversQuery.error) : null;
  /** Shown at once, before the write that makes it true answers (and put back if it fails). */
  const setServers = useCallback((next: McpServer[] | null | ((list: McpServer[] | null) => McpServer[] | null)) => {
    client.setQueryData<McpServer[] | null>(queryKeys.mcp.servers,
      (list) => (typeof next === "function" ? next(list ?? null) : next) ?? undefined);
  }, [client]);
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState("");
  const [states, setStates] = useState<Record<string, ConnectionState>>({});
  const [checkedDefinition, setCheckedDefinition] = useState<Record<string, string>>({});
  // Why a check failed, by server, as the probe reported it.
  const [reasons, setReasons] = useState<Record<string, string>>({});
  const [failures, setFailures] = useState<Record<string, CellFailure>>({});
  const [appFailures, setAppFailures] = useState<Partial<Record<McpAppId, string>>>({});
  const [notice, setNotice] = useState<string | null>(null);
  const [editor, setEditor] = useState<{ editing: McpServer | null } | null>(null);
  const [deleting, setDeleting] = useState<McpServer | null>(null);
  const [imported, setImported] = useState<ImportResult | null>(null);
  // Which apps are set up here (their folder status): an app that is not gets nothing written.
  const installedQuery = useQuery({
    queryKey: queryKeys.mcp.installed,
    queryFn: async () => Object.fromEntries(await Promise.all(WRITES_ONLY_WHEN_SET_UP.map((app) => settingsApi.getConfigFolderStatus(app).then(
      (status) => [app, status.exists] as const, () => [app, undefined] as const)))) as Partial<Record<McpAppId, boolean>>,
    staleTime: 30_000,
  });
  const installed = installedQuery.data ?? {};
  const [menu, setMenu] = useState<string | null>(null);
  const batch = useRef<{ id: string | null; close: () => void } | null>(null);
  const flight = useRef(false);

  // Read again after every change; the list it read, or null when the read failed.
  const { refetch } = serversQuery;
  const load = useCallback(async () => {
    const read = await refetch();
    return read.isError ? null : read.data ?? null;
  }, [refetch]);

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

  useEffect(() => {
    if (!menu) return;
    const away = (e: MouseEvent) => { if (!(e.target as Element).closest?.("[data-mcp-menu]")) setMenu(null); };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [menu]);

  /** One action at a time: refused while another runs (or, unless allowed, while a dialog is open). */
  const run = async (action: () => Promise<void>, evenWithDialog = false) => {
    if (flight.current || (!evenWithDialog && (editor || deleting || imported))) return;
    flight.current = true;
    setBusy(true);
    setMenu(null);
    try {
      await action();
    } finally {
      flight.current = false;
      setBusy(false);
    }
  };

  const check = async (targets: McpServer[]) => {
    stopChecks();
    const chosen = targets.filter(isEnabledAnywhere);
    if (chosen.length === 0) return;
    const ids = chosen.map((s) => s.id);
    setCheckedDefinition((c) => ({ ...c, ...Object.fromEntries(chosen.map((s) => [s.id, JSON.stringify(s.server)])) }));
    setStates((s) => ({ ...s, ...Object.fromEntries(ids.map((id) => [id, "checking" as const])) }));
    setReasons((r) => Object.fromEntries(Object.entries(r).filter(([id]) => !ids.includes(id))));
    const channel = openChannel<{ serverId: string; status: string; message?: string }>((m) => {
      setStates((s) => ({ ...s, [m.serverId]: m.status === "failed" ? "disconnected" : (m.status as ConnectionState) }));
      const reason = m.status === "failed" && typeof m.message === "string" ? m.message : "";
      if (reason) setReasons((r) => ({ ...r, [m.serverId]: reason }));
    });
    const running = { id: null as string | null, close: channel.close };
    batch.current = running;
    try {
      running.id = String(await mcpApi.startConnectivityChecks(ids, channel.id));
    } catch {
      setStates((s) => ({ ...s, ...Object.fromEntries(ids.filter((id) => s[id] === "checking").map((id) => [id, "disconnected" as const])) }));
    }
  };

  /** Writes one cell; records or clears its failure. Gives the error text, or null. */
  const applyCell = async (server: McpServer, app: McpAppId, enabled: boolean): Promise<string | null> => {
    const key = cellKey(server.id, app);
    try {
      await mcpApi.toggleApp(server.id, app, enabled);
      setFailures(({ [key]: _, ...rest }) => rest);
      return null;
    } catch (e) {
      const error = failureText(e);
      setFailures((f) => ({ ...f, [key]: { desired: enabled, error } }));
      return error;
    }
  };

  const clickCell = (server: McpServer, app: McpAppId) =>
    run(async () => {
      const failed = failures[cellKey(server.id, app)];
      const enabled = failed ? failed.desired : server.apps[app] !== true;
      const previous = servers;
      setServers((list) => list?.map((s) => (s.id === server.id ? { ...s, apps: { ...s.apps, [app]: enabled } } : s)) ?? null);
      const error = await applyCell(server, app, enabled);
      if (error !== null) setServers(previous);
      await load();
    });

  /** Toggles the cells one by one; gives the servers whose cell changed. */
  const applyMany = async (targets: McpServer[], app: McpAppId, enabled: boolean) => {
    const done: McpServer[] = [];
    for (const s of targets) if ((await applyCell(s, app, enabled)) === null) done.push(s);
    return done;
  };

  const columnAction = (app: McpAppId, targets: McpServer[], enabled: boolean) =>
    run(async () => {
      const done = await applyMany(targets, app, enabled);
      await load();
      const failed = targets.length - done.length;
      const noun = t("mcp.noun");
      let message = t(enabled ? "mcp.bulk.enabled" : "mcp.bulk.disabled", { count: done.length, noun, app: APP_NAMES[app] });
      if (failed > 0) message += t("mcp.bulk.someFailed", { count: failed });
      toastWithUndo(message, {
        kind: failed > 0 ? "warning" : "success",
        undo: done.length === 0 ? undefined : () =>
          void run(async () => {
            const undone = await applyMany(done, app, !enabled);
            await load();
            if (undone.length === done.length) toast.success(t("mcp.bulk.undone"));
            else toast.error(t("common.bulkToggleFailed", { count: done.length - undone.length }));
          }, true),
      });
    });

  const rowAction = (server: McpServer, enabled: boolean) =>
    run(async () => {
      const apps = columns.filter((a) => (server.apps[a] === true) !== enabled);
      let failed = 0;
      for (const app of apps) if ((await applyCell(server, app, enabled)) !== null) failed++;
      await load();
      const id = server.name || server.id;
      if (failed === 0) toast.success(enabled ? t("mcp.row.allEnabled", { id, count: columns.length }) : t("mcp.row.allOff", { id }));
    });

  /** Rewrites the apps (all when null) from the list; records each app's outcome. */
  const resync = async (apps: McpAppId[] | null) => {
    const results = ((await mcpApi.resyncToApps(apps)) as { app: McpAppId; ok: boolean; error?: string }[] | null) ?? [];
    setAppFailures((f) => {
      const next = { ...f };
      for (const r of results) {
        if (r.ok) delete next[r.app];
        else next[r.app] = r.error || t("common.error");
      }
      return next;
    });
    setFailures((f) => Object.fromEntries(Object.entries(f).filter(([key]) => {
      const app = key.slice(key.lastIndexOf("/") + 1) as McpAppId;
      return !results.some((r) => r.ok && r.app === app && !RETRY_BY_CELL.includes(app));
    })));
    return results;
  };

  const retryApp = (app: McpAppId) =>
    run(async () => {
      let ok = true;
      if (RETRY_BY_CELL.includes(app)) {
        for (const [key, failure] of Object.entries(failures)) {
          const id = key.slice(0, key.lastIndexOf("/"));
          const server = servers?.find((s) => s.id === id);
          if (server && key.endsWith(`/${app}`) && (await applyCell(server, app, failure.desired)) !== null) ok = false;
        }
        if (ok) setAppFailures(({ [app]: _, ...rest }) => rest);
      } else {
        try {
          ok = (await resync([app])).every((r) => r.ok);
        } catch (e) {
          ok = false;
          setAppFailures((f) => ({ ...f, [app]: failureText(e) }));
        }
      }
      await load();
      if (ok) toast.success(t("mcp.failures.written", { app: APP_NAMES[app] }));
    });

  const retryRow = (server: McpServer) =>
    run(async () => {
      const app = columns.find((a) => failures[cellKey(server.id, a)]);
      if (!app) return;
      await applyCell(server, app, failures[cellKey(server.id, app)].desired);
      await load();
    });

  const rewriteAll = () =>
    run(async () => {
      try {
        const results = await resync(null);
        const failed = results.filter((r) => !r.ok);
        // The count is of the apps shown whose file took the write: an app that is not set up
        // here is skipped by its writer, and the apps this build hides are not the user's to count.
        const status = (await installedQuery.refetch()).data ?? installed;
        const written = results.filter((r) => r.ok && columns.includes(r.app) && status[r.app] !== false).length;
        if (failed.length === 0) toast.success(t("mcp.rewrite.done", { count: written }));
        else toast.warning(t("mcp.rewrite.failed", { count: failed.length, apps: failed.map((r) => APP_NAMES[r.app] ?? r.app).join(", ") }));
      } catch (e) {
        toast.error(t("common.error"), { description: failureText(e) });
      }
      await load();
    });

  const copyJson = (targets: McpServer[], single?: McpServer) =>
    run(async () => {
      try {
        await authApi.copyText(mcpServersJson(targets));
        toast.success(single ? t("mcp.copy.one", { id: single.name || single.id }) : t("mcp.copy.all", { count: targets.length }));
      } catch (e) {
        toast.error(t("common.error"), { description: failureText(e) });
      }
    });

  const openDocs = (server: McpServer) => {
    setMenu(null);
    const url = docsLinkOf(server);
    if (url) void settingsApi.openExternal(url).catch(() => {});
  };

  // The server is saved, but a client's file could not take it: which clients have it and
  // which do not, the program's words under Details.
  const warnNotWritten = (id: string, partial: PartialWrite) =>
    toast.warning(t("mcp.toast.savedNotWritten", {
      id,
      written: clientNames(partial.written, t("mcp.toast.noClient")),
      notWritten: clientNames(partial.notWritten.map((n) => n.app), t("mcp.toast.noClient")),
    }), { details: notWrittenDetails(partial), durationMs: Infinity });

  const save = async (record: McpServer, adding: boolean): Promise<string | null> => {
    let partial: PartialWrite | null;
    try {
      partial = readPartialWrite(await mcpApi.upsertServer(record));
    } catch (e) {
      return failureText(e);
    }
    if (partial) warnNotWritten(record.id, partial);
    else setNotice(t(adding ? "mcp.toast.added" : "mcp.toast.saved", { id: record.id }));
    setEditor(null);
    await load();
    return null;
  };

  const saveBatch = async (items: BatchItem[]): Promise<Record<string, string>> => {
    const failed: Record<string, string> = {};
    for (const item of items) {
      try {
        const partial = readPartialWrite(await mcpApi.upsertServer(item.record));
        if (partial) warnNotWritten(item.record.id, partial);
      } catch (e) {
        failed[item.record.id] = failureText(e);
      }
    }
    await load();
    const ok = items.filter((i) => !failed[i.record.id]);
    const replaced = ok.filter((i) => i.replaced).length;
    if (ok.length > 0) {
      setNotice(replaced > 0 ? t("mcp.toast.addedManyReplaced", { count: ok.length - replaced, replaced }) : t("mcp.toast.addedMany", { count: ok.length }));
    }
    if (Object.keys(failed).length === 0) setEditor(null);
    return failed;
  };

  const importFromApps = () =>
    run(async () => {
      const before = new Set((servers ?? []).map((s) => s.id));
      let error: string | null = null;
      let partial: ImportPartial | null = null;
      try {
        await mcpApi.importFromApps();
      } catch (e) {
        // Servers skipped because the list holds them otherwise are the import doing its job:
        // they are told as a notice; only apps that could not be read are an error.
        partial = readPartialImport(rawErrorText(e));
        error = partial ? (partial.failures.length ? partial.failures.join("; ") : null) : failureText(e);
      }
      const after = (await load()) ?? [];
      setImported({ added: after.map((s) => s.id).filter((id) => !before.has(id)).sort(), error, partial, hadServers: before.size > 0 });
    });

  const all = servers ?? [];
  const shown = all.filter((s) => matchesSearch(s, query));
  const scope = matrixScope(all, shown, query.trim() ? "search" : null);
  const anyEnabled = all.some(isEnabledAnywhere);
  const checking = Object.values(states).includes("checking");
  const failedApps = columns.filter((a) => appFailures[a] || Object.keys(failures).some((k) => k.endsWith(`/${a}`)));
  const firstFailure = (app: McpAppId) =>
    appFailures[app] ?? Object.entries(failures).find(([k]) => k.endsWith(`/${app}`))?.[1].error ?? t("common.error");
  const stateOf = (s: McpServer): ConnectionState => {
    if (!isEnabledAnywhere(s)) return "disabled";
    const state = states[s.id] ?? "unchecked";
    // A result for a definition that has changed since no longer says anything.
    if (state !== "checking" && checkedDefinition[s.id] !== undefined && checkedDefinition[s.id] !== JSON.stringify(s.server)) return "unchecked";
    return state;
  };

  const header = (
    <McpHeader busy={busy} canCheck={anyEnabled && !checking} hasServers={all.length > 0} menuOpen={menu === "*"}
      onToggleMenu={() => setMenu((m) => (m === "*" ? null : "*"))} onCheck={() => void check(all)}
      onImport={() => void importFromApps()} onAdd={() => setEditor({ editing: null })}
      onRewriteAll={() => void rewriteAll()} onCopyAll={() => void copyJson(all)} />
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
        <div className="flex gap-2">
          <Button variant="outline" disabled={busy} onClick={() => void importFromApps()}>{t("mcp.importFromApps")}</Button>
          <Button disabled={busy} onClick={() => setEditor({ editing: null })}>{t("mcp.add")}</Button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-4">
        {failedApps.map((app) => (
          <div key={app} role="alert" className="flex items-start gap-2 rounded-control border border-warning bg-subtle px-3 py-2 text-caption"
            data-testid={`mcp-app-failure-${app}`}>
            <IconWarning width={14} height={14} className="mt-0.5 shrink-0 text-warning" />
            <div className="flex-1">
              <div className="font-medium">{t("mcp.failures.title", { app: APP_NAMES[app] })}</div>
              <div className="text-fg-2">{t("mcp.failures.text", { error: firstFailure(app) })}</div>
              {detailsFor(firstFailure(app)) ? <RawDetails text={detailsFor(firstFailure(app)) ?? ""} testId={`mcp-app-failure-details-${app}`} /> : null}
            </div>
            <Button size="sm" variant="outline" disabled={busy} data-testid={`mcp-app-retry-${app}`} onClick={() => void retryApp(app)}>
              {t("mcp.retry")}
            </Button>
          </div>
        ))}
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
          <div className="flex flex-col items-center gap-2 py-8 text-center text-fg-2">
            {t("mcp.noMatch", { query: query.trim() })}
            <Button variant="outline" size="sm" onClick={() => setQuery("")}>{t("mcp.clearSearch")}</Button>
          </div>
        ) : (
          <div className="min-h-0 overflow-auto rounded-panel border border-line">
            <table className="w-full text-body">
              <thead>
                <tr className="border-b border-line text-caption text-fg-3">
                  <th className="px-3 py-2 text-left font-medium">{t("mcp.server")}</th>
                  {columns.map((app) => {
                    const stateOfCell = (s: McpServer) => (failures[cellKey(s.id, app)] ? "fail" : s.apps[app] ? "on" : "off");
                    return (
                      <th key={app} className="px-1 py-2 font-medium" data-testid={`mcp-column-${app}`}>
                        <ColumnHeader<McpServer> app={app} enabled={all.filter((s) => s.apps[app]).length} total={all.length}
                          installed={installed[app]}
                          scope={columnTotals(scope.rows, stateOfCell)} scopeKind={scope.kind} noun={t("mcp.noun")}
                          onEnableRest={(rows) => void columnAction(app, rows, true)}
                          onDisableAll={(rows) => void columnAction(app, rows, false)} />
                      </th>
                    );
                  })}
                  <th />
                </tr>
              </thead>
              <tbody>
                {shown.map((s) => {
                  const enabled = isEnabledAnywhere(s);
                  const state = stateOf(s);
                  const failed = columns.filter((a) => failures[cellKey(s.id, a)]);
                  const docs = docsLinkOf(s);
                  return (
                    <tr key={s.id} className="cursor-pointer border-b border-line last:border-b-0 hover:bg-subtle" data-testid={`mcp-row-${s.id}`}
                      onClick={(e) => { if (!(e.target as Element).closest("button, input, a, summary, pre, [role=menu]") && !busy) setEditor({ editing: s }); }}>
                      <td className="w-full max-w-0 px-3 py-2">
                        <div className="flex min-w-0 items-center gap-2">
                          <span className={cx("inline-block h-2 w-2 shrink-0 rounded-full", DOT[state])}
                            data-testid={`mcp-state-${s.id}`} data-state={state} title={t(`mcp.state.${state}`)} />
                          <span className="truncate font-medium">{s.name || s.id}</span>
                          {s.name && s.name !== s.id ? <span className="truncate text-caption text-fg-3">{s.id}</span> : null}
                          {!enabled ? <span className="text-caption text-fg-3">{t("mcp.state.disabled")}</span> : null}
                        </div>
                        <div className="truncate font-mono text-caption text-fg-3">{summary(s.server)}</div>
                        {state === "disconnected" && reasons[s.id] ? (
                          <CheckReason raw={reasons[s.id]} testId={`mcp-reason-${s.id}`} />
                        ) : null}
                        {failed.length > 0 ? (
                          <div className="text-caption text-danger" data-testid={`mcp-failed-${s.id}`}>
                            {t("mcp.writeFailed", { apps: failed.map((a) => APP_NAMES[a]).join(", ") })}{" "}
                            <button type="button" className="underline" disabled={busy} data-testid={`mcp-retry-${s.id}`}
                              onClick={() => void retryRow(s)}>{t("mcp.retry")}</button>
                          </div>
                        ) : null}
                      </td>
                      {columns.map((app) => {
                        const cellFailure = failures[cellKey(s.id, app)];
                        return (
                          <td key={app} className="px-1 py-2 text-center">
                            <input type="checkbox" aria-label={`${s.id} ${APP_NAMES[app]}`} data-testid={`mcp-cell-${s.id}-${app}`}
                              data-failed={cellFailure ? "true" : undefined}
                              title={cellFailure?.error ?? (installed[app] === false ? t("mcp.notInstalledCell", { app: APP_NAMES[app] }) : undefined)}
                              checked={s.apps[app] === true} disabled={busy}
                              className={cellFailure ? "outline outline-2 outline-danger" : undefined}
                              onChange={() => void clickCell(s, app)} />
                          </td>
                        );
                      })}
                      <td className="whitespace-nowrap px-2 py-2 text-right">
                        <Button variant="ghost" size="sm" disabled={busy} data-testid={`mcp-edit-${s.id}`}
                          onClick={() => setEditor({ editing: s })}>{t("mcp.edit")}</Button>
                        <span className="relative" data-mcp-menu>
                          <Button variant="ghost" size="sm" aria-label={t("mcp.rowMenu")} disabled={busy} data-testid={`mcp-menu-${s.id}`}
                            onClick={() => setMenu((m) => (m === s.id ? null : s.id))}><IconMore width={14} height={14} /></Button>
                          {menu === s.id ? (
                            <div role="menu" className="absolute right-0 top-full z-30 mt-1 flex w-56 flex-col rounded-panel border border-line bg-surface p-1 text-left shadow-v7-lg">
                              {enabled ? (
                                <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-test-${s.id}`}
                                  onClick={() => { setMenu(null); void check([s]); }}>{t("mcp.testConnection")}</Button>
                              ) : null}
                              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-copy-${s.id}`}
                                onClick={() => void copyJson([s], s)}>{t("mcp.copy.oneAction")}</Button>
                              {docs ? (
                                <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-docs-${s.id}`}
                                  onClick={() => openDocs(s)}>{t("mcp.openDocs")}</Button>
                              ) : null}
                              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-all-on-${s.id}`}
                                onClick={() => void rowAction(s, true)}>{t("mcp.row.enableAll")}</Button>
                              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-all-off-${s.id}`}
                                onClick={() => void rowAction(s, false)}>{t("mcp.row.disableAll")}</Button>
                              <Button variant="ghost" size="sm" role="menuitem" data-testid={`mcp-delete-${s.id}`}
                                onClick={() => { setMenu(null); setDeleting(s); }}>{t("mcp.delete")}</Button>
                            </div>
                          ) : null}
                        </span>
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
      <McpEditor open={editor !== null} editing={editor?.editing ?? null} servers={all}
        columns={columns} onClose={() => setEditor(null)} onSave={save} onSaveBatch={saveBatch} />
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
            setFailures((f) => Object.fromEntries(Object.entries(f).filter(([k]) => !k.startsWith(`${target.id}/`))));
            if (editor?.editing?.id === target.id) setEditor(null);
          } catch (e) {
            toast.error(t("common.error"), { description: failureText(e) });
          }
          setDeleting(null);
          await load();
        }} />
      <ImportResultDialog result={imported} columns={columns} filesRead={MCP_FILES_READ} onClose={() => setImported(null)} />
    </div>
  );
}

// The MCP page: the managed MCP servers as a matrix of servers and apps, each cell saying
// whether the server is written into that app's configuration. Adds, edits and deletes
// servers, switches them per app, per row and per column (with undo), rewrites every app's
// configuration from the list, copies configurations as JSON, imports the apps' own servers
// and checks which servers answer, each result showing as it arrives. A failed write stays
// marked on its cell and in a notice per app until a retry or a rewrite succeeds.
// This file holds the page's state and its actions, one at a time; the header, the list, the
// notices, the checks and the dialogs are their own files.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../lib/queryKeys";
import i18next from "i18next";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { authApi, mcpApi, settingsApi } from "../lib/api";
import { errorText, rawErrorText } from "../lib/errorText";
import { toastWithUndo } from "../components/appMatrix/AppMatrix";
import { matrixScope } from "../components/appMatrix/scope";
import { navigationBlock } from "../lib/navigationBlock";
import { toast } from "../components/toast";
import { useSingleFlight } from "../components/singleFlight";
import { clientNames, notWrittenDetails, readPartialWrite, type PartialWrite } from "../lib/partialWrite";
import { Button } from "../components/ui";
import { McpEditor, type BatchItem } from "./McpEditor";
import { ImportResultDialog, type ImportResult } from "./ImportResultDialog";
import { McpHeader } from "./McpHeader";
import { McpAppFailures } from "./McpAppFailures";
import { McpDeleteDialog } from "./McpDeleteDialog";
import { McpEmpty, McpLoadError } from "./McpListStates";
import { McpSearchBar } from "./McpSearchBar";
import { cellKey, McpServerTable, type CellFailure } from "./McpServerTable";
import { useConnectivityChecks } from "./useConnectivityChecks";
import {
  appFailureText, columnTargets, isEnabledAnywhere, MCP_APPS, matchesSearch, mcpServersJson, readIncompleteDelete, readPartialImport, rowTargets, type ImportPartial, type McpAppId, type McpServer,
  type McpServerMap,
} from "./logic";
import { docsLinkOf } from "./paste";

function mcpErrorText(value: unknown): string {
  return errorText(value) || i18next.t("common.error");
}
const failureText = (e: unknown) => mcpErrorText((e as { value?: unknown }).value ?? e);

/**
 * Apps whose MCP writer skips the app, without an error, while its configuration folder is
 * missing: for them the folder's status tells whether a switch is written anywhere. The
 * others write their file whatever is there (Claude Code's ~/.claude.json among them).
 */
const WRITES_ONLY_WHEN_SET_UP: readonly McpAppId[] = MCP_APPS.filter((a) => APPS[a].mcpNeedsFolder);

/** Apps whose failed cells are retried one by one; the others are rewritten whole. */
const RETRY_BY_CELL: readonly McpAppId[] = MCP_APPS.filter((a) => APPS[a].mcp === "cell");

/** Where each app's servers are read from on import, in the order the import result lists them. */
export const MCP_FILES_READ: Record<McpAppId, { path: string; note?: "claudeTopLevel" | "dshProfiles" }> = {
  claude: { path: "~/.claude.json", note: "claudeTopLevel" }, codex: { path: "~/.codex/config.toml" },
  gemini: { path: "~/.gemini/settings.json" }, grokbuild: { path: "~/.grok/config.toml" },
  opencode: { path: "~/.config/opencode/opencode.json" }, hermes: { path: "~/.hermes/config.yaml" },
  pi: { path: "~/.pi/agent/mcp.json" }, agy: { path: "~/.gemini/config/mcp_config.json" },
  dsh: { path: "~/.dsh/profiles/<profile>/varivi.patch.yml", note: "dshProfiles" }, kimi: { path: "~/.kimi-code/mcp.json" },
  copilot: { path: "~/.copilot/mcp-config.json" }, mcode: { path: "~/.minimax/mcp.json" }, omp: { path: "~/.omp/agent/mcp.json" },
};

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
  const { busy, single } = useSingleFlight();
  const [query, setQuery] = useState("");
  const { check, stateOf, reasons, checking } = useConnectivityChecks();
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

  // Read again after every change; the list it read, or null when the read failed.
  const { refetch } = serversQuery;
  const load = useCallback(async () => {
    const read = await refetch();
    return read.isError ? null : read.data ?? null;
  }, [refetch]);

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
    if (!evenWithDialog && (editor || deleting || imported)) return;
    await single(undefined, async () => {
      setMenu(null);
      await action();
    });
  };

  /**
   * A change confirmed in a dialog (a save, a delete) holds the same flag while it runs: an undo
   * offered by a toast stays clickable over the dialog and would otherwise write beside it. Refused
   * while another action runs, giving `refused`.
   */
  const mutation = single;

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

  const columnAction = (app: McpAppId, rows: readonly McpServer[], enabled: boolean) =>
    run(async () => {
      const targets = columnTargets(rows, app, enabled, (s) => failures[cellKey(s.id, app)] !== undefined);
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
      const apps = rowTargets(server, columns, enabled, (a) => failures[cellKey(server.id, a)] !== undefined);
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
        else next[r.app] = appFailureText(r.error, t("common.error"));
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
        else toast.warning(t("mcp.rewrite.failed", { count: failed.length, apps: failed.map((r) => APP_NAMES[r.app] ?? r.app).join(t("common.listSeparator")) }));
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

  const openDocs = (server: McpServer) =>
    run(async () => {
      const url = docsLinkOf(server);
      if (url) await settingsApi.openExternal(url).catch(() => {});
    });

  /** Opening the editor (or, below, the delete question) is an action too: refused while another runs. */
  const openEditor = (editing: McpServer | null) => run(async () => setEditor({ editing }));

  // The server is saved, but a client's file could not take it: which clients have it and
  // which do not, the program's words under Details.
  const warnNotWritten = (id: string, partial: PartialWrite) =>
    toast.warning(t("mcp.toast.savedNotWritten", {
      id,
      written: clientNames(partial.written, t("mcp.toast.noClient"), t("common.listSeparator")),
      notWritten: clientNames(partial.notWritten.map((n) => n.app), t("mcp.toast.noClient"), t("common.listSeparator")),
    }), { details: notWrittenDetails(partial), durationMs: Infinity });

  // What a save did: the apps switched on that are not set up here got nothing written, said on
  // a line of its own (a period put between the two read as a stray mark in most languages).
  const savedNotice = (record: McpServer, adding: boolean) => {
    const done = t(adding ? "mcp.toast.added" : "mcp.toast.saved", { id: record.id });
    const absent = columns.filter((a) => record.apps[a] === true && installed[a] === false);
    return absent.length === 0 ? done
      : `${done}\n${t("mcp.toast.notInstalledSkipped", { apps: absent.map((a) => APP_NAMES[a]).join(t("common.listSeparator")), count: absent.length })}`;
  };

  // Refused, a save gives "": the editor stays open and shows nothing.
  const save = (record: McpServer, adding: boolean): Promise<string | null> => mutation<string | null>("", async () => {
    let partial: PartialWrite | null;
    try {
      partial = readPartialWrite(await mcpApi.upsertServer(record));
    } catch (e) {
      return errorText((e as { value?: unknown }).value ?? e) || t("mcp.editor.saveFailed");
    }
    if (partial) warnNotWritten(record.id, partial);
    else setNotice(savedNotice(record, adding));
    setEditor(null);
    await load();
    return null;
  });

  const saveBatch = (items: BatchItem[]): Promise<Record<string, string>> => mutation<Record<string, string>>({}, async () => {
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
  });

  const remove = (target: McpServer) => mutation(undefined, async () => {
    try {
      await mcpApi.deleteServer(target.id);
      setNotice(t("mcp.toast.deleted", { id: target.name || target.id }));
      setFailures((f) => Object.fromEntries(Object.entries(f).filter(([k]) => !k.startsWith(`${target.id}/`))));
      if (editor?.editing?.id === target.id) setEditor(null);
    } catch (e) {
      // Stopped by some clients' files: the others lost the entry, and the server stays listed
      // for these until a delete after the repair; each one's reason in the page's language.
      const raw = rawErrorText((e as { value?: unknown }).value ?? e);
      const incomplete = readIncompleteDelete(raw);
      if (incomplete) {
        toast.error(t("mcp.toast.deleteIncomplete", {
          id: target.name || target.id,
          apps: clientNames(incomplete.failures.map((f) => f.app), t("mcp.toast.noClient"), t("common.listSeparator")),
        }), {
          description: incomplete.failures.map((f) => `${clientNames([f.app], f.app)}: ${errorText(f.error)}`).join("\n"),
          details: raw,
          durationMs: Infinity,
        });
      } else {
        toast.error(t("common.error"), { description: failureText(e) });
      }
    }
    setDeleting(null);
    await load();
  });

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
        error = partial
          ? (partial.failures.length ? partial.failures.map((f) => appFailureText(f, i18next.t("common.error"))).join("; ") : null)
          : failureText(e);
      }
      const after = (await load()) ?? [];
      setImported({ added: after.map((s) => s.id).filter((id) => !before.has(id)).sort(), error, partial, hadServers: before.size > 0 });
    });

  const all = servers ?? [];
  const shown = all.filter((s) => matchesSearch(s, query));
  const scope = matrixScope(all, shown, query.trim() ? "search" : null);
  const anyEnabled = all.some(isEnabledAnywhere);
  const failedApps = columns.filter((a) => appFailures[a] || Object.keys(failures).some((k) => k.endsWith(`/${a}`)));
  const firstFailure = (app: McpAppId) =>
    appFailures[app] ?? Object.entries(failures).find(([k]) => k.endsWith(`/${app}`))?.[1].error ?? t("common.error");

  const header = (
    <McpHeader busy={busy} canCheck={anyEnabled && !checking} hasServers={all.length > 0} menuOpen={menu === "*"}
      onToggleMenu={() => setMenu((m) => (m === "*" ? null : "*"))} onCheck={() => void run(() => check(all))}
      onImport={() => void importFromApps()} onAdd={() => void openEditor(null)}
      onRewriteAll={() => void rewriteAll()} onCopyAll={() => void copyJson(all)} />
  );

  let body;
  if (loadError !== null) body = <McpLoadError error={loadError} onRetry={() => void load()} />;
  else if (servers === null) body = <div className="m-auto text-fg-3">{t("common.loading")}</div>;
  else if (servers.length === 0) body = <McpEmpty busy={busy} onImport={() => void importFromApps()} onAdd={() => void openEditor(null)} />;
  else {
    body = (
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-4">
        <McpAppFailures apps={failedApps} errorOf={firstFailure} busy={busy} onRetry={(app) => void retryApp(app)} />
        <McpSearchBar query={query} shown={shown.length} count={servers.length} onQuery={setQuery} />
        <div className="text-caption text-fg-3">{t("mcp.overwriteNote")}</div>
        {shown.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-8 text-center text-fg-2">
            {t("mcp.noMatch", { query: query.trim() })}
            <Button variant="outline" size="sm" onClick={() => setQuery("")}>{t("mcp.clearSearch")}</Button>
          </div>
        ) : (
          <McpServerTable all={all} shown={shown} scope={scope} columns={columns} installed={installed} failures={failures}
            reasons={reasons} stateOf={stateOf} busy={busy} menu={menu} onMenu={setMenu}
            onColumn={(app, rows, enabled) => void columnAction(app, rows, enabled)}
            onEdit={(s) => void openEditor(s)}
            onCell={(s, app) => void clickCell(s, app)}
            onRetryRow={(s) => void retryRow(s)}
            onCheck={(s) => void run(() => check([s], true))}
            onCopy={(s) => void copyJson([s], s)}
            onOpenDocs={(s) => void openDocs(s)}
            onWholeRow={(s, enabled) => void rowAction(s, enabled)}
            onDelete={(s) => void run(async () => setDeleting(s))} />
        )}
      </div>
    );
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="mcp-page">
      {header}
      {notice ? (
        <div role="status" className="mx-4 mt-3 whitespace-pre-line rounded-control bg-subtle px-3 py-2 text-caption" data-testid="mcp-notice">{notice}</div>
      ) : null}
      {body}
      <McpEditor open={editor !== null} editing={editor?.editing ?? null} servers={all}
        columns={columns} installed={installed} busy={busy} onClose={() => setEditor(null)} onSave={save} onSaveBatch={saveBatch} />
      <McpDeleteDialog server={deleting} installed={installed} busy={busy} onCancel={() => setDeleting(null)} onConfirm={remove} />
      <ImportResultDialog result={imported} columns={columns} filesRead={MCP_FILES_READ} onClose={() => setImported(null)} />
    </div>
  );
}

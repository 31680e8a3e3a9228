// The session manager page: every client's sessions, filtered, searched, grouped, opened and deleted.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime } from "../lib/dates";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { piApi, sessionsApi } from "../lib/api";
import { APP_NAMES, APPS, HIDDEN_APPS, isAppId, sessionFacts } from "../lib/apps";
import { errorText } from "../lib/errorText";
import { useAppEvent } from "../lib/events";
import { useSettingsForm } from "../lib/useSettings";
import { toast } from "../components/toast";
import { SearchField } from "../components/SearchField";
import { AppIcon, IconInfo, IconMore } from "../components/icons";
import { Button, PageHeader, cx } from "../components/ui";
import { Dialog } from "../components/Dialog";
import type { ContentHit, ContentSearchResponse, DeleteResult, IndexStatus, SearchSnippet, SessionListEntry } from "./types";
import {
  appMenu, batchFailureDetail, batchOutcome, buildTitleIndex, currentHits, consequenceKey, deleteHintKey, displayTitle, EXPANDED_KEY, GROUP_MODE_KEY, groupByProject, groupByTime, hitKey,
  initialFilter, isArchived, isDeletable, isSessionApp, lastMessageText, mergeResults, readExpanded, readGroupMode, relativeTime, searchTitles,
  plainSnippet, sessionKey, SESSION_APPS, shortenHome, storageGet, storageSet, STORAGE_LOCATIONS, UNKNOWN_PROJECT, visibleSessionApps, writeExpanded,
  activityTime, type ProjectGroup, type SessionApp, type TimeBucket,
} from "./listLogic";
import { numberLocale } from "./readerLogic";
import { dropSessionReads, useTranscript } from "./hooks";
import { SessionReader } from "./SessionReader";
import { copyText, Highlighted, Menu, MenuCheck, MenuItem, VirtualList, type VirtualListHandle } from "./ui";
import { queryKeys } from "../lib/queryKeys";

const LIST_KEY = queryKeys.sessions.list;
const appName = (id: string) => (APP_NAMES as Record<string, string>)[id] ?? id;
const isMac = typeof navigator !== "undefined" && /Mac OS X|Macintosh/.test(navigator.userAgent);

type Item =
  | { type: "time"; key: string; bucket: TimeBucket }
  | { type: "project"; key: string; group: ProjectGroup; expanded: boolean }
  | { type: "session"; key: string; entry: SessionListEntry; hit?: ContentHit; group?: string };

interface PendingDelete { items: SessionListEntry[]; origin: "row" | "bar" | "reader" }

/** A content-search snippet as a line of text, its matches highlighted. */
function SnippetText({ snippet }: { snippet: SearchSnippet }) {
  const plain = plainSnippet(snippet);
  return <Highlighted text={plain.text} ranges={plain.highlights} />;
}

export default function SessionsPage({ shellApp, onOpenTerminalSettings }: { shellApp?: string; onOpenTerminalSettings?: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const locale = numberLocale(i18n.language);
  const form = useSettingsForm();
  const settings = form.saved;
  const list = useQuery({ queryKey: LIST_KEY, queryFn: () => sessionsApi.list() as Promise<SessionListEntry[]>, staleTime: 30_000 });
  const all = useMemo(() => (Array.isArray(list.data) ? list.data : []), [list.data]);

  const [filter, setFilter] = useState<SessionApp | "all">(() => initialFilter(shellApp, HIDDEN_APPS));
  useEffect(() => setFilter(initialFilter(shellApp, HIDDEN_APPS)), [shellApp]);
  const [query, setQuery] = useState("");
  const [groupMode, setGroupModeState] = useState(() => readGroupMode(storageGet(GROUP_MODE_KEY)));
  const [expanded, setExpanded] = useState(() => readExpanded(storageGet(EXPANDED_KEY)));
  const [openKey, setOpenKey] = useState<string | null>(null);
  const [openAt, setOpenAt] = useState<number | undefined>(undefined);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [pending, setPending] = useState<PendingDelete | null>(null);
  const [batchBusy, setBatchBusy] = useState(false);
  const [whereOpen, setWhereOpen] = useState(false);
  const [togglingContent, setTogglingContent] = useState(false);
  const [indexStatus, setIndexStatus] = useState<IndexStatus | null>(null);
  const searchBox = useRef<HTMLDivElement>(null);
  const backRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<VirtualListHandle>(null);
  const now = Date.now();

  const setGroupMode = (m: "project" | "time") => {
    setGroupModeState(m);
    storageSet(GROUP_MODE_KEY, m);
  };
  const toggleProject = (key: string) => setExpanded((prev) => {
    const next = new Set(prev);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    storageSet(EXPANDED_KEY, writeExpanded(next));
    return next;
  });

  // Every settings read is a new object: the apps are compared by their names, so that the
  // candidates, and the title index built from them, change only when the apps do.
  const visibleAppNames = visibleSessionApps(settings?.visibleApps as Record<string, unknown> | undefined, HIDDEN_APPS, filter).join(" ");
  const visibleApps = useMemo(() => (visibleAppNames ? visibleAppNames.split(" ") : []) as SessionApp[], [visibleAppNames]);
  const visible = useMemo(() => all.filter((s) => (visibleApps as readonly string[]).includes(s.providerId)), [all, visibleApps]);
  const candidates = useMemo(() => (filter === "all" ? visible : visible.filter((s) => s.providerId === filter)), [visible, filter]);
  const titleIndex = useMemo(() => buildTitleIndex(candidates), [candidates]);
  const trimmed = query.trim();

  // Message-text search.
  const contentEnabled = settings?.sessionContentSearchEnabled === true;
  const [debounced, setDebounced] = useState("");
  useEffect(() => {
    if (!trimmed) {
      setDebounced("");
      return;
    }
    const timer = window.setTimeout(() => setDebounced(trimmed), 250);
    return () => window.clearTimeout(timer);
  }, [trimmed]);
  useAppEvent<IndexStatus>("session-index-status", (status) => {
    if (!contentEnabled) return;
    setIndexStatus(status);
    void client.invalidateQueries({ queryKey: queryKeys.sessions.contentSearch });
  });
  useEffect(() => {
    if (!contentEnabled || !list.dataUpdatedAt) return;
    sessionsApi.syncIndex().then((s) => setIndexStatus(s as IndexStatus), (e) => console.warn("sync_session_index failed", errorText(e)));
  }, [contentEnabled, list.dataUpdatedAt]);
  const providerIds = useMemo(() => (filter === "all" ? [...visibleApps].sort() : [filter]), [filter, visibleApps]);
  const content = useQuery({
    queryKey: [...queryKeys.sessions.contentSearch, debounced, providerIds],
    queryFn: () => sessionsApi.searchContent(debounced, providerIds) as Promise<ContentSearchResponse>,
    enabled: contentEnabled && debounced !== "" && providerIds.length > 0,
    staleTime: 0,
    retry: false,
  });
  const hits = useMemo(() => currentHits(content.data?.hits, debounced, trimmed, contentEnabled), [content.data, contentEnabled, debounced, trimmed]);
  const status = indexStatus ?? content.data?.status ?? null;

  const results = useMemo(() => mergeResults(searchTitles(titleIndex, trimmed), candidates, hits), [titleIndex, trimmed, candidates, hits]);
  const groups = useMemo(() => groupByProject(results), [results]);
  const ordered = useMemo(() => (groupMode === "project" ? groups.flatMap((g) => g.sessions) : results), [groupMode, groups, results]);

  // Hits, selection mode and the query change what a row shows and so its height.
  const remeasure = useMemo(() => ({ hits, selecting, trimmed }), [hits, selecting, trimmed]);

  const items: Item[] = useMemo(() => {
    const out: Item[] = [];
    const hitOf = (e: SessionListEntry) => hits.get(hitKey(e.providerId, e.sourcePath));
    if (groupMode === "time") {
      for (const b of groupByTime(results, now)) {
        out.push({ type: "time", key: `time:${b.bucket}`, bucket: b.bucket });
        for (const e of b.sessions) out.push({ type: "session", key: sessionKey(e), entry: e, hit: hitOf(e) });
      }
    } else {
      for (const g of groups) {
        // Any text in the field lists every group's sessions, blanks too: the search is what the user is doing.
        const open = expanded.has(g.key) || query !== "";
        out.push({ type: "project", key: `project:${g.key}`, group: g, expanded: open });
        if (open) for (const e of g.sessions) out.push({ type: "session", key: sessionKey(e), entry: e, hit: hitOf(e), group: g.key });
      }
    }
    return out;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [groupMode, results, groups, expanded, query, hits]);

  // Selected keys that left the list are dropped; an open session that left it closes the reader.
  useEffect(() => {
    if (!list.isSuccess) return;
    const keys = new Set(all.map(sessionKey));
    setSelected((prev) => {
      const next = new Set([...prev].filter((k) => keys.has(k)));
      return next.size === prev.size ? prev : next;
    });
    if (openKey && !keys.has(openKey)) setOpenKey(null);
  }, [all, list.isSuccess, openKey]);

  const openEntry = useMemo(() => all.find((s) => sessionKey(s) === openKey) ?? null, [all, openKey]);
  const transcript = useTranscript(openEntry?.providerId, openEntry?.sourcePath);

  const open = (e: SessionListEntry, messageIndex?: number) => {
    setOpenKey(sessionKey(e));
    setOpenAt(messageIndex);
    window.setTimeout(() => backRef.current?.focus(), 0);
  };
  const back = useCallback(() => {
    const key = openKey;
    setOpenKey(null);
    window.setTimeout(() => {
      const index = items.findIndex((i) => i.key === key);
      if (index >= 0) listRef.current?.scrollToIndex(index, "center");
      window.setTimeout(() => {
        const row = key ? document.getElementById(`session-open-${encodeURIComponent(key)}`) : null;
        if (row) row.focus();
        else searchBox.current?.querySelector("input")?.focus();
      }, 30);
    }, 0);
  }, [openKey, items]);

  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape" || ev.defaultPrevented) return;
      const target = ev.target as HTMLElement | null;
      if (target?.closest("[role=menu], dialog, [role=dialog], [role=search], [data-menu-region]")) return;
      // An open dialog owns the key even when its focus fell to the page (its buttons disabled
      // while a delete runs): closing the reader behind it would drop that delete's dialog.
      if (document.querySelector("dialog[open]")) return;
      if (openKey) back();
      else if (selecting) setSelecting(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openKey, selecting, back]);

  const terminalId = typeof settings?.preferredTerminal === "string" && settings.preferredTerminal ? settings.preferredTerminal : "terminal";
  const terminalLabel = isMac ? (i18n.exists(`settings.terminal.options.macos.${terminalId}`) ? t(`settings.terminal.options.macos.${terminalId}`) : terminalId) : undefined;

  const launch = async (e: SessionListEntry) => {
    if (!e.resumeCommand) return;
    if (!terminalLabel) {
      await copyText(e.resumeCommand, t("sessionManager.toast.resumeCopiedNoLaunch"));
      return;
    }
    try {
      await sessionsApi.launchTerminal(e.resumeCommand, e.projectDir);
      toast.success(t("sessionManager.toast.ranResume", { terminal: terminalLabel }));
    } catch (err) {
      await authCopy(e.resumeCommand);
      toast.error(t("sessionManager.toast.launchFailed", { terminal: terminalLabel, error: errorText(err) }),
        onOpenTerminalSettings ? { action: { label: t("sessionManager.toast.changeTerminal"), onClick: onOpenTerminalSettings } } : undefined);
    }
  };

  // A refetch resolves on failure too: only a list actually read again counts as refreshed, and
  // a list that could not be read says why wherever the refresh was asked for.
  const refresh = async (announce: boolean) => {
    const r = await list.refetch();
    if (r.isError) toast.error(errorText(r.error) || t("sessionManager.toast.error"));
    else if (announce) toast.success(t("sessionManager.menu.refreshed"));
  };

  // ---- Deletion ----
  const requestDelete = (items: SessionListEntry[], origin: PendingDelete["origin"]) => {
    const deletable = items.filter(isDeletable);
    if (deletable.length) setPending({ items: deletable, origin });
  };
  const dropFromCache = (gone: SessionListEntry[]) => {
    const keys = new Set(gone.map(sessionKey));
    client.setQueryData<SessionListEntry[]>(LIST_KEY, (old) => (Array.isArray(old) ? old.filter((s) => !keys.has(sessionKey(s))) : old));
    dropSessionReads(client, gone);
    setSelected((prev) => new Set([...prev].filter((k) => !keys.has(k))));
    if (openKey && keys.has(openKey)) {
      setOpenKey(null);
      window.setTimeout(() => searchBox.current?.querySelector("input")?.focus(), 0);
    }
  };
  const confirmDelete = async () => {
    if (!pending) return;
    const { items: targets, origin } = pending;
    if (targets.length === 1) {
      const s = targets[0];
      try {
        await sessionsApi.delete(s.providerId, s.sessionId, s.sourcePath ?? "");
      } catch (err) {
        toast.error(t("sessionManager.toast.deleteFailed", { error: errorText(err) }));
        setPending(null);
        return;
      }
      dropFromCache(targets);
      void list.refetch();
      const name = s.title || s.summary;
      toast.success(name ? t("sessionManager.toast.deleted", { title: name }) : t("sessionManager.toast.deletedNoTitle"));
      if (origin === "bar") setSelecting(false);
      setPending(null);
      return;
    }
    setBatchBusy(true);
    try {
      const out = (await sessionsApi.deleteMany(targets.map((s) => ({ providerId: s.providerId, sessionId: s.sessionId, sourcePath: s.sourcePath ?? "" })))) as DeleteResult[];
      const outcome = batchOutcome(targets, Array.isArray(out) ? out : []);
      dropFromCache(outcome.deleted);
      void list.refetch();
      if (outcome.deleted.length) toast.success(t("sessionManager.toast.deletedMany", { count: outcome.deleted.length }));
      if (outcome.failed) toast.error(t("sessionManager.toast.failedMany", { failed: outcome.failed }), { description: batchFailureDetail(outcome.firstError, t("sessionManager.toast.unknown")) });
      else if (origin === "bar") setSelecting(false);
    } catch (err) {
      toast.error(errorText(err) || t("sessionManager.toast.batchFailed"));
    } finally {
      setBatchBusy(false);
      setPending(null);
    }
  };

  const toggleContent = async (on: boolean) => {
    if (togglingContent) return;
    setTogglingContent(true);
    try {
      const ok = await form.autoSave({ sessionContentSearchEnabled: on },
        { failureText: (e) => t("sessionManager.toast.toggleFailed", { error: errorText(e) }) });
      if (ok && !on) await sessionsApi.clearIndex().catch((e) => toast.error(t("sessionManager.toast.toggleFailed", { error: errorText(e) })));
    } catch (e) {
      toast.error(t("sessionManager.toast.toggleFailed", { error: errorText(e) }));
    } finally {
      setTogglingContent(false);
    }
  };

  const pi = useQuery({ queryKey: ["piSessionDiscovery"], queryFn: () => piApi.getSessionDiscovery() as Promise<Record<string, unknown>>,
    enabled: !!sessionFacts(filter)?.discovery, staleTime: 30_000, retry: false });

  const menu = appMenu(visibleApps, visible);
  const filterLabel = filter === "all" ? t("sessionManager.allApps") : appName(filter);

  if (openEntry) {
    const index = ordered.findIndex((s) => sessionKey(s) === openKey);
    const hit = hits.get(hitKey(openEntry.providerId, openEntry.sourcePath));
    const initialFind = trimmed && hit ? { query: trimmed, messageIndex: openAt ?? hit.snippets[0]?.messageIndex ?? 0 } : undefined;
    // The reader is part of this page: its wheel stays here as the list's does.
    return (
      <div className="flex min-h-0 flex-1 flex-col" onWheel={(ev) => ev.stopPropagation()}>
      <SessionReader key={openKey} entry={openEntry} appName={appName(openEntry.providerId)} transcript={transcript} listQuery={query}
        initialFind={initialFind} terminalLabel={terminalLabel} hasPrev={index > 0} hasNext={index >= 0 && index < ordered.length - 1}
        onPrev={() => index > 0 && open(ordered[index - 1])} onNext={() => index < ordered.length - 1 && open(ordered[index + 1])}
        onBack={back} onLaunch={() => void launch(openEntry)} onTerminalSettings={onOpenTerminalSettings} backRef={backRef}
        onDelete={() => requestDelete([openEntry], "reader")} />
      <DeleteDialog pending={pending} onCancel={() => setPending(null)} onConfirm={confirmDelete} />
      </div>
    );
  }

  const selectedOutside = [...selected].filter((k) => !results.some((r) => sessionKey(r) === k)).length;

  const renderItem = (item: Item) => {
    if (item.type === "time") return <div className="flex h-7 items-end px-4 pb-1 text-badge font-semibold uppercase text-fg-3">{t(`sessionManager.buckets.${item.bucket}`)}</div>;
    if (item.type === "project") {
      const g = item.group;
      const meta = filter === "all"
        ? SESSION_APPS.map((a) => [a, g.sessions.filter((s) => s.providerId === a).length] as const).filter(([, n]) => n > 0)
          .sort((a, b) => b[1] - a[1]).map(([a, n]) => `${appName(a)} ${n}`).join(" · ")
        : t("sessionManager.groupMeta", { count: g.sessions.length, time: relativeTime(g.latest, now, t, locale) });
      return (
        <button type="button" className="flex h-9 w-full items-center gap-2 bg-app px-4 text-left text-caption hover:bg-subtle" aria-expanded={item.expanded}
          data-testid="session-group" onClick={() => toggleProject(g.key)}>
          <span aria-hidden className="w-3 text-fg-3">{item.expanded ? "▾" : "▸"}</span>
          <span className="font-semibold text-fg-1">{g.key === UNKNOWN_PROJECT ? t("sessionManager.unknownDir") : g.label}</span>
          {g.dir ? <span className="truncate text-fg-3">{shortenHome(g.dir)}</span> : null}
          <span className="ml-auto shrink-0 text-xs text-fg-3">{meta}</span>
        </button>
      );
    }
    return sessionRow(item);
  };

  function sessionRow(item: Extract<Item, { type: "session" }>) {
    const e = item.entry;
    const title = displayTitle(e);
    const last = lastMessageText(e);
    const first = item.hit?.snippets[0];
    const snippet = first ? plainSnippet(first) : undefined;
    const deletable = isDeletable(e);
    const key = item.key;
    const checked = selected.has(key);
    const tooltip = [title.text, snippet?.text ?? last ?? "", t("sessionManager.row.times", {
      last: e.lastActiveAt ? formatDateTime(e.lastActiveAt, locale) : "-", created: e.createdAt ? formatDateTime(e.createdAt, locale) : "-",
    })].filter(Boolean).join("\n");
    return (
      <div className="group px-2" data-testid="session-row" data-session-key={key}>
        <div className={cx("flex h-14 items-center gap-2 rounded-control px-2 hover:bg-subtle focus-within:bg-subtle", checked && "bg-subtle")}>
          {!selecting ? (
            // Every row can start selecting; only a session the program may delete is checked by it.
            <input type="checkbox" aria-label={t("sessionManager.row.select", { title: title.text })} checked={false}
              className="opacity-0 group-hover:opacity-100 focus:opacity-100" data-testid="session-row-start-select"
              onChange={() => { setSelecting(true); setSelected(deletable ? new Set([key]) : new Set()); setOpenKey(null); }} />
          ) : null}
          {selecting ? (
            <input type="checkbox" aria-label={t("sessionManager.row.select", { title: title.text })} checked={checked} disabled={!deletable}
              onChange={() => setSelected((prev) => {
                const next = new Set(prev);
                if (next.has(key)) next.delete(key);
                else next.add(key);
                return next;
              })} />
          ) : null}
          <button type="button" id={`session-open-${encodeURIComponent(key)}`} title={tooltip} className="flex min-w-0 flex-1 items-center gap-2 text-left"
            onClick={() => (selecting ? deletable && setSelected((p) => { const n = new Set(p); if (n.has(key)) n.delete(key); else n.add(key); return n; }) : open(e))}>
            {filter === "all" ? <AppIcon app={e.providerId} size={18} /> : null}
            <span className="min-w-0 flex-1">
              <span className={cx("block truncate text-body text-fg-1", title.mono && "font-mono")} data-testid="session-title"><Highlighted text={title.text} query={trimmed} /></span>
              <span className="block truncate text-caption text-fg-3">
                {groupMode === "time" && e.projectDir ? <span className="mr-2">{shortenHome(e.projectDir)}</span> : null}
                {first ? (
                  <span data-testid="session-snippet">{t("sessionManager.row.text")}<SnippetText snippet={first} />
                    {item.hit && item.hit.matchCount > 1 ? t("sessionManager.row.messagesMatch", { count: item.hit.matchCount }) : ""}</span>
                ) : last ? t("sessionManager.row.last", { text: last }) : null}
                {isArchived(e) ? <span className="ml-2 rounded-sm bg-subtle px-1 text-badge">{t("sessionManager.row.archived")}</span> : null}
                {selecting && !deletable ? <span className="ml-2">{t(deleteHintKey(e.providerId))}</span> : null}
              </span>
            </span>
          </button>
          <span className="shrink-0 text-xs text-fg-3 group-hover:hidden group-focus-within:hidden">{relativeTime(activityTime(e), now, t, locale)}</span>
          <span className="hidden shrink-0 items-center gap-1 group-hover:flex group-focus-within:flex">
            {e.resumeCommand && terminalLabel ? <Button size="sm" variant="ghost" onClick={() => void launch(e)}>{t("sessionManager.row.resumeIn", { terminal: terminalLabel })}</Button> : null}
            {e.resumeCommand ? <Button size="sm" variant="ghost" onClick={() => void copyText(e.resumeCommand!, terminalLabel ? t("sessionManager.reader.resumeCopied") : t("sessionManager.toast.resumeCopiedNoLaunch"))}>{t("sessionManager.row.copyResume")}</Button> : null}
            <Menu label={t("sessionManager.row.more")} trigger={<IconMore width={14} height={14} />} testId="session-row-more">
              {(close) => (
                <>
                  <MenuItem onClick={() => { close(); void copyText(e.sessionId, t("sessionManager.toast.idCopied")); }}>{t("sessionManager.row.copyId")}</MenuItem>
                  <MenuItem disabled={!e.sourcePath} onClick={() => { close(); void copyText(e.sourcePath ?? "", t("sessionManager.toast.pathCopied")); }}>{t("sessionManager.row.copyPath")}</MenuItem>
                  <MenuItem danger disabled={!deletable} testId="session-row-delete" hint={!deletable ? t(deleteHintKey(e.providerId)) : undefined}
                    onClick={() => { close(); requestDelete([e], "row"); }}>{t("sessionManager.row.delete")}</MenuItem>
                </>
              )}
            </Menu>
          </span>
        </div>
        {!selecting && item.hit && item.hit.snippets.length > 1 ? (
          <div className="mb-1.5 ml-9 flex flex-col">
            {item.hit.snippets.slice(1).map((s, i) => (
              <button key={i} type="button" className="h-5 truncate text-left text-caption text-fg-3 hover:text-fg-1" onClick={() => open(e, s.messageIndex)}>
                <SnippetText snippet={s} />
              </button>
            ))}
          </div>
        ) : null}
      </div>
    );
  }

  const estimate = (item: Item) => item.type === "time" ? 28 : item.type === "project" ? 36
    : (item.hit?.snippets.length ?? 0) > 1 && !selecting ? 56 + 20 * ((item.hit?.snippets.length ?? 1) - 1) + 6 : 56;

  let body;
  if (list.isLoading) body = <div className="p-6 text-caption text-fg-3">{t("sessionManager.empty.loading")}</div>;
  else if (results.length === 0 && trimmed) {
    body = (
      <div className="m-auto flex max-w-md flex-col items-center gap-2 p-6 text-center" data-testid="sessions-empty">
        <div>{contentEnabled ? t("sessionManager.empty.noMatchContent", { query: trimmed }) : t("sessionManager.empty.noMatch", { query: trimmed })}</div>
        {!contentEnabled ? <div className="text-caption text-fg-3">{t("sessionManager.empty.contentHint")}</div> : null}
        <div className="flex gap-2">
          {!contentEnabled ? <Button size="sm" onClick={() => void toggleContent(true)}>{t("sessionManager.empty.enableContent")}</Button> : null}
          <Button size="sm" variant="outline" onClick={() => setQuery("")}>{t("sessionManager.clearSearch")}</Button>
        </div>
      </div>
    );
  } else if (results.length === 0) {
    const where = filter === "all" ? null : STORAGE_LOCATIONS[filter][0];
    body = (
      <div className="m-auto flex max-w-md flex-col items-center gap-2 p-6 text-center" data-testid="sessions-empty">
        <div>{filter === "all" ? t("sessionManager.empty.none") : t("sessionManager.empty.noneApp", { app: appName(filter) })}</div>
        {where ? <div className="text-caption text-fg-3">{t("sessionManager.empty.readsFrom", { path: where })}</div> : null}
        <Button size="sm" variant="outline" onClick={() => void refresh(false)}>{t("common.refresh")}</Button>
      </div>
    );
  } else {
    body = (
      <VirtualList<Item> ref={listRef} items={items} itemKey={(i) => i.key} estimate={estimate} overscan={10} testId="sessions-list"
        remeasure={remeasure}
        sticky={groupMode === "project" ? (first) => {
          for (let i = first; i >= 0; i--) if (items[i].type === "project") return i;
          return null;
        } : undefined}
        render={(item) => renderItem(item)} />
    );
  }

  const piStatus = pi.data?.status;
  const facts = sessionFacts(filter);
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="sessions-page" onWheel={(ev) => ev.stopPropagation()}>
      <PageHeader title={t("sessionManager.title")} icon={<span title={`${t("sessionManager.helpTitle")}\n${t("sessionManager.helpText")}`} className="text-fg-3"><IconInfo width={14} height={14} /></span>}
        actions={
          <Menu label={t("sessionManager.menu.title")} trigger={<IconMore width={16} height={16} />} testId="sessions-menu">
            {(close) => (
              <>
                <MenuItem onClick={() => { close(); void refresh(true); }}>{t("sessionManager.menu.refresh")}</MenuItem>
                <MenuItem testId="sessions-select-multiple" onClick={() => { close(); setSelecting(true); setSelected(new Set()); setOpenKey(null); }}>{t("sessionManager.menu.selectMultiple")}</MenuItem>
                {onOpenTerminalSettings ? <MenuItem onClick={() => { close(); onOpenTerminalSettings(); }}>{t("sessionManager.menu.terminal")}</MenuItem> : null}
                <MenuCheck testId="sessions-content-search" checked={contentEnabled} disabled={togglingContent || !settings}
                  onChange={(v) => void toggleContent(v)}>{t("sessionManager.menu.contentSearch")}</MenuCheck>
                <MenuItem onClick={() => { close(); setWhereOpen(true); }}>{t("sessionManager.menu.where")}</MenuItem>
              </>
            )}
          </Menu>
        } />
      <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-line px-4 py-2">
        <Menu label={t("sessionManager.appFilter")} align="left" testId="sessions-app-filter"
          trigger={<span className="flex items-center gap-1.5 text-body text-fg-1">{filter !== "all" ? <AppIcon app={filter} size={16} /> : null}{filterLabel} ▾</span>}>
          {(close) => (
            <>
              <MenuItem testId="sessions-app-all" onClick={() => { close(); setFilter("all"); }}>{t("sessionManager.allApps")} · {visible.length}</MenuItem>
              {menu.map(({ app, count }) => (
                <MenuItem key={app} testId={`sessions-app-${app}`} onClick={() => { close(); setFilter(app); }}>
                  <span className={cx("flex items-center gap-2", count === 0 && "opacity-50")}><AppIcon app={app} size={14} />{appName(app)} · {count === 0 ? t("sessionManager.none") : count}</span>
                </MenuItem>
              ))}
            </>
          )}
        </Menu>
        <div ref={searchBox} className="min-w-[220px] flex-1" data-testid="sessions-search">
          <SearchField value={query} onChange={setQuery} placeholder={t("sessionManager.searchPlaceholder")} clearLabel={t("sessionManager.clearSearch")}
            busy={trimmed !== "" && content.isFetching} />
        </div>
        <span role="radiogroup" aria-label={t("sessionManager.groupLabel")} className="inline-flex rounded-control bg-subtle p-0.5">
          {(["project", "time"] as const).map((m) => (
            <button key={m} type="button" role="radio" aria-checked={groupMode === m} data-testid={`sessions-group-${m}`} onClick={() => setGroupMode(m)}
              className={cx("h-control-sm rounded-sm px-2 text-caption", groupMode === m ? "bg-surface font-medium text-action-text shadow-v7-sm" : "text-fg-2")}>
              {m === "project" ? t("sessionManager.groupProject") : t("sessionManager.groupTime")}
            </button>
          ))}
        </span>
      </div>
      <div className="shrink-0 px-4 text-caption" data-testid="sessions-notices">
        {isAppId(shellApp) && APPS[shellApp].companionOf === filter ? <p className="py-1 text-fg-2">{t("sessionManager.notice.claudeDesktop")}</p> : null}
        {facts?.notice === "always" ? <p className="py-1 text-fg-2">{t(`sessionManager.notice.${filter}`)}</p> : null}
        {facts?.discovery && piStatus === "requires_project_context" ? <p className="py-1 text-warning">{t("sessionManager.notice.piRelative")} <code>{String(pi.data?.configuredPath ?? "")}</code></p> : null}
        {facts?.discovery && (piStatus === "unavailable" || pi.isError) ? <p className="py-1 text-danger">{t("sessionManager.notice.piUnavailable", { error: pi.isError ? errorText(pi.error) : String(pi.data?.reason ?? "") })}</p> : null}
        {facts?.notice === "withSessions" && results.length > 0 ? <p className="py-1 text-fg-3">{t(`sessionManager.notice.${filter}`)}</p> : null}
        {trimmed && contentEnabled && status?.running ? <p className="py-1 text-fg-3" data-testid="sessions-indexing">{t("sessionManager.notice.indexing", { processed: status.processed, total: status.total })}</p> : null}
      </div>
      {selecting ? (
        <div className="flex shrink-0 items-center gap-3 px-4 py-1 text-caption text-fg-2" data-testid="sessions-selection">
          <span>{trimmed ? t("sessionManager.selection.matching", { count: results.length }) : t("sessionManager.selection.count", { count: results.length })}</span>
          <button type="button" className="text-action-text" onClick={() => setSelected((p) => new Set([...p, ...results.filter(isDeletable).map(sessionKey)]))}>{t("sessionManager.selection.selectAll")}</button>
          <button type="button" className="text-action-text" onClick={() => setSelected(new Set())}>{t("common.clear")}</button>
          <button type="button" className="text-action-text" onClick={() => setSelecting(false)}>{t("sessionManager.selection.done")}</button>
        </div>
      ) : null}
      {body}
      {selecting ? (
        <div className="flex shrink-0 items-center gap-2 border-t border-line px-4 py-2 text-caption" data-testid="sessions-bar">
          <span>{selected.size ? t("sessionManager.selection.selected", { count: selected.size }) : t("sessionManager.selection.noneSelected")}
            {selectedOutside ? t("sessionManager.selection.outside", { count: selectedOutside }) : ""}</span>
          <span className="ml-auto flex gap-2">
            <Button size="sm" variant="outline" onClick={() => setSelecting(false)}>{t("sessionManager.selection.cancel")}</Button>
            <Button size="sm" variant="destructive" disabled={batchBusy || selected.size === 0} data-testid="sessions-bar-delete"
              onClick={() => requestDelete(all.filter((s) => selected.has(sessionKey(s))), "bar")}>
              {batchBusy ? t("common.deleting") : selected.size ? t("sessionManager.selection.delete", { count: selected.size }) : t("sessionManager.selection.deleteNone")}
            </Button>
          </span>
        </div>
      ) : null}
      <DeleteDialog pending={pending} onCancel={() => setPending(null)} onConfirm={confirmDelete} />
      <Dialog open={whereOpen} title={t("sessionManager.where.title")} onClose={() => setWhereOpen(false)} testId="sessions-where" width={560}
        footer={<Button onClick={() => setWhereOpen(false)}>{t("sessionManager.where.close")}</Button>}>
        <p>{t("sessionManager.where.lead")}</p>
        <ul className="mt-2 flex flex-col gap-1">
          {SESSION_APPS.map((a) => <li key={a}><span className="font-medium text-fg-1">{appName(a)}</span>: <code className="text-caption">{STORAGE_LOCATIONS[a].join(", ")}</code></li>)}
        </ul>
        <p className="mt-2 text-caption text-fg-3">{t("sessionManager.where.note")}</p>
      </Dialog>
    </div>
  );
}

async function authCopy(text: string) {
  try {
    const { authApi } = await import("../lib/api/accounts");
    await authApi.copyText(text);
  } catch {
    // The error toast that follows names the command; a failed copy adds nothing to it.
  }
}

function DeleteDialog({ pending, onCancel, onConfirm }: { pending: PendingDelete | null; onCancel: () => void; onConfirm: () => Promise<void> }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  useEffect(() => setBusy(false), [pending]);
  const items = pending?.items ?? [];
  const many = items.length > 1;
  const byApp = new Map<string, number>();
  for (const s of items) byApp.set(s.providerId, (byApp.get(s.providerId) ?? 0) + 1);
  const apps = [...byApp.keys()].sort((a, b) => {
    const ia = isSessionApp(a) ? SESSION_APPS.indexOf(a) : 99;
    const ib = isSessionApp(b) ? SESSION_APPS.indexOf(b) : 99;
    return ia - ib;
  });
  const title = many ? t("sessionManager.confirm.titleMany", { count: items.length })
    : t("sessionManager.confirm.titleOne", { title: items[0] ? displayTitle(items[0]).text : "" });
  return (
    <Dialog open={!!pending} title={title} testId="sessions-delete-dialog" onClose={() => !busy && onCancel()}
      footer={
        <>
          <Button variant="outline" autoFocus disabled={busy} onClick={onCancel}>{t("sessionManager.confirm.cancel")}</Button>
          <Button variant="destructive" disabled={busy} data-testid="sessions-delete-confirm" onClick={() => {
            setBusy(true);
            void onConfirm().finally(() => setBusy(false));
          }}>
            {many ? t("sessionManager.confirm.deleteMany", { count: items.length }) : t("sessionManager.confirm.deleteOne")}
          </Button>
        </>
      }>
      <p>{t("sessionManager.confirm.lead", { count: items.length })}</p>
      <ul className="mt-2 flex flex-col gap-1">
        {apps.map((a) => (
          <li key={a}>
            <span className="font-medium text-fg-1">{many ? t("sessionManager.confirm.appCount", { app: appName(a), count: byApp.get(a) }) : appName(a)}</span>
            {": "}{t(consequenceKey(a), { app: appName(a) })}
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

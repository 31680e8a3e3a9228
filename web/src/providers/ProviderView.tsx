import { Fragment, lazy, type ReactNode, startTransition, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ToolSetupCard } from "../apps/ToolSetupCard";
import { useTranslation } from "react-i18next";
import i18next from "i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { APP_NAMES, type AppId, APPS, appSet } from "../lib/apps";
import { providersApi, rebuildTrayMenu, type Provider } from "../lib/api/providers";
import { shellCommands } from "../lib/api/settings";
import { errorText, rawErrorText } from "../lib/errorText";
import { transferFailureKind } from "../lib/errorLocale";
import { ErrorNote } from "../components/ErrorNote";
import { useSettingsQuery } from "../lib/useSettings";
import { dragBegins, isSearchShortcut, matchesSearch, orderProviders, planDuplicate, reorderUpdates } from "../lib/providers/order";
import { refetchKeysAfterSwitch, switchToasts, type SwitchReply } from "../lib/providers/switchOutcome";
import { deleteProviderMessageKey } from "../lib/providers/cardRules";
import { authApi } from "../lib/api/accounts";
import { AppIcon, IconClose, IconPlus, IconSearch } from "../components/icons";
import { IconExternal } from "../components/viewIcons";
import { openHermesWebUi } from "../hermes/webUi";
import { Button, PageHeader } from "../components/ui";
import { Tooltip } from "../components/Tooltip";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { toast } from "../components/toast";
import { ProviderCard, type CardActions } from "./ProviderCard";
import { ClaudeDesktopStrip, CodexOfficialCard, RESETTABLE_APPS, ResetConfigDialog } from "./ProviderExtras";
import { arrangeProviders, categoryHeaders, isManagedGroup } from "../lib/providers/groups";
import { CategoryHeader, useGroupMetadata } from "./groups/GroupExtras";
import { applyClaudePlugin, useGroupSwitch } from "./groups/useGroupSwitch";
import { queryKeys } from "../lib/queryKeys";
import { providerListQuery, providersKey, type ProviderData } from "./providerList";
import { sheetStack } from "../components/sheetStack";

// What a reachability check can fail on: any HTTP answer counts as reached.
const CHECK_FAILURES = new Set(["unreachable", "refused", "timedOut", "tls"]);

const ProviderSheets = lazy(() => import("./ProviderSheets"));
const GroupModelPicker = lazy(() => import("./groups/GroupModelPicker"));
const TerminalDialog = lazy(() => import("./terminal/TerminalDialog"));
const UsageScriptSheet = lazy(() => import("./quota/UsageScriptSheet"));

// Apps whose providers are keyed by the user: a copy gets a key derived from its source.
const KEYED_APPS: ReadonlySet<AppId> = appSet((f) => f.keyedCards);

const FIRST_CARDS = 30;

const isMac = typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);

/** A sheet or a modal dialog lies over the view. */
function overlayOpen(): boolean {
  return sheetStack.size > 0 || document.querySelector("dialog[open], [aria-modal='true']") !== null;
}

export function ProviderView({ app, appChoice = 0, onOpenApps, onOpenQuvix, tabs, more }: {
  app: AppId;
  /** Changes whenever an app is chosen in the shell, the app on screen included: open sheets and dialogs then close. */
  appChoice?: number;
  onOpenApps: () => void;
  onOpenQuvix?: () => void;
  /** The header's tab strip of apps with pages beside their providers. */
  tabs?: ReactNode;
  /** The header's "more" menu, the same in every view of the app. */
  more?: ReactNode;
}) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const settingsQuery = useSettingsQuery();
  const client = useQueryClient();
  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [sheet, setSheet] = useState<{ kind: "add" } | { kind: "edit"; provider: Provider } | null>(null);
  const [deleting, setDeleting] = useState<Provider | null>(null);
  const [groupModels, setGroupModels] = useState<Provider | null>(null);
  const groupMetadata = useGroupMetadata();
  const groupSwitch = useGroupSwitch(app);
  const [resetting, setResetting] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [testing, setTesting] = useState<ReadonlySet<string>>(new Set());
  const [terminalFor, setTerminalFor] = useState<Provider | null>(null);
  const [usageFor, setUsageFor] = useState<Provider | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const providers = useQuery(providerListQuery(app));

  // Claude Desktop does not run on every system: there the view says so and offers no switch or add that must fail.
  const desktopStatus = useQuery({
    queryKey: queryKeys.claudeDesktopStatus, queryFn: providersApi.getClaudeDesktopStatus, enabled: APPS[app].someSystemsOnly,
  });
  const desktopUnavailable = APPS[app].someSystemsOnly && (desktopStatus.data as { supported?: boolean } | undefined)?.supported === false;
  // An open add sheet closes once the system turns out to run no Claude Desktop to add one for.
  useEffect(() => {
    if (desktopUnavailable) setSheet((open) => (open?.kind === "add" ? null : open));
  }, [desktopUnavailable]);

  // One toast per failed load (not again when only the language changes).
  useEffect(() => {
    if (providers.error) toast.error(i18next.t("common.error"), { description: errorText(providers.error) });
  }, [providers.error, providers.errorUpdatedAt]);

  // The time from the answer to the cards on screen, kept for the browser test to read. A list
  // read ahead arrived before its app was chosen: its time runs from the choice.
  const chosenAt = useMemo(() => (app ? performance.now() : 0), [app]);
  const renderStart = providers.data ? Math.max(providers.data.arrivedAt, chosenAt) : 0;
  useLayoutEffect(() => {
    if (providers.data) document.documentElement.dataset.providerRenderMs = String(performance.now() - renderStart);
  }, [providers.data, renderStart]);

  // The time from a switch's reply to the mark on screen, kept for the browser test to read.
  const switchReplyAt = useRef<number | null>(null);
  const currentId = providers.data?.current;
  useLayoutEffect(() => {
    if (switchReplyAt.current === null) return;
    document.documentElement.dataset.switchRenderMs = String(performance.now() - switchReplyAt.current);
    switchReplyAt.current = null;
  }, [currentId]);

  // A change of app closes the provider sheets and dialogs before they are drawn for the new
  // app: what they hold (a preset chosen, a provider edited, a provider to delete or files to
  // reset) belongs to the app that was left, and a confirmation left open would act on the
  // new app. Choosing the app on screen again closes them as well.
  const [sheetApp, setSheetApp] = useState(app);
  const [shownChoice, setShownChoice] = useState(appChoice);
  if (sheetApp !== app || shownChoice !== appChoice) {
    setSheetApp(app);
    setShownChoice(appChoice);
    setSheet(null);
    setDeleting(null);
    setResetting(false);
    setGroupModels(null);
    setTerminalFor(null);
    setUsageFor(null);
  }

  // The search closes on app change, and the busy marks of tests run on the other app go.
  useEffect(() => {
    setSearchOpen(false);
    setQuery("");
    setTesting(new Set());
  }, [app]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A sheet or dialog over the view keeps the shortcut: the search behind it is out of reach.
      if (isSearchShortcut(e, isMac) && !sheet && !overlayOpen()) {
        e.preventDefault();
        setSearchOpen(true);
        requestAnimationFrame(() => {
          searchRef.current?.focus();
          searchRef.current?.select();
        });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [sheet]);

  // Escape closes an open search also once the focus has left its field (a card or the list
  // clicked meanwhile); a sheet or a dialog over the view keeps the key for itself.
  useEffect(() => {
    if (!searchOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (overlayOpen()) return;
      setSearchOpen(false);
      setQuery("");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [searchOpen]);

  const refetch = useCallback(() => client.invalidateQueries({ queryKey: providersKey(app) }), [client, app]);
  const trayMenu = () => rebuildTrayMenu();

  const switchTo = async (p: Provider) => {
    if (switching || groupSwitch.busyId) return;
    if (isManagedGroup(p)) return groupSwitch.run(p);
    setSwitching(p.id);
    try {
      const reply = (await providersApi.switch(p.id, app)) as SwitchReply | null;
      // The card shows the switch at once; the refetch follows.
      switchReplyAt.current = performance.now();
      client.setQueryData<ProviderData>(providersKey(app), (old) => (old ? { ...old, current: p.id } : old));
      if (APPS[app].installsPluginOnSwitch) await applyClaudePlugin(client, t, p);
      for (const shown of switchToasts(app, reply)) {
        const description = shown.historySplit
          ? t("notifications.codexHistorySplit.hint", { count: shown.historySplit.count, previous: t(shown.historySplit.previousKey) })
          : undefined;
        toast[shown.kind](t(shown.key), { description, durationMs: shown.durationMs });
      }
      void trayMenu();
    } catch (e) {
      const error = errorText(e);
      toast.error(t("notifications.switchFailedTitle"), {
        description: t("notifications.switchFailed", { error }), durationMs: 6000,
        action: { label: t("common.copy"), onClick: () => void authApi.copyText(rawErrorText(e) || error).catch((c) => console.warn("copy failed", c)) },
      });
    } finally {
      setSwitching(null);
      for (const queryKey of refetchKeysAfterSwitch(app)) void client.invalidateQueries({ queryKey });
    }
  };


  const remove = async (p: Provider) => {
    try {
      await providersApi.delete(p.id, app);
      toast.success(t("notifications.deleteSuccess"));
      void trayMenu();
    } catch (e) {
      toast.error(t("notifications.deleteFailed", { error: errorText(e) }));
    } finally {
      setDeleting(null);
      await refetch();
    }
  };

  // Every stored provider in the order of the page's language as it is now: names sort by its
  // collation, and a list read before the language changed is put in the new order.
  const ordered = useMemo(() => (providers.data ? orderProviders(Object.fromEntries(providers.data.list.map((p) => [p.id, p])), language) : []),
    [providers.data, language]);
  // Managed groups are listed by their own rules (filtered, named from the service's catalogue,
  // ordered by category); hand-added providers follow them as they are.
  const list = useMemo(() => arrangeProviders(app, ordered, groupMetadata, language), [app, ordered, groupMetadata, language]);
  const matching = useMemo(() => (query.trim() ? list.filter((p) => matchesSearch(p, query)) : list), [list, query]);
  // A long list shows its first screenful at once and the rest right after, without holding up the first paint.
  const [limit, setLimit] = useState(FIRST_CARDS);
  useEffect(() => setLimit(FIRST_CARDS), [app]);
  useEffect(() => {
    if (matching.length <= FIRST_CARDS) return;
    const id = requestAnimationFrame(() => startTransition(() => setLimit(Number.POSITIVE_INFINITY)));
    return () => cancelAnimationFrame(id);
  }, [matching]);
  const shown = useMemo(() => (matching.length > limit ? matching.slice(0, limit) : matching), [matching, limit]);
  const headers = useMemo(() => categoryHeaders(shown), [shown]);
  const complete = providers.data !== undefined && shown.length === matching.length;
  useLayoutEffect(() => {
    if (complete && providers.data) document.documentElement.dataset.providerRenderAllMs = String(performance.now() - renderStart);
  }, [complete, providers.data, renderStart]);

  const move = async (fromId: string, toId: string) => {
    // The order is that of every stored provider, those the cards leave out included (the fixed
    // "quvix-" provider, groups the listing hides): each gets its new place, not only the shown.
    const full = ordered;
    const updates = reorderUpdates(full, full.findIndex((p) => p.id === fromId), full.findIndex((p) => p.id === toId));
    if (updates.length === 0) return;
    const position = new Map(updates.map((u) => [u.id, u.sortIndex]));
    const reordered = (old: Provider[]) =>
      orderProviders(Object.fromEntries(old.map((p) => [p.id, position.has(p.id) ? { ...p, sortIndex: position.get(p.id) } : p])), language);
    // Official providers and managed groups keep their own place in the list whatever their
    // index: a drop that leaves the shown order as it was changes nothing and says nothing.
    if (arrangeProviders(app, reordered(full), groupMetadata, language).map((p) => p.id).join("\n") === list.map((p) => p.id).join("\n")) return;
    // The list follows the drop at once rather than when the refetch's answer is rendered
    // (which comes after the success toast); the refetch then brings the stored order.
    client.setQueryData<ProviderData>(providersKey(app), (old) => old && { ...old, list: reordered(old.list) });
    try {
      await providersApi.updateSortOrder(updates, app);
      await refetch();
      void trayMenu();
      toast.success(t("provider.sortUpdated"));
    } catch (e) {
      await refetch();
      toast.error(t("provider.sortUpdateFailed"), { description: errorText(e) });
    }
  };

  const drag = useCardDrag(move);
  // A card is dragged only where a drop can change the order: managed groups are placed by their
  // category, and official providers only among themselves.
  const officialCount = list.filter((p) => p.category === "official" && !isManagedGroup(p)).length;
  const movable = (p: Provider) => !isManagedGroup(p) && (p.category !== "official" || officialCount > 1);
  const duplicate = async (source: Provider) => {
    // Every stored provider counts, those the cards leave out included.
    const plan = planDuplicate(ordered, source.id, KEYED_APPS.has(app), () => crypto.randomUUID(), Date.now());
    if (!plan) return;
    const { copy, shifts } = plan;
    try {
      if (shifts.length) await providersApi.updateSortOrder(shifts, app);
      await providersApi.add(copy, app, false);
      toast.success(t("notifications.providerAdded"));
      void trayMenu();
    } catch (e) {
      toast.error(t("notifications.addFailed", { error: errorText(e) }));
    } finally {
      await refetch();
    }
  };

  const test = async (p: Provider) => {
    setTesting((s) => new Set(s).add(p.id));
    try {
      const r = (await shellCommands.streamCheckProvider(app, p.id)) as { status?: string; message?: string; responseTimeMs?: number; httpStatus?: number | null };
      // Any answer counts as reachable, a 404 to the bare address included: say what was tried.
      const checked = typeof r?.httpStatus === "number" ? { description: t("streamCheck.checkedOnly", { status: r.httpStatus }) } : {};
      if (r?.status === "operational") toast.success(t("streamCheck.reachable", { name: p.name, time: r.responseTimeMs ?? 0 }), checked);
      else if (r?.status === "degraded") toast.warning(t("streamCheck.reachableSlow", { name: p.name, time: r.responseTimeMs ?? 0 }), checked);
      else {
        // The kind of failure in the page's language; the HTTP library's words under Details.
        const message = r?.message?.trim() ?? "";
        const found = transferFailureKind(message);
        const kind = message === "base_url 为空" ? "noAddress" : found && CHECK_FAILURES.has(found) ? found : "other";
        toast.error(t(`streamCheck.failed.${kind}`, { name: p.name }),
          { description: t("streamCheck.unreachableHint"), details: message || undefined, durationMs: 8000 });
      }
    } catch (e) {
      toast.error(t("streamCheck.error", { error: errorText(e) }));
    } finally {
      setTesting((s) => {
        const next = new Set(s);
        next.delete(p.id);
        return next;
      });
    }
  };

  const stored = providers.data?.list;
  const latest = useRef({ switchTo, move, list, drag, duplicate, test, stored });
  latest.current = { switchTo, move, list, drag, duplicate, test, stored };
  const actions = useMemo<CardActions>(() => ({
    dragStart: (e, id) => latest.current.drag.start(e, id),
    moveBy: (id, dir) => {
      const { list: all, move: moveTo } = latest.current;
      const target = all[all.findIndex((x) => x.id === id) + dir];
      if (target) void moveTo(id, target.id);
    },
    switchTo: (p) => void latest.current.switchTo(p),
    edit: (p) => {
      // A managed group's models are picked from its group; the stored record (not the listed copy) is what is saved.
      if (isManagedGroup(p)) setGroupModels(latest.current.stored?.find((x) => x.id === p.id) ?? p);
      else setSheet({ kind: "edit", provider: p });
    },
    remove: (p) => setDeleting(p),
    duplicate: (p) => void latest.current.duplicate(p),
    test: (p) => void latest.current.test(p),
    openTerminal: (p) => setTerminalFor(p),
    configureUsage: (p) => setUsageFor(p),
  }), []);

  const shortcut = isMac ? "⌘F" : "Ctrl+F";
  // The header's search toggle follows the setting; Ctrl+F opens the search either way.
  const showSearchToggle = settingsQuery.data?.showProviderSearch !== false;
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <PageHeader icon={<AppIcon app={app} size={22} />} title={APP_NAMES[app]} tabs={tabs}
        actions={
          <>
            {APPS[app].webUi ? (
              <Button variant="ghost" onClick={() => void openHermesWebUi("/")} data-testid="hermes-web-ui">
                <IconExternal size={14} />{t("hermes.webui.button")}
              </Button>
            ) : null}
            {showSearchToggle ? (
              <Tooltip content={t("provider.searchButtonTip", { shortcut })} side="bottom">
                <Button variant="ghost" size="icon" aria-label={t("provider.searchButtonTip", { shortcut })} data-testid="provider-search-toggle"
                  onClick={() => {
                    setSearchOpen((o) => !o);
                    setQuery("");
                  }}>
                  <IconSearch />
                </Button>
              </Tooltip>
            ) : null}
            {RESETTABLE_APPS.has(app) ? (
              <Button variant="ghost" onClick={() => setResetting(true)} data-testid="reset-config-button">{t("provider.resetConfig")}</Button>
            ) : null}
            <Button onClick={() => setSheet({ kind: "add" })} data-testid="add-provider" disabled={desktopUnavailable}
              title={desktopUnavailable ? t("claudeDesktop.statusUnsupported") : undefined}><IconPlus />{t("provider.addProvider")}</Button>
            {more}
          </>
        } />
      <div className="relative min-h-0 flex-1 overflow-y-auto p-4">
        {searchOpen ? (
          <div className="mb-3 flex items-center gap-2 rounded-control border border-line bg-surface px-2">
            <IconSearch size={14} className="text-fg-3" />
            <input ref={searchRef} autoFocus value={query} onChange={(e) => setQuery(e.target.value)} data-testid="provider-search"
              aria-label={t("provider.searchPlaceholder")} placeholder={t("provider.searchPlaceholder")}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.preventDefault();
                  setSearchOpen(false);
                  setQuery("");
                }
              }}
              className="h-control min-w-0 flex-1 bg-transparent text-body" />
            <Button variant="ghost" size="icon-compact" aria-label={t("common.close")} onClick={() => { setSearchOpen(false); setQuery(""); }}>
              <IconClose size={12} />
            </Button>
          </div>
        ) : null}
        <ToolSetupCard app={app} />
        {providers.data ? <ClientStrip app={app} current={providers.data.current} stored={providers.data.list} onSwitch={switchTo} /> : null}
        {providers.isLoading ? (
          <div className="flex flex-col gap-2" aria-busy="true">
            {[0, 1, 2].map((i) => <div key={i} className="h-[64px] animate-pulse rounded-panel border border-line bg-subtle" />)}
          </div>
        ) : null}
        {providers.error ? (
          <div role="alert" className="rounded-panel border border-line bg-danger-soft p-3 text-body text-danger-text" data-testid="provider-error">
            <div className="font-medium">{t("provider.liveConfigReadFailed")}</div>
            <div className="text-caption">{t("provider.liveConfigReadFailedHint")}</div>
            <ErrorNote error={providers.error} className="mt-1" />
          </div>
        ) : null}
        {providers.data && list.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-16 text-center" data-testid="provider-empty">
            <p className="text-body text-fg-2">{t("quvixGroups.empty")}</p>
            <p className="text-caption text-fg-3">{t("quvixGroups.emptyHint")}</p>
            <div className="flex gap-2">
              {onOpenQuvix ? <Button onClick={onOpenQuvix} data-testid="open-quvix">{t("quvixGroups.openDashboard")}</Button> : null}
              <Button variant="outline" onClick={() => setSheet({ kind: "add" })} disabled={desktopUnavailable}><IconPlus />{t("provider.addProvider")}</Button>
            </div>
          </div>
        ) : null}
        {providers.data && list.length > 0 && matching.length === 0 ? (
          <p className="py-8 text-center text-body text-fg-3" data-testid="provider-no-results">{t("provider.noSearchResults")}</p>
        ) : null}
        <ul className="flex flex-col gap-2" data-testid="provider-list" ref={drag.listRef}>
          {shown.map((p, i) => (
            <Fragment key={p.id}>
              {headers[i] ? <CategoryHeader category={headers[i]} /> : null}
              <ProviderCard app={app} provider={p} current={p.id === providers.data?.current} t={t} testing={testing.has(p.id)}
                busy={switching !== null || groupSwitch.busyId !== null} dragging={drag.draggingId === p.id}
                dragOffset={drag.draggingId === p.id ? drag.offset : 0}
                dropTarget={drag.overId === p.id && drag.draggingId !== p.id} actions={actions}
                canDrag={!query.trim() && movable(p)} dragOffered={movable(p)} switchBlocked={desktopUnavailable ? t("claudeDesktop.statusUnsupported") : undefined} />
            </Fragment>
          ))}
        </ul>
      </div>
      <ResetConfigDialog app={app} open={resetting} onClose={() => setResetting(false)} onDone={() => void refetch()} />
      <ConfirmDialog open={deleting !== null} testId="delete-provider"
        title={t("confirm.deleteProvider")}
        message={t(deleteProviderMessageKey(app), { name: deleting?.name ?? "", app: APP_NAMES[app] })}
        confirmText={t("common.delete")}
        onConfirm={() => (deleting ? remove(deleting) : undefined)}
        onCancel={() => setDeleting(null)} />
      {groupModels ? (
        <Suspense fallback={null}>
          <GroupModelPicker app={app} provider={groupModels} onClose={() => setGroupModels(null)} onSaved={() => void refetch()} />
        </Suspense>
      ) : null}
      {terminalFor ? (
        <Suspense fallback={null}>
          <TerminalDialog app={app} provider={terminalFor} onClose={() => setTerminalFor(null)} onOpenApps={onOpenApps} />
        </Suspense>
      ) : null}
      {usageFor ? (
        <Suspense fallback={null}>
          <UsageScriptSheet app={app} provider={usageFor} onClose={() => setUsageFor(null)} onSaved={() => void refetch()} />
        </Suspense>
      ) : null}
      {sheet ? (
        <Suspense fallback={null}>
          <ProviderSheets key={app} app={app} sheet={sheet} onClose={() => setSheet(null)} onSaved={() => void refetch()}
            existingIds={list.map((p) => p.id)} isCurrent={sheet.kind === "edit" && sheet.provider.id === providers.data?.current} />
        </Suspense>
      ) : null}
    </div>
  );
}

/**
 * Dragging a card by its handle: it starts after the pointer moved 8 px, follows the pointer
 * vertically only, and on release over another card moves the dragged one there.
 */
function useCardDrag(onDrop: (fromId: string, toId: string) => void) {
  const listRef = useRef<HTMLUListElement>(null);
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const [overId, setOverId] = useState<string | null>(null);
  const [offset, setOffset] = useState(0);
  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;

  const start = useCallback((e: React.PointerEvent, id: string) => {
    if (e.button !== 0) return;
    const startX = e.clientX;
    const startY = e.clientY;
    let active = false;
    let over: string | null = null;
    // The dragged card itself sits under the pointer: the drop goes to the card it covers.
    const cardAt = (y: number): string | null => {
      const cards = listRef.current?.querySelectorAll<HTMLElement>("[data-provider-id]") ?? [];
      for (const el of cards) {
        if (el.dataset.providerId === id) continue;
        const r = el.getBoundingClientRect();
        if (y >= r.top && y <= r.bottom) return el.dataset.providerId ?? null;
      }
      return null;
    };
    const onMove = (ev: PointerEvent) => {
      if (!active && !dragBegins(ev.clientX - startX, ev.clientY - startY)) return;
      if (!active) {
        active = true;
        setDraggingId(id);
      }
      setOffset(ev.clientY - startY);
      over = cardAt(ev.clientY);
      setOverId(over);
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
      setDraggingId(null);
      setOverId(null);
      setOffset(0);
      if (active && over && over !== id) dropRef.current(id, over);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
  }, []);

  return { listRef, draggingId, overId, offset, start };
}

// A strip of a client's own above its cards: Claude Desktop's state, Codex's official card.
// `stored` is the app's whole provider map as read, not the list the cards show.
function ClientStrip({ app, current, stored, onSwitch }: {
  app: AppId; current: string | undefined; stored: readonly Provider[]; onSwitch: (p: Provider) => Promise<void>;
}) {
  const strips: Partial<Record<AppId, () => ReactNode>> = {
    "claude-desktop": () => <ClaudeDesktopStrip providers={stored} currentId={current} />,
    codex: () => <CodexOfficialCard currentId={current} stored={stored} onSwitch={onSwitch} />,
  };
  return strips[app]?.() ?? null;
}

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { appOrder, HIDDEN_APPS, visibleIds, visibleMap, type AppId } from "../lib/apps";
import { escapeTarget, inTextField, initialApp, readStoredView, settingsSection, viewForApp, watchKeyboardUse, zoomStep, type SettingsSection, type View } from "../lib/views";
import { useSettingsQuery } from "../lib/useSettings";
import { displayStore } from "../lib/theme";
import { useAppEvent } from "../lib/events";
import { Sidebar } from "./Sidebar";
import { ProviderView } from "../providers/ProviderView";
import { AccountsCentreSheet, AccountsPage, closeAccountsCentre } from "../accounts/accountsSheet";
import { useStartupNotices, useWindowActivity } from "./startup";
import { useUpdate } from "./update";
import { Notices } from "./Notices";
import { EnvBanner } from "./EnvBanner";
import { hostKindOf, useWindowChrome, WindowControls } from "./windowChrome";
import { shellCommands } from "../lib/api/settings";
import { providersApi, rebuildTrayMenu } from "../lib/api/providers";
import { prefetchProviderLists } from "../providers/providerList";
import { migratedCount, parseTrayNavigation, performTrayNavigation } from "../lib/trayNavigation";
import { toast } from "../components/toast";
import { errorText } from "../lib/errorText";
import i18next from "i18next";
import { unsaved } from "../lib/unsaved";
import { UnsavedLeaveDialog } from "./UnsavedLeaveDialog";
import { HermesLaunchDialog } from "./HermesLaunchDialog";
import { AppViewTabs } from "./AppViewTabs";
import { AppMoreMenu } from "./AppMoreMenu";
import { navigationBlock } from "../lib/navigationBlock";
import { useModelsDevAutoSync } from "../usage/modelsDevAutoSync";
import { useToolStore } from "../apps/useToolStore";
import { isBehind } from "../apps/toolStore";
import { queryKeys } from "../lib/queryKeys";
import { afterProfileApplied, afterProviderSwitched, afterSyncStatus, afterUsageCacheUpdated, type SyncStatusEvent, type UsageCacheEvent } from "./appEventReactions";
import type { ScrollToApp } from "../lib/scrollToBlock";
import { desktopStatusQuery } from "../lib/desktopStatus";
import { desktopStatusWarning } from "../providers/ProviderExtras";

/** The tools the background check asks about, with the app each belongs to. */
const BACKGROUND_TOOLS: [string, AppId][] = [["claude", "claude"], ["codex", "codex"], ["gemini", "gemini"], ["grok", "grokbuild"],
  ["opencode", "opencode"], ["dsh", "dsh"]];

const SettingsPage = lazy(() => import("../settings/SettingsPage"));
const UsagePage = lazy(() => import("../usage/UsagePage"));
const PlaceholderPage = lazy(() => import("../placeholder/PlaceholderPage"));
const PromptsPage = lazy(() => import("../prompts/PromptsPage"));
const McpPage = lazy(() => import("../mcp/McpPage"));
const SkillsPage = lazy(() => import("../skills/SkillsPage"));
const OpenClawPage = lazy(() => import("../openclaw/OpenClawPage"));
const HermesMemoryPage = lazy(() => import("../hermes/HermesMemoryPage"));
const SessionsPage = lazy(() => import("../sessions/SessionsPage"));
const AppsPage = lazy(() => import("../apps/AppsPage"));
const QuvixPage = lazy(() => import("../quvix/QuvixPage"));

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The choice lasts for this page only.
  }
}

function useSidebarCollapsed(): [boolean, () => void] {
  const [stored, setStored] = useState<string | null>(() => read("tandro-sidebar-collapsed"));
  const [narrow, setNarrow] = useState(() => window.innerWidth < 960);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < 960);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const collapsed = stored === null ? narrow : stored === "true";
  const toggle = useCallback(() => {
    const next = String(!collapsed);
    write("tandro-sidebar-collapsed", next);
    setStored(next);
  }, [collapsed]);
  return [collapsed, toggle];
}

export function Shell() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const settings = useSettingsQuery();
  const visible = useMemo(() => visibleMap(settings.data?.visibleApps), [settings.data]);
  const order = useMemo(() => appOrder(settings.data?.appOrder), [settings.data]);
  const apps = useMemo(() => visibleIds(order, visible), [order, visible]);
  const tools = useToolStore();
  const toolCheckStarted = useRef(false);
  // Once per page load, when the user wants it, for the Apps dot: the tools of every app this
  // build offers. An app only taken out of the sidebar keeps its tool installed, and the Apps
  // page still lists it.
  useEffect(() => {
    if (!settings.data || toolCheckStarted.current) return;
    toolCheckStarted.current = true;
    if (settings.data.checkToolUpdatesOnStartup !== true) return;
    void tools.store.backgroundCheck(BACKGROUND_TOOLS.filter(([, a]) => !HIDDEN_APPS.has(a)).map(([tool]) => tool));
  }, [settings.data, tools.store]);
  // The dot belongs to the start-up check: versions the Apps page read with the check off mark nothing.
  const toolUpdateAvailable = useMemo(() => settings.data?.checkToolUpdatesOnStartup === true && tools.state.versions.some((v) => isBehind(v)),
    [settings.data, tools.state.versions]);

  // Claude Desktop's configuration can drift from the provider switched to: its row then carries
  // a mark. A system that runs no Claude Desktop has nothing to act on and shows none.
  const desktopStatus = useQuery({ ...desktopStatusQuery, enabled: apps.includes("claude-desktop") });
  const attention = useMemo(() => {
    const warning = desktopStatusWarning(desktopStatus.data);
    return warning && desktopStatus.data?.supported !== false ? { "claude-desktop": t("claudeDesktop.statusTitle") } : undefined;
  }, [desktopStatus.data, t]);

  const [app, setApp] = useState<AppId>(() => initialApp(read("quvix-last-app"), order, visible));
  const [view, setView] = useState<View>(() => viewForApp(readStoredView(read("quvix-last-view")) ?? "providers", app));
  const [section, setSection] = useState<SettingsSection>("general");
  const [returnView, setReturnView] = useState<View>("providers");
  const [collapsed, toggleCollapsed] = useSidebarCollapsed();
  useSyncExternalStore(displayStore.subscribe, displayStore.get);
  useStartupNotices(client);
  useWindowActivity();
  useModelsDevAutoSync();
  useAppEvent("main-window-visibility-changed", () => window.dispatchEvent(new Event("resize")));
  const ownControls = useWindowChrome(settings.data?.useAppWindowControls === true, settings.data !== undefined);

  // Once the settings are known, the other shown apps' lists are read ahead, once per page load.
  const prefetched = useRef(false);
  useEffect(() => {
    if (!settings.data || prefetched.current) return;
    prefetched.current = true;
    void prefetchProviderLists(client, apps, app);
  }, [settings.data, client, apps, app]);

  // Once the settings are known, a current app that is hidden gives way to the first visible one.
  useEffect(() => {
    if (settings.data && !visible[app]) setApp(initialApp(app, order, visible));
  }, [settings.data, visible, order, app]);

  useEffect(() => {
    write("quvix-last-view", view);
  }, [view]);

  // Every navigation goes through the unsaved-changes registry: with an editor dirty it asks first.
  // A page in the middle of an action blocks navigation: the request is ignored.
  const go = useCallback((to: View) => {
    if (!navigationBlock.blocked()) unsaved.attempt(() => setView(to));
  }, []);

  // Counts the choices of an app: the provider view closes its sheets and dialogs at each one,
  // even when the app chosen is the one on screen (the user asked for its list).
  const [appChoices, setAppChoices] = useState(0);
  const selectApp = useCallback((next: AppId, then: View = "providers") => {
    if (!visible[next] || navigationBlock.blocked()) return;
    unsaved.attempt(() => {
      setAppChoices((n) => n + 1);
      setApp(next);
      write("quvix-last-app", next);
      setView(then);
    });
  }, [visible]);

  // A page that switches app itself (the prompts page): the shell takes that app as its own
  // and stays on the page; an app the shell does not show stays the page's alone.
  const followApp = useCallback((next: AppId) => {
    if (!visible[next]) return;
    setApp(next);
    write("quvix-last-app", next);
  }, [visible]);

  const [scrollTo, setScrollTo] = useState<ScrollToApp | null>(null);
  const openSettings = useCallback((s: string = "general", app?: string) => {
    if (navigationBlock.blocked()) return;
    unsaved.attempt(() => {
      setView((current) => {
        if (current !== "settings") setReturnView(current);
        return "settings";
      });
      setSection(settingsSection(s));
      setScrollTo(app ? { app } : null);
    });
  }, []);

  const update = useUpdate();
  const updateAvailable = Boolean(update?.version);
  const selectPage = useCallback((page: View) => {
    // With an update waiting, Settings opens where it is installed.
    if (page === "settings") return openSettings(updateAvailable ? "about" : "general");
    if (page === view) return;
    go(page);
  }, [openSettings, updateAvailable, view, go]);

  const back = useCallback(() => go(returnView === "settings" ? "providers" : returnView), [returnView, go]);

  useAppEvent<SyncStatusEvent>("webdav-sync-status-updated", (p) => afterSyncStatus(client, "webdav", p));
  useAppEvent<SyncStatusEvent>("s3-sync-status-updated", (p) => afterSyncStatus(client, "s3", p));
  useEffect(() => providersApi.onSwitched((p) => afterProviderSwitched(client, p.appType)), [client]);
  useAppEvent<UsageCacheEvent>("usage-cache-updated", (p) => afterUsageCacheUpdated(client, p));
  useAppEvent("profile-applied", () => afterProfileApplied(client));
  useAppEvent("universal-provider-synced", async () => {
    await client.invalidateQueries({ queryKey: queryKeys.providers.all });
    rebuildTrayMenu();
  });
  useAppEvent<{ error?: string; migratedStateRows?: number; migratedJsonlFiles?: number }>(
    "codex-unify-migration-finished",
    (p) => {
      if (p?.error) {
        toast.error(i18next.t("notifications.codexHistorySplit.migrationFailed", { error: errorText(p.error) }), { durationMs: 10000 });
      } else if (p && migratedCount(p) > 0) {
        toast.success(i18next.t("notifications.codexHistorySplit.migrationFinished", { count: migratedCount(p) }), {
          durationMs: 10000,
        });
      }
    },
  );

  // A navigation the tray asked for: taken once at start and whenever the tray says so.
  const takeTrayNavigation = useCallback(() => {
    shellCommands
      .takeTrayNavigation()
      .then((value) => {
        const nav = parseTrayNavigation(value);
        if (nav) performTrayNavigation(nav, { openSettings, selectApp, go, shown: (a) => visible[a] });
      })
      .catch((e) => console.warn("take_tray_navigation failed", e));
  }, [openSettings, selectApp, go, visible]);
  useAppEvent("tray-navigate", takeTrayNavigation);
  const tookInitial = useRef(false);
  useEffect(() => {
    if (tookInitial.current) return;
    tookInitial.current = true;
    takeTrayNavigation();
  }, [takeTrayNavigation]);

  // The tray learns which app's providers are on screen, on entering and on every focus.
  useEffect(() => {
    if (viewForApp(view, app) !== "providers") return;
    const report = () => shellCommands.trayAppPageSeen(app).catch((e) => console.debug("tray_app_page_seen failed", e));
    report();
    window.addEventListener("focus", report);
    return () => window.removeEventListener("focus", report);
  }, [view, app]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key === ",") {
        e.preventDefault();
        openSettings("general");
      } else if (mod && (e.key === "=" || e.key === "+")) {
        e.preventDefault();
        displayStore.set({ zoom: zoomStep(displayStore.get().zoom, 1) });
      } else if (mod && e.key === "-") {
        e.preventDefault();
        displayStore.set({ zoom: zoomStep(displayStore.get().zoom, -1) });
      } else if (mod && e.key === "0") {
        e.preventDefault();
        displayStore.set({ zoom: 1 });
      } else if (mod && e.key === "\\") {
        e.preventDefault();
        toggleCollapsed();
      } else if (e.key === "Escape") {
        const el = document.activeElement;
        // A native modal dialog closes on Escape only after this handler has seen the key.
        const to = escapeTarget(view, {
          handled: e.defaultPrevented,
          modalOpen: document.querySelector("dialog[open], [aria-modal='true']") !== null,
          typing: inTextField(el),
        });
        if (to === "back") back();
        else if (to) go(to);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openSettings, toggleCollapsed, view, back, go]);

  useEffect(() => watchKeyboardUse(), []);

  const shownView = viewForApp(view, app);
  // Every view of an app carries the same "more" menu in its header.
  const more = (
    <AppMoreMenu app={app} visibleCount={apps.length} onOpenSessions={() => go("sessions")}
      onOpenConfig={() => openSettings("appConfig", app)} onOpenApps={() => go("apps")} />
  );
  let content;
  if (shownView === "settings") content = <SettingsPage section={section} scrollTo={section === "appConfig" ? scrollTo : null} onOpenApps={() => go("apps")} />;
  else if (shownView === "usage") content = <UsagePage />;
  else if (shownView === "workspace" || shownView === "openclawConfig") content = <OpenClawPage view={shownView} onSelectView={go} more={more} />;
  else if (shownView === "hermesMemory") content = <HermesMemoryPage onSelectView={go} more={more} />;
  else if (shownView === "prompts") content = <PromptsPage shellApp={app} visibleApps={apps} onSwitchApp={followApp} />;
  else if (shownView === "mcp") content = <McpPage visibleApps={apps} />;
  else if (shownView === "apps") content = <AppsPage />;
  else if (shownView === "quvix") content = <QuvixPage />;
  else if (shownView === "auth") content = <AccountsPage onOpenApps={() => go("apps")} />;
  else if (shownView === "sessions") content = <SessionsPage shellApp={app} onOpenTerminalSettings={() => openSettings("general")} />;
  else if (shownView === "skills" || shownView === "skillsDiscovery") content = <SkillsPage view={shownView} visibleApps={apps} onSelectView={go} />;
  else if (shownView === "providers")
    content = (
      <ProviderView app={app} appChoice={appChoices} onOpenApps={() => go("apps")} onOpenQuvix={() => go("quvix")}
        tabs={<AppViewTabs app={app} view={shownView} onSelect={go} />} more={more} />
    );
  else content = <PlaceholderPage page={shownView} />;

  return (
    <div className="flex h-screen w-screen overflow-hidden bg-app text-fg-1">
      <Sidebar collapsed={collapsed} onToggle={toggleCollapsed} apps={apps} currentApp={app} view={shownView}
        section={section} updateAvailable={updateAvailable} mac={hostKindOf(navigator.userAgent) === "mac"} toolUpdateAvailable={toolUpdateAvailable} attention={attention} onSelectApp={selectApp} onSelectPage={selectPage} onSelectSection={(s) => openSettings(s)} onBack={back} />
      <Notices settings={settings.data} />
      <UnsavedLeaveDialog />
      <HermesLaunchDialog />
      <AccountsCentreSheet onOpenApps={() => { closeAccountsCentre(); go("apps"); }} />
      <div id="content-area" className="flex min-w-0 flex-1 flex-col">
        {ownControls ? <WindowControls /> : null}
        <EnvBanner app={app} />
        <main id="main-content" className="flex min-h-0 flex-1 flex-col">
          <Suspense fallback={<div className="p-6 text-body text-fg-3">{t("common.loading")}</div>}>
            <div key={shownView === "settings" ? "settings" : shownView === "skillsDiscovery" ? "skills" : shownView} className="flex min-h-0 flex-1 flex-col">{content}</div>
          </Suspense>
        </main>
      </div>
    </div>
  );
}

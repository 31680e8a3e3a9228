// The Apps page's sidebar part: every app of this build in the user's order, each with its
// "Show" switch; installed apps come first and are reordered by dragging a row's handle (up
// and down only, once the pointer moved 8 px) or with the arrow keys on it; while the rows
// are still one list (some app's state unknown) none has a handle. Both write the settings through the form state's automatic save,
// which puts the old values back when the save fails. Claude Desktop's row says whether
// QuvixHub is connected to it. Each tool's row holds its versions, its action and its menu
// beside the switch, in one table whose columns every row shares.
import { useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { APP_NAMES, appOrder, moveApp, visibleMap, withVisible, type AppId } from "../lib/apps";
import { appsDesktopStatusQuery } from "../lib/desktopStatus";
import { useSettingsForm } from "../lib/useSettings";
import { AppIcon } from "../components/icons";
import { cx, PageHeader, Switch } from "../components/ui";
import ToolsSection, { type ToolCells } from "./ToolsSection";
import ClientManager from "./clientManager/ClientManagerDialog";
import { useToolStore } from "./useToolStore";
import { TOOL_NAMES } from "./toolRows";
import { appSections, desktopStatusKey, lastCheckedText, toolOf, type DesktopStatus } from "./appSections";

export default function AppsPage() {
  return <ToolsSection>{(cells, actions) => <AppsTable cells={cells} actions={actions} />}</ToolsSection>;
}

function AppsTable({ cells, actions }: { cells: (tool: string) => ToolCells; actions: ReactNode }) {
  const { t, i18n } = useTranslation();
  const settings = useSettingsForm();
  const { state: tools } = useToolStore();
  const desktop = useQuery(appsDesktopStatusQuery);
  const [dragging, setDragging] = useState<AppId | null>(null);
  const [over, setOver] = useState<AppId | null>(null);
  const [offset, setOffset] = useState(0);
  // A press on a handle becomes a drag only after 8 px, so a click stays a click; the row
  // then follows the pointer up and down only, within its list.
  // The rows' places as they were when the drag began: the dragged row moves with the pointer,
  // so its own box would always be the one under it.
  type Slot = { app: AppId; top: number; bottom: number };
  const press = useRef<{ app: AppId; y: number; list: HTMLElement | null; active: boolean; target: AppId | null; slots: Slot[] } | null>(null);
  const checked = tools.checkedAt === null ? t("pageParts.appsList.notChecked")
    : t("pageParts.appsList.lastChecked", { time: lastCheckedText(tools.checkedAt, Date.now(), i18n.language) });
  const header = (
    <PageHeader title={t("nav.apps")} actions={
      <>
        <ClientManager />
        <span className="whitespace-nowrap text-caption text-fg-3" data-testid="apps-last-checked">{checked}</span>
        {actions}
      </>
    } />
  );
  if (!settings.editable) {
    return (
      <>
        {header}
        <div className="p-6 text-body text-fg-3">{t("common.loading")}</div>
      </>
    );
  }
  const order = appOrder(settings.editable.appOrder);
  const visible = visibleMap(settings.editable.visibleApps);
  const shownCount = order.filter((a) => visible[a]).length;
  const desktopStatus: DesktopStatus | null | undefined = desktop.isError ? null : desktop.data;
  const sections = appSections(order, {
    versions: tools.versions, reports: tools.reports, reloading: tools.reloading, checked: tools.checkedAt !== null,
    desktop: desktopStatus,
  });

  const move = (app: AppId, to: AppId) => {
    const from = order.indexOf(app);
    const at = order.indexOf(to);
    if (from < 0 || at < 0 || from === at) return;
    void settings.autoSave({ appOrder: moveApp(order, from, at) });
  };
  const show = (app: AppId, on: boolean) => {
    const next = withVisible(visible, app, on);
    if (next) void settings.autoSave({ visibleApps: next });
  };

  const row = (app: AppId, movable: readonly AppId[] | null, cells: (tool: string) => ToolCells) => {
    const place = movable ? movable.indexOf(app) : -1;
    const tool = toolOf(app);
    const parts = tool === null ? null : cells(tool);
    return (
      <li key={app} data-testid={`apps-row-${app}`} data-tool={tool ?? undefined} data-reorder-app={movable ? app : undefined}
        style={dragging === app ? { transform: `translateY(${offset}px)`, position: "relative", zIndex: 1 } : undefined}
        className={cx("col-span-full grid grid-cols-subgrid items-center border-b border-line px-4 py-2 last:border-b-0",
          dragging === app && "bg-surface shadow-v7-md",
          over === app && dragging !== null && dragging !== app && "bg-subtle")}>
        {movable ? (
          <button type="button" aria-label={t("appsPage.dragToReorder", { name: APP_NAMES[app] })}
            data-testid={`apps-handle-${app}`}
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              e.currentTarget.setPointerCapture(e.pointerId);
              press.current = { app, y: e.clientY, list: e.currentTarget.closest("[data-reorder-list]"), active: false, target: null, slots: [] };
            }}
            onPointerMove={(e) => {
              const p = press.current;
              if (!p || p.app !== app) return;
              const dy = e.clientY - p.y;
              if (!p.active && Math.abs(dy) < 8) return;
              if (!p.active) {
                p.active = true;
                p.slots = [...(p.list?.querySelectorAll<HTMLElement>("[data-reorder-app]") ?? [])].map((r) => {
                  const b = r.getBoundingClientRect();
                  return { app: r.dataset.reorderApp as AppId, top: b.top, bottom: b.bottom };
                });
                setDragging(app);
              }
              const mine = p.slots.find((r) => r.app === app);
              const first = p.slots[0];
              const last = p.slots[p.slots.length - 1];
              // Kept inside the list: the row never leaves its first and last places.
              const clamped = mine && first && last ? Math.min(Math.max(dy, first.top - mine.top), last.bottom - mine.bottom) : dy;
              setOffset(clamped);
              // The place under the pointer, the pointer held inside the list.
              const at = first && last ? Math.min(Math.max(e.clientY, first.top), last.bottom - 1) : e.clientY;
              const target = p.slots.find((r) => at >= r.top && at < r.bottom);
              // Kept with the press as well: the drop may come before the highlight is drawn.
              p.target = target?.app ?? null;
              setOver(p.target);
            }}
            onPointerUp={() => {
              const p = press.current;
              press.current = null;
              if (p?.active && p.target && p.target !== app) move(app, p.target);
              setDragging(null);
              setOver(null);
              setOffset(0);
            }}
            onPointerCancel={() => { press.current = null; setDragging(null); setOver(null); setOffset(0); }}
            onKeyDown={(e) => {
              if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
              e.preventDefault();
              const to = movable[e.key === "ArrowUp" ? place - 1 : place + 1];
              if (to) move(app, to);
            }}
            className="cursor-grab touch-none rounded-control px-1 text-fg-3 hover:bg-subtle">⠿</button>
        ) : <span aria-hidden />}
        <div className="col-span-5 grid grid-cols-subgrid items-center gap-y-1" data-testid={tool === null ? undefined : `apps-tool-${tool}`}>
          <div className="flex min-w-0 items-start gap-2">
            <AppIcon app={app} size={18} />
            <div className="min-w-0 flex-1">
              <div className={cx("text-body", visible[app] ? "text-fg-1" : "text-fg-3")} data-testid={`apps-name-${app}`}>
                {/* A tool's row is named for the tool it installs ("GitHub Copilot CLI"), not the app's short name. */}
                {tool === null ? APP_NAMES[app] : TOOL_NAMES[tool] ?? APP_NAMES[app]}
                {parts?.badges}
              </div>
              {tool === null ? (
                <span className="block text-caption text-fg-3" data-testid="apps-desktop-status" title={t("pageParts.appsList.desktopHelp")}>
                  {desktop.isPending ? t("common.loading") : t(desktopStatusKey(desktopStatus))}
                </span>
              ) : parts?.second}
            </div>
          </div>
          <div className="min-w-0">{parts?.version}</div>
          <div className="flex items-center justify-end gap-2">{parts?.actions}</div>
          <div className="flex justify-end">{parts?.menu}</div>
          <Switch checked={visible[app]} label={t("appsPage.showInSidebar", { name: APP_NAMES[app] })}
            disabled={visible[app] && shownCount <= 1} onChange={(on) => show(app, on)} />
          {parts?.footer ? <div className="col-span-full flex min-w-0 flex-col gap-1 pl-[26px]">{parts.footer}</div> : null}
        </div>
      </li>
    );
  };
  const group = (title: string, apps: AppId[], movable: boolean, testId: string, cells: (tool: string) => ToolCells) => (
    <div key={testId} data-testid={testId} className="col-span-full grid grid-cols-subgrid">
      <div className="col-span-full border-b border-line bg-subtle px-4 py-1.5 text-caption font-medium text-fg-3">{title}</div>
      <ul data-testid="apps-list" data-reorder-list="" className="col-span-full grid grid-cols-subgrid">
        {apps.map((app) => row(app, movable ? apps : null, cells))}
      </ul>
    </div>
  );
  // The actions column is as wide as the widest button of any row, so every row's version and
  // switch line up.
  const table = (
    <section className="max-w-3xl" data-testid="apps-tools">
      <h2 className="mb-1 whitespace-nowrap text-body font-semibold text-fg-1">{t("appTools.title")}</h2>
      <p className="mb-3 text-caption text-fg-3">{t("appTools.help")}</p>
      <div data-testid="apps-tools-list"
        className="grid grid-cols-[auto_minmax(0,1fr)_minmax(4.5rem,8rem)_max-content_1.75rem_auto] gap-x-3 rounded-panel border border-line bg-surface shadow-v7-sm">
        <div data-testid="apps-tools-header"
          className="col-span-full grid grid-cols-subgrid items-center border-b border-line px-4 py-1.5 text-caption font-medium text-fg-3">
          <span className="col-span-2">{t("appsPage.app")}</span>
          <span>{t("appsPage.version")}</span>
          <span className="col-span-2" />
          <span title={t("appsPage.showHelp")}>{t("appsPage.show")}</span>
        </div>
        {sections.kind === "all" ? group(t("appsPage.app"), sections.apps, false, "apps-section-all", cells) : (
          <>
            {sections.installed.length > 0
              ? group(t("pageParts.appsList.installed", { count: sections.installed.length }), sections.installed, true,
                "apps-section-installed", cells)
              : null}
            {sections.notInstalled.length > 0
              ? group(t("pageParts.appsList.notInstalled", { count: sections.notInstalled.length }), sections.notInstalled, false,
                "apps-section-not-installed", cells)
              : null}
          </>
        )}
      </div>
      {order.some((a) => toolOf(a) === null) ? (
        <p className="mt-2 text-caption text-fg-3" data-testid="apps-desktop-help">{t("pageParts.appsList.desktopHelp")}</p>
      ) : null}
      <p className="mt-2 text-caption text-fg-3">{t("appsPage.showHelp")}</p>
    </section>
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="apps-page">
      {header}
      <div className="min-h-0 flex-1 overflow-auto p-6">
        <p className="mb-4 max-w-3xl text-body text-fg-2">{t("appsPage.help")}</p>
        {table}
      </div>
    </div>
  );
}

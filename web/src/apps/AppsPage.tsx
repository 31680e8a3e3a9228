// The Apps page's sidebar part: every app of this build in the user's order, each with its
// "Show" switch, reordered by dragging a row's handle or with the arrow keys on it. Both write
// the settings through the form state's automatic save, which puts the old values back when
// the save fails. Below it, the clients' command-line tools with their versions.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES, appOrder, moveApp, visibleMap, withVisible, type AppId } from "../lib/apps";
import { useSettingsForm } from "../lib/useSettings";
import { AppIcon } from "../components/icons";
import { cx, PageHeader, Switch } from "../components/ui";
import ToolsSection from "./ToolsSection";
import ClientManager from "./clientManager/ClientManagerDialog";

export default function AppsPage() {
  const { t } = useTranslation();
  const settings = useSettingsForm();
  const [dragging, setDragging] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);
  if (!settings.editable) {
    return (
      <>
        <PageHeader title={t("nav.apps")} />
        <div className="p-6 text-body text-fg-3">{t("common.loading")}</div>
      </>
    );
  }
  const order = appOrder(settings.editable.appOrder);
  const visible = visibleMap(settings.editable.visibleApps);
  const shownCount = order.filter((a) => visible[a]).length;

  const move = (from: number, to: number) => {
    if (to < 0 || to >= order.length || from === to) return;
    void settings.autoSave({ appOrder: moveApp(order, from, to) });
  };
  const show = (app: AppId, on: boolean) => {
    const next = withVisible(visible, app, on);
    if (next) void settings.autoSave({ visibleApps: next });
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="apps-page">
      <PageHeader title={t("nav.apps")} actions={<ClientManager />} />
      <div className="min-h-0 flex-1 overflow-auto p-6">
        <p className="mb-4 max-w-2xl text-body text-fg-2">{t("appsPage.help")}</p>
        <div className="max-w-2xl rounded-panel border border-line bg-surface shadow-v7-sm">
          <div className="flex items-center gap-3 border-b border-line px-4 py-2 text-caption font-medium text-fg-3">
            <span className="flex-1">{t("appsPage.app")}</span>
            <span title={t("appsPage.showHelp")}>{t("appsPage.show")}</span>
          </div>
          <ul data-testid="apps-list">
            {order.map((app, index) => (
              <li key={app} data-testid={`apps-row-${app}`}
                onDragOver={(e) => { if (dragging !== null) { e.preventDefault(); setOver(index); } }}
                onDrop={(e) => { e.preventDefault(); if (dragging !== null) move(dragging, index); setDragging(null); setOver(null); }}
                className={cx("flex items-center gap-3 border-b border-line px-4 py-2 last:border-b-0",
                  over === index && dragging !== null && dragging !== index && "bg-subtle")}>
                <button type="button" draggable aria-label={t("appsPage.dragToReorder", { name: APP_NAMES[app] })}
                  data-testid={`apps-handle-${app}`}
                  onDragStart={(e) => { e.dataTransfer.effectAllowed = "move"; e.dataTransfer.setData("text/plain", app); setDragging(index); }}
                  onDragEnd={() => { setDragging(null); setOver(null); }}
                  onKeyDown={(e) => {
                    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
                    e.preventDefault();
                    move(index, e.key === "ArrowUp" ? index - 1 : index + 1);
                  }}
                  className="cursor-grab rounded-control px-1 text-fg-3 hover:bg-subtle">⠿</button>
                <AppIcon app={app} size={18} />
                <span className={cx("flex-1 text-body", visible[app] ? "text-fg-1" : "text-fg-3")}>{APP_NAMES[app]}</span>
                <Switch checked={visible[app]} label={t("appsPage.showInSidebar", { name: APP_NAMES[app] })}
                  disabled={visible[app] && shownCount <= 1} onChange={(on) => show(app, on)} />
              </li>
            ))}
          </ul>
        </div>
        <p className="mt-4 max-w-2xl text-caption text-fg-3">{t("appsPage.showHelp")}</p>
        <ToolsSection />
      </div>
    </div>
  );
}

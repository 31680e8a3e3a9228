// The tab strip in the header of the apps that have pages beside their providers: OpenClaw
// (Providers / Workspace / Config) and Hermes (Providers / Memory).
import { useTranslation } from "react-i18next";
import type { AppId } from "../lib/apps";
import type { AppView } from "../lib/views";
import { cx } from "../components/ui";

const TABS: Partial<Record<AppId, { view: AppView; label: string }[]>> = {
  openclaw: [
    { view: "providers", label: "appPage.providers" }, { view: "workspace", label: "appPage.workspace" },
    { view: "openclawConfig", label: "appPage.openclawConfig" },
  ],
  hermes: [{ view: "providers", label: "appPage.providers" }, { view: "hermesMemory", label: "appPage.memory" }],
};

export function hasAppTabs(app: AppId): boolean {
  return TABS[app] !== undefined;
}

export function AppViewTabs({ app, view, onSelect }: { app: AppId; view: string; onSelect: (v: AppView) => void }) {
  const { t } = useTranslation();
  const tabs = TABS[app];
  if (!tabs) return null;
  return (
    <div role="tablist" aria-label={t("appPage.tabs")} className="ml-3 inline-flex shrink-0 rounded-control bg-subtle p-0.5" data-no-drag>
      {tabs.map((tab) => (
        <button key={tab.view} type="button" role="tab" aria-selected={view === tab.view} data-testid={`app-tab-${tab.view}`}
          onClick={() => view !== tab.view && onSelect(tab.view)}
          className={cx("h-control-sm whitespace-nowrap rounded-sm px-3 text-caption transition-colors",
            view === tab.view ? "bg-surface font-medium text-action-text shadow-v7-sm" : "text-fg-2 hover:text-fg-1")}>
          {t(tab.label)}
        </button>
      ))}
    </div>
  );
}

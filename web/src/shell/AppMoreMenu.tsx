// The "more" menu at the end of every app view's header (the provider list and the pages beside
// it): the app's sessions, its configuration folder, its tool, and taking it out of the sidebar.
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import type { AppId } from "../lib/apps";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { SETTINGS_KEY } from "../lib/useSettings";
import { usePopover } from "../lib/usePopover";
import { IconMore } from "../components/icons";
import { Button } from "../components/ui";
import { toast } from "../components/toast";

export function AppMoreMenu({ app, visibleCount, onOpenSessions, onOpenConfig, onOpenApps }: {
  app: AppId; visibleCount: number; onOpenSessions: () => void; onOpenConfig: () => void; onOpenApps: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [open, setOpen, ref] = usePopover();

  // The settings as stored now, not as this page last read them: only this app's flag changes.
  const hide = async () => {
    try {
      const settings = await settingsApi.get();
      await settingsApi.save({ ...settings, visibleApps: { ...(settings.visibleApps ?? {}), [app]: false } });
      await client.invalidateQueries({ queryKey: SETTINGS_KEY });
    } catch (e) {
      toast.error(t("settings.saveFailedGeneric"), { description: errorText(e) });
    }
  };

  const item = (label: string, onClick: () => void, disabled = false, testId?: string) => (
    <button type="button" role="menuitem" disabled={disabled} data-testid={testId}
      onClick={() => { setOpen(false); onClick(); }}
      className="block w-full rounded-control px-3 py-1.5 text-left text-body text-fg-1 hover:bg-subtle disabled:opacity-45">
      {label}
    </button>
  );

  return (
    <div className="relative" ref={ref}>
      <Button variant="ghost" size="icon" aria-label={t("appPage.more")} aria-haspopup="menu" aria-expanded={open}
        onClick={() => setOpen((o) => !o)} data-testid="app-more">
        <IconMore />
      </Button>
      {open ? (
        <div role="menu" className="absolute right-0 top-full z-40 mt-1 w-56 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
          {item(t("appPage.viewSessions"), onOpenSessions)}
          {item(t("appPage.configDirectory"), onOpenConfig)}
          {item(t("appPage.installAndUpgrade"), onOpenApps)}
          {/* The last app shown cannot go: the sidebar would offer none. */}
          {item(t("appPage.hideFromSidebar"), () => void hide(), visibleCount <= 1, "hide-app")}
        </div>
      ) : null}
    </div>
  );
}

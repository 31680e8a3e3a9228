import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import i18next from "i18next";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { APP_NAMES, type AppId } from "../lib/apps";
import { providersApi, sortProviders } from "../lib/api/providers";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { SETTINGS_KEY } from "../lib/useSettings";
import { AppIcon, IconMore, IconPlus, IconSearch } from "../components/icons";
import { Button, PageHeader } from "../components/ui";
import { toast } from "../components/toast";

const isMac = typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);

export function ProviderView({ app, visibleCount, onOpenSessions, onOpenApps, onOpenConfig }: {
  app: AppId; visibleCount: number; onOpenSessions: () => void; onOpenApps: () => void; onOpenConfig: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const providers = useQuery({
    queryKey: ["providers", app],
    queryFn: async () => {
      const [map, current] = await Promise.all([providersApi.getAll(app), providersApi.getCurrent(app)]);
      return { list: sortProviders(map ?? {}), current };
    },
    staleTime: Infinity,
    retry: false,
  });

  // One toast per failed load (not again when only the language changes).
  useEffect(() => {
    if (providers.error) toast.error(i18next.t("common.error"), { description: errorText(providers.error) });
  }, [providers.error, providers.errorUpdatedAt]);

  useEffect(() => {
    if (!menuOpen) return;
    const close = (e: PointerEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [menuOpen]);

  const hide = async () => {
    setMenuOpen(false);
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
      onClick={() => { setMenuOpen(false); onClick(); }}
      className="block w-full rounded-control px-3 py-1.5 text-left text-body text-fg-1 hover:bg-subtle disabled:opacity-45">
      {label}
    </button>
  );

  return (
    <>
      <PageHeader icon={<AppIcon app={app} size={22} />} title={APP_NAMES[app]}
        actions={
          <>
            <Button variant="ghost" size="icon" aria-label={t("provider.searchButtonTip", { shortcut: isMac ? "⌘F" : "Ctrl+F" })}
              title={t("provider.searchButtonTip", { shortcut: isMac ? "⌘F" : "Ctrl+F" })}>
              <IconSearch />
            </Button>
            <Button onClick={() => toast.info(t("common.notBuilt"))}><IconPlus />{t("provider.addProvider")}</Button>
            <div className="relative" ref={menuRef}>
              <Button variant="ghost" size="icon" aria-label={t("appPage.more")} aria-haspopup="menu" aria-expanded={menuOpen}
                onClick={() => setMenuOpen((o) => !o)} data-testid="app-more">
                <IconMore />
              </Button>
              {menuOpen ? (
                <div role="menu" className="absolute right-0 top-full z-40 mt-1 w-56 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
                  {item(t("appPage.viewSessions"), onOpenSessions)}
                  {item(t("appPage.configDirectory"), onOpenConfig)}
                  {item(t("appPage.installAndUpgrade"), onOpenApps)}
                  {item(t("appPage.hideFromSidebar"), () => void hide(), visibleCount <= 1, "hide-app")}
                </div>
              ) : null}
            </div>
          </>
        } />
      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        {providers.isLoading ? <p className="text-body text-fg-3">{t("common.loading")}</p> : null}
        {providers.error ? (
          <p role="alert" className="rounded-panel border border-line bg-danger-soft p-3 text-body text-danger-text" data-testid="provider-error">
            {errorText(providers.error)}
          </p>
        ) : null}
        {providers.data && providers.data.list.length === 0 ? <p className="text-body text-fg-3">{t("provider.empty")}</p> : null}
        <ul className="flex flex-col gap-2">
          {providers.data?.list.map((p) => (
            <li key={p.id} className="flex min-h-[var(--h-card)] items-center gap-3 rounded-panel border border-line bg-surface px-4 shadow-v7-sm">
              <span className="font-medium">{p.name}</span>
              {p.id === providers.data?.current ? (
                <span className="rounded-full bg-action-soft px-2 text-badge text-action-text">{t("provider.current")}</span>
              ) : null}
            </li>
          ))}
        </ul>
      </div>
    </>
  );
}

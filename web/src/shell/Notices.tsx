// The first-run notice, and the new-layout notice for users who came from the old layout.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { providersApi } from "../lib/api/providers";
import { settingsApi, type AppSettings } from "../lib/api/settings";
import { newerVersion } from "../apps/toolRows";
import { readAppVersion, SETTINGS_KEY } from "../lib/useSettings";
import { Dialog } from "../components/Dialog";
import { Button } from "../components/ui";
import { ALL_APPS } from "../lib/apps";
import { anyAppHasProviders } from "./startup";

declare const __APP_VERSION__: string;

export function Notices({ settings }: { settings: AppSettings | undefined }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [firstRunOpen, setFirstRunOpen] = useState(false);
  const [layoutOpen, setLayoutOpen] = useState(false);
  const [decided, setDecided] = useState(false);

  useEffect(() => {
    if (!settings || decided) return;
    setDecided(true);
    if (settings.firstRunNoticeConfirmed !== true) {
      setFirstRunOpen(true);
      return;
    }
    if (settings.newLayoutNoticeConfirmed === true) return;
    // Only someone who already has providers has seen the old layout: in any app, shown or not.
    void anyAppHasProviders(ALL_APPS, providersApi.getAll).then((has) => has && setLayoutOpen(true));
  }, [settings, decided]);

  const confirmFirstRun = async () => {
    setFirstRunOpen(false);
    try {
      const current = await settingsApi.get();
      await settingsApi.save({ ...current, firstRunNoticeConfirmed: true, newLayoutNoticeConfirmed: true });
      await client.invalidateQueries({ queryKey: SETTINGS_KEY });
    } catch (e) {
      console.warn("saving the first-run notice failed", e);
    }
  };

  const confirmLayout = async () => {
    setLayoutOpen(false);
    try {
      const current = await settingsApi.get();
      const { webdavSync: _omitted, ...rest } = current;
      const seen = typeof current.whatsNewSeenVersion === "string" ? current.whatsNewSeenVersion : "0.0.0";
      // The running program's version; the page's own only when the program cannot say.
      const running = await readAppVersion(client).then((v) => (typeof v === "string" && v.trim() ? v.trim() : __APP_VERSION__), () => __APP_VERSION__);
      await settingsApi.save({
        ...rest,
        newLayoutNoticeConfirmed: true,
        whatsNewSeenVersion: newerVersion(seen, running),
      });
      await client.invalidateQueries({ queryKey: SETTINGS_KEY });
    } catch (e) {
      console.warn("saving the new-layout notice failed", e);
    }
  };

  return (
    <>
      <Dialog open={firstRunOpen} title={t("firstRunNotice.title")} testId="first-run-notice" onClose={() => void confirmFirstRun()}
        footer={<Button autoFocus onClick={() => void confirmFirstRun()}>{t("firstRunNotice.confirm")}</Button>}>
        <p className="whitespace-pre-line">{t("firstRunNotice.bodyDefault")}</p>
        <p className="mt-3 whitespace-pre-line">{t("firstRunNotice.bodyOfficial")}</p>
      </Dialog>
      {/* Only its button confirms the new-layout notice: closed otherwise, it comes again at the next start. */}
      <Dialog open={layoutOpen} title={t("newLayoutNotice.title")} testId="new-layout-notice" onClose={() => setLayoutOpen(false)}
        footer={<Button autoFocus onClick={() => void confirmLayout()}>{t("newLayoutNotice.confirm")}</Button>}>
        <p>{t("newLayoutNotice.body")}</p>
        <p className="mt-3">{t("newLayoutNotice.highlights")}</p>
      </Dialog>
    </>
  );
}

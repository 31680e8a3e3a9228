// Cloud sync: which of WebDAV and S3 is used and which one runs, and the chosen one's form.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { settingsApi, type AppSettings } from "../../lib/api/settings";
import { errorText } from "../../lib/errorText";
import { Row, Section, Select } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { toast } from "../../components/toast";
import { SyncForm } from "./SyncForm";
import { type Backend, switchOff } from "./syncSettings";

/**
 * The sync type the page opens on: S3 once "Enable S3 Sync" is saved on, else WebDAV. S3
 * settings saved switched off are shown when the user picks S3 again, not on opening.
 */
export function initialSyncBackend(s3: Record<string, unknown> | undefined): Backend {
  return s3?.enabled === true ? "s3" : "webdav";
}

/** The sync that runs: S3 once enabled, else a WebDAV with a base URL that no switch turned off; else none. */
export function activeSync(webdav: Record<string, unknown> | undefined, s3: Record<string, unknown> | undefined): Backend | "none" {
  if (s3?.enabled === true) return "s3";
  if (webdav && webdav.enabled !== false && webdav.baseUrl) return "webdav";
  return "none";
}

export function CloudSyncPanel({ editable, autoSave }: { editable: AppSettings; autoSave: (p: Partial<AppSettings>) => Promise<boolean> }) {
  const { t } = useTranslation();
  const qc = useQueryClient();
  const s3 = editable.s3Sync as Record<string, unknown> | undefined;
  const webdav = editable.webdavSync as Record<string, unknown> | undefined;
  const [backend, setBackend] = useState<Backend>(() => initialSyncBackend(s3));
  const [switchTo, setSwitchTo] = useState<Backend | null>(null);
  const [switching, setSwitching] = useState(false);
  // S3 opened by a confirmed switch while it was off: its form's switches start off.
  const [s3StartsOff, setS3StartsOff] = useState(false);
  // A test, save, clear or transfer of the form running: the type stays until it ends.
  const [formBusy, setFormBusy] = useState(false);
  useEffect(() => {
    if (s3?.enabled) setBackend("s3");
  }, [s3?.enabled]);
  const active = activeSync(webdav, s3);
  // Only one backend syncs: going to the other one while this one is active turns this one off.
  const choose = (next: Backend) => {
    if (next === backend) return;
    if (switchOff(next, webdav, s3)) setSwitchTo(next);
    else {
      setS3StartsOff(false);
      setBackend(next);
    }
  };
  const question = switchTo ? switchOff(switchTo, webdav, s3)?.question : undefined;
  const confirmSwitch = async () => {
    const next = switchTo;
    setSwitchTo(null);
    if (!next) return;
    setSwitching(true);
    try {
      const off = switchOff(next, webdav, s3);
      if (off && next === "s3") await settingsApi.webdavSyncSaveSettings(off.settings, false);
      else if (off) await settingsApi.s3SyncSaveSettings(off.settings, false);
      await qc.invalidateQueries();
      setS3StartsOff(next === "s3" && s3?.enabled !== true);
      setBackend(next);
    } catch (e) {
      toast.error(t("settings.webdavSync.switchFailed", { error: errorText(e) }));
    } finally {
      setSwitching(false);
    }
  };
  return (
    <Section title={t("settings.webdavSync.title")}>
      <Row label={t("settings.syncType.label")}>
        <Select aria-label={t("settings.syncType.label")} value={backend} disabled={switching || formBusy} data-testid="sync-type"
          onChange={(e) => choose(e.target.value as Backend)}>
          <option value="webdav">{t("settings.syncType.webdav")}</option>
          <option value="s3">{t("settings.syncType.s3")}</option>
        </Select>
      </Row>
      <p className={`text-caption ${active === "none" ? "text-fg-3" : "text-fg-2"}`} data-testid="sync-active" data-active={active}>
        {t(`settings.syncType.active.${active}`)}
      </p>
      <SyncForm key={backend} backend={backend}
        stored={(backend === "webdav" ? editable.webdavSync : editable.s3Sync) as Record<string, unknown> | undefined}
        autoConfirmed={editable.autoSyncConfirmed === true}
        confirmAuto={() => autoSave({ autoSyncConfirmed: true })} onBusy={setFormBusy} startOff={backend === "s3" && s3StartsOff} />
      <ConfirmDialog open={switchTo !== null} variant="warning" testId="sync-type-confirm" title={t("settings.webdavSync.switchTitle")}
        message={question ? t(`settings.webdavSync.${question}`) : ""}
        onConfirm={() => void confirmSwitch()} onCancel={() => setSwitchTo(null)} />
    </Section>
  );
}

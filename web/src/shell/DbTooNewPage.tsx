import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { settingsApi, shellCommands } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { IconWarning } from "../components/icons";
import { Button } from "../components/ui";
import { toast } from "../components/toast";
import { DESKTOP_GUIDE_URL, releaseDownloadUrl } from "../lib/update";
import type { InitError } from "./startupError";
import { authApi } from "../lib/api/accounts";
import { quitProgram } from "./ConfigLoadFailed";

/** Quitting here is a normal end of the program (code 0), not a window hidden to the tray. */
export const quitFromDbTooNew = (): Promise<void> => quitProgram(0);

/** Shown alone when the database was written by a newer version of the program. */
export function DbTooNewPage({ error }: { error: InitError }) {
  const { t } = useTranslation();
  const [state, setState] = useState<"checking" | "upgradable" | "incompatible">("checking");
  const [version, setVersion] = useState<string | null>(null);
  const [opening, setOpening] = useState<"idle" | "opening" | "failed">("idle");
  const [portable, setPortable] = useState(false);
  useEffect(() => {
    settingsApi.isPortable().then((p) => setPortable(p === true), () => {});
  }, []);
  useEffect(() => {
    shellCommands
      .checkAppUpdateAvailable()
      .then((v) => {
        const found = typeof v === "string" ? v : (v as { version?: string } | null)?.version;
        setVersion(found ?? null);
        setState(found ? "upgradable" : "incompatible");
      })
      .catch(() => setState("upgradable"));
  }, []);
  const vars = { db: error.db_version ?? "?", supported: error.supported_version ?? "?" };
  const fail = (e: unknown) => toast.error(errorText(e) || t("common.error"));
  // A newer release is the way out: its installer (or portable archive), or the desktop guide
  // while no newer version is known.
  const address = version ? releaseDownloadUrl(version, portable) : DESKTOP_GUIDE_URL;
  const openAddress = () => {
    setOpening("opening");
    settingsApi.openExternal(address).then(() => setOpening("idle"), () => setOpening("failed"));
  };
  const openLabel = state === "incompatible" ? t("dbUpgrade.openReleases")
    : opening === "opening" ? t("dbUpgrade.openingDownload") : opening === "failed" ? t("dbUpgrade.retry") : t("dbUpgrade.openDownload");
  return (
    <main className="mx-auto mt-[12vh] max-w-xl rounded-panel border border-line bg-surface p-6 shadow-v7-md" data-testid="db-too-new">
      <div className="mb-3 flex items-center gap-2">
        <IconWarning size={22} className="text-[var(--warning)]" />
        <h1 className="text-page font-semibold">{t("dbUpgrade.title")}</h1>
      </div>
      <p className="mb-2 text-body text-fg-2">{t("dbUpgrade.description")}</p>
      <p className="mb-2 text-body">{t("dbUpgrade.versionInfo", vars)}</p>
      {error.error ? <p className="mb-2 text-caption text-danger-text">{errorText(error.error)}</p> : null}
      <p className="mb-4 text-caption text-fg-3">
        {t("dbUpgrade.dbPath")}: <code className="font-mono">{error.path}</code>
      </p>
      {state === "checking" ? <p className="mb-4 text-body">{t("dbUpgrade.checking")}</p> : null}
      {state === "upgradable" && version ? <p className="mb-4 text-body">{t("dbUpgrade.updateAvailable", { version })}</p> : null}
      {state === "incompatible" ? (
        <div className="mb-4">
          <h2 className="text-strong font-semibold">{t("dbUpgrade.incompatibleTitle")}</h2>
          <p className="text-body text-fg-2">{t("dbUpgrade.incompatibleDescription", vars)}</p>
        </div>
      ) : null}
      {state !== "incompatible" ? <p className="mb-2 text-caption text-fg-3">{t("dbUpgrade.browserHint")}</p> : null}
      {opening === "failed" ? (
        <p className="mb-2 text-caption text-danger-text" role="alert" data-testid="db-too-new-open-failed">
          {t("dbUpgrade.openDownloadFailed")}: <code className="break-all font-mono">{address}</code>
        </p>
      ) : null}
      <div className="flex flex-wrap gap-2">
        <Button data-testid="db-too-new-open" disabled={opening === "opening"} onClick={openAddress}>{openLabel}</Button>
        <Button variant="outline" onClick={() => void authApi.copyText(address)
          .then(() => toast.success(t("common.copiedToClipboard")), fail)}>{t("common.copy")}</Button>
        <Button onClick={() => settingsApi.openAppConfigFolder().catch(fail)} variant="outline">{t("dbUpgrade.openConfigDir")}</Button>
        <Button onClick={() => void quitFromDbTooNew()} variant="secondary">{t("dbUpgrade.quit")}</Button>
      </div>
    </main>
  );
}

// The background update: checked on start and on later triggers, downloaded at once, and
// offered in a notice until installed or dismissed for that version.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { settingsApi, shellCommands } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { appEvents } from "../lib/events";
import { CheckInFlight, downloadPercent, PERIODIC_CHECK_MS, releaseDownloadUrl, UpdateCheckSchedule } from "../lib/update";
import { Button } from "../components/ui";
import { toast } from "../components/toast";

type Status = "idle" | "downloading" | "ready" | "error" | "portable";
const DISMISSED_KEY = "quvix:update:dismissedVersion";

/** What a check found: an update, none, or a failure. */
export type CheckOutcome = "available" | "none" | "failed";

interface UpdateState {
  version: string | null;
  status: Status;
  percent: number;
  error: string | null;
  dismissed: boolean;
  checking: boolean;
  /** Why the last check failed, in the page's language; null after a check that answered. */
  checkError: string | null;
  checkNow: () => Promise<CheckOutcome>;
  install: () => Promise<void>;
  openDownload: () => void;
  dismiss: () => void;
  retry: () => void;
}

const UpdateContext = createContext<UpdateState | null>(null);
export const useUpdate = () => useContext(UpdateContext);

function readDismissed(version: string): boolean {
  try {
    return localStorage.getItem(DISMISSED_KEY) === version;
  } catch {
    return false;
  }
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const schedule = useRef(new UpdateCheckSchedule());
  const [version, setVersion] = useState<string | null>(null);
  const [status, setStatus] = useState<Status>("idle");
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [portable, setPortable] = useState(false);
  const known = useRef<string | null>(null);
  const downloading = useRef(false);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const download = useCallback(async (v: string) => {
    if (downloading.current) return;
    downloading.current = true;
    try {
      if (await settingsApi.isPortable().catch(() => false)) {
        setPortable(true);
        setStatus("portable");
        return;
      }
      setStatus("downloading");
      setPercent(0);
      const off = appEvents.listen("update-download-progress", (p) => {
        const shown = downloadPercent(p, v);
        if (shown !== null) setPercent(shown);
      });
      try {
        const got = await settingsApi.downloadAppUpdate(v);
        if (got !== v) throw new Error(t("settings.backgroundUpdateVersionChanged"));
        setStatus("ready");
        setError(null);
      } finally {
        off();
      }
    } catch (e) {
      setStatus("error");
      setError(errorText(e));
    } finally {
      downloading.current = false;
    }
  }, [t]);

  const inFlight = useRef(new CheckInFlight<CheckOutcome>());

  const runCheck = useCallback(async (): Promise<CheckOutcome> => {
    inFlight.current.begin();
    setChecking(true);
    let outcome: CheckOutcome = "failed";
    try {
      const answer = await shellCommands.checkAppUpdateAvailable();
      const found = typeof answer === "string" && answer ? answer : null;
      outcome = found ? "available" : "none";
      setCheckError(null);
      if (found !== known.current) {
        known.current = found;
        setVersion(found);
        setStatus("idle");
        setError(null);
        setDismissed(found ? readDismissed(found) : false);
        if (found) void download(found);
      }
    } catch (e) {
      console.warn("update check failed", e);
      setCheckError(errorText(e) || null);
    } finally {
      setChecking(false);
    }
    inFlight.current.end(outcome);
    const delay = schedule.current.finish(outcome !== "failed");
    clearTimeout(retryTimer.current);
    if (delay !== null) {
      retryTimer.current = setTimeout(() => {
        if (schedule.current.startRetry(Date.now())) void runCheck();
      }, delay);
    }
    return outcome;
  }, [download]);

  useEffect(() => {
    const trigger = () => {
      if (schedule.current.tryStart(Date.now())) void runCheck();
    };
    const onVisible = () => document.visibilityState === "visible" && trigger();
    const first = setTimeout(trigger, 1000);
    const periodic = setInterval(trigger, PERIODIC_CHECK_MS);
    window.addEventListener("online", trigger);
    window.addEventListener("focus", trigger);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearTimeout(first);
      clearInterval(periodic);
      clearTimeout(retryTimer.current);
      window.removeEventListener("online", trigger);
      window.removeEventListener("focus", trigger);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [runCheck]);

  const value = useMemo<UpdateState>(() => ({
    version, status, percent, error, dismissed, checking, checkError,
    checkNow: async () => {
      if (schedule.current.startRetry(Date.now())) return runCheck();
      return inFlight.current.answer() ?? "failed";
    },
    install: async () => {
      if (!version) return;
      try {
        const ok = await settingsApi.installDownloadedUpdate(version);
        if (!ok) toast.error(t("settings.updateFailed"));
      } catch (e) {
        toast.error(t("settings.updateFailed"), { description: errorText(e) });
      }
    },
    openDownload: () => {
      if (!version) return;
      const open = portable || status === "portable"
        ? settingsApi.openPortableUpdateDownload(version)
        : settingsApi.openExternal(releaseDownloadUrl(version, false));
      Promise.resolve(open).catch((e) => toast.error(errorText(e)));
    },
    dismiss: () => {
      if (!version) return;
      setDismissed(true);
      try {
        localStorage.setItem(DISMISSED_KEY, version);
      } catch {
        // Dismissed for this page only.
      }
    },
    retry: () => {
      if (version) void download(version);
    },
  }), [version, status, percent, error, dismissed, checking, checkError, portable, runCheck, download, t]);

  return <UpdateContext.Provider value={value}>{children}<UpdateNotice /></UpdateContext.Provider>;
}

function UpdateNotice() {
  const { t } = useTranslation();
  const u = useUpdate();
  if (!u || !u.version || u.dismissed || !(u.status === "ready" || u.status === "error" || u.status === "portable")) return null;
  const hint = u.status === "portable" ? "settings.backgroundUpdatePortable"
    : u.status === "error" ? "settings.backgroundUpdateFailed" : "settings.backgroundUpdateHint";
  return (
    <div role="status" data-testid="update-notice"
      className="fixed bottom-4 right-4 z-40 w-80 rounded-panel border border-line bg-surface p-4 shadow-v7-lg">
      <div className="text-strong font-semibold">
        {u.status === "ready" ? t("settings.backgroundUpdateReady", { version: u.version }) : t("settings.updateAvailable", { version: u.version })}
      </div>
      <p className="mt-1 text-caption text-fg-2">{t(hint)}</p>
      {u.error ? <p className="mt-1 break-words text-caption text-danger-text">{u.error}</p> : null}
      <div className="mt-3 flex flex-wrap gap-2">
        {u.status === "ready" ? <Button size="sm" onClick={() => void u.install()}>{t("settings.installAndRestart")}</Button> : null}
        {u.status === "portable" ? <Button size="sm" onClick={u.openDownload}>{t("settings.downloadInBrowser")}</Button> : null}
        {u.status === "error" ? <Button size="sm" onClick={u.retry}>{t("common.retry")}</Button> : null}
        {u.status === "error" ? <Button size="sm" variant="outline" onClick={u.openDownload}>{t("settings.downloadManually")}</Button> : null}
        <Button size="sm" variant="ghost" onClick={u.dismiss}>{t("settings.later")}</Button>
      </div>
    </div>
  );
}

// One cloud sync form, WebDAV or S3: its settings saved and tested, and uploads and downloads
// asked first.
import { ErrorNote } from "../../components/ErrorNote";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { readCurrentProviderChanges, readDbRestoreResult, settingsApi, type RemoteSnapshotInfo } from "../../lib/api/settings";
import { Button, Row, Select, Switch } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { toast } from "../../components/toast";
import { input, localTime } from "./format";
import { formatDateTime } from "../../lib/dates";
import { type Backend, type SyncStatus, type Fields, FIELDS, TEXTS, API, type WebDavPreset, PRESET_URLS, detectWebDavPreset, type S3Preset, S3_PRESETS, S3_REGION_PLACEHOLDERS, formFrom, refillForm, switchesOff, downloadRefusal, missingSetting, type TypedPassword, typedAfterSave, remoteErrorText, uploadWasUnchanged, confirmationLines } from "./syncSettings";
import { providerChangeLines } from "./providerChanges";

export function SyncForm({ backend, stored, autoConfirmed, confirmAuto, onBusy, startOff = false }: {
  backend: Backend; stored: Record<string, unknown> | undefined;
  /** Opened by a switch from the other backend while this one is off: its switches start off. */
  startOff?: boolean;
  /** The user already accepted what auto sync costs (`autoSyncConfirmed`). */
  autoConfirmed: boolean;
  confirmAuto: () => Promise<boolean>;
  /** Told when a test, save, clear or transfer starts and ends. */
  onBusy?: (busy: boolean) => void;
}) {
  const { t, i18n } = useTranslation();
  const qc = useQueryClient();
  const api = API[backend];
  const k = (key: string) => `${TEXTS[backend]}.${key}`;
  // The stored settings a switch opened the form on, while its switches stay off.
  const offFor = useRef<string | null>(startOff ? JSON.stringify(stored ?? null) : null);
  const [form, setForm] = useState<Fields>(() => switchesOff(formFrom(backend, stored), offFor.current, stored).form);
  const [edited, setEdited] = useState(false);
  const [secretEdited, setSecretEdited] = useState(false);
  const [action, setAction] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ kind: "upload" | "download"; info: RemoteSnapshotInfo } | null>(null);
  const [clearing, setClearing] = useState(false);
  const [askAuto, setAskAuto] = useState(false);
  const [preset, setPreset] = useState<WebDavPreset>(() => detectWebDavPreset(String(stored?.baseUrl ?? "")));
  const [s3Preset, setS3Preset] = useState<S3Preset>("aws");
  const [saved, setSaved] = useState(false);
  const [typed, setTyped] = useState<TypedPassword | null>(null);
  // "Saved" stays two seconds; the timer goes with the form.
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), 2000);
    return () => clearTimeout(timer);
  }, [saved]);
  // The stored settings a clear left behind: the cleared form is not filled from them again; the
  // settings read after the clear (or any later change) fill it as usual.
  const clearedFrom = useRef<{ stored: Record<string, unknown> | undefined } | null>(null);
  // The stored settings the form last looked at. Only a change of them fills the form: the end
  // of a save leaves the form without edits while the settings it wrote are still being read,
  // and filling it then from the ones read before would show the old values (and drop the
  // typed password) until the read comes back.
  const lookedAt = useRef<{ stored: Record<string, unknown> | undefined } | null>(null);
  useEffect(() => {
    if (clearedFrom.current && clearedFrom.current.stored === stored) return;
    clearedFrom.current = null;
    if (lookedAt.current && lookedAt.current.stored === stored) return;
    lookedAt.current = { stored };
    if (edited) return;
    const off = switchesOff(refillForm(backend, stored, typed), offFor.current, stored);
    offFor.current = off.offFor;
    const next = off.form;
    setForm(next);
    // The preset names the service of the address shown, so it follows every refill.
    setPreset(detectWebDavPreset(String(next.baseUrl ?? "")));
  }, [backend, stored, edited, typed]);
  useEffect(() => {
    onBusy?.(action !== null);
  }, [action, onBusy]);
  const status = (stored?.status ?? {}) as SyncStatus;
  const configured = backend === "webdav" ? Boolean(stored?.baseUrl && stored?.username) : Boolean(stored?.bucket && stored?.accessKeyId);
  // S3 syncs only once "Enable S3 Sync" is saved on, and a WebDAV turned off by a switch to S3
  // stays off until it is saved again: the form says so. Its transfers stay offered once the
  // settings are stored; the program refuses them with its reason while the sync is off.
  const switchedOff = configured && (backend === "s3" ? stored?.enabled !== true : stored?.enabled === false);
  const set = (key: string, value: string | boolean) => {
    setForm((f) => ({ ...f, [key]: value }));
    setEdited(true);
    if (key === api.secret) setSecretEdited(true);
  };
  const payload = () => {
    const p: Record<string, unknown> = { ...form };
    for (const field of FIELDS[backend]) if (!field.secret) p[field.key] = String(form[field.key] ?? "").trim();
    if (!secretEdited) p[api.secret] = "";
    p.remoteRoot = (p.remoteRoot as string) || "quvix-sync";
    p.profile = (p.profile as string) || "default";
    if (backend === "s3" && !p.endpoint) delete p.endpoint;
    return p;
  };
  const run = async (name: string, fn: () => Promise<void>) => {
    setAction(name);
    try {
      await fn();
    } finally {
      setAction(null);
    }
  };
  const test = () => run("test", async () => {
    const p = payload();
    const missing = missingSetting(backend, p);
    if (missing) return void toast.error(t(k(missing)));
    try {
      await api.test(p, !secretEdited);
      toast.success(t(k("testOk")));
    } catch (e) {
      toast.error(t(k("testFailed"), { error: remoteErrorText(e) }));
    }
  });
  const save = () => run("save", async () => {
    const p = payload();
    const missing = missingSetting(backend, p);
    if (missing) return void toast.error(t(k(missing)));
    try {
      await api.save(p, secretEdited);
    } catch (e) {
      return void toast.error(t(k("saveFailed"), { error: remoteErrorText(e) }));
    }
    if (backend === "webdav") setTyped((before) => typedAfterSave(before, p, String(form.password ?? ""), secretEdited));
    setEdited(false);
    setSecretEdited(false);
    setSaved(true);
    await qc.invalidateQueries();
    try {
      await api.test({ ...p, [api.secret]: "" }, true);
      toast.success(t(k("savedOk")));
    } catch (e) {
      toast.warning(t(k("savedTestFailed"), { error: remoteErrorText(e) }));
    }
  });
  const begin = (kind: "upload" | "download") => run(`fetch-${kind}`, async () => {
    if (edited) return void toast.error(t(k("saveFirst")));
    let info: RemoteSnapshotInfo;
    try {
      info = (await api.info()) as RemoteSnapshotInfo;
    } catch (e) {
      // The cause in the page's language, the program's own words under Details.
      if (kind === "upload") return void toast.error(t(k("fetchFailed")), { description: remoteErrorText(e) });
      return void toast.error(t(k("downloadFailed"), { error: remoteErrorText(e) }));
    }
    const refused = kind === "download" ? downloadRefusal(info) : null;
    if (refused === "noData") return void toast.error(t(k("noData")));
    if (refused === "incompatible") {
      return void toast.error(t(k("incompatible"), {
        protocolVersion: info.protocolVersion ?? info.version,
        version: info.version ?? info.protocolVersion,
        dbCompatVersion: info.dbCompatVersion != null ? `db-v${info.dbCompatVersion}` : t(k("unknown")),
      }));
    }
    setConfirm({ kind, info });
  });
  const finish = async () => {
    if (!confirm) return;
    const { kind, info } = confirm;
    setConfirm(null);
    await run(kind, async () => {
      try {
        // The upload names the snapshot the user saw, so one written after this dialog is refused.
        if (kind === "upload") {
          const answer = await api.upload(info.empty ? undefined : info.manifestHash);
          // The remote held this device's data already: nothing was published, and the toast says so.
          toast.success(t(k(uploadWasUnchanged(answer) ? "uploadUnchanged" : "uploaded")));
        } else {
          const answer = await api.download();
          // A client whose provider the other device's data does not hold now uses another one: said, and kept until read.
          const moved = providerChangeLines(readCurrentProviderChanges(answer), t);
          // The database is here, but a client's file could not be brought in line with it:
          // the toast stays until read, with the application's words under Details.
          const { warning } = readDbRestoreResult(answer);
          if (warning) toast.warning(t(k("downloadedWithWarning")), { description: moved.join("\n") || undefined, details: warning, durationMs: Infinity });
          else if (moved.length) toast.success(t(k("downloaded")), { description: moved.join("\n"), durationMs: Infinity });
          else toast.success(t(k("downloaded")));
        }
      } catch (e) {
        toast.error(t(kind === "upload" ? k("uploadFailed") : k("downloadFailed"), { error: remoteErrorText(e) }));
      }
      await qc.invalidateQueries();
    });
  };
  const root = (form.remoteRoot as string) || "quvix-sync";
  const profile = (form.profile as string) || "default";
  const target = backend === "webdav" ? `/${root}/v2/db-v6/${profile}` : `${(form.bucket as string) || "bucket"}/${root}/v2/db-v6/${profile}`;
  const lines = (info: RemoteSnapshotInfo, kind: "upload" | "download") =>
    confirmationLines(backend, kind, info, target, (key, options) => t(k(key), options), (text) => localTime(text, i18n.language));
  const clear = async () => {
    setClearing(false);
    await run("clear", async () => {
      try {
        await settingsApi.webdavSyncClearSettings();
        clearedFrom.current = { stored };
        setTyped(null);
        setForm(formFrom(backend, undefined));
        setPreset("custom");
        setEdited(false);
        setSecretEdited(false);
        await qc.invalidateQueries();
        toast.success(t(k("cleared")));
      } catch (e) {
        toast.error(t(k("clearFailed"), { error: remoteErrorText(e) }));
      }
    });
  };
  const busy = action !== null;
  // The running button: a spinner and its in-progress label in place of its own.
  const label = (names: string[], idle: string, running: string) => names.includes(action ?? "") ? (
    <><span aria-hidden className="mr-1 inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" />{running}</>
  ) : idle;
  const url = String(form.baseUrl ?? form.endpoint ?? "");
  const choosePreset = (next: WebDavPreset) => {
    setPreset(next);
    if (next !== "custom") set("baseUrl", PRESET_URLS[next]);
  };
  // WebDAV's auto sync uploads after every change: the first time it is switched on, the user
  // is told what that costs.
  const switchAuto = (on: boolean) => {
    if (on && backend === "webdav" && !autoConfirmed) return setAskAuto(true);
    set("autoSync", on);
  };
  const acceptAuto = async () => {
    setAskAuto(false);
    if (await confirmAuto()) set("autoSync", true);
  };
  return (
    <div className="flex flex-col gap-2 py-3" data-testid={`sync-${backend}`}>
      {backend === "webdav" ? (
        <Row label={t(k("preset"))}>
          <Select aria-label={t(k("preset"))} value={preset} disabled={busy} data-testid="webdav-preset"
            onChange={(e) => choosePreset(e.target.value as WebDavPreset)}>
            {(["jianguoyun", "nextcloud", "synology", "custom"] as const).map((p) => (
              <option key={p} value={p}>{t(k(`presets.${p}`))}</option>
            ))}
          </Select>
        </Row>
      ) : (
        <Row label={t(k("provider"))} hint={t(k(`providerHints.${s3Preset}`))}>
          <Select aria-label={t(k("provider"))} value={s3Preset} disabled={busy} data-testid="s3-preset"
            onChange={(e) => setS3Preset(e.target.value as S3Preset)}>
            {S3_PRESETS.map((p) => <option key={p} value={p}>{t(k(`providers.${p}`))}</option>)}
          </Select>
        </Row>
      )}
      {FIELDS[backend].map((field) => (
        <label key={field.key} className="flex flex-col gap-1 text-caption text-fg-2">
          {t(k(field.label))}
          <input className={input} type={field.secret ? "password" : "text"} disabled={busy} spellCheck={false}
            aria-label={t(k(field.label))} value={String(form[field.key] ?? "")}
            placeholder={field.key === "region" && backend === "s3" ? S3_REGION_PLACEHOLDERS[s3Preset]
              : field.placeholder && !field.placeholder.includes("/") && !field.placeholder.includes("-") && field.placeholder !== "default"
              ? t(k(field.placeholder)) : field.placeholder}
            onChange={(e) => set(field.key, e.target.value)}
            onBlur={field.key === "baseUrl" && preset !== "custom" && detectWebDavPreset(String(form.baseUrl ?? "")) !== preset
              ? () => setPreset("custom") : undefined} />
          {field.hint ? <span className="text-fg-3">{t(k(field.hint))}</span> : null}
          {field.secret && backend === "webdav" && preset !== "custom"
            ? <span className="text-fg-3" data-testid="webdav-preset-hint">{t(k(`presetHints.${preset}`))}</span> : null}
        </label>
      ))}
      {url.trim().toLowerCase().startsWith("http://") ? <p className="text-caption text-danger" data-testid="plain-http">{t(k("plainHttp"))}</p> : null}
      <Row label={t(k("auto"))} hint={t(k("autoHint"))}>
        <Switch label={t(k("auto"))} checked={Boolean(form.autoSync)} disabled={busy} onChange={switchAuto} />
      </Row>
      {backend === "s3" ? (
        <Row label={t(k("enable"))} hint={t(k("enableHint"))}>
          <Switch label={t(k("enable"))} checked={Boolean(form.enabled)} disabled={busy} onChange={(v) => set("enabled", v)} />
        </Row>
      ) : null}
      <div className="flex flex-wrap items-center gap-2">
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void test()}>
          {label(["test"], t(k("test")), t("settings.syncProgress.testing"))}
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void save()} data-testid={`${backend}-save`}>
          {label(["save"], t(k("save")), t("settings.syncProgress.saving"))}
        </Button>
        {edited ? <span className="text-caption text-fg-3">{t(k("unsaved"))}</span> : null}
        {saved && !edited ? <span className="text-caption text-fg-3" data-testid={`${backend}-saved`}>{t(k("saved"))}</span> : null}
        <Button size="sm" variant="outline" disabled={busy || !configured} onClick={() => void begin("upload")} data-testid={`${backend}-upload`}>
          {action === "fetch-upload" ? label(["fetch-upload"], "", t(k("fetching"))) : label(["upload"], t(k("upload")), t("settings.syncProgress.uploading"))}
        </Button>
        <Button size="sm" variant="outline" disabled={busy || !configured} onClick={() => void begin("download")} data-testid={`${backend}-download`}>
          {action === "fetch-download" ? label(["fetch-download"], "", t(k("fetching"))) : label(["download"], t(k("download")), t("settings.syncProgress.downloading"))}
        </Button>
        {backend === "webdav" && configured ? (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => setClearing(true)} data-testid="webdav-clear">
            {label(["clear"], t(k("clear")), t("settings.syncProgress.clearing"))}
          </Button>
        ) : null}
      </div>
      {!configured ? <p className="text-caption text-fg-3">{t(k("saveToEnable"))}</p> : null}
      {switchedOff ? (
        <p className="text-caption text-fg-3" data-testid={`${backend}-switched-off`}>
          {t(backend === "s3" ? "settings.s3Sync.s3Off" : "settings.webdavSync.webdavOff")}
        </p>
      ) : null}
      {status.lastSyncAt ? <p className="text-caption text-fg-3">{t(k("lastSync"), { time: formatDateTime(status.lastSyncAt * 1000, i18n.language) })}</p> : null}
      {status.lastError && status.lastErrorSource === "auto" ? (
        <div className="rounded-control border border-danger p-2 text-caption" data-testid={`${backend}-auto-failed`}>
          <div className="font-medium text-danger">{t(k("autoFailed"))}</div>
          {status.lastConflictDevice ? (
            <>
              <div className="break-words text-fg-2" data-testid={`${backend}-auto-conflict`}>
                {t(k("autoConflict"), { device: status.lastConflictDevice, time: localTime(status.lastConflictCreatedAt, i18n.language) })}
              </div>
              <div className="text-fg-3">{t(k("autoConflictHint"))}</div>
              <div className="mt-1 flex flex-wrap gap-2">
                <Button size="sm" variant="outline" disabled={busy || !configured} onClick={() => void begin("download")} data-testid={`${backend}-conflict-download`}>
                  {t(k("download"))}
                </Button>
                <Button size="sm" variant="outline" disabled={busy || !configured} onClick={() => void begin("upload")} data-testid={`${backend}-conflict-upload`}>
                  {t(k("upload"))}
                </Button>
              </div>
            </>
          ) : (
            <>
              <ErrorNote error={status.lastError} className="text-fg-2" />
              <div className="text-fg-3">{t(k("autoFailedHint"))}</div>
            </>
          )}
        </div>
      ) : null}
      <ConfirmDialog open={confirm !== null} variant="warning" testId={`${backend}-confirm`}
        title={confirm?.kind === "download" ? t(k("restoreTitle")) : t(k("upload"))}
        confirmText={confirm?.kind === "download" ? t(k("confirmRestore")) : t(k("confirmUpload"))}
        message={confirm ? lines(confirm.info, confirm.kind) : ""}
        onConfirm={finish} onCancel={() => setConfirm(null)} />
      <ConfirmDialog open={askAuto} variant="warning" testId="auto-sync-confirm" title={t("confirm.autoSync.title")}
        message={t("confirm.autoSync.message")}
        confirmText={t("confirm.autoSync.confirm")} onConfirm={() => void acceptAuto()} onCancel={() => setAskAuto(false)} />
      <ConfirmDialog open={clearing} testId="webdav-clear-confirm" title={t(k("clearTitle"))}
        message={t(k("clearText"))} confirmText={t("common.clear")}
        onConfirm={clear} onCancel={() => setClearing(false)} />
    </div>
  );
}

// The client manager's "Settings & Diagnostics" tab, one section a component: the download and
// update settings form, the Windows installation environment, diagnostics with the backups to
// restore, and the credit of the engine under the manager.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Capabilities, ClientSettings, ConfigHealth, Platform } from "../../lib/api/clientManager";
import { settingsApi } from "../../lib/api/settings";
import { Button, cx, Select, Switch } from "../../components/ui";
import { MAKER_CLIENT_MIRROR_PAGE, MAKER_RELEASE_REPOSITORY } from "../../lib/makerSite";
import { intervalMinutes, intervalSeconds, settingsValid } from "./logic";

const CHECKS = ["appInstaller", "addAppxPackage", "appxService", "sideloadPolicy", "msixDeployment", "meteredNetwork"] as const;
const ENGINE_SOURCE = MAKER_RELEASE_REPOSITORY;
const MIRROR_PAGE = MAKER_CLIENT_MIRROR_PAGE;

/** The state of one check of the environment: "available", "unavailable" or "unknown". */
function checkState(v: unknown): "available" | "unavailable" | "unknown" {
  const s = typeof v === "string" ? v : (v as { state?: unknown } | null)?.state;
  return s === "available" || s === "unavailable" ? s : "unknown";
}

/**
 * The check interval in minutes. While the field is being typed in it shows what is typed (a
 * cleared field stays empty, so "5" typed into it is 5, not 15); the form holds the interval
 * it stands for, never below a minute, and the field shows that once it is left.
 */
function IntervalInput({ seconds, onChange }: { seconds: number; onChange: (seconds: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input type="number" min={1} max={10080} data-testid="cm-interval" className="h-control w-28 rounded-control border border-line bg-surface px-2"
      value={typed ?? intervalMinutes(seconds)}
      onChange={(e) => {
        setTyped(e.target.value);
        onChange(intervalSeconds(Number(e.target.value)));
      }}
      onBlur={() => setTyped(null)} />
  );
}

/** "Downloads & Updates": what Save sends to the manager. */
export function DownloadSettings({ form, platform, busy, edited, setField, onSave, onUseAppProxy, onChooseRoot, typedRoot }: {
  form: ClientSettings;
  platform: Platform | undefined;
  busy: boolean;
  /** The form holds edits of its own. */
  edited: boolean;
  setField: <K extends keyof ClientSettings>(k: K, v: ClientSettings[K]) => void;
  onSave: () => void;
  onUseAppProxy: () => void;
  onChooseRoot: () => void;
  /** The typed folder field shown where no folder picker exists. */
  typedRoot: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <section>
      <h3 className="mb-2 text-strong font-semibold text-fg-1">{t("clientManager.settings.title")}</h3>
      <label className="mb-2 flex items-center gap-2">
        <span className="w-40">{t("clientManager.sourceLabel")}</span>
        <Select value={form.source} data-testid="cm-source" onChange={(e) => setField("source", e.target.value)}>
          {(["auto", "mirror", "official", "custom"] as const).filter((s) => s !== "official" || platform !== "windows")
            .map((s) => <option key={s} value={s}>{t(`clientManager.sources.${s}`)}</option>)}
        </Select>
      </label>
      {form.source === "custom" ? (
        <label className="mb-2 flex items-center gap-2"><span className="w-40">{t("clientManager.customUrl")}</span>
          <input className="h-control flex-1 rounded-control border border-line bg-surface px-2" data-testid="cm-custom-url"
            value={form.customUrl} onChange={(e) => setField("customUrl", e.target.value)} /></label>
      ) : null}
      <p className="mb-2 text-caption text-fg-3">{t("clientManager.mirrorNote")}{" "}
        <button type="button" className="text-action-text hover:underline" onClick={() => void settingsApi.openExternal(MIRROR_PAGE)}>{MIRROR_PAGE}</button></p>
      <label className="mb-2 flex items-center gap-2">
        <span className="w-40">{t("clientManager.proxyLabel")}</span>
        <Select value={form.proxyMode} data-testid="cm-proxy" onChange={(e) => setField("proxyMode", e.target.value)}>
          {(["system", "direct", "custom"] as const).map((s) => <option key={s} value={s}>{t(`clientManager.proxyModes.${s}`)}</option>)}
        </Select>
        <Button size="sm" variant="ghost" onClick={onUseAppProxy}>{t("clientManager.useAppProxy")}</Button>
      </label>
      {form.proxyMode === "custom" ? (
        <label className="mb-2 flex items-center gap-2"><span className="w-40">{t("clientManager.proxyUrl")}</span>
          <input type="password" className="h-control flex-1 rounded-control border border-line bg-surface px-2" data-testid="cm-proxy-url"
            value={form.customProxyUrl} onChange={(e) => setField("customProxyUrl", e.target.value)} /></label>
      ) : null}
      {platform === "windows" ? (
        <>
          <label className="mb-2 flex items-center gap-2">
            <span className="w-40">{t("clientManager.installMode")}</span>
            <Select value={form.windowsInstallMode} onChange={(e) => setField("windowsInstallMode", e.target.value)}>
              <option value="msix">{t("clientManager.appearanceOptions.msix")}</option>
              <option value="portable">{t("clientManager.appearanceOptions.portable")}</option>
            </Select>
          </label>
          <div className="mb-2 flex items-center gap-2">
            <span className="w-40">{t("clientManager.appearanceOptions.root")}</span>
            <span className="flex-1 truncate text-caption text-fg-2" data-testid="cm-install-root">{form.installRoot}</span>
            <Button size="sm" variant="outline" disabled={busy || edited}
              onClick={onChooseRoot}>{t("clientManager.appearanceOptions.choose")}</Button>
          </div>
          {typedRoot}
        </>
      ) : null}
      {([["checkOnStartup", "checkOnStartup"], ["periodicCheck", "periodicCheck"], ["disableCodexSelfUpdates", "blockSelfUpdates"]] as const).map(([k, label]) => (
        <div key={k} className="mb-2 flex items-center gap-2">
          <span className="flex-1">{t(`clientManager.${label}`)}</span>
          <Switch checked={!!form[k]} label={t(`clientManager.${label}`)} onChange={(v) => setField(k, v)} />
        </div>
      ))}
      {form.periodicCheck ? (
        <label className="mb-2 flex items-center gap-2"><span className="flex-1">{t("clientManager.interval")}</span>
          <IntervalInput seconds={form.periodicCheckIntervalSeconds}
            onChange={(seconds) => setField("periodicCheckIntervalSeconds", seconds)} /></label>
      ) : null}
      {!settingsValid(form) ? <p className="mb-2 text-caption text-danger">{t("clientManager.invalid")}</p> : null}
      <Button data-testid="cm-save" disabled={busy || !edited || !settingsValid(form)} onClick={onSave}>{t("clientManager.settings.save")}</Button>
    </section>
  );
}

/** Windows only: which of the installer's requirements this computer meets. */
export function InstallEnvironment({ caps, onRefresh }: { caps: Capabilities | null; onRefresh: () => void }) {
  const { t } = useTranslation();
  return (
    <section data-testid="cm-environment">
      <h3 className="mb-2 flex items-center gap-2 text-strong font-semibold text-fg-1">{t("clientManager.environment")}
        <Button size="sm" variant="ghost" onClick={onRefresh}>
          {t("clientManager.refresh")}</Button></h3>
      <ul>
        {CHECKS.map((k) => {
          const state = checkState(caps?.[k]);
          const detail = (caps?.[k] as { detail?: string } | null)?.detail;
          return (
            <li key={k} className="flex gap-2 text-caption" data-testid={`cm-check-${k}`}>
              <span className="w-56 text-fg-1">{t(`clientManager.checks.${k}`)}</span>
              <span className={cx(state === "unavailable" ? "text-danger" : "text-fg-2")}>{t(`clientManager.checkStates.${state}`)}</span>
              {detail ? <span className="text-fg-3">{detail}</span> : null}
              {state === "unavailable" ? <span className="text-fg-3">{t(`clientManager.checkAdvice.${k}`)}</span> : null}
            </li>
          );
        })}
      </ul>
      {caps?.recommendation === "portable-fallback" ? <p className="mt-1 text-caption text-warning-text">{t("clientManager.portablePreferred")}</p> : null}
    </section>
  );
}

export function DiagnosticsSection({ recovery, health, busy, diagnostics, onCopy, onExport, onRestore }: {
  /** An installation transaction still needs recovery. */
  recovery: boolean;
  health: ConfigHealth | null;
  busy: boolean;
  diagnostics: string | null;
  onCopy: () => void;
  onExport: () => void;
  onRestore: (which: "settings" | "provenance") => void;
}) {
  const { t } = useTranslation();
  return (
    <section>
      <h3 className="mb-2 text-strong font-semibold text-fg-1">{t("clientManager.diagnosticsTitle")}</h3>
      {recovery ? <p className="mb-2 text-body text-warning-text" data-testid="cm-recovery-warning">{t("clientManager.recoveryWarning")}</p> : null}
      <div className="flex flex-wrap gap-2">
        {/* Like every action of the manager, these wait while a task or an operation runs. */}
        <Button size="sm" variant="outline" disabled={busy} data-testid="cm-copy-diagnostics" onClick={onCopy}>{t("clientManager.copyDiagnostics")}</Button>
        <Button size="sm" variant="outline" disabled={busy} data-testid="cm-export-diagnostics" onClick={onExport}>{t("clientManager.exportDiagnostics")}</Button>
        {health?.settingsBackupAvailable ? <Button size="sm" variant="outline" disabled={busy} data-testid="cm-restore-settings"
          onClick={() => onRestore("settings")}>{t("clientManager.backups.settings")}</Button> : null}
        {health?.provenanceBackupAvailable ? <Button size="sm" variant="outline" disabled={busy} data-testid="cm-restore-provenance"
          onClick={() => onRestore("provenance")}>{t("clientManager.backups.provenance")}</Button> : null}
      </div>
      {diagnostics !== null ? <pre data-testid="cm-diagnostics" className="mt-2 max-h-40 overflow-auto whitespace-pre-wrap rounded-sm bg-subtle p-2 text-caption">{diagnostics}</pre> : null}
    </section>
  );
}

export function EngineCredit() {
  const { t } = useTranslation();
  return (
    <p className="text-caption text-fg-3">{t("clientManager.attribution", { engine: t("clientManager.engine") })}{" "}
      <button type="button" className="text-action-text hover:underline" onClick={() => void settingsApi.openExternal(ENGINE_SOURCE)}>{t("clientManager.source_code")}</button></p>
  );
}

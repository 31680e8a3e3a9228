// The App config and Network sections of the settings page.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { ALL_APPS, APP_NAMES, APPS, CONFIG_DIRECTORY_APPS, HIDDEN_APPS, type AppId } from "../lib/apps";
import { settingsApi, type AppSettings } from "../lib/api/settings";
import { globalProxyApi } from "../lib/api/globalProxy";
import { errorText } from "../lib/errorText";
import { transferFailureText } from "../lib/errorLocale";
import { noNativeDialog } from "../lib/files";
import { effectiveProxyUrl, splitProxyUrl, type ProxyFields } from "../lib/proxyUrl";
import { AppIcon } from "../components/icons";
import { Button, Row, Section, Switch } from "../components/ui";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { toast } from "../components/toast";
import { useUnsavedFlag } from "../components/useUnsaved";
import { useFormatBytes } from "../lib/useFormatBytes";
import { queryKeys } from "../lib/queryKeys";
import { shownDirectory } from "../lib/settingsForm";
import { configDirDefaultQuery, configDirQuery } from "../lib/directorySettings";
import { revealBlock, type ScrollToApp } from "../lib/scrollToBlock";
import { turnOffUnifiedHistory, type RestoreAnswer } from "./codexUnify";

const DIRECTORY_FIELD: Partial<Record<AppId, string>> = Object.fromEntries(
  ALL_APPS.flatMap((a) => (APPS[a].configDirField ? [[a, APPS[a].configDirField]] : [])),
);
const CONFIG_APPS = CONFIG_DIRECTORY_APPS.filter((a) => DIRECTORY_FIELD[a] !== undefined && !HIDDEN_APPS.has(a));

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function AppConfigSection({ editable, saved, update, save, autoSave, scrollTo }: {
  editable: AppSettings; saved: AppSettings | undefined;
  update: (p: Partial<AppSettings>) => void; save: (p: Partial<AppSettings>) => Promise<boolean>;
  autoSave: (p: Partial<AppSettings>) => Promise<boolean>;
  scrollTo?: ScrollToApp | null;
}) {
  const { t } = useTranslation();
  const [saving, setSaving] = useState<AppId | null>(null);
  // Each request is carried out once, after the blocks are on screen.
  const done = useRef<ScrollToApp | null>(null);
  useEffect(() => {
    if (!scrollTo || done.current === scrollTo) return;
    done.current = scrollTo;
    const el = document.getElementById(`app-config-${scrollTo.app}`);
    if (el) return revealBlock(el, "block-flash");
  }, [scrollTo]);
  // A typed directory not yet saved holds the page: leaving asks first.
  useUnsavedFlag(CONFIG_APPS.some((app) => trimmed(editable[DIRECTORY_FIELD[app]!]) !== trimmed(saved?.[DIRECTORY_FIELD[app]!])));
  return (
    <>
      {CONFIG_APPS.map((app) => {
        const field = DIRECTORY_FIELD[app]!;
        return (
          <div key={app} id={`app-config-${app}`}>
            <Section title={<><AppIcon app={app} size={18} />{APP_NAMES[app]}</>}
              action={trimmed(editable[field]) !== trimmed(saved?.[field]) ? (
                <Button size="sm" disabled={saving === app} data-testid={`app-config-save-${app}`} onClick={async () => {
                  setSaving(app);
                  // A failed save was toasted by the form; the field keeps what was typed.
                  await save({ [field]: editable[field] ?? "" }).catch(() => false);
                  setSaving(null);
                }}>
                  {saving === app ? <span aria-hidden className="h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" /> : null}
                  {t("common.save")}
                </Button>
              ) : null}>
              {(() => {
                const Switches = CLIENT_SWITCHES[app];
                return Switches ? <Switches editable={editable} autoSave={autoSave} savedDir={trimmed(saved?.[field])} /> : null;
              })()}
              {/* The field shows what is typed, spaces included: the save trims it. */}
              <DirectoryRow app={app} value={typeof editable[field] === "string" ? (editable[field] as string) : ""}
                stored={trimmed(saved?.[field])}
                onChange={(v) => update({ [field]: v })}
                onReset={() => update({ [field]: "" })}
                label={t("settings.configDirectory")} />
            </Section>
          </div>
        );
      })}
    </>
  );
}

function SettingSwitch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <Row label={label}>
      <Switch label={label} checked={checked} onChange={onChange} />
    </Row>
  );
}

/** What a client's switches get: the editable settings, the automatic save and the saved folder of the client. */
type SwitchesProps = { editable: AppSettings; autoSave: (p: Partial<AppSettings>) => Promise<boolean>; savedDir: string };

function ClaudeSwitches({ editable, autoSave }: SwitchesProps) {
  const { t } = useTranslation();
  return (
    <>
      <SettingSwitch label={t("settings.enableClaudePluginIntegration")} checked={editable.enableClaudePluginIntegration === true}
        onChange={(v) => void autoSave({ enableClaudePluginIntegration: v })} />
      <SettingSwitch label={t("settings.skipClaudeOnboarding")} checked={editable.skipClaudeOnboarding === true}
        onChange={(v) => void autoSave({ skipClaudeOnboarding: v })} />
    </>
  );
}

function CodexSwitches({ editable, autoSave, savedDir }: SwitchesProps) {
  const { t } = useTranslation();
  const [asking, setAsking] = useState<null | "on" | { off: boolean }>(null);
  const unified = editable.unifyCodexSessionHistory === true;
  const turnOff = async () => {
    // The restore is offered when there is something to restore from.
    const backup = await settingsApi.hasCodexUnifyHistoryBackup().catch(() => false);
    setAsking({ off: backup === true || editable.unifyCodexMigrateExisting === true });
  };
  return (
    <>
      <SettingSwitch label={t("settings.preserveCodexOfficialAuthOnSwitch")} checked={editable.preserveCodexOfficialAuthOnSwitch === true}
        onChange={(v) => void autoSave({ preserveCodexOfficialAuthOnSwitch: v })} />
      <SettingSwitch label={t("settings.unifyCodexSessionHistory")} checked={unified}
        onChange={(v) => (v ? setAsking("on") : void turnOff())} />
      <ConfirmDialog open={asking === "on"} variant="warning" testId="unify-codex-on"
        title={t("confirm.unifyCodexHistory.title")} message={t("confirm.unifyCodexHistory.message")}
        checkboxLabel={t("confirm.unifyCodexHistory.migrateExisting")} checkboxDefault
        confirmText={t("confirm.unifyCodexHistory.confirm")}
        onConfirm={async (migrate) => {
          await autoSave({ unifyCodexSessionHistory: true, unifyCodexMigrateExisting: migrate });
          setAsking(null);
        }}
        onCancel={() => setAsking(null)} />
      <ConfirmDialog open={asking !== null && asking !== "on"} variant="warning" testId="unify-codex-off"
        title={t("confirm.unifyCodexHistoryOff.title")} message={t("confirm.unifyCodexHistoryOff.message")}
        checkboxLabel={asking !== null && asking !== "on" && asking.off ? t("confirm.unifyCodexHistoryOff.restoreBackup") : undefined} checkboxDefault
        confirmText={t("confirm.unifyCodexHistoryOff.confirm")}
        onConfirm={async (restore) => {
          const offered = asking !== null && asking !== "on" && asking.off;
          const outcome = await turnOffUnifiedHistory(autoSave, offered && restore,
            async () => (await settingsApi.restoreCodexUnifiedHistory()) as RestoreAnswer | null);
          setAsking(null);
          if (outcome.kind === "skipped") toast.info(t(outcome.reenabled ? "settings.unifyCodexRestoreSkippedOn" : "settings.unifyCodexRestoreNoBackup"));
          else if (outcome.kind === "restored") toast.success(t("settings.unifyCodexRestored", { files: String(outcome.files), rows: String(outcome.rows) }));
          else if (outcome.kind === "restoreFailed") toast.error(t("settings.unifyCodexRestoreFailed"), { description: errorText(outcome.error) || undefined });
        }}
        onCancel={() => setAsking(null)} />
      <CodexCompression dir={savedDir} />
    </>
  );
}

// Compressing old Codex sessions: the state and the sessions' size are read again whenever
// the saved Codex folder changes, since both belong to that folder.
function CodexCompression({ dir }: { dir: string }) {
  const { t } = useTranslation();
  const formatBytes = useFormatBytes();
  const client = useQueryClient();
  // Unknown until the state is read: the switch takes no click before then, so a late answer
  // can never turn back what the user just chose. A state that cannot be read shows as off.
  const state = useQuery({
    queryKey: queryKeys.codexCompression(dir),
    queryFn: async () => (await settingsApi.getCodexSessionCompression().catch(() => false)) === true,
    retry: false,
  });
  const usageQuery = useQuery({
    queryKey: queryKeys.codexSessionsDiskUsage(dir),
    queryFn: async () => {
      const bytes = await settingsApi.getCodexSessionsDiskUsage().catch(() => null);
      return typeof bytes === "number" ? bytes : null;
    },
    retry: false,
  });
  const enabled = state.data ?? null;
  const usage = usageQuery.data ?? null;
  const [changing, setChanging] = useState(false);
  const change = async (on: boolean) => {
    setChanging(true);
    try {
      client.setQueryData(queryKeys.codexCompression(dir), (await settingsApi.setCodexSessionCompression(on)) === true);
    } catch (e) {
      toast.error(t("pageParts.codexCompression.failed"), { description: errorText(e) || undefined });
    } finally {
      setChanging(false);
    }
  };
  const label = t("pageParts.codexCompression.title");
  return (
    <div data-testid="codex-compression" className="border-b border-line">
      <Row label={label} hint={usage !== null ? t("pageParts.codexCompression.usage", { size: formatBytes(usage) }) : undefined}>
        <Switch label={label} checked={enabled === true} disabled={changing || enabled === null} onChange={(v) => void change(v)} />
      </Row>
    </div>
  );
}

function DirectoryRow({ app, value, stored, onChange, onReset, label }: {
  app: AppId; value: string; label: string;
  /** The folder the loaded settings name: the one the application resolves follows it. */
  stored: string;
  onChange: (v: string) => void; onReset: () => void;
}) {
  const { t } = useTranslation();
  // Asked again whenever the stored folder changes (by this page or from outside), so a cleared
  // field shows the folder the client now uses, not the one it used before; only the answer for
  // the folder stored now is shown.
  const resolved = useQuery(configDirQuery(app, stored));
  // The home directory joined with the client's default folder: shown while the application's
  // answer is missing (a failure is logged where it is read).
  const homeDefault = useQuery(configDirDefaultQuery(app));
  useEffect(() => {
    if (resolved.error) console.warn("[useDirectorySettings] Failed to load config dir", app, resolved.error);
  }, [app, resolved.error]);
  const shown = shownDirectory(app, value, resolved.data, homeDefault.data, resolved.isError && homeDefault.isError, !value && stored !== "");
  return (
    <div className="flex flex-col gap-2 py-3">
      <label htmlFor={`dir-${app}`} className="text-body text-fg-1">{label}</label>
      <div className="flex gap-2">
        <input id={`dir-${app}`} value={shown} onChange={(e) => onChange(e.target.value)} spellCheck={false}
          autoComplete="off" autoCorrect="off" autoCapitalize="off"
          className="h-control min-w-0 flex-1 rounded-control border border-line bg-surface px-2 font-mono text-caption text-fg-1" />
        <Button variant="outline" size="sm" onClick={() =>
          settingsApi.pickDirectory(shown || undefined)
            .then((picked) => { if (picked) onChange(picked); })
            .catch((e) => {
              if (!noNativeDialog(e)) return toast.error(t("settings.pickDirectoryFailed", { error: errorText(e) }));
              // A browser cannot hand over a folder's path: the field takes it typed.
              toast.info(t("settings.typeFolderPath"));
              document.getElementById(`dir-${app}`)?.focus();
            })}>
          {t("settings.browseDirectory")}
        </Button>
        <Button variant="ghost" size="sm" onClick={onReset} title={t("settings.resetDirectory")} aria-label={t("settings.resetDirectory")}>
          ↺
        </Button>
      </div>
    </div>
  );
}

/** A saved proxy changes the stored address and the one the program applies: both are read again. */
export async function refreshAfterProxySave(client: QueryClient): Promise<void> {
  await Promise.all([
    client.invalidateQueries({ queryKey: queryKeys.globalProxyUrl }),
    client.invalidateQueries({ queryKey: queryKeys.upstreamProxyStatus }),
  ]);
}

export function NetworkSection() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const stored = useQuery({ queryKey: queryKeys.globalProxyUrl, queryFn: globalProxyApi.getUrl, staleTime: 30_000 });
  const [fields, setFields] = useState<ProxyFields>({ url: "", username: "", password: "" });
  // Once typed into, the fields are the user's (a stored value read later never replaces them);
  // they count as changed only while they say another proxy than the stored one.
  const [touched, setTouched] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [found, setFound] = useState<string[]>([]);
  useEffect(() => {
    if (stored.data !== undefined && !touched) setFields(splitProxyUrl(stored.data));
  }, [stored.data, touched]);
  const effective = effectiveProxyUrl(fields);
  const changed = touched && effective !== effectiveProxyUrl(splitProxyUrl(stored.data ?? ""));
  useUnsavedFlag(changed);
  const edit = (p: Partial<ProxyFields>) => {
    setFields((f) => ({ ...f, ...p }));
    setTouched(true);
  };
  const save = async () => {
    try {
      await globalProxyApi.setUrl(effective);
      toast.success(t("settings.globalProxy.saved"));
      // Read back first: the fields go back to the stored value only once it is the new one.
      await refreshAfterProxySave(client);
      setTouched(false);
    } catch (e) {
      // An answer that says nothing gets the page's own words.
      const error = errorText(e);
      toast.error(error ? t("notifications.saveFailed", { error }) : t("notifications.saveFailedGeneric"));
    }
  };
  // The kind of failure in the page's language; the transfer library's words under Details.
  const proxyTestFailed = (raw: string) =>
    toast.error(t("settings.globalProxy.failed", { error: transferFailureText(raw, t) }), { details: raw.trim() || undefined });
  const input = "h-control w-full rounded-control border border-line bg-surface px-2 text-body text-fg-1";
  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter" && changed) void save();
  };
  return (
    <Section title={t("settings.globalProxy.title")}>
      <div className="flex flex-col gap-3 py-3">
        <p className="text-caption text-fg-3">{t("settings.globalProxy.help")}</p>
        <p className="text-caption text-fg-2">{t("settings.globalProxy.hint")}</p>
        <input aria-label={t("settings.globalProxy.url")} className={input} value={fields.url} onKeyDown={onEnter}
          placeholder="http://127.0.0.1:7890 / socks5://127.0.0.1:1080" spellCheck={false} autoComplete="off"
          onChange={(e) => edit({ url: e.target.value })} />
        <div className="flex gap-2">
          <input aria-label={t("settings.globalProxy.username")} placeholder={t("settings.globalProxy.username")} className={input}
            value={fields.username} onKeyDown={onEnter} spellCheck={false} autoComplete="off"
            onChange={(e) => edit({ username: e.target.value })} />
          <input aria-label={t("settings.globalProxy.password")} placeholder={t("settings.globalProxy.password")} className={input}
            type={showPassword ? "text" : "password"} value={fields.password} onKeyDown={onEnter} autoComplete="off"
            onChange={(e) => edit({ password: e.target.value })} />
          <Button variant="ghost" size="sm" onClick={() => setShowPassword((v) => !v)}>
            {showPassword ? t("settings.globalProxy.hidePassword") : t("settings.globalProxy.showPassword")}
          </Button>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button size="sm" disabled={!changed} onClick={() => void save()} data-testid="proxy-save">{t("settings.globalProxy.save")}</Button>
          <Button size="sm" variant="outline" disabled={!effective} onClick={() =>
            globalProxyApi.testUrl(effective)
              .then((r) => r.success
                ? toast.success(t("settings.globalProxy.connected", { latency: r.latencyMs ?? "?" }))
                : proxyTestFailed(r.error ?? ""))
              .catch((e) => toast.error(t("settings.globalProxy.failed", { error: errorText(e) })))}>
            {t("settings.globalProxy.test")}
          </Button>
          <Button size="sm" variant="outline" onClick={() =>
            globalProxyApi.scanLocal()
              .then((list) => {
                const urls = (list ?? []).map((p) => p.url);
                setFound(urls);
                // An empty scan says so; otherwise nothing on screen would change.
                if (urls.length === 0) toast.info(t("settings.globalProxy.scanNone"));
              })
              .catch((e) => toast.error(t("settings.globalProxy.scanFailed", { error: errorText(e) })))}>
            {t("settings.globalProxy.scan")}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => edit({ url: "", username: "", password: "" })}>
            {t("common.clear")}
          </Button>
        </div>
        {found.length ? (
          <div className="flex flex-wrap gap-2">
            {found.map((u) => (
              <Button key={u} size="sm" variant="secondary" onClick={() => edit(splitProxyUrl(u))}>{u}</Button>
            ))}
          </div>
        ) : null}
      </div>
    </Section>
  );
}

// The switches of a client's own that its settings section shows above its folder.
const CLIENT_SWITCHES: Partial<Record<AppId, typeof ClaudeSwitches>> = { claude: ClaudeSwitches, codex: CodexSwitches };

import { useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { LANGUAGES, type Language } from "../lib/language";
import { displayStore, useTheme, type Density, type Theme } from "../lib/theme";
import { ZOOM_STEPS, type SettingsSection } from "../lib/views";
import { appVersionQuery, useSettingsForm } from "../lib/useSettings";
import { portableQuery, useDirectorySettings } from "../lib/directorySettings";
import { Button, PageHeader, Row, Section, SegmentedControl, Select, Switch } from "../components/ui";
import { AppConfigSection, NetworkSection } from "./settingsSections";
import type { ScrollToApp } from "../lib/scrollToBlock";
import { DataSection } from "./DataSection";
import { useUpdate } from "../shell/update";
import { useState } from "react";
import { AppMark } from "../components/icons";
import { settingsApi } from "../lib/api/settings";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { MAKER_SITE } from "../lib/makerSite";
import { showOpenFailed } from "../lib/openFailed";
import { aboutUpdateButton } from "./aboutUpdate";
import { changeLaunchOnStartup } from "../lib/autoLaunch";
import { hostKindOf } from "../shell/windowChrome";
import { ConfirmDialog } from "../components/ConfirmDialog";

async function restartNow(acknowledge: () => void, failedText: string) {
  acknowledge();
  try {
    await settingsApi.restart();
  } catch {
    toast.error(failedText);
  }
}

function AboutSection() {
  const { t } = useTranslation();
  const update = useUpdate();
  const [result, setResult] = useState<"none" | "failed" | null>(null);
  const [installing, setInstalling] = useState(false);
  // A portable copy never updates itself, whether or not an update was found yet.
  const portable = useQuery(portableQuery);
  // Read once for the page's life: the program does not change its version while it runs.
  const appVersion = useQuery(appVersionQuery);
  const version = typeof appVersion.data === "string" && appVersion.data.trim() ? appVersion.data.trim() : null;
  const button = aboutUpdateButton({ version: update?.version, status: update?.status, percent: update?.percent, checking: update?.checking,
    installing, portable: portable.data === true, lastCheck: result });
  const label = t(button.key, button.params);
  const action = async () => {
    if (button.action === "check") {
      const r = await update?.checkNow();
      setResult(r === "available" ? null : (r ?? null));
    } else if (button.action === "install" && update) {
      setInstalling(true);
      try {
        await update.install();
      } finally {
        setInstalling(false);
      }
    } else if (button.action === "openDownload") update?.openDownload();
    else if (button.action === "download") update?.retry();
  };
  return (
    <Section title={t("common.about")}>
      <div className="flex items-center gap-3 py-4">
        <AppMark size={40} />
        <div className="min-w-0 flex-1">
          <div className="text-title font-semibold">QuvixHub</div>
          <div className="text-caption text-fg-3">{appVersion.isPending ? "\u00a0" : version ? t("settings.aboutVersion", { version }) : t("common.unknown")}</div>
          {portable.data === true ? (
            <div className="mt-1 inline-block rounded-control bg-warning-soft px-1.5 text-caption text-warning-text" data-testid="portable-badge">
              {t("pageParts.about.portable")}
            </div>
          ) : null}
          {update?.version ? <div className="text-caption text-success-text">{t("settings.updateAvailable", { version: update.version })}</div> : null}
          {result === "failed" ? (
            <div className="text-caption text-danger-text" data-testid="update-check-failed">
              {t("settings.checkFailed")}
              {update?.checkError ? <div className="break-words text-fg-3">{update.checkError}</div> : null}
            </div>
          ) : null}
          {update?.error ? <div className="break-words text-caption text-danger-text">{update.error}</div> : null}
        </div>
        <Button variant="outline" size="sm" onClick={() => void settingsApi.openExternal(OFFICIAL_WEBSITE)
          .catch((e) => showOpenFailed("address", OFFICIAL_WEBSITE, e))} data-testid="official-website">
          {t("settings.officialWebsite")}
        </Button>
        <Button variant="outline" size="sm" data-testid="update-button"
          disabled={update?.checking || update?.status === "downloading" || installing} onClick={() => void action()}>
          {label}
        </Button>
      </div>
    </Section>
  );
}

/** The maker's web site, opened in the system browser from About. */
const OFFICIAL_WEBSITE = MAKER_SITE;

const LANGUAGE_LABEL_KEYS: Record<Language, string> = {
  zh: "settings.languageOptionChinese",
  "zh-TW": "settings.languageOptionTraditionalChinese",
  en: "settings.languageOptionEnglish",
  ja: "settings.languageOptionJapanese",
  ko: "settings.languageOptionKorean",
  ru: "settings.languageOptionRussian",
  tr: "settings.languageOptionTurkish",
};

const LINUX_TERMINALS: [string, string][] = [
  ["gnome-terminal", "GNOME Terminal"], ["konsole", "Konsole"], ["xfce4-terminal", "Xfce4 Terminal"],
  ["mate-terminal", "MATE Terminal"], ["lxterminal", "LXTerminal"], ["alacritty", "Alacritty"], ["kitty", "Kitty"],
  ["ghostty", "Ghostty"],
];
const MAC_TERMINALS: [string, string][] = [
  ["terminal", "Terminal.app"], ["iterm2", "iTerm2"], ["alacritty", "Alacritty"], ["kitty", "Kitty"], ["ghostty", "Ghostty"],
  ["otty", "Otty"], ["wezterm", "WezTerm"], ["kaku", "Kaku"], ["warp", "Warp"],
];
const WINDOWS_TERMINALS: [string, string][] = [
  ["cmd", "Command Prompt"], ["powershell", "PowerShell"], ["pwsh", "PowerShell 7"], ["wt", "Windows Terminal"],
];

export default function SettingsPage({ section, onOpenApps, scrollTo }: { section: SettingsSection | "routing"; onOpenApps: () => void; scrollTo?: ScrollToApp | null }) {
  const { t } = useTranslation();
  // One form for every section: a folder typed in one goes out with a save in another.
  const form = useSettingsForm();
  const { editable, saved, autoSave, save, update } = form;
  // The folders the sections show and the portable flag are read as the settings are.
  useDirectorySettings(saved);
  const { theme, setTheme } = useTheme();
  const display = useSyncExternalStore(displayStore.subscribe, displayStore.get);
  const host = hostKindOf(navigator.userAgent);
  const terminals = host === "windows" ? WINDOWS_TERMINALS : host === "linux" ? LINUX_TERMINALS : MAC_TERMINALS;

  const title = t(`settings.sections.${section}`);
  if (!editable) {
    return (
      <>
        <PageHeader title={title} />
        <div className="flex items-center gap-2 p-6 text-body text-fg-3" data-testid="settings-loading" role="status">
          <span aria-hidden className="h-4 w-4 animate-spin rounded-full border-2 border-fg-3 border-t-transparent" />
          {t("common.loading")}
        </div>
      </>
    );
  }
  const setLaunchOnStartup = async (enabled: boolean) => {
    const outcome = await changeLaunchOnStartup(enabled, settingsApi.setAutoLaunch, autoSave);
    if (outcome.kind === "entryFailed") toast.error(t("settings.autoLaunchFailed", { error: errorText(outcome.error) }));
  };
  const bool = (key: string, fallback: boolean) => (typeof editable[key] === "boolean" ? (editable[key] as boolean) : fallback);
  const toggle = (key: string, label: string, fallback = false) => (
    <Row label={label}>
      <Switch label={label} checked={bool(key, fallback)} onChange={(v) => void autoSave({ [key]: v })} />
    </Row>
  );

  // "routing" has a title and nothing of its own in this build.
  let body;
  if (section === "general") {
    body = (
      <>
        <Section title={t("settings.appearance")}>
          <Row label={t("settings.language")}>
            <Select aria-label={t("settings.language")} data-testid="language-select" value={editable.language as string}
              onChange={(e) => void autoSave({ language: e.target.value })}>
              {LANGUAGES.map((code) => <option key={code} value={code}>{t(LANGUAGE_LABEL_KEYS[code])}</option>)}
            </Select>
          </Row>
          <Row label={t("settings.theme")}>
            <SegmentedControl<Theme> label={t("settings.theme")} value={theme} onChange={setTheme}
              options={[
                { value: "system", label: t("settings.themeSystem") },
                { value: "light", label: t("settings.themeLight") },
                { value: "dark", label: t("settings.themeDark") },
              ]} />
          </Row>
          <Row label={t("settings.quotaDisplay")} hint={t("settings.quotaDisplayHelp")}>
            <SegmentedControl label={t("settings.quotaDisplay")} value={(editable.quotaDisplay as string) === "used" ? "used" : "left"}
              onChange={(v) => void autoSave({ quotaDisplay: v })}
              options={[{ value: "left", label: t("settings.quotaLeft") }, { value: "used", label: t("settings.quotaUsed") }]} />
          </Row>
          <Row label={t("settings.density")}>
            <SegmentedControl<Density> label={t("settings.density")} value={display.density}
              onChange={(v) => displayStore.set({ density: v })}
              options={[{ value: "compact", label: t("settings.densityCompact") }, { value: "comfortable", label: t("settings.densityComfortable") }]} />
          </Row>
          <Row label={t("settings.zoom")} hint={t("settings.zoomHint", { key: host === "mac" ? "⌘" : "Ctrl" })}>
            <SegmentedControl label={t("settings.zoom")} value={String(display.zoom)}
              onChange={(v) => displayStore.set({ zoom: Number(v) })}
              options={ZOOM_STEPS.map((z) => ({ value: String(z), label: `${Math.round(z * 100)}%` }))} />
          </Row>
        </Section>
        <Section title={t("settings.sidebarAndHeader")}>
          <Row label={t("settings.appsInSidebar")}>
            <Button variant="outline" size="sm" onClick={onOpenApps}>{t("settings.openApps")}</Button>
          </Row>
          {/* The tray lists the saved projects only while this is on. */}
          {toggle("showProfileSwitcher", t("settings.showProfileSwitcher"))}
          {toggle("showProviderSearch", t("settings.showProviderSearch"), true)}
        </Section>
        <Section title={t("settings.newVersions")}>
          <Row label={t("settings.checkToolUpdatesOnStartup")} hint={t("settings.checkToolUpdatesOnStartupHint")}>
            <Switch label={t("settings.checkToolUpdatesOnStartup")} checked={bool("checkToolUpdatesOnStartup", false)}
              onChange={(v) => void autoSave({ checkToolUpdatesOnStartup: v })} />
          </Row>
        </Section>
        <Section title={t("settings.windowAndTerminal")}>
          <Row label={t("settings.launchOnStartup")}>
            <Switch label={t("settings.launchOnStartup")} checked={bool("launchOnStartup", false)}
              onChange={(v) => void setLaunchOnStartup(v)} />
          </Row>
          {bool("launchOnStartup", false) ? toggle("silentStartup", t("settings.silentStartup")) : null}
          {toggle("minimizeToTrayOnClose", t("settings.minimizeToTrayOnClose"), true)}
          {/* Offered where the tray icon takes plain clicks: a Linux app indicator takes none, and its menu opens the panel. */}
          {host !== "linux" ? (
            <Row label={t("settings.trayStyle")}>
              <SegmentedControl label={t("settings.trayStyle")} value={bool("nativeTrayMenu", false) ? "menu" : "panel"}
                onChange={(v) => void autoSave({ nativeTrayMenu: v === "menu" })}
                options={[{ value: "panel", label: t("settings.trayStylePanel") }, { value: "menu", label: t("settings.trayStyleMenu") }]} />
            </Row>
          ) : null}
          {host === "linux" ? toggle("useAppWindowControls", t("settings.useAppWindowControls")) : null}
          <Row label={t("settings.preferredTerminal")}>
            <Select aria-label={t("settings.preferredTerminal")} value={(editable.preferredTerminal as string) ?? terminals[0][0]}
              onChange={(e) => void autoSave({ preferredTerminal: e.target.value })}>
              {terminals.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
            </Select>
          </Row>
        </Section>
      </>
    );
  } else if (section === "appConfig") {
    body = <AppConfigSection editable={editable} saved={saved} update={update} save={save} autoSave={autoSave} scrollTo={scrollTo} />;
  } else if (section === "network") {
    body = <NetworkSection />;
  } else if (section === "data") {
    body = <DataSection editable={editable} autoSave={autoSave} form={form} />;
  } else if (section === "about") {
    body = <AboutSection />;
  } else {
    body = null;
  }

  return (
    <>
      <PageHeader title={title} />
      {/* One scroll area per section: another section starts at its top. */}
      <div key={section} className="min-h-0 flex-1 overflow-y-auto p-6" data-testid={`settings-${section}`}>
        <div className="max-w-2xl">{body}</div>
      </div>
      {/* Asked whichever section's save moved the data folder, and whenever the form says a restart is due. */}
      <ConfirmDialog open={form.restartRequired} variant="info" testId="data-dir-restart" title={t("settings.restartRequired")}
        message={t("settings.restartRequiredMessage")} confirmText={t("settings.restartNow")} cancelText={t("settings.restartLater")}
        onConfirm={() => void restartNow(form.acknowledgeRestart, t("settings.restartFailed"))} onCancel={form.acknowledgeRestart} />
    </>
  );
}

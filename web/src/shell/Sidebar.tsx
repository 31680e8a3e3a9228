import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES, type AppId } from "../lib/apps";
import { SETTINGS_SECTIONS, type SettingsSection, type View } from "../lib/views";
import { AppIcon, AppMark, IconBack, IconChart, IconChat, IconDatabase, IconFolder, IconGlobe, IconGrid, IconInfo, IconPlug, IconSettings, IconSidebar, IconSliders, IconSpark, IconText, IconUser } from "../components/icons";

// One icon per settings section, so the collapsed sidebar tells them apart.
const SECTION_ICONS = { general: IconSliders, appConfig: IconFolder, network: IconGlobe, data: IconDatabase, about: IconInfo } as const;
import { cx } from "../components/ui";
import { Tooltip } from "../components/Tooltip";
import { useAppVersion } from "../lib/useSettings";

function NavRow({ icon, label, active, collapsed, onClick, testId, hint, dot, quietDot, attention }: {
  icon: ReactNode; label: string; active?: boolean; collapsed: boolean; onClick: () => void; testId?: string; hint?: string;
  dot?: string;
  /** Why the row's app needs the user's attention (a warning mark with this as its tooltip). */
  attention?: string;
  /** The dot keeps out of the row's name (the row keeps its plain name); its text is its tooltip and the row's. */
  quietDot?: boolean;
}) {
  return (
    <button type="button" onClick={onClick} title={collapsed ? label : hint} aria-current={active ? "page" : undefined}
      data-testid={testId}
      className={cx("flex min-h-nav-row w-full items-center gap-2.5 rounded-control px-2 py-0.5 text-left text-body transition-colors",
        active ? "bg-selected font-medium text-fg-1" : "text-fg-2 hover:bg-subtle hover:text-fg-1",
        collapsed && "justify-center px-0")}>
      {icon}
      {/* A long label (Russian section names) takes a second line rather than losing its end. */}
      {collapsed ? <span className="sr-only" data-nav-label>{label}</span> : <span className="min-w-0 leading-tight [overflow-wrap:anywhere]" data-nav-label>{label}</span>}
      {attention ? <span title={attention} role="img" aria-label={attention} data-testid="attention-mark"
        className="ml-auto h-2 w-2 shrink-0 rounded-full bg-[var(--warning)]" /> : null}
      {dot && quietDot ? <span aria-hidden="true" title={dot} data-testid="tool-update-dot" className="ml-auto h-2 w-2 shrink-0 rounded-full bg-[var(--success)]" />
        : dot ? <span title={dot} data-testid="update-dot" className="ml-auto h-2 w-2 shrink-0 rounded-full bg-[var(--success)]" /> : null}
    </button>
  );
}

const EXPANDED_WIDTH = 200;

/** The strip that slides over the content while the sidebar changes its width. */
export type CoverStrip = { left: number; width: number; shift: number; tone: "sidebar" | "content" };

/**
 * The sidebar takes its new width at once and a strip covering the band between its two widths
 * slides away instead: when it narrows, a strip of the sidebar's colour retracts to the left
 * over the content; when it widens, a strip of the content's colour leaves to the right, so the
 * new labels are uncovered as it goes. Nothing slides for a user who asked for reduced motion.
 */
export function coverStrip(wasCollapsed: boolean, collapsed: boolean, mac: boolean, reducedMotion: boolean): CoverStrip | null {
  if (wasCollapsed === collapsed || reducedMotion) return null;
  const narrow = mac ? 84 : 72;
  const band = EXPANDED_WIDTH - narrow;
  return collapsed ? { left: narrow, width: band, shift: -band, tone: "sidebar" } : { left: narrow, width: band, shift: band, tone: "content" };
}

const STRIP_TIMING = { duration: 200, easing: "cubic-bezier(0.2, 0, 0, 1)", fill: "forwards" } as const;

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function useCoverStrip(collapsed: boolean) {
  const shown = useRef(collapsed);
  const stripRef = useRef<HTMLDivElement>(null);
  const [strip, setStrip] = useState<CoverStrip | null>(null);
  // Before the first paint of the new width, so the content is never seen uncovered.
  useLayoutEffect(() => {
    if (shown.current === collapsed) return;
    const mac = document.body.classList.contains("is-mac");
    const next = coverStrip(shown.current, collapsed, mac, prefersReducedMotion());
    shown.current = collapsed;
    setStrip(next);
  }, [collapsed]);
  useLayoutEffect(() => {
    const el = stripRef.current;
    if (!strip || !el) return;
    if (typeof el.animate !== "function") {
      setStrip(null);
      return;
    }
    const slide = el.animate([{ transform: "translateX(0)" }, { transform: `translateX(${strip.shift}px)` }], STRIP_TIMING);
    slide.onfinish = () => setStrip(null);
    return () => slide.cancel();
  }, [strip]);
  return { strip, stripRef };
}

export function Sidebar(props: {
  collapsed: boolean; onToggle: () => void; apps: AppId[]; currentApp: AppId; view: View; section: SettingsSection;
  updateAvailable: boolean;
  /** On the Mac the header carries the program's mark and name beside the window buttons. */
  mac?: boolean;
  /** A client tool has a newer release (the background check of the tool store). */
  toolUpdateAvailable?: boolean;
  /** The apps that need attention, each with the reason shown on its mark. */
  attention?: Partial<Record<AppId, string>>;
  onSelectApp: (a: AppId) => void; onSelectPage: (v: View) => void; onSelectSection: (s: SettingsSection) => void; onBack: () => void;
}) {
  const { t } = useTranslation();
  const { collapsed, view } = props;
  const version = useAppVersion();
  const { strip, stripRef } = useCoverStrip(collapsed);
  const appView = view === "providers" || view === "workspace" || view === "openclawConfig" || view === "hermesMemory";
  return (
    <nav aria-label="QuvixHub" data-testid="sidebar"
      className={cx("flex h-full shrink-0 flex-col border-r border-line bg-sidebar",
        collapsed ? "w-[72px] [.is-mac_&]:w-[84px]" : "w-[200px]")}>
      {strip ? <div ref={stripRef} aria-hidden="true" data-testid="sidebar-cover-strip"
        className={cx("pointer-events-none fixed inset-y-0 z-30", strip.tone === "sidebar" ? "border-r border-line bg-sidebar" : "bg-app")}
        style={{ left: strip.left, width: strip.width }} /> : null}
      <a href="#main-content" className="sr-only text-body focus:not-sr-only">{t("nav.skipToContent")}</a>
      <div data-drag-region className={cx("flex h-[52px] items-center px-3", collapsed ? "justify-center" : props.mac ? "justify-between" : "justify-end")}>
        {collapsed || !props.mac ? null : <span className="flex items-center gap-2 text-strong font-semibold" data-testid="sidebar-brand"><AppMark size={20} />QuvixHub</span>}
        <Tooltip content={t(collapsed ? "nav.expandSidebar" : "nav.collapseSidebar")} side="bottom">
          <button type="button" onClick={props.onToggle} aria-label={t(collapsed ? "nav.expandSidebar" : "nav.collapseSidebar")}
            className="rounded-control p-1.5 text-fg-2 hover:bg-subtle hover:text-fg-1" data-no-drag>
            <IconSidebar />
          </button>
        </Tooltip>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto px-2 pb-3">
        {view === "settings" ? (
          <>
            <NavRow icon={<IconBack />} label={t("nav.back")} collapsed={collapsed} onClick={props.onBack} testId="nav-back" />
            {collapsed ? null : <div className="mt-2 mb-1 px-2 text-caption font-semibold text-fg-3">{t("nav.settings")}</div>}
            {SETTINGS_SECTIONS.map((s) => (
              <NavRow key={s} icon={(() => {
                const Icon = SECTION_ICONS[s as keyof typeof SECTION_ICONS] ?? IconSettings;
                return <Icon />;
              })()} label={t(`settings.sections.${s}`)} active={props.section === s}
                collapsed={collapsed} onClick={() => props.onSelectSection(s)} testId={`nav-section-${s}`}
                dot={s === "about" && props.updateAvailable ? t("nav.settingsHasUpdate") : undefined} />
            ))}
            {collapsed || !version ? null : <div className="mt-auto px-2 pt-4 text-caption text-fg-3" data-testid="sidebar-version">QuvixHub v{version}</div>}
          </>
        ) : (
          <>
            <ul className="flex flex-col gap-0.5" data-testid="app-list">
              {props.apps.map((a) => (
                <li key={a}>
                  <NavRow icon={<AppIcon app={a} />} label={APP_NAMES[a]} active={appView && a === props.currentApp}
                    collapsed={collapsed} onClick={() => props.onSelectApp(a)} testId={`nav-app-${a}`} attention={props.attention?.[a]} />
                </li>
              ))}
            </ul>
            <hr className="my-2 border-line" />
            <NavRow icon={<AppMark size={16} />} label={t("quvixEntry.title")} hint={t("quvixEntry.hint")} active={view === "quvix"}
              collapsed={collapsed} onClick={() => props.onSelectPage("quvix")} testId="nav-quvix" />
            <NavRow icon={<IconPlug />} label={t("nav.mcp")} active={view === "mcp"} collapsed={collapsed} onClick={() => props.onSelectPage("mcp")} />
            <NavRow icon={<IconSpark />} label={t("nav.skills")} active={view === "skills"} collapsed={collapsed} onClick={() => props.onSelectPage("skills")} />
            <NavRow icon={<IconText />} label={t("nav.prompts")} active={view === "prompts"} collapsed={collapsed} onClick={() => props.onSelectPage("prompts")} />
            <NavRow icon={<IconChat />} label={t("nav.sessions")} active={view === "sessions"} collapsed={collapsed} onClick={() => props.onSelectPage("sessions")} />
            <NavRow icon={<IconChart />} label={t("nav.usage")} active={view === "usage"} collapsed={collapsed} onClick={() => props.onSelectPage("usage")} testId="nav-usage" />
            <NavRow icon={<IconUser />} label={t("nav.auth")} active={view === "auth"} collapsed={collapsed} onClick={() => props.onSelectPage("auth")} testId="nav-auth" />
            <hr className="my-2 border-line" />
            <NavRow icon={<IconGrid />} label={t("nav.apps")} active={view === "apps"} collapsed={collapsed} onClick={() => props.onSelectPage("apps")}
              dot={props.toolUpdateAvailable ? t("nav.appsHasUpdate") : undefined} quietDot
              hint={props.toolUpdateAvailable ? t("nav.appsHasUpdate") : undefined} />
            <NavRow icon={<IconSettings />} label={t("nav.settings")} collapsed={collapsed} onClick={() => props.onSelectPage("settings")} testId="nav-settings"
              dot={props.updateAvailable ? t("nav.settingsHasUpdate") : undefined} />
          </>
        )}
      </div>
    </nav>
  );
}

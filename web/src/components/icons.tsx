// Icons drawn for this interface: simple strokes on a 24-unit grid.
import type { ReactNode, SVGProps } from "react";
import { APP_NAMES, APPS, appIconName, isAppId } from "../lib/apps";
import { ProviderIcon } from "./ProviderIcon";

type IconProps = SVGProps<SVGSVGElement> & { size?: number };

function Svg({ size = 16, children, ...rest }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8}
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" {...rest}>
      {children}
    </svg>
  );
}

export const IconSidebar = (p: IconProps) => (
  <Svg {...p}><rect x="3" y="4" width="18" height="16" rx="3" /><path d="M9 4v16" /></Svg>
);
export const IconSettings = (p: IconProps) => (
  <Svg {...p}><circle cx="12" cy="12" r="3" /><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" /></Svg>
);
export const IconPlug = (p: IconProps) => (
  <Svg {...p}><path d="M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0V8zM12 17v4" /></Svg>
);
export const IconSpark = (p: IconProps) => (
  <Svg {...p}><path d="M12 3l2.2 6.3L20.5 12l-6.3 2.2L12 20.5l-2.2-6.3L3.5 12l6.3-2.7z" /></Svg>
);
export const IconText = (p: IconProps) => (
  <Svg {...p}><path d="M5 6h14M5 11h14M5 16h9" /></Svg>
);
export const IconChat = (p: IconProps) => (
  <Svg {...p}><path d="M4 5h16v11H9l-5 4z" /></Svg>
);
export const IconChart = (p: IconProps) => (
  <Svg {...p}><path d="M4 20V10M10 20V4M16 20v-7M22 20H2" /></Svg>
);
export const IconGrid = (p: IconProps) => (
  <Svg {...p}><rect x="4" y="4" width="6" height="6" rx="1.5" /><rect x="14" y="4" width="6" height="6" rx="1.5" /><rect x="4" y="14" width="6" height="6" rx="1.5" /><rect x="14" y="14" width="6" height="6" rx="1.5" /></Svg>
);
export const IconUser = (p: IconProps) => (
  <Svg {...p}><circle cx="12" cy="8" r="4" /><path d="M4 21a8 8 0 0 1 16 0" /></Svg>
);
export const IconBack = (p: IconProps) => (
  <Svg {...p}><path d="M15 5l-7 7 7 7" /></Svg>
);
export const IconMore = (p: IconProps) => (
  <Svg {...p}><circle cx="5" cy="12" r="1.2" /><circle cx="12" cy="12" r="1.2" /><circle cx="19" cy="12" r="1.2" /></Svg>
);
export const IconPlus = (p: IconProps) => (
  <Svg {...p}><path d="M12 5v14M5 12h14" /></Svg>
);
export const IconSearch = (p: IconProps) => (
  <Svg {...p}><circle cx="11" cy="11" r="6" /><path d="M20 20l-4.5-4.5" /></Svg>
);
export const IconInfo = (p: IconProps) => (
  <Svg {...p}><circle cx="12" cy="12" r="9" /><path d="M12 11v6M12 7.5v.5" /></Svg>
);
export const IconWarning = (p: IconProps) => (
  <Svg {...p}><path d="M12 3l10 18H2z" /><path d="M12 10v5M12 18v.5" /></Svg>
);
export const IconRoute = (p: IconProps) => (
  <Svg {...p}><circle cx="6" cy="18" r="2.5" /><circle cx="18" cy="6" r="2.5" /><path d="M8.5 18H15a3 3 0 0 0 0-6H9a3 3 0 0 1 0-6h6.5" /></Svg>
);
export const IconMinimize = (p: IconProps) => <Svg {...p}><path d="M5 12h14" /></Svg>;
export const IconMaximize = (p: IconProps) => <Svg {...p}><rect x="5" y="5" width="14" height="14" rx="1.5" /></Svg>;
export const IconClose = (p: IconProps) => <Svg {...p}><path d="M6 6l12 12M18 6L6 18" /></Svg>;
// Settings sections and card actions.
export const IconSliders = (p: IconProps) => (
  <Svg {...p}><path d="M4 7h9M17 7h3M4 17h3M11 17h9" /><circle cx="15" cy="7" r="2" /><circle cx="9" cy="17" r="2" /></Svg>
);
export const IconFolder = (p: IconProps) => (
  <Svg {...p}><path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" /></Svg>
);
export const IconGlobe = (p: IconProps) => (
  <Svg {...p}><circle cx="12" cy="12" r="8.5" /><path d="M3.5 12h17M12 3.5c2.5 2.6 2.5 14.4 0 17M12 3.5c-2.5 2.6-2.5 14.4 0 17" /></Svg>
);
export const IconDatabase = (p: IconProps) => (
  <Svg {...p}><ellipse cx="12" cy="6" rx="7" ry="2.5" /><path d="M5 6v12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5V6M5 12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5" /></Svg>
);
export const IconPulse = (p: IconProps) => <Svg {...p}><path d="M3 12h4l2.5-5 4 10 2.5-5H21" /></Svg>;
export const IconGauge = (p: IconProps) => (
  <Svg {...p}><path d="M4.5 17a8 8 0 1 1 15 0" /><path d="M12 13l3.5-3.5" /><circle cx="12" cy="13" r="1.2" /></Svg>
);
export const IconTerminal = (p: IconProps) => (
  <Svg {...p}><rect x="3" y="4.5" width="18" height="15" rx="2" /><path d="M7 10l3 2.5L7 15M12.5 15H17" /></Svg>
);
export const IconCopy = (p: IconProps) => (
  <Svg {...p}><rect x="8.5" y="8.5" width="11" height="11" rx="2" /><path d="M15.5 8.5V6.5a2 2 0 0 0-2-2h-7a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h2" /></Svg>
);
export const IconTrash = (p: IconProps) => (
  <Svg {...p}><path d="M4.5 7h15M9.5 7V5h5v2M6.5 7l1 12.5h9l1-12.5M10 10.5v6M14 10.5v6" /></Svg>
);

/** The product mark: a lens with a tail, on a dark rounded square. */
export function AppMark({ size = 20 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect width="32" height="32" rx="7" fill="#18181b" />
      <circle cx="15" cy="15" r="8" fill="none" stroke="#f97316" strokeWidth="3" />
      <path d="M19 19l6 6" stroke="#f97316" strokeWidth="3" strokeLinecap="round" />
      <circle cx="15" cy="15" r="2.5" fill="#fafafa" />
    </svg>
  );
}

// Claude Code and Claude Desktop share Anthropic's mark: a small badge tells the terminal
// client from the desktop one.
function AppBadge({ kind, size }: { kind: "terminal" | "desktop"; size: number }) {
  const side = Math.max(8, Math.round(size * 0.55));
  const glyph = kind === "desktop"
    ? <path d="M6.5 8h11v7h-11zM10 18h4M12 15v3" />
    : <path d="M7 9l3 3-3 3M12.5 15.5h4.5" />;
  return (
    <span data-testid="app-icon-badge" className="absolute -bottom-0.5 -right-0.5 flex items-center justify-center rounded-full border border-line bg-surface text-fg-2"
      style={{ width: side, height: side }}>
      <Svg size={side - 2} strokeWidth={2.6}>{glyph}</Svg>
    </span>
  );
}

/**
 * A client app's icon: the catalogue's image without the initials fallback, in a box 2 px
 * larger, with the small badge for the two Claude apps. It sits beside the app's name, so it
 * is hidden from screen readers.
 */
export function AppIcon({ app, size = 16, badge: ownBadge, otherwise }: {
  app: string; size?: number;
  /** What stands in the icon's place when the app has no image (or it failed to load). */
  otherwise?: ReactNode;
  /** In place of the app's own badge: the desktop client of a command-line app's vendor is a desktop app. */
  badge?: "terminal" | "desktop";
}) {
  const known = isAppId(app);
  const badge = ownBadge ?? (known ? APPS[app].iconBadge : null);
  return (
    <span aria-hidden="true" data-app-icon={app} className="relative inline-flex shrink-0 items-center justify-center"
      style={{ width: size + 2, height: size + 2 }}>
      <ProviderIcon icon={known ? appIconName(app) : app} name={known ? APP_NAMES[app] : app} size={size} fallback={false} otherwise={otherwise} />
      {badge ? <AppBadge kind={badge} size={size} /> : null}
    </span>
  );
}

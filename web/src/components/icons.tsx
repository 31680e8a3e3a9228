// Icons drawn for this interface: simple strokes on a 24-unit grid.
import type { SVGProps } from "react";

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

const APP_COLORS: Record<string, string> = {
  claude: "#c2613f", "claude-desktop": "#b4573a", codex: "#3f3f46", gemini: "#3367d6", grokbuild: "#111827",
  opencode: "#0f766e", dsh: "#4d6bfe", openclaw: "#dc2626", hermes: "#a16207", pi: "#7c3aed", mcode: "#e11d48",
  kimi: "#0ea5e9", agy: "#2563eb", omp: "#6d28d9", copilot: "#1f2937",
};

/** An app's badge: its initial on its colour (no vendor artwork). */
export function AppIcon({ app, size = 20 }: { app: string; size?: number }) {
  const letter = app === "claude-desktop" ? "D" : app === "dsh" ? "H" : app.charAt(0).toUpperCase();
  return (
    <svg width={size} height={size} viewBox="0 0 20 20" aria-hidden="true" className="shrink-0">
      <rect width="20" height="20" rx="5" fill={APP_COLORS[app] ?? "#52525b"} />
      <text x="10" y="14" textAnchor="middle" fontSize="11" fontWeight="600" fill="#fff" fontFamily="system-ui, sans-serif">
        {letter}
      </text>
    </svg>
  );
}

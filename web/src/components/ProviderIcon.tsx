// A provider's icon: a built-in image, the user's own image, else the name's initials.
import { useState, type ReactNode } from "react";
import { adaptedVectorIcon, initials, isCustomIcon, isDarkColor } from "../lib/providers/icons";
import { useIconCatalogState } from "../lib/providers/iconCatalogLoader";

export function ProviderIcon({ icon, name, color, size = 32, fallback = true, otherwise }: {
  icon?: string; name: string; color?: string;
  /** Pixels, or a CSS length ("1.5em") that follows the text around the icon. */
  size?: number | string;
  fallback?: boolean;
  /** Without the initials' fallback: what stands where no image could be drawn. */
  otherwise?: ReactNode;
}) {
  const [failedSrc, setFailedSrc] = useState("");
  const custom = isCustomIcon(icon);
  const named = !!icon && !custom;
  const { catalog, unavailable } = useIconCatalogState(named);
  const box = { width: size, height: size };
  if (named && !catalog && !unavailable) {
    // The catalogue is still on its way: keep the icon's place so the card does not shift. One
    // that could not be loaded knows no name: the initials stand in, as for an unknown name.
    return <span aria-hidden className="inline-block shrink-0 rounded-icon bg-subtle" style={box} />;
  }
  const entry = named ? catalog?.iconMetadata(icon) : undefined;
  const wanted = color?.trim() ? color.trim() : entry?.defaultColor && entry.defaultColor !== "currentColor" ? entry.defaultColor : "";
  const tint = wanted && !isDarkColor(wanted) ? wanted : undefined;
  if (named && catalog && !catalog.isRasterIconName(icon)) {
    const svg = catalog.vectorIcon(icon);
    if (svg) {
      // Our own catalogue markup only (never user data); redrawn in the text colour when it is all dark.
      const adapted = catalog.canRecolourVectorIcon(icon) ? adaptedVectorIcon(svg) : null;
      return (
        <span role="img" aria-label={name} title={name} className="inline-flex shrink-0 items-center justify-center leading-none"
          style={{ ...box, fontSize: size, color: adapted ? undefined : tint }}
          dangerouslySetInnerHTML={{ __html: adapted ?? svg }} />
      );
    }
  }
  const src = custom ? icon! : named && catalog ? catalog.rasterIcon(icon) : "";
  if (src && src !== failedSrc) {
    return <img src={src} alt={name} title={name} style={box} loading="lazy" onError={() => setFailedSrc(src)}
      className="shrink-0 rounded-sm object-contain" />;
  }
  if (!fallback) return otherwise ?? null;
  // The initials take the provider's colour as an image would (a dark one stays unreadable on a dark theme).
  return (
    <span title={name} aria-label={name} role="img"
      className="inline-flex shrink-0 items-center justify-center rounded-icon bg-subtle font-semibold text-fg-2"
      style={{ ...box, fontSize: initialsFontSize(size), color: tint }}>
      {initials(name)}
    </span>
  );
}

/** Half the icon, at least 12 px; an icon sized in CSS units gets half the font size around it. */
function initialsFontSize(size: number | string): number | string {
  return typeof size === "number" ? Math.max(12, size / 2) : "0.5em";
}

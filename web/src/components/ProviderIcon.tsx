// A provider's icon: a built-in mark, the user's own image, else the name's initials.
import { useState } from "react";
import { iconEntry, initials, isCustomIcon, isDarkColor } from "../lib/providers/icons";

export function ProviderIcon({ icon, name, color, size = 32, fallback = true }: {
  icon?: string; name: string; color?: string; size?: number; fallback?: boolean;
}) {
  const [failed, setFailed] = useState(false);
  const entry = isCustomIcon(icon) ? undefined : iconEntry(icon);
  const wanted = color?.trim() ? color.trim() : entry && entry.defaultColor !== "currentColor" ? entry.defaultColor : "";
  const fill = wanted && !isDarkColor(wanted) ? wanted : "currentColor";
  if (entry) {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" role="img" aria-label={name} className="shrink-0">
        <title>{name}</title>
        <path d={entry.path} fill={fill} fillRule="evenodd" />
      </svg>
    );
  }
  if (icon && isCustomIcon(icon) && !failed) {
    return <img src={icon} alt={name} title={name} width={size} height={size} loading="lazy" onError={() => setFailed(true)}
      className="shrink-0 rounded-[6px] object-contain" />;
  }
  if (!fallback) return null;
  return (
    <span title={name} aria-label={name} role="img"
      className="inline-flex shrink-0 items-center justify-center rounded-[8px] bg-subtle font-semibold text-fg-2"
      style={{ width: size, height: size, fontSize: Math.max(12, size / 2) }}>
      {initials(name)}
    </span>
  );
}

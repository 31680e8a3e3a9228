// Shared building blocks: button, switch, segmented control, select, page header.
import type { ButtonHTMLAttributes, ReactNode, Ref, SelectHTMLAttributes } from "react";
import { mergeClasses } from "./classMerge";

const VARIANTS: Record<string, string> = {
  default: "bg-action text-action-fg hover:bg-action-hover",
  // A destructive action takes the base palette's destructive pair, not the danger state colour.
  destructive: "bg-destructive text-destructive-fg hover:opacity-90",
  outline: "border border-line-strong bg-surface text-fg-1 hover:bg-subtle",
  secondary: "bg-subtle text-fg-1 hover:bg-selected",
  ghost: "text-fg-2 hover:bg-subtle hover:text-fg-1",
  link: "text-action-text underline-offset-2 hover:underline",
  mcp: "border border-action bg-action-soft text-action-text hover:bg-action hover:text-action-fg",
  // The inverse chip surface: dark on a light page, light on a dark one.
  solid: "bg-inverse text-inverse-fg hover:bg-inverse-hover",
  neutral: "border border-line bg-subtle text-fg-1 hover:bg-selected",
  quiet: "text-fg-3 hover:text-fg-1",
  // The three connection modes of an app, each in its own colour family: a soft chip edged and
  // written in the mode's colour that fills with it under the pointer.
  direct: "border border-direct-border bg-direct-soft text-direct-text hover:bg-direct-solid hover:text-direct-on",
  route: "border border-route-border bg-route-soft text-route-text hover:bg-route-solid hover:text-route-on",
  stack: "border border-stack-border bg-stack-soft text-stack-text hover:bg-stack-solid hover:text-stack-on",
};
const SIZES: Record<string, string> = {
  default: "h-control px-3 text-body",
  sm: "h-control-sm px-2.5 text-caption",
  icon: "h-control w-control justify-center",
  "icon-compact": "h-control-sm w-control-sm justify-center",
  lg: "h-10 px-4 text-strong",
  compact: "h-control-sm px-2 text-caption",
  regular: "h-control px-3 text-body",
};

/** A tooltip's text: a trailing "…" or "..." of a button label is not repeated in its tooltip. */
export function tooltipText(text: string): string {
  return text.replace(/(?:…|\.\.\.)\s*$/u, "");
}

/** Class names joined, a later one of a kind replacing an earlier one (a caller's size beats the default). */
export function cx(...parts: (string | false | null | undefined)[]): string {
  return mergeClasses(parts.filter(Boolean).join(" "));
}

export function Button({
  variant = "default", size = "default", className, ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: keyof typeof VARIANTS; size?: keyof typeof SIZES; ref?: Ref<HTMLButtonElement> }) {
  return (
    <button type="button"
      className={cx("inline-flex items-center gap-1.5 whitespace-nowrap rounded-control font-medium transition-[transform,background-color] disabled:opacity-50 disabled:pointer-events-none",
        // A menu's trigger keeps its size while pressed: the menu opens under it.
        !rest["aria-haspopup"] && "active:scale-[0.96]", VARIANTS[variant], SIZES[size], className)}
      {...rest} />
  );
}

export function Switch({ checked, onChange, label, disabled }: {
  checked: boolean; onChange: (v: boolean) => void; label: string; disabled?: boolean;
}) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cx("relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors disabled:opacity-45",
        checked ? "bg-action" : "bg-[var(--control-off)]")}>
      <span className={cx("inline-block h-4 w-4 rounded-full bg-white shadow-v7-sm transition-transform",
        checked ? "translate-x-[18px]" : "translate-x-0.5")} />
    </button>
  );
}

export function SegmentedControl<T extends string>({ value, options, onChange, label }: {
  value: T; options: { value: T; label: string }[]; onChange: (v: T) => void; label: string;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-control bg-subtle p-0.5">
      {options.map((o) => (
        <button key={o.value} type="button" role="radio" aria-checked={o.value === value}
          onClick={() => onChange(o.value)}
          className={cx("h-control-sm rounded-sm px-3 text-caption transition-colors",
            o.value === value ? "bg-surface font-medium text-action-text shadow-v7-sm" : "text-fg-2 hover:text-fg-1")}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Select({ className, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select className={cx("h-control rounded-control border border-line bg-surface px-2 text-body text-fg-1", className)} {...rest} />
  );
}

/** A view's header: 52 px high, a window-drag region except its interactive parts. */
export function PageHeader({ title, icon, actions, leading, tabs, subtitle }: {
  title: ReactNode; icon?: ReactNode; actions?: ReactNode; leading?: ReactNode;
  /** A tab strip right after the title (the apps with pages beside their providers). */
  tabs?: ReactNode;
  /** A line under the title, within the header's 52 px. */
  subtitle?: ReactNode;
}) {
  return (
    <header data-drag-region className="flex h-[52px] shrink-0 items-center gap-2 border-b border-line px-4">
      {leading}
      {icon}
      {subtitle ? (
        <div className="min-w-0">
          <h1 className="truncate text-title font-semibold leading-tight text-fg-1">{title}</h1>
          <p className="truncate text-caption text-fg-3">{subtitle}</p>
        </div>
      ) : (
        <h1 className="truncate text-title font-semibold text-fg-1">{title}</h1>
      )}
      {tabs}
      <div className="ml-auto flex items-center gap-1.5" data-no-drag>{actions}</div>
    </header>
  );
}

// Hints written for a help bubble open with a light-bulb mark and a blank; beside a field it is
// noise. Only that one blank goes: a line break after it is the text's own.
export const withoutBulb = (text: string): string => text.replace(/^\u{1F4A1}[^\S\n]?/u, "");

export function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex min-h-card items-center gap-4 border-b border-line py-card-y last:border-b-0">
      <div className="min-w-0 flex-1">
        <div className="text-body text-fg-1">{label}</div>
        {hint ? <div className="text-caption text-fg-3">{withoutBulb(hint)}</div> : null}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

export function Section({ title, action, children }: { title: ReactNode; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="mb-6">
      <div className="mb-2 flex items-center gap-2">
        <h2 className="flex min-w-0 flex-1 items-center gap-2 text-section font-semibold text-fg-1">{title}</h2>
        {action}
      </div>
      <div className="rounded-panel border border-line bg-surface px-4 shadow-v7-sm">{children}</div>
    </section>
  );
}

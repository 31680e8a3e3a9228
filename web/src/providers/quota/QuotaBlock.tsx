// The quota block panel: a header (title, age of the answer, refresh) over one row per window
// with its bar, and the footers that say why nothing could be read or what was bought beyond the plan.
import { useTranslation } from "react-i18next";
import { relativeTime, type QuotaTone } from "../../lib/providers/quota";
import type { QuotaBlockView } from "../../lib/providers/quotaBlock";
import { cx } from "../../components/ui";
import { QuotaRefreshButton } from "./QuotaRefreshButton";

const TONE_CLASS: Record<QuotaTone, string> = {
  normal: "text-[var(--success)]",
  muted: "text-fg-3",
  warning: "text-[var(--warning)]",
  danger: "text-danger-text",
  plain: "",
};

// Windows in good standing share the first chart colour; only warning and danger stand out.
export const BAR_COLOUR: Record<QuotaTone, string> = {
  normal: "var(--chart-1, var(--action-bg))",
  muted: "var(--chart-1, var(--action-bg))",
  plain: "var(--chart-1, var(--action-bg))",
  warning: "var(--warning)",
  danger: "var(--danger)",
};

export function QuotaBlock({ view, now, queriedAt, loading = false, onRefresh, testId = "quota-block" }: {
  view: QuotaBlockView;
  /** The time the view was drawn for, so the age and the reset hints agree. */
  now: number;
  queriedAt?: number;
  loading?: boolean;
  onRefresh?: () => unknown;
  testId?: string;
}) {
  const { t } = useTranslation();
  return (
    <section data-testid={testId} aria-busy={loading || undefined} className="rounded-panel border border-line bg-subtle px-3 py-2 text-caption">
      <header className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate font-medium text-fg-1">{view.title}</span>
        {/* The age stays while the figures are read again: the turning arrows say that. */}
        {queriedAt !== undefined ? <span className="shrink-0 text-fg-3">{t("quota.updatedAt", { time: relativeTime(queriedAt, now, t) })}</span> : null}
        {onRefresh ? (
          <QuotaRefreshButton loading={loading} onRefresh={onRefresh} testId="quota-block-refresh"
            className="text-fg-3 hover:bg-surface" />
        ) : null}
      </header>
      {view.rows.length > 0 ? (
        // One grid for all rows: the label column is as wide as the longest label (a fixed width
        // cut short labels such as "Relay credits"), and the bars still line up.
        <ul className="mt-1.5 grid grid-cols-[minmax(72px,max-content)_120px_auto_minmax(0,1fr)] gap-x-2 gap-y-1">
          {view.rows.map((r) => (
            <li key={`${r.line.kind}:${r.line.key}`} className="col-span-4 grid grid-cols-subgrid items-center" data-testid="quota-block-row" data-tone={r.line.tone}>
              <span className="max-w-48 truncate text-fg-2" title={r.line.label}>{r.line.label}</span>
              {r.bar !== undefined ? (
                <span className="h-1.5 w-[120px] overflow-hidden rounded-full bg-line" role="meter" aria-valuemin={0} aria-valuemax={100}
                  aria-valuenow={r.bar} aria-label={r.line.text}>
                  <span className="block h-full rounded-full" style={{ width: `${r.bar}%`, background: BAR_COLOUR[r.line.tone] }} />
                </span>
              ) : (
                <span className="w-[120px] truncate text-fg-3" title={r.caption}>{r.caption}</span>
              )}
              <span className={cx("shrink-0 font-medium tabular-nums", TONE_CLASS[r.line.tone])}>{r.line.value}</span>
              <span className="min-w-0 truncate text-right text-fg-3">
                {[r.resetHint !== undefined ? t("subscription.resetsIn", { time: r.resetHint }) : null, r.note ?? null].filter(Boolean).join(" · ")}
              </span>
            </li>
          ))}
        </ul>
      ) : null}
      {view.footers.map((f, i) => (
        <p key={i} className="mt-1.5 text-fg-2" data-testid="quota-block-footer">
          <span className={f.tone ? TONE_CLASS[f.tone] : undefined}>{f.text}</span>
          {f.detail ? <span className="text-fg-3"> · {f.detail}</span> : null}
        </p>
      ))}
    </section>
  );
}

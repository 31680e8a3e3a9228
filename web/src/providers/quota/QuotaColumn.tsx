// The quota column of an account row in the accounts centre: every window as a line (label,
// bar, value, reset countdown), or why the quota could not be read; above the lines the age of
// the answer ("Updating…" while one is on its way) and a refresh button, the only way the
// column is read again.
import { useTranslation } from "react-i18next";
import { formatResetIn, relativeTime, type QuotaLine, type QuotaTone } from "../../lib/providers/quota";
import { cx } from "../../components/ui";
import { BAR_COLOUR } from "./QuotaBlock";
import { QuotaRefreshButton } from "./QuotaRefreshButton";

const TONE_CLASS: Record<QuotaTone, string> = {
  normal: "text-[var(--success)]",
  muted: "text-fg-3",
  warning: "text-[var(--warning)]",
  danger: "text-danger-text",
  plain: "text-fg-1",
};

export function QuotaColumn({ lines, now, queriedAt, loading, onRefresh, testId = "account-quota" }: {
  lines: readonly QuotaLine[];
  now: number;
  queriedAt?: number;
  loading: boolean;
  onRefresh: () => unknown;
  testId?: string;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex w-[240px] shrink-0 flex-col gap-0.5 text-caption" data-testid={testId} aria-busy={loading || undefined}>
      <div className="flex items-center justify-end gap-1.5 text-fg-3">
        <span data-testid="account-quota-age">
          {loading ? t("quota.updating") : queriedAt !== undefined ? t("quota.updatedAt", { time: relativeTime(queriedAt, now, t) }) : null}
        </span>
        <QuotaRefreshButton loading={loading} onRefresh={onRefresh} testId="account-quota-refresh"
          className="hover:bg-subtle hover:text-fg-1" />
      </div>
      {lines.map((line) => <ColumnLine key={`${line.kind}:${line.key}`} line={line} now={now} />)}
    </div>
  );
}

function ColumnLine({ line, now }: { line: QuotaLine; now: number }) {
  const { t } = useTranslation();
  if (line.kind === "expired" || (line.bar === undefined && !line.value && line.text === line.label)) {
    // A line that is one text (an expired plan) reads once, in its tone.
    return <p className={TONE_CLASS[line.tone]} data-testid="quota-line" data-tone={line.tone}>{line.text}</p>;
  }
  if (line.kind === "failed") {
    return (
      <p className="text-danger-text" data-testid="quota-line" data-tone={line.tone}>
        {t("quota.failed")}{line.detail ? <span className="text-fg-3"> · {line.detail}</span> : null}
      </p>
    );
  }
  const resetsIn = line.resetsAt !== undefined && line.resetsAt > now ? formatResetIn(line.resetsAt - now) : null;
  return (
    <div className="flex items-center gap-1.5" data-testid="quota-line" data-tone={line.tone}>
      <span className="w-[112px] shrink-0 truncate text-fg-2" title={line.label}>{line.label}</span>
      {line.bar !== undefined ? (
        <span className="h-1.5 min-w-0 flex-1 overflow-hidden rounded-full bg-line" role="meter" aria-valuemin={0} aria-valuemax={100}
          aria-valuenow={Math.max(0, Math.min(100, line.bar))} aria-label={line.text}>
          <span className="block h-full rounded-full"
            style={{ width: `${Math.max(0, Math.min(100, line.bar))}%`, background: BAR_COLOUR[line.tone] }} />
        </span>
      ) : <span className="min-w-0 flex-1 truncate text-fg-3" title={line.text}>{line.value ? null : line.text}</span>}
      {line.value ? <span className={cx("shrink-0 font-medium tabular-nums", TONE_CLASS[line.tone])}>{line.value}</span> : null}
      <span className="w-[52px] shrink-0 whitespace-nowrap text-right tabular-nums text-fg-3"
        aria-label={resetsIn ? t("subscription.resetsIn", { time: resetsIn }) : undefined}>
        {resetsIn}
      </span>
    </div>
  );
}

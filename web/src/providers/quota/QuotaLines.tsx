// The compact quota column at the end of a card: the kept lines, a reset countdown when a
// window resets later, a tooltip with every line and the age of the result, and a refresh
// that spins for at least 600 ms so a quick answer is still seen to happen.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { compactLines, formatResetIn, relativeTime, type QuotaLine, type QuotaTone } from "../../lib/providers/quota";
import { cx } from "../../components/ui";

const TONE_CLASS: Record<QuotaTone, string> = {
  normal: "text-[var(--success)]",
  muted: "text-fg-3",
  warning: "text-[var(--warning)]",
  danger: "text-danger-text",
  plain: "",
};

/** A clock that ticks every 30 s while something on screen depends on the time. */
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(id);
  }, [active]);
  return now;
}

const ClockIcon = () => (
  <svg width="10" height="10" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round" aria-hidden="true">
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3 2" />
  </svg>
);

const rowText = (l: QuotaLine) => (l.kind === "tier" ? `${l.short ?? l.label} ${l.value}` : l.text);

export function QuotaLines({ lines, rows = 2, queriedAt, loading = false, onRefresh, testId = "quota-lines" }: {
  lines: readonly QuotaLine[];
  rows?: number;
  queriedAt?: number;
  loading?: boolean;
  onRefresh?: () => Promise<unknown>;
  testId?: string;
}) {
  const { t } = useTranslation();
  const kept = compactLines(lines, rows);
  const hasReset = kept.some((l) => l.resetsAt !== undefined);
  const now = useNow(hasReset || queriedAt !== undefined);
  const countdown = kept.some((l) => l.resetsAt !== undefined && l.resetsAt > now);
  const [spinning, setSpinning] = useState(false);
  const mounted = useRef(true);
  useEffect(() => () => {
    mounted.current = false;
  }, []);

  const refresh = async () => {
    if (!onRefresh || spinning || loading) return;
    setSpinning(true);
    const minimum = new Promise((r) => setTimeout(r, 600));
    await Promise.allSettled([onRefresh(), minimum]);
    if (mounted.current) setSpinning(false);
  };

  if (kept.length === 0) return null;
  const tooltip = [
    ...lines.map((l) => (l.resetsAt !== undefined && l.resetsAt > now ? `${l.text} · ${t("subscription.resetsIn", { time: formatResetIn(l.resetsAt - now) })}` : l.text)),
    ...(queriedAt !== undefined ? [t("quota.updatedAt", { time: relativeTime(queriedAt, now, t) })] : []),
    ...(onRefresh ? [t("quota.clickToRefresh")] : []),
  ].join("\n");
  const Tag = onRefresh ? "button" : "div";
  return (
    <Tag type={onRefresh ? "button" : undefined} title={tooltip} onClick={onRefresh ? () => void refresh() : undefined}
      aria-busy={spinning || loading || undefined} data-testid={testId}
      className={cx("flex shrink-0 flex-col items-stretch gap-0.5 rounded-control px-1.5 py-0.5 text-left text-caption",
        countdown ? "w-[194px]" : "w-[136px]", onRefresh && "hover:bg-subtle", (spinning || loading) && "opacity-60")}>
      {kept.map((l) => (
        <span key={`${l.kind}:${l.key}`} className="flex min-w-0 items-center gap-1.5" data-testid="quota-line" data-tone={l.tone}>
          <span className={cx("min-w-0 flex-1 truncate", l.kind === "tier" ? "text-fg-2" : TONE_CLASS[l.tone])}>
            {l.kind === "tier" ? (
              <>{l.short ?? l.label} <span className={cx("font-medium", TONE_CLASS[l.tone])}>{l.value}</span></>
            ) : rowText(l)}
          </span>
          {countdown ? (
            <span className="w-[52px] shrink-0 text-right tabular-nums text-fg-3"
              aria-label={l.resetsAt !== undefined && l.resetsAt > now ? t("subscription.resetsIn", { time: formatResetIn(l.resetsAt - now) }) : undefined}>
              {l.resetsAt !== undefined && l.resetsAt > now ? (
                <span className="inline-flex items-center justify-end gap-0.5"><ClockIcon />{formatResetIn(l.resetsAt - now)}</span>
              ) : null}
            </span>
          ) : null}
        </span>
      ))}
    </Tag>
  );
}

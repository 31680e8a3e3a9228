// The compact quota column at the end of a card: the kept lines, a reset countdown when a
// window resets later, a tooltip with every line and the age of the result, and a refresh
// that spins for at least 600 ms so a quick answer is still seen to happen.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { compactLines, formatResetIn, refreshAtLeast, refreshFailed, relativeTime, type QuotaLine, type QuotaTone } from "../../lib/providers/quota";
import { cx } from "../../components/ui";
import { useNow } from "../../lib/useNow";

const TONE_CLASS: Record<QuotaTone, string> = {
  normal: "text-[var(--success)]",
  muted: "text-fg-3",
  warning: "text-[var(--warning)]",
  danger: "text-danger-text",
  plain: "",
};

const ClockIcon = () => (
  <svg width="10" height="10" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round" aria-hidden="true">
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3 2" />
  </svg>
);

const rowText = (l: QuotaLine) => (l.kind === "tier" ? `${l.short ?? l.label} ${l.value}` : l.text);

/** A row of the compact column: one line, or several that share it (written by their short forms). */
export type QuotaRow = QuotaLine | readonly QuotaLine[];

const rowLines = (row: QuotaRow): readonly QuotaLine[] => (Array.isArray(row) ? row : [row as QuotaLine]);

/**
 * The rows kept: chosen as single lines are, a shared row standing by its tightest line (and by
 * its smallest window, with a short form only when every line of it has one).
 */
export function compactRows(rows: readonly QuotaRow[], max: number): QuotaRow[] {
  const standIns = new Map<QuotaLine, QuotaRow>();
  const lines = rows.map((row) => {
    const of = rowLines(row);
    if (of.length === 1) {
      standIns.set(of[0], row);
      return of[0];
    }
    const tightest = of.reduce((a, b) => ((b.left ?? Infinity) < (a.left ?? Infinity) ? b : a));
    const standIn: QuotaLine = { ...tightest, window: Math.min(...of.map((l) => l.window)),
      short: of.every((l) => l.short !== undefined) ? tightest.short : undefined };
    standIns.set(standIn, row);
    return standIn;
  });
  return compactLines(lines, max).map((l) => standIns.get(l)!);
}

/** The soonest reset still ahead among a row's lines. */
const rowResetsAt = (row: QuotaRow, now: number): number | undefined =>
  rowLines(row).reduce<number | undefined>((soonest, l) =>
    l.resetsAt !== undefined && l.resetsAt > now && (soonest === undefined || l.resetsAt < soonest) ? l.resetsAt : soonest, undefined);

/**
 * A line's text with its emphasised part, the value at its last place in the text, in the tone's
 * colour. A line without a value to stress (a failure, a note) is stressed as a whole.
 */
function Emphasised({ line, text }: { line: QuotaLine; text: string }) {
  const at = line.value ? text.lastIndexOf(line.value) : -1;
  if (at < 0) return <span className={TONE_CLASS[line.tone]}>{text}</span>;
  return <>{text.slice(0, at)}<span className={cx("font-medium", TONE_CLASS[line.tone])}>{line.value}</span>{text.slice(at + line.value.length)}</>;
}

function LineText({ line, shared }: { line: QuotaLine; shared: boolean }) {
  if (line.kind !== "tier") return <Emphasised line={line} text={shared && line.short ? `${line.short} ${line.value}` : rowText(line)} />;
  return <>{line.short ?? line.label} <span className={cx("font-medium", TONE_CLASS[line.tone])}>{line.value}</span></>;
}

export function QuotaLines({ lines, rows = 2, queriedAt, loading = false, onRefresh, testId = "quota-lines", breakdown }: {
  lines: readonly QuotaRow[];
  rows?: number;
  queriedAt?: number;
  loading?: boolean;
  onRefresh?: () => Promise<unknown>;
  testId?: string;
  /** Every known window, when the compact merge hid some: the rows then open this list. */
  breakdown?: readonly QuotaLine[];
}) {
  const { t } = useTranslation();
  const kept = compactRows(lines, rows);
  const hasReset = kept.some((row) => rowLines(row).some((l) => l.resetsAt !== undefined));
  const now = useNow(hasReset || queriedAt !== undefined);
  const countdown = kept.some((row) => rowResetsAt(row, now) !== undefined);
  const everyLine = lines.flatMap(rowLines);
  const [spinning, setSpinning] = useState(false);
  const [open, setOpen] = useState(false);
  // After a refresh, a mark for one second says how it went.
  const [mark, setMark] = useState<"ok" | "failed" | null>(null);
  const mounted = useRef(true);
  const shownLines = useRef<readonly QuotaLine[]>(everyLine);
  shownLines.current = everyLine;
  useEffect(() => () => {
    mounted.current = false;
  }, []);

  const refresh = async () => {
    if (!onRefresh || spinning || loading) return;
    setSpinning(true);
    setMark(null);
    const outcome = await refreshAtLeast(onRefresh);
    if (!mounted.current) return;
    setSpinning(false);
    setMark(refreshFailed(outcome, shownLines.current) ? "failed" : "ok");
    setTimeout(() => {
      if (mounted.current) setMark(null);
    }, 1000);
  };
  // The rows are the button here: a small spinner at their end shows the refresh under way.
  const spinner = (
    <svg width="10" height="10" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round"
      aria-hidden="true" data-testid="quota-refresh-spinner" className="shrink-0 animate-spin self-end text-fg-3">
      <path d="M21 12a9 9 0 1 1-3-6.7L21 8" /><path d="M21 3v5h-5" />
    </svg>
  );
  const markCell = mark ? (
    <span data-testid="quota-refresh-mark" data-mark={mark} aria-hidden="true"
      className={cx("shrink-0 text-caption", mark === "ok" ? "text-[var(--success)]" : "text-danger-text")}>{mark === "ok" ? "✓" : "✕"}</span>
  ) : null;

  if (kept.length === 0) return null;
  const tooltip = [
    ...everyLine.map((l) => l.text),
    ...(queriedAt !== undefined ? [t("quota.updatedAt", { time: relativeTime(queriedAt, now, t) })] : []),
    ...(onRefresh ? [t("quota.clickToRefresh")] : []),
  ].join("\n");
  const rowsOf = () => kept.map((row) => {
    const of = rowLines(row);
    const resetsAt = rowResetsAt(row, now);
    const shared = of.length > 1;
    // A row's tone is its tightest line's (the one it was kept by).
    const tone = shared ? of.reduce((a, b) => ((b.left ?? Infinity) < (a.left ?? Infinity) ? b : a)).tone : of[0].tone;
    return (
        <span key={of.map((l) => `${l.kind}:${l.key}`).join("+")} className="flex min-w-0 items-center gap-1.5" data-testid="quota-line" data-tone={tone}>
          <span className="min-w-0 flex-1 truncate text-fg-2">
            {shared
              ? of.map((l, i) => <span key={`${l.kind}:${l.key}`}>{i > 0 ? " · " : null}<LineText line={l} shared /></span>)
              : <LineText line={of[0]} shared={false} />}
          </span>
          {countdown ? (
            <span className="w-[52px] shrink-0 whitespace-nowrap text-right tabular-nums text-fg-3"
              aria-label={resetsAt !== undefined ? t("subscription.resetsIn", { time: formatResetIn(resetsAt - now) }) : undefined}>
              {resetsAt !== undefined ? (
                <span className="inline-flex items-center justify-end gap-0.5"><ClockIcon />{formatResetIn(resetsAt - now)}</span>
              ) : null}
            </span>
          ) : null}
        </span>
    );
  });
  const withBreakdown = breakdown !== undefined && breakdown.length > 0;
  if (!withBreakdown) {
    const Tag = onRefresh ? "button" : "div";
    return (
      <Tag type={onRefresh ? "button" : undefined} title={tooltip} onClick={onRefresh ? () => void refresh() : undefined}
        aria-busy={spinning || loading || undefined} data-testid={testId}
        className={cx("flex shrink-0 flex-col items-stretch gap-0.5 rounded-control px-1.5 py-0.5 text-left text-caption",
          countdown ? "w-[194px]" : "w-[136px]", onRefresh && "hover:bg-subtle", (spinning || loading) && "opacity-60")}>
        {rowsOf()}
        {onRefresh && (spinning || loading) ? spinner : markCell}
      </Tag>
    );
  }
  // With hidden windows the rows open the full list, and the refresh is a button of its own.
  return (
    <div data-testid={testId} aria-busy={spinning || loading || undefined}
      className={cx("relative flex shrink-0 items-start gap-1 text-caption", countdown ? "w-[208px]" : "w-[150px]", (spinning || loading) && "opacity-60")}>
      {onRefresh ? (
        <button type="button" aria-label={t("subscription.refresh")} title={t("subscription.refresh")} disabled={spinning || loading}
          onClick={() => void refresh()} className="mt-0.5 shrink-0 rounded-control p-0.5 text-fg-3 hover:bg-subtle">
          <svg width="10" height="10" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round"
            aria-hidden="true" className={cx((spinning || loading) && "animate-spin")}>
            <path d="M21 12a9 9 0 1 1-3-6.7L21 8" /><path d="M21 3v5h-5" />
          </svg>
        </button>
      ) : null}
      {markCell}
      <button type="button" title={tooltip} aria-label={t("quota.windows.showAll")} aria-expanded={open} onClick={() => setOpen((o) => !o)}
        className="flex min-w-0 flex-1 flex-col items-stretch gap-0.5 rounded-control px-1.5 py-0.5 text-left hover:bg-subtle">
        {rowsOf()}
      </button>
      {open ? (
        <div role="dialog" aria-label={t("quota.windows.title")} data-testid="quota-breakdown"
          className="absolute right-0 top-full z-20 mt-1 w-[236px] rounded-dialog border border-line bg-surface p-2 shadow-v7-lg">
          <div className="mb-1 font-medium text-fg-1">{t("quota.windows.title")}</div>
          {breakdown.map((l) => (
            <div key={`${l.kind}:${l.key}`} className="flex items-center gap-2 py-0.5" data-testid="quota-breakdown-line">
              <span className="min-w-0 flex-1 truncate text-fg-2" title={l.label}>{l.label}</span>
              {/* The same reset hint as the block's: a bare time beside a share would not say what it counts down to. */}
              {l.resetsAt !== undefined && l.resetsAt > now ? (
                <span className="shrink-0 whitespace-nowrap tabular-nums text-fg-3">{t("subscription.resetsIn", { time: formatResetIn(l.resetsAt - now) })}</span>
              ) : null}
              <span className={cx("shrink-0 font-medium tabular-nums", TONE_CLASS[l.tone])}>{l.value}</span>
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// The refresh of a quota's figures: its arrows turn while the figures are being read again.
import { useTranslation } from "react-i18next";
import { cx } from "../../components/ui";

export function QuotaRefreshButton({ loading, onRefresh, testId, className }: {
  loading: boolean;
  onRefresh: () => unknown;
  testId: string;
  className: string;
}) {
  const { t } = useTranslation();
  return (
    <button type="button" aria-label={t("subscription.refresh")} title={t("subscription.refresh")} disabled={loading}
      data-testid={testId} onClick={() => void onRefresh()}
      className={cx("shrink-0 rounded-control p-0.5 disabled:opacity-60", className)}>
      <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round"
        aria-hidden="true" className={cx(loading && "animate-spin")}>
        <path d="M21 12a9 9 0 1 1-3-6.7L21 8" /><path d="M21 3v5h-5" />
      </svg>
    </button>
  );
}

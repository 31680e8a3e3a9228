// An error shown in place: the text in the page's language, and the application's own words
// folded under Details when they differ (a Chinese message, a tool's output).
import { useTranslation } from "react-i18next";
import { errorText, rawErrorText } from "../lib/errorText";
import { cx } from "./ui";

export function ErrorNote({ error, fallback, className, testId }: {
  error: unknown;
  /** Shown when the error has no text of its own. */
  fallback?: string;
  className?: string;
  testId?: string;
}) {
  const shown = errorText(error) || fallback || "";
  const raw = rawErrorText(error).trim();
  return (
    <div className={cx("min-w-0 break-words", className)} data-testid={testId}>
      <span>{shown}</span>
      {raw && raw !== shown ? <RawDetails text={raw} testId={testId ? `${testId}-details` : undefined} /> : null}
    </div>
  );
}

/** The application's own words of an error, folded under Details. */
export function RawDetails({ text, testId }: { text: string; testId?: string }) {
  const { t } = useTranslation();
  return (
    <details className="text-fg-3" data-testid={testId}>
      <summary className="cursor-default select-none">{t("appErrors.details")}</summary>
      <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-words font-mono text-[11px]">{text}</pre>
    </details>
  );
}

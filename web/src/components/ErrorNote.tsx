// An error shown in place: the text in the page's language, and the application's own words
// folded under Details when they say more (a tool's output, the cause behind a mapped text), in
// the page's language too.
import { useTranslation } from "react-i18next";
import { errorText, rawErrorText } from "../lib/errorText";
import { detailsInLanguage } from "../lib/errorLocale";
import { cx } from "./ui";

export function ErrorNote({ error, fallback, className, testId, oneLine = false }: {
  error: unknown;
  /** Shown when the error has no text of its own. */
  fallback?: string;
  className?: string;
  testId?: string;
  /** Kept to one line (a row's footer): what is cut off stays readable in the tooltip. */
  oneLine?: boolean;
}) {
  const shown = errorText(error) || fallback || "";
  const raw = rawErrorText(error).trim();
  return (
    <div className={cx("min-w-0 break-words", className)} data-testid={testId}>
      {oneLine ? <span className="block truncate" title={shown}>{shown}</span> : <span>{shown}</span>}
      {raw && raw !== shown ? <RawDetails text={raw} headline={shown} testId={testId ? `${testId}-details` : undefined} /> : null}
    </div>
  );
}

/** The application's own words of an error, folded under Details. */
export function RawDetails({ text, testId, headline }: { text: string; testId?: string; headline?: string }) {
  const { t, i18n } = useTranslation();
  // The lines the headline does not already say; nothing left to add, no Details.
  const said = detailsInLanguage(text, i18n.language, t)?.split("\n")
    .filter((line) => !(headline && line.trim() && headline.includes(line.trim()))).join("\n").trim();
  if (!said) return null;
  return (
    <details className="text-fg-3" data-testid={testId}>
      <summary className="cursor-default select-none">{t("appErrors.details")}</summary>
      <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-words font-mono text-xs">{said}</pre>
    </details>
  );
}

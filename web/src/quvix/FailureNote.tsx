// A failure shown in place on the Quvix page: the text in the page's language, and the
// application's own words folded under Details when they differ.
import { useTranslation } from "react-i18next";
import { RawDetails } from "../components/ErrorNote";
import { rawErrorText } from "../lib/errorText";
import { useQuvixError } from "./useQuvix";

export function FailureNote({ failure, testId }: { failure: { text: string; raw: string }; testId?: string }) {
  return (
    <div role="alert" className="text-caption text-danger" data-testid={testId}>
      <span>{failure.text}</span>
      {failure.raw && failure.raw !== failure.text ? <RawDetails text={failure.raw} headline={failure.text} testId={testId ? `${testId}-details` : undefined} /> : null}
    </div>
  );
}

/** A failed read's error, in the page's words (with the caller's fallback). */
export function ShownError({ error, fallbackKey, testId }: { error: unknown; fallbackKey: string; testId?: string }) {
  const { t } = useTranslation();
  const quvixError = useQuvixError();
  const text = quvixError(error, fallbackKey) || t(fallbackKey);
  return <FailureNote failure={{ text, raw: rawErrorText(error).trim() }} testId={testId} />;
}

// The cause of a failed sign-in in the page's language: a missing tool, an unreachable or
// refusing host, a timeout or a cancel said with the vendor's name and what to do; any other
// text through the general mapping. The application's own words stay under Details.
import { useTranslation } from "react-i18next";
import { RawDetails } from "../components/ErrorNote";
import { Button } from "../components/ui";
import { signInFailureKind, signInFailureText } from "../lib/errorLocale";
import { errorText } from "../lib/errorText";

export function useSignInFailureText() {
  const { t } = useTranslation();
  return (raw: string, names: { vendor: string; tool?: string }): string =>
    signInFailureText(raw, names, (key, params) => t(key, params)) ?? (errorText(raw) || raw);
}

export function SignInFailure({ raw, vendor, tool, shown, className, onOpenApps }: {
  raw: string;
  vendor: string;
  /** The program whose absence the sign-in may report (Claude Code for Claude). */
  tool?: string;
  /** A text the caller mapped itself (a vendor's own answer); the kinds above come first. */
  shown?: string;
  className?: string;
  /** Offered when the tool is missing: the Apps page installs it. */
  onOpenApps?: () => void;
}) {
  const failureText = useSignInFailureText();
  const { t } = useTranslation();
  const text = signInFailureText(raw, { vendor, tool }, (key, params) => t(key, params)) ?? shown ?? failureText(raw, { vendor, tool });
  return (
    <div className={className} data-testid="sign-in-failure">
      <p data-testid="sign-in-failure-text">{text}</p>
      {tool && onOpenApps && signInFailureKind(raw) === "toolMissing" ? (
        <Button size="sm" variant="outline" onClick={onOpenApps} data-testid="sign-in-failure-open-apps">{t("signinVendors.failure.openApps")}</Button>
      ) : null}
      {raw.trim() && raw.trim() !== text ? <RawDetails text={raw.trim()} testId="sign-in-failure-details" /> : null}
    </div>
  );
}

/**
 * A sign-in that did not complete, alike for every vendor: the headline, the cause (or the
 * caller's own text), and Retry and Close, below a separator.
 */
export function SignInFailedPanel({ onRetry, onClose, children, ...failure }: {
  raw: string;
  vendor: string;
  tool?: string;
  shown?: string;
  onOpenApps?: () => void;
  onRetry: () => void;
  onClose: () => void;
  /** Replaces the cause (an expired sign-in says so in its own words). */
  children?: React.ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-2 border-t border-line px-4 py-3 text-caption" role="alert" data-testid="sign-in-failed">
      <p className="font-medium text-danger-text">{t("authCenter.loginFailed")}</p>
      {children ?? <SignInFailure className="text-fg-2" {...failure} />}
      <div className="flex gap-1.5">
        <Button size="sm" variant="outline" onClick={onRetry}>{t("authCenter.retry")}</Button>
        <Button size="sm" variant="ghost" onClick={onClose}>{t("common.close")}</Button>
      </div>
    </div>
  );
}

// What the client manager says above its panels: a quit held back by a running operation, a
// stage that can no longer be interrupted or an outcome it cannot vouch for, the last task's
// failure (its code's text, the manager's own words under Details) or its completion.
import { useTranslation } from "react-i18next";
import type { OperationResult } from "../../lib/api/clientManager";
import { Button } from "../../components/ui";
import { outcomeState, type ManagerFailure } from "./logic";

export type ManagerNote = "notInterruptible" | "unverified";

export function ManagerMessages({ exitBlocked, note, failure, outcome, busy, onRetryFinal }: {
  /** Quitting waits for the running operation. */
  exitBlocked: boolean;
  note: ManagerNote | null;
  failure: ManagerFailure | null;
  outcome: OperationResult | null;
  busy: boolean;
  onRetryFinal: (outcome: OperationResult) => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      {exitBlocked ? <p className="mb-2 text-body text-warning-text" data-testid="cm-exit-blocked">{t("clientManager.exitBlocked")}</p> : null}
      {note ? <p className="mb-2 text-body text-warning-text" data-testid="cm-note">{t(`clientManager.${note}`)}</p> : null}
      {failure ? (
        <div className="mb-2 rounded-panel border border-danger p-2 text-body text-danger" data-testid="cm-error" data-code={failure.code}>
          <p>{t(`clientManager.errors.${failure.code}`)}</p>
          {failure.message && failure.message !== t(`clientManager.errors.${failure.code}`) ? (
            <details className="mt-1 text-caption text-fg-2"><summary>{t("clientManager.details")}</summary>
              <pre className="whitespace-pre-wrap break-all" data-testid="cm-error-details">{failure.message}</pre></details>
          ) : null}
        </div>
      ) : null}
      {outcome && !failure ? (outcomeState(outcome) === "attention" ? (
        <div className="mb-2 flex items-center gap-2 text-body text-warning-text" data-testid="cm-attention">
          <span className="flex-1">{t("clientManager.attention")}</span>
          <Button size="sm" disabled={busy} data-testid="cm-retry-final" onClick={() => onRetryFinal(outcome)}>
            {t("clientManager.retryFinal")}
          </Button>
        </div>
      ) : <p className="mb-2 text-body text-success-text" data-testid="cm-done">{t("clientManager.completed")}</p>) : null}
    </>
  );
}

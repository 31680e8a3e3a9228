// The client manager's progress panel: the phase of the running or paused operation, pause,
// resume and cancel, and the bytes downloaded with the speed and the source.
import { useTranslation } from "react-i18next";
import type { OperationSnapshot } from "../../lib/api/clientManager";
import { useFormatBytes } from "../../lib/useFormatBytes";
import { Button } from "../../components/ui";
import { phaseKey, progressFraction } from "./logic";

export function ProgressPanel({ op, paused, task, rate, onPause, onResume, onCancel }: {
  /** The running operation, if any. */
  op: OperationSnapshot | null;
  /** The paused operation, shown when none runs. */
  paused: OperationSnapshot | null;
  /** A task of the dialog runs. */
  task: boolean;
  /** Bytes per second of the running operation, once two snapshots tell it. */
  rate: number | null;
  onPause: (op: OperationSnapshot) => void;
  onResume: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const formatBytes = useFormatBytes();
  const shownOp = op ?? paused;
  if (!shownOp && !task) return null;
  const fraction = progressFraction(shownOp?.progress);
  return (
    <div data-testid="cm-progress" className="mb-3 rounded-panel border border-line p-3">
      <div className="flex items-center gap-2">
        <span className="flex-1 text-body text-fg-1" data-testid="cm-phase">{t(`clientManager.phase.${phaseKey(shownOp)}`)}</span>
        {op?.cancellable ? (
          <Button size="sm" variant="outline" data-testid="cm-pause" onClick={() => onPause(op)}>{t("clientManager.pause")}</Button>
        ) : null}
        {!op && paused ? (
          <Button size="sm" data-testid="cm-resume" disabled={task} onClick={onResume}>{t("clientManager.resume")}</Button>
        ) : null}
        {op?.cancellable || (!op && paused) ? (
          <Button size="sm" variant="ghost" data-testid="cm-cancel" onClick={onCancel}>{t("clientManager.cancel")}</Button>
        ) : null}
      </div>
      {shownOp?.progress ? (
        <>
          <div className="mt-2 h-1.5 overflow-hidden rounded-sm bg-subtle">
            <div className="h-full bg-action" style={{ width: `${Math.round((fraction ?? 0) * 100)}%` }} />
          </div>
          <div className="mt-1 flex gap-3 text-caption text-fg-3">
            <span data-testid="cm-bytes">{t("clientManager.bytes", { downloaded: formatBytes(shownOp.progress.downloaded),
              total: shownOp.progress.total ? formatBytes(shownOp.progress.total) : "?" })}</span>
            {op && rate !== null ? <span>{t("clientManager.speed", { speed: formatBytes(Math.round(rate)) })}</span> : null}
            {shownOp.progress.source ? <span>{t("clientManager.source", { source: shownOp.progress.source })}</span> : null}
          </div>
        </>
      ) : null}
    </div>
  );
}

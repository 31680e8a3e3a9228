// The upgrade-target confirmation: for each tool with several installations, which one the
// update reaches and the command it runs. Only single clicks answer, so a double click on the
// button that opened it cannot confirm it by accident.
import { useTranslation } from "react-i18next";
import { Dialog } from "../components/Dialog";
import { Button } from "../components/ui";
import { TOOL_NAMES } from "./toolRows";
import type { PendingUpgrade } from "./toolStore";

export default function UpgradeConfirmDialog({ pending, onConfirm, onCancel }: {
  pending: PendingUpgrade | undefined; onConfirm: () => void; onCancel: () => void;
}) {
  const { t } = useTranslation();
  const single = (handler: () => void) => (e: { detail: number }) => { if (e.detail <= 1) handler(); };
  return (
    <Dialog open={!!pending} title={t("toolStore.confirmTitle")} onClose={onCancel} testId="apps-upgrade-confirm-dialog" width={640}
      footer={
        <>
          <Button variant="ghost" onClick={single(onCancel)}>{t("common.cancel")}</Button>
          <Button onClick={single(onConfirm)} data-testid="apps-upgrade-confirm">{t("toolStore.confirmButton")}</Button>
        </>
      }>
      <p>{t("toolStore.confirmLead")}</p>
      <ul className="mt-3 max-h-96 overflow-auto" data-testid="apps-upgrade-confirm-list">
        {(pending?.reports ?? []).map((r) => (
          <li key={r.tool} className="mb-3" data-testid="apps-upgrade-confirm-entry">
            <div className="text-body font-semibold text-fg-1">{TOOL_NAMES[r.tool] ?? r.tool}</div>
            {!r.anchored ? <p className="text-caption text-warning-text">{t("toolStore.confirmUnanchored")}</p> : null}
            <ul className="mt-1 text-caption text-fg-2">
              {r.installs.map((i) => (
                <li key={i.path} className="break-all font-mono">
                  {i.path} · {i.version ?? t("toolStore.cantRun")}{i.is_path_default ? ` · ${t("toolStore.defaultInstall")}` : ""}
                </li>
              ))}
            </ul>
            <div className="mt-1 text-caption text-fg-3">{t("toolStore.willRun")}</div>
            <code className="block break-all rounded-control bg-subtle px-2 py-1 font-mono text-caption text-fg-2">{r.command}</code>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

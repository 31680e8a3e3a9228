// Asking before a task of the client manager runs (install, update, uninstall, restore).
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/Dialog";
import { Button } from "../../components/ui";

export interface Confirm { title: string; detail: string; destructive: boolean; run: () => Promise<unknown> }

export function ConfirmTask({ confirm, onClose }: { confirm: Confirm | null; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Dialog open={confirm !== null} testId="cm-confirm" title={confirm?.title ?? ""} onClose={onClose}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>{t("clientManager.cancelButton")}</Button>
          <Button variant={confirm?.destructive ? "destructive" : "default"} data-testid="cm-confirm-ok"
            onClick={() => { onClose(); if (confirm) void confirm.run(); }}>{t("clientManager.confirm")}</Button>
        </>
      }>
      {confirm?.detail}
    </Dialog>
  );
}

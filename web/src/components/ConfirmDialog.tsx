// The confirmation dialog: a title with an icon, a message, an optional check box (at its
// default at every opening), cancel and confirm. While the confirmation runs, nothing closes it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "./Dialog";
import { IconInfo, IconWarning } from "./icons";
import { Button } from "./ui";

export function ConfirmDialog({ open, title, message, variant = "destructive", checkboxLabel, checkboxDefault = false, confirmText, cancelText,
  confirmDisabled = false, onConfirm, onCancel, testId = "confirm-dialog", children }: {
  open: boolean;
  title: string;
  message: string;
  /** Shown under the message (a list the user confirms, with its links). */
  children?: ReactNode;
  variant?: "destructive" | "warning" | "info";
  checkboxLabel?: string;
  /** The check box state at every opening. */
  checkboxDefault?: boolean;
  confirmText?: string;
  cancelText?: string;
  /** The confirm button waits (another change of the page runs). */
  confirmDisabled?: boolean;
  onConfirm: (checked: boolean) => void | Promise<unknown>;
  onCancel: () => void;
  testId?: string;
}) {
  const { t } = useTranslation();
  const [checked, setChecked] = useState(checkboxDefault);
  const [pending, setPending] = useState(false);
  // The check box takes its default as the dialog opens, in that same render: set from an
  // effect, the first frame showed the previous opening's state, and a confirmation made
  // before the effect ran sent it.
  const [shown, setShown] = useState({ open, checkboxDefault });
  if (shown.open !== open || (open && shown.checkboxDefault !== checkboxDefault)) {
    setShown({ open, checkboxDefault });
    if (open) {
      setChecked(checkboxDefault);
      setPending(false);
    }
  }
  const confirm = () => {
    const result = onConfirm(checked);
    if (result instanceof Promise) {
      setPending(true);
      result.finally(() => setPending(false)).catch(() => {});
    }
  };
  // Cancel takes the focus as the dialog opens (after the dialog's own focusing): Enter alone
  // never confirms what the user has not read.
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (open) cancelRef.current?.focus();
  }, [open]);
  const Icon = variant === "info" ? IconInfo : IconWarning;
  return (
    <Dialog open={open} testId={testId} onClose={() => !pending && onCancel()}
      title={
        <span className="flex items-center gap-2">
          <Icon size={18} className={variant === "info" ? "shrink-0 text-action-text" : "shrink-0 text-danger"} />
          {title}
        </span>
      }
      footer={
        <>
          <Button ref={cancelRef} variant="outline" disabled={pending} onClick={onCancel} data-testid={`${testId}-cancel`}>{cancelText ?? t("common.cancel")}</Button>
          <Button variant={variant === "info" ? "default" : "destructive"} disabled={pending || confirmDisabled} onClick={confirm}
            data-testid={`${testId}-confirm`}>
            {confirmText ?? t("common.confirm")}
          </Button>
        </>
      }>
      <div>
        <p className="whitespace-pre-line">{message}</p>
        {children}
        {checkboxLabel ? (
          <label className="mt-3 flex items-center gap-2 text-fg-1">
            <input type="checkbox" checked={checked} disabled={pending} onChange={(e) => setChecked(e.target.checked)} />
            {checkboxLabel}
          </label>
        ) : null}
      </div>
    </Dialog>
  );
}

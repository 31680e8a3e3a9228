// The one confirmation every navigation goes through while an editor holds unsaved changes.
import { useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { unsaved } from "../lib/unsaved";

export function UnsavedLeaveDialog() {
  const { t } = useTranslation();
  useSyncExternalStore(unsaved.subscribe, unsaved.snapshot);
  return (
    <ConfirmDialog open={unsaved.waiting()} variant="warning" testId="unsaved-leave"
      title={t("common.unsavedLeaveTitle")} message={t("common.unsavedLeaveMessage")}
      confirmText={t("common.unsavedLeaveConfirm")} cancelText={t("common.unsavedLeaveCancel")}
      onConfirm={() => unsaved.confirm()} onCancel={() => unsaved.cancel()} />
  );
}

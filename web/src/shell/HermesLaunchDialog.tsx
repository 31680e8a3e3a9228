// Asked when Hermes' web interface is not running: start `hermes dashboard` in a terminal now.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { launchHermesDashboard, onHermesWebOffline } from "../hermes/webUi";

export function HermesLaunchDialog() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  useEffect(() => onHermesWebOffline(() => setOpen(true)), []);
  return (
    <ConfirmDialog open={open} variant="info" testId="hermes-launch-confirm" title={t("hermes.webui.launchTitle")}
      message={t("hermes.webui.launchMessage")} confirmText={t("hermes.webui.launch")}
      onConfirm={async () => {
        await launchHermesDashboard();
        setOpen(false);
      }}
      onCancel={() => setOpen(false)} />
  );
}

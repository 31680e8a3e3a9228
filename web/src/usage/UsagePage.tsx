import { useTranslation } from "react-i18next";
import { settingsApi } from "../lib/api/settings";
import { authApi } from "../lib/api/accounts";
import { errorText } from "../lib/errorText";
import { Button, PageHeader } from "../components/ui";
import { toast } from "../components/toast";
import { MAKER_USAGE_LOGS_URL as USAGE_LOGS_URL } from "../lib/makerSite";
import UsageDashboard from "./UsageDashboard";

export default function UsagePage() {
  const { t } = useTranslation();
  return (
    <>
      <PageHeader title={t("nav.usage")} />
      <div className="overflow-y-auto p-6">
        <UsageDashboard />
        <div className="mt-6 max-w-xl rounded-panel border border-line bg-surface p-5 shadow-v7-sm">
          <h2 className="mb-1 text-section font-semibold">{t("usageLogs.title")}</h2>
          <p className="mb-4 text-body text-fg-2">{t("usageLogs.description")}</p>
          <div className="mb-3 flex gap-2">
            <Button onClick={() => settingsApi.openExternal(USAGE_LOGS_URL).catch((e) => toast.error(t("usageLogs.openFailed", { error: errorText(e) })))}>
              {t("usageLogs.open")}
            </Button>
            <Button variant="outline"
              onClick={() => authApi.copyText(USAGE_LOGS_URL)
                .then(() => toast.success(t("usageLogs.copied")))
                .catch((e) => toast.error(t("usageLogs.copyFailed", { error: errorText(e) })))}>
              {t("usageLogs.copy")}
            </Button>
          </div>
          <p className="break-all text-caption text-fg-3">{USAGE_LOGS_URL}</p>
        </div>
        <p className="mt-3 max-w-xl text-caption text-fg-3">{t("usageLogs.why")}</p>
      </div>
    </>
  );
}

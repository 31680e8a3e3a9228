// The routing proxy's privacy filter.
import { useTranslation } from "react-i18next";
import { settingsApi } from "../../lib/api/settings";
import { Row, Section, Switch } from "../../components/ui";
import { type PrivacyFilterConfig, useConfigOnce, readPrivacyFilterConfig } from "./storedConfig";

export function PrivacyFilterPanel() {
  const { t } = useTranslation();
  const { config, change, unavailable } = useConfigOnce<PrivacyFilterConfig>(settingsApi.getPrivacyFilterConfig, settingsApi.setPrivacyFilterConfig,
    readPrivacyFilterConfig);
  return (
    <Section title={t("dataSync.privacy.title")}>
      <div data-testid="privacy-filter">
        <p className="pt-3 text-caption text-fg-3">{t("dataSync.privacy.help")}</p>
        {unavailable ? <p className="pt-2 text-caption text-fg-2" data-testid="privacy-filter-unavailable">{t("dataSync.unavailable")}</p> : null}
        {config ? (
          <>
            <Row label={t("dataSync.privacy.enable")}>
              <Switch label={t("dataSync.privacy.enable")} checked={config.enabled} disabled={unavailable} onChange={(v) => void change({ enabled: v })} />
            </Row>
            <Row label={t("dataSync.privacy.toolResults")} hint={t("dataSync.privacy.toolResultsHint")}>
              <Switch label={t("dataSync.privacy.toolResults")} checked={config.filterToolResults} disabled={unavailable || !config.enabled}
                onChange={(v) => void change({ filterToolResults: v })} />
            </Row>
          </>
        ) : null}
      </div>
    </Section>
  );
}

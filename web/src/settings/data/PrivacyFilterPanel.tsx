// The routing proxy's privacy filter.
import { useTranslation } from "react-i18next";
import { settingsApi } from "../../lib/api/settings";
import { Row, Section, Switch } from "../../components/ui";
import { type PrivacyFilterConfig, useConfigOnce, readPrivacyFilterConfig } from "./storedConfig";

export function PrivacyFilterPanel() {
  const { t } = useTranslation();
  const { config, change } = useConfigOnce<PrivacyFilterConfig>(settingsApi.getPrivacyFilterConfig, settingsApi.setPrivacyFilterConfig,
    readPrivacyFilterConfig);
  return (
    <Section title={t("dataSync.privacy.title")}>
      <div data-testid="privacy-filter">
        {/* Nothing, not even the help, until the stored setting is known: the panel never shows
            a state the filter may not be in. */}
        {config ? (
          <>
            <p className="pt-3 text-caption text-fg-3">{t("dataSync.privacy.help")}</p>
            <Row label={t("dataSync.privacy.enable")}>
              <Switch label={t("dataSync.privacy.enable")} checked={config.enabled} onChange={(v) => void change({ enabled: v })} />
            </Row>
            <Row label={t("dataSync.privacy.toolResults")} hint={t("dataSync.privacy.toolResultsHint")}>
              <Switch label={t("dataSync.privacy.toolResults")} checked={config.filterToolResults} disabled={!config.enabled}
                onChange={(v) => void change({ filterToolResults: v })} />
            </Row>
          </>
        ) : null}
      </div>
    </Section>
  );
}

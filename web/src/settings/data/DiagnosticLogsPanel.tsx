// The application's diagnostic log: on or off, its level, and its file opened.
import { useTranslation } from "react-i18next";
import { settingsApi } from "../../lib/api/settings";
import { errorText } from "../../lib/errorText";
import { failedFolder, showOpenFailed } from "../../lib/openFailed";
import { Button, Row, Section, Select, Switch } from "../../components/ui";
import { toast } from "../../components/toast";
import { type LogLevel, type LogConfig, LOG_LEVELS, useConfigOnce, readLogConfig } from "./storedConfig";

export function DiagnosticLogsPanel() {
  const { t } = useTranslation();
  const { config, change } = useConfigOnce<LogConfig>(settingsApi.getLogConfig, settingsApi.setLogConfig, readLogConfig);
  const openLog = () => settingsApi.revealAppLogFile().catch((e) => {
    const folder = failedFolder(e);
    if (folder) showOpenFailed("folder", folder, e, t("dataSync.logs.openFailed", { error: errorText(e) }));
    else toast.error(t("dataSync.logs.openFailed", { error: errorText(e) }));
  });
  return (
    <Section title={t("dataSync.logs.title")}>
      <div data-testid="diagnostic-logs">
        <p className="pt-3 text-caption text-fg-3">{t("dataSync.logs.help")}</p>
        {config ? (
          <>
            <Row label={t("dataSync.logs.enable")} hint={t("dataSync.logs.enableHint")}>
              <Switch label={t("dataSync.logs.enable")} checked={config.enabled} onChange={(v) => void change({ enabled: v })} />
            </Row>
            <Row label={t("dataSync.logs.level")} hint={LOG_LEVELS.map((l) => `${t(`dataSync.logs.levels.${l}`)}: ${t(`dataSync.logs.levelHints.${l}`)}`).join(" · ")}>
              <Select aria-label={t("dataSync.logs.level")} value={config.level} disabled={!config.enabled} data-testid="log-level"
                onChange={(e) => void change({ level: e.target.value as LogLevel })}>
                {LOG_LEVELS.map((l) => <option key={l} value={l}>{t(`dataSync.logs.levels.${l}`)}</option>)}
              </Select>
            </Row>
          </>
        ) : null}
        <div className="py-3">
          <Button size="sm" variant="outline" onClick={() => void openLog()} data-testid="open-log">{t("dataSync.logs.open")}</Button>
        </div>
      </div>
    </Section>
  );
}

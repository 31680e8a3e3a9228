// A notice per app whose file did not take a write: the first failure's words (the program's
// own under Details) and a retry, until a retry or a rewrite of that app succeeds.
import { useTranslation } from "react-i18next";
import { APP_NAMES } from "../lib/apps";
import { detailsFor } from "../lib/errorLocale";
import { RawDetails } from "../components/ErrorNote";
import { IconWarning } from "../components/icons";
import { Button } from "../components/ui";
import type { McpAppId } from "./logic";

export function McpAppFailures({ apps, errorOf, busy, onRetry }: {
  /** The apps shown that have a failed write, in column order. */
  apps: McpAppId[];
  errorOf: (app: McpAppId) => string;
  busy: boolean;
  onRetry: (app: McpAppId) => void;
}) {
  const { t } = useTranslation();
  return apps.map((app) => {
    const error = errorOf(app);
    const details = detailsFor(error);
    return (
      <div key={app} role="alert" className="flex items-start gap-2 rounded-control border border-warning bg-subtle px-3 py-2 text-caption"
        data-testid={`mcp-app-failure-${app}`}>
        <IconWarning width={14} height={14} className="mt-0.5 shrink-0 text-warning" />
        <div className="flex-1">
          <div className="font-medium">{t("mcp.failures.title", { app: APP_NAMES[app] })}</div>
          <div className="text-fg-2">{t("mcp.failures.text", { error })}</div>
          {details ? <RawDetails text={details} headline={t("mcp.failures.text", { error })} testId={`mcp-app-failure-details-${app}`} /> : null}
        </div>
        <Button size="sm" variant="outline" disabled={busy} data-testid={`mcp-app-retry-${app}`} onClick={() => onRetry(app)}>
          {t("mcp.retry")}
        </Button>
      </div>
    );
  });
}

// The usage statistics of the request log: totals of a range, the trend, the figures per
// client, model and provider, and the newest requests. "Read session logs" imports what the
// clients wrote since the last read.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { formatDateTime, formatDateTimeText } from "../lib/dates";
import { BreakableName } from "../components/BreakableName";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { usageApi } from "../lib/api/content";
import { APP_NAMES } from "../lib/apps";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { Button, SegmentedControl } from "../components/ui";
import { useSettingsQuery } from "../lib/useSettings";
import {
  barShares, compactTokens, displayCurrency, money, percent, rangeBounds, requestTotalTokens, tokensPerSecond, trendAxisLabels, USAGE_RANGES,
  usageProviderName,
  type AppUsageSummary, type ModelUsageStats, type ProviderUsageStats, type RequestLogPage,
  type UsageDisplaySettings, type UsageRange, type UsageSummary, type UsageTrendPoint,
} from "./usageStats";
import { queryKeys } from "../lib/queryKeys";

// Cells keep a gap between them: in a narrow panel right-aligned numbers would otherwise run
// together ("11113.3M$38.95"). Numbers never wrap; long model ids do.
const TABLE = "w-full text-caption [&_td]:px-1.5 [&_th]:px-1.5 [&_td:first-child]:pl-0 [&_th:first-child]:pl-0 "
  + "[&_td:last-child]:pr-0 [&_th:last-child]:pr-0";

const appName = (app: string) => (APP_NAMES as Record<string, string>)[app] ?? app;

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-panel border border-line bg-surface px-4 py-3">
      <div className="text-caption text-fg-3">{label}</div>
      <div className="mt-1 text-section font-semibold tabular-nums">{value}</div>
    </div>
  );
}

/** A table's column headings: the first column's to the left, the figures' to the right. */
function Head({ left, right }: { left: string[]; right: string[] }) {
  return (
    <thead className="text-fg-3">
      <tr>
        {left.map((h) => <th key={h} className="text-left font-normal">{h}</th>)}
        {right.map((h) => <th key={h} className="whitespace-nowrap text-right font-normal">{h}</th>)}
      </tr>
    </thead>
  );
}

function Panel({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="rounded-panel border border-line bg-surface p-4" aria-label={title}>
      <h3 className="mb-2 text-body font-semibold">{title}</h3>
      {children}
    </section>
  );
}

export default function UsageDashboard() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const settings = useSettingsQuery();
  const currency = displayCurrency(settings.data?.usageDisplay as UsageDisplaySettings | undefined);
  const shownCost = (cost: string) => money(cost, currency);
  const [range, setRange] = useState<UsageRange>("day");
  const [syncing, setSyncing] = useState(false);
  // The bounds move only when the range changes, so the queries below share one key.
  const [bounds, setBounds] = useState(() => rangeBounds("day", Date.now()));
  const filter = { startDate: bounds.startDate, endDate: bounds.endDate };
  const key = queryKeys.usageStats.range(bounds.startDate, bounds.endDate);

  const summary = useQuery({ queryKey: [...key, "summary"], queryFn: () => usageApi.getSummary(filter) as Promise<UsageSummary> });
  const byApp = useQuery({ queryKey: [...key, "apps"], queryFn: () => usageApi.getSummaryByApp(filter) as Promise<AppUsageSummary[]> });
  const trend = useQuery({ queryKey: [...key, "trend"], queryFn: () => usageApi.getTrends(filter) as Promise<UsageTrendPoint[]> });
  const models = useQuery({ queryKey: [...key, "models"], queryFn: () => usageApi.getModelStats(filter) as Promise<ModelUsageStats[]> });
  const providers = useQuery({ queryKey: [...key, "providers"], queryFn: () => usageApi.getProviderStats(filter) as Promise<ProviderUsageStats[]> });
  const logs = useQuery({
    queryKey: [...key, "logs"],
    queryFn: () => usageApi.getRequestLogs(filter, 0, 20) as Promise<RequestLogPage>,
  });

  const failed = [summary, byApp, trend, models, providers, logs].find((q) => q.error)?.error;
  const s = summary.data;

  const chooseRange = (r: UsageRange) => {
    setRange(r);
    setBounds(rangeBounds(r, Date.now()));
  };
  const sync = async () => {
    setSyncing(true);
    try {
      const report = (await usageApi.syncSessionUsage()) as { imported?: number };
      toast.success(t("usageStats.synced", { count: report?.imported ?? 0 }));
      setBounds(rangeBounds(range, Date.now()));
      await client.invalidateQueries({ queryKey: queryKeys.usage.all });
    } catch (e) {
      toast.error(t("usageStats.syncFailed", { error: errorText(e) }));
    } finally {
      setSyncing(false);
    }
  };

  const points = trend.data ?? [];
  const shares = barShares(points);
  const axis = trendAxisLabels(points, range, i18n.language);
  return (
    <div className="flex max-w-5xl flex-col gap-4" data-testid="usage-dashboard">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h2 className="text-section font-semibold">{t("usageStats.title")}</h2>
        <div className="flex items-center gap-2">
          <SegmentedControl label={t("usageStats.rangeLabel")} value={range} onChange={chooseRange}
            options={USAGE_RANGES.map((r) => ({ value: r, label: t(`usageStats.range.${r}`) }))} />
          <Button variant="outline" disabled={syncing} onClick={sync}>
            {syncing ? t("usageStats.syncing") : t("usageStats.sync")}
          </Button>
        </div>
      </div>
      {failed ? <p className="text-body text-danger">{t("usageStats.loadFailed", { error: errorText(failed) })}</p> : null}
      <div className="grid grid-cols-2 gap-3 md:grid-cols-5">
        <Stat label={t("usageStats.requests")} value={s ? String(s.totalRequests) : "—"} />
        <Stat label={t("usageStats.cost")} value={s ? shownCost(s.totalCost) : "—"} />
        <Stat label={t("usageStats.tokens")} value={s ? compactTokens(s.realTotalTokens) : "—"} />
        {/* A range without requests has no rate: 0.0% would read as every request failing. */}
        <Stat label={t("usageStats.cacheHitRate")} value={s && s.totalRequests > 0 ? percent(s.cacheHitRate * 100) : "—"} />
        <Stat label={t("usageStats.successRate")} value={s && s.totalRequests > 0 ? percent(s.successRate) : "—"} />
      </div>
      {s && s.totalRequests === 0 ? <p className="text-body text-fg-3">{t("usageStats.empty")}</p> : null}
      <Panel title={t("usageStats.trend")}>
        <div className="flex h-24 items-end gap-px" role="img" aria-label={t("usageStats.trend")}>
          {(trend.data ?? []).map((p, i) => (
            <div key={p.date} className="flex-1 rounded-t-sm bg-[var(--chart-usage)]"
              style={{ height: `${Math.max(shares[i] * 100, shares[i] > 0 ? 2 : 0)}%` }}
              data-testid="usage-trend-bar"
              title={t("usageStats.trendPoint", { time: formatDateTimeText(p.date, i18n.language), requests: p.requestCount, cost: shownCost(p.totalCost) })} />
          ))}
        </div>
        <div className="relative mt-1 h-4 text-caption text-fg-3" data-testid="usage-trend-axis">
          {axis.map(({ index, text }) => (
            <span key={index} className="absolute whitespace-nowrap tabular-nums"
              style={index === 0 ? { left: 0 } : index === points.length - 1 ? { right: 0 }
                : { left: `${((index + 0.5) / points.length) * 100}%`, transform: "translateX(-50%)" }}>{text}</span>
          ))}
        </div>
      </Panel>
      <div className="grid gap-4 md:grid-cols-2">
        <Panel title={t("usageStats.byApp")}>
          <table className={TABLE}>
            <Head left={[t("usageStats.client")]} right={[t("usageStats.requests"), t("usageStats.tokens"), t("usageStats.cost")]} />
            <tbody>
              {(byApp.data ?? []).map((a) => (
                <tr key={a.appType} className="border-t border-line">
                  <td className="py-1">{appName(a.appType)}</td>
                  <td className="whitespace-nowrap text-right tabular-nums">{a.summary.totalRequests}</td>
                  <td className="whitespace-nowrap text-right tabular-nums">{compactTokens(a.summary.realTotalTokens)}</td>
                  <td className="whitespace-nowrap text-right tabular-nums">{shownCost(a.summary.totalCost)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Panel>
        <Panel title={t("usageStats.models")}>
          <table className={TABLE}>
            <Head left={[t("usageStats.model")]}
              right={[t("usageStats.requests"), t("usageStats.tokens"), t("usageStats.cost"), t("usageStats.speed")]} />
            <tbody>
              {(models.data ?? []).map((m) => {
                const speed = tokensPerSecond(m.speedOutputTokens, m.speedGenerationMs)
                  ?? tokensPerSecond(m.estSpeedOutputTokens, m.estSpeedDurationMs);
                return (
                  <tr key={m.model} className="border-t border-line">
                    <td className="py-1 font-mono" data-testid="usage-model-name"><BreakableName text={m.model} /></td>
                    <td className="whitespace-nowrap text-right tabular-nums">{m.requestCount}</td>
                    <td className="whitespace-nowrap text-right tabular-nums">{compactTokens(m.totalTokens)}</td>
                    <td className="whitespace-nowrap text-right tabular-nums">{shownCost(m.totalCost)}</td>
                    <td className="whitespace-nowrap text-right tabular-nums text-fg-3">
                      {/* No sample long enough to time (a short reply, or logs without a reply's time). */}
                      {speed === null ? "—" : t("usageStats.tokensPerSecond", { value: speed })}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </Panel>
      </div>
      <Panel title={t("usageStats.providers")}>
        <table className={TABLE}>
          <Head left={[t("usageStats.provider"), t("usageStats.client")]}
            right={[t("usageStats.requests"), t("usageStats.successRate"), t("usageStats.tokens"), t("usageStats.cost")]} />
          <tbody>
            {(providers.data ?? []).map((p) => (
              <tr key={`${p.providerId}\u001f${p.appType}`} className="border-t border-line">
                <td className="py-1">{usageProviderName(p.providerId, p.providerName, t)}</td>
                <td className="text-fg-3">{appName(p.appType)}</td>
                <td className="whitespace-nowrap text-right tabular-nums">{p.requestCount}</td>
                <td className="whitespace-nowrap text-right tabular-nums">{percent(p.successRate)}</td>
                <td className="whitespace-nowrap text-right tabular-nums">{compactTokens(p.totalTokens)}</td>
                <td className="whitespace-nowrap text-right tabular-nums">{shownCost(p.totalCost)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Panel>
      <Panel title={t("usageStats.recentRequests")}>
        <table className={TABLE}>
          <Head left={[t("usageStats.time"), t("usageStats.provider"), t("usageStats.model")]}
            right={[t("usageStats.tokens"), t("usageStats.cost"), t("usageStats.status")]} />
          <tbody>
            {(logs.data?.data ?? []).map((r) => (
              <tr key={r.requestId} className="border-t border-line">
                <td className="py-1 tabular-nums">{formatDateTime(r.createdAt * 1000, i18n.language, { seconds: true })}</td>
                <td>{usageProviderName(r.providerId, r.providerName, t)}</td>
                <td className="font-mono"><BreakableName text={r.model} /></td>
                <td className="whitespace-nowrap text-right tabular-nums">
                  {compactTokens(requestTotalTokens(r))}
                </td>
                <td className="whitespace-nowrap text-right tabular-nums">{shownCost(r.totalCostUsd)}</td>
                <td className={r.statusCode >= 200 && r.statusCode < 300 ? "whitespace-nowrap text-right" : "whitespace-nowrap text-right text-danger"}>
                  {r.statusCode}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </Panel>
    </div>
  );
}

// What a provider card shows of its quota or usage: the result of its usage script, or, for an
// official provider in use, the client's own subscription quota. A passing failure (network,
// 5xx, 429) shows the last success instead while that is less than ten minutes old.
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import type { AppId } from "../../lib/apps";
import type { Provider } from "../../lib/api/providers";
import { quotaApi, usageApi } from "../../lib/api/content";
import { kimiOauthApi } from "../../lib/api/accounts";
import { errorText } from "../../lib/errorText";
import { useSettingsQuery } from "../../lib/useSettings";
import {
  autoQueryMinutes, compactQuotaView, planUsageLines, quotaQueryTiming, shownResult, usageQueryTiming, type SubscriptionQuota,
  type UsageResultLike,
} from "../../lib/providers/quota";
import { quotaBlockView } from "../../lib/providers/quotaBlock";
import { QuotaBlock } from "./QuotaBlock";
import { QuotaLines, useNow } from "./QuotaLines";

/** The clients whose own subscription quota an official card in use shows. */
export const SUBSCRIPTION_APPS: ReadonlySet<AppId> = new Set<AppId>(["claude", "codex", "gemini", "grokbuild", "agy"]);

const lastSuccess = new Map<string, { value: unknown; at: number }>();

/** The query function, remembering each successful answer for the passing-failure rule. */
function remembering<T extends { success?: boolean }>(key: string, fn: () => Promise<T>) {
  return async () => {
    const value = await fn();
    if (value?.success !== false) lastSuccess.set(key, { value, at: Date.now() });
    return value;
  };
}

/** The answer to show: the query's (its error as a failed answer), or the recent last success after a passing failure. */
function useShown<T extends { success?: boolean; error?: string | null }>(key: string, data: T | undefined, error: unknown, failed: (e: string) => T) {
  const callFailure = error ? errorText(error) : null;
  const failure = callFailure ?? (data && data.success === false ? data.error ?? "" : null);
  const latest = callFailure !== null ? failed(callFailure) : data;
  // The status of a failed call is the bridge's, not the vendor's: only the text tells a passing failure.
  const kept = lastSuccess.get(key) as { value: T; at: number } | undefined;
  return shownResult({ value: latest, failure }, kept ?? null, Date.now());
}

const scriptOf = (p: Provider) => (p.meta as { usage_script?: Record<string, unknown> } | undefined)?.usage_script;

export function usageScriptEnabled(p: Provider): boolean {
  const s = scriptOf(p);
  return s?.enabled === true && s.templateType !== "official_subscription";
}

/** The lines of a provider's usage script (the card's usage badge). */
export function UsageScriptQuota({ app, provider }: { app: AppId; provider: Provider }) {
  const { t } = useTranslation();
  const key = JSON.stringify(["usage", app, provider.id]);
  const usage = useQuery({
    queryKey: ["usage", app, provider.id],
    queryFn: remembering(key, () => usageApi.query(provider.id, app) as Promise<UsageResultLike>),
    ...usageQueryTiming(autoQueryMinutes(scriptOf(provider))),
  });
  const settings = useSettingsQuery();
  const shown = useShown<UsageResultLike>(key, usage.data, usage.error, (error) => ({ success: false, error }));
  if (usage.isLoading) return <span className="text-caption text-fg-3">{t("common.loading")}</span>;
  const display = (settings.data as { quotaDisplay?: string } | undefined)?.quotaDisplay === "used" ? "used" : "left";
  // A coding plan's windows read like a subscription's: share left, reset countdown.
  const template = scriptOf(provider)?.templateType;
  const lines = planUsageLines(shown, typeof template === "string" ? template : undefined, { t, display, now: Date.now() });
  if (!lines || lines.length === 0) return null;
  return <QuotaLines lines={lines} testId="usage-badge" queriedAt={usage.dataUpdatedAt || undefined} loading={usage.isFetching}
    onRefresh={() => usage.refetch()} />;
}

/**
 * The client's own subscription quota, for the official provider in use: a block panel under the
 * card's row, with every window, the extra usage and, after a lapsed sign-in, the command to run.
 */
export function SubscriptionQuotaBlock({ app, provider, current }: { app: AppId; provider: Provider; current: boolean }) {
  const { t } = useTranslation();
  const settings = useSettingsQuery();
  const minutes = autoQueryMinutes(scriptOf(provider));
  const key = JSON.stringify(["subscription", app]);
  const quota = useQuery({
    queryKey: ["subscription", app],
    queryFn: remembering(key, () => quotaApi.getQuota(app) as Promise<SubscriptionQuota>),
    retry: false,
    ...quotaQueryTiming(minutes, current && minutes > 0),
  });
  const shown = useShown<SubscriptionQuota>(key, quota.data, quota.error, (error) => ({ success: false, error }));
  const now = useNow(true);
  if (quota.isLoading) return <span className="text-caption text-fg-3">{t("common.loading")}</span>;
  const display = (settings.data as { quotaDisplay?: string } | undefined)?.quotaDisplay === "used" ? "used" : "left";
  const view = quotaBlockView(shown, { t, display, now, tool: app });
  if (!view) return null;
  const queriedAt = shown?.queriedAt ?? (quota.dataUpdatedAt || undefined);
  // Its own line at the end of the (wrapping) card row.
  return (
    <div className="order-last basis-full">
      <QuotaBlock view={view} now={now} testId="subscription-quota" queriedAt={queriedAt ?? undefined} loading={quota.isFetching}
        onRefresh={() => quota.refetch()} />
    </div>
  );
}

// The quota query of each kind of signed-in account a card can be bound to.
const ACCOUNT_QUOTA: Record<string, (accountId: string) => Promise<unknown>> = {
  codex_oauth: quotaApi.getCodexOauthQuota,
  claude_official: quotaApi.getClaudeAccountQuota,
  xai_oauth: quotaApi.getXaiOauthQuota,
  agy_oauth: quotaApi.getAgyAccountQuota,
  kimi_oauth: kimiOauthApi.quota,
};

/** The signed-in account a card is bound to, when its quota can be asked for. */
export function boundQuotaAccount(p: Provider): { authProvider: string; accountId: string } | null {
  const b = (p.meta as { authBinding?: { source?: unknown; authProvider?: unknown; accountId?: unknown } } | undefined)?.authBinding;
  if (!b || b.source !== "managed_account" || typeof b.authProvider !== "string" || typeof b.accountId !== "string") return null;
  const accountId = b.accountId.trim();
  return accountId && b.authProvider in ACCOUNT_QUOTA ? { authProvider: b.authProvider, accountId } : null;
}

/** A signed-in account's quota, refreshed by itself while the card is in use. */
export function AccountQuotaLines({ provider, current, authProvider, accountId }: {
  provider: Provider; current: boolean; authProvider: string; accountId: string;
}) {
  const { t } = useTranslation();
  const settings = useSettingsQuery();
  const minutes = autoQueryMinutes(scriptOf(provider));
  const queryKey = ["accountQuota", authProvider, accountId];
  const key = JSON.stringify(queryKey);
  // xAI credits follow their own five-minute rhythm.
  const timing = authProvider === "xai_oauth" ? quotaQueryTiming(5, current) : quotaQueryTiming(minutes, current && minutes > 0);
  const quota = useQuery({
    queryKey,
    queryFn: remembering(key, () => ACCOUNT_QUOTA[authProvider](accountId) as Promise<SubscriptionQuota>),
    retry: false,
    ...timing,
  });
  const shown = useShown<SubscriptionQuota>(key, quota.data, quota.error, (error) => ({ success: false, error }));
  if (quota.isLoading) return <span className="text-caption text-fg-3">{t("common.loading")}</span>;
  const display = (settings.data as { quotaDisplay?: string } | undefined)?.quotaDisplay === "used" ? "used" : "left";
  const drawn = compactQuotaView(shown, { t, display, now: Date.now() });
  if (!drawn || drawn.lines.length === 0) return null;
  const breakdown = drawn.breakdown;
  return <QuotaLines lines={drawn.lines} breakdown={breakdown} testId="account-quota" queriedAt={shown?.queriedAt ?? (quota.dataUpdatedAt || undefined)}
    loading={quota.isFetching} onRefresh={() => quota.refetch()} />;
}

/** The usage area of a card. */
export function CardQuota({ app, provider, current }: { app: AppId; provider: Provider; current: boolean }) {
  if (usageScriptEnabled(provider)) return <UsageScriptQuota app={app} provider={provider} />;
  const account = boundQuotaAccount(provider);
  if (account) return <AccountQuotaLines provider={provider} current={current} {...account} />;
  if (current && provider.category === "official" && SUBSCRIPTION_APPS.has(app)) return <SubscriptionQuotaBlock app={app} provider={provider} current />;
  return null;
}

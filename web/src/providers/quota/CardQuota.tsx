// What a provider card shows of its quota or usage: the Copilot quota of a GitHub sign-in, the
// result of its usage script, the quota of the signed-in account it is bound to, or, for an
// official provider in use, the client's own subscription quota. The card in use draws a block
// panel, the others compact lines. A passing failure (network, 5xx, 429) shows the last success
// instead while that is less than ten minutes old. A sign-in this version cannot read yet (the
// application answers that the command does not exist) reads as not signed in, never as a quota.
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { type AppId, APPS, appSet } from "../../lib/apps";
import type { Provider } from "../../lib/api/providers";
import { quotaApi, usageApi } from "../../lib/api/content";
import { authApi, kimiOauthApi } from "../../lib/api/accounts";
import { errorText, rawErrorText } from "../../lib/errorText";
import { useSettingsQuery } from "../../lib/useSettings";
import {
  autoQueryMinutes, compactQuotaView, failedLine, planUsageLines, quotaLines, quotaQueryTiming, shownResult, usageQueryTiming, type QuotaLine,
  type SubscriptionQuota, type UsageResultLike,
} from "../../lib/providers/quota";
import { planUsageBlockView, quotaBlockView, type QuotaBlockView } from "../../lib/providers/quotaBlock";
import { copilotBlockView, copilotQuotaLines, type CopilotUsage } from "../../lib/providers/copilotQuota";
import { isCopilotOfficial } from "../../lib/providers/usageScript";
import { boundAccount } from "../../lib/providers/routes";
import { QuotaBlock } from "./QuotaBlock";
import { QuotaLines } from "./QuotaLines";
import { useNow } from "../../lib/useNow";
import { QuotaColumn } from "./QuotaColumn";
import { queryKeys } from "../../lib/queryKeys";

/** The clients whose own subscription quota an official card in use shows. */
export const SUBSCRIPTION_APPS: ReadonlySet<AppId> = appSet((f) => f.subscriptionQuota);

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
  // A passing failure is told by the application's own words: the page's wording of them may
  // have replaced those words (a Chinese "请求失败" on an English page reads "The operation failed").
  const failure = error ? rawErrorText(error) : data && data.success === false ? data.error ?? "" : null;
  const latest = callFailure !== null ? failed(callFailure) : data;
  // The status of a failed call is the bridge's, not the vendor's: only the text tells a passing failure.
  const kept = lastSuccess.get(key) as { value: T; at: number } | undefined;
  return shownResult({ value: latest, failure }, kept ?? null, Date.now());
}

const displayOf = (settings: unknown) => ((settings as { quotaDisplay?: string } | undefined)?.quotaDisplay === "used" ? "used" : "left");

/** A muted line that says why there is no quota to show. */
function noteLine(text: string): QuotaLine {
  return { kind: "plain", key: "note", label: text, window: 9, tone: "muted", value: "", text };
}

/** In the card in use a block of its own line at the end of the (wrapping) row; elsewhere the compact column. */
function Drawn({ block, lines, breakdown, testId, queriedAt, loading, onRefresh, now }: {
  block: QuotaBlockView | null; lines: QuotaLine[] | null; breakdown?: QuotaLine[]; testId: string; queriedAt?: number; loading: boolean;
  onRefresh: () => Promise<unknown>; now: number;
}) {
  if (block) {
    return (
      <div className="order-last basis-full">
        <QuotaBlock view={block} now={now} testId={testId} queriedAt={queriedAt} loading={loading} onRefresh={onRefresh} />
      </div>
    );
  }
  if (!lines || lines.length === 0) return null;
  return <QuotaLines lines={lines} breakdown={breakdown} testId={testId} queriedAt={queriedAt} loading={loading} onRefresh={onRefresh} />;
}

const scriptOf = (p: Provider) => (p.meta as { usage_script?: Record<string, unknown> } | undefined)?.usage_script;

export function usageScriptEnabled(p: Provider): boolean {
  const s = scriptOf(p);
  return s?.enabled === true && s.templateType !== "official_subscription" && s.templateType !== "github_copilot";
}

/** The result of a provider's usage script: the "Plan usage" block on the card in use, the usage badge elsewhere. */
export function UsageScriptQuota({ app, provider, current = false }: { app: AppId; provider: Provider; current?: boolean }) {
  const { t } = useTranslation();
  const key = JSON.stringify(["usage", app, provider.id]);
  const usage = useQuery({
    queryKey: queryKeys.providerUsage(app, provider.id),
    queryFn: remembering(key, () => usageApi.query(provider.id, app) as Promise<UsageResultLike>),
    ...usageQueryTiming(autoQueryMinutes(scriptOf(provider))),
  });
  const settings = useSettingsQuery();
  const shown = useShown<UsageResultLike>(key, usage.data, usage.error, (error) => ({ success: false, error }));
  const now = useNow(current);
  // Until the script first answers there is nothing to draw.
  if (usage.isLoading) return null;
  const display = displayOf(settings.data);
  const template = scriptOf(provider)?.templateType;
  const templateType = typeof template === "string" ? template : undefined;
  const queriedAt = usage.dataUpdatedAt || undefined;
  if (current) {
    const block = planUsageBlockView(shown, templateType, { t, display, now });
    return block ? <Drawn block={block} lines={null} testId="plan-usage" queriedAt={queriedAt} loading={usage.isFetching} now={now}
      onRefresh={() => usage.refetch()} /> : null;
  }
  // A coding plan's windows read like a subscription's: share left, reset countdown.
  const lines = planUsageLines(shown, templateType, { t, display, now: Date.now() });
  return <Drawn block={null} lines={lines} testId="usage-badge" queriedAt={queriedAt} loading={usage.isFetching} now={now}
    onRefresh={() => usage.refetch()} />;
}

/**
 * The query of a client's own subscription quota: again every N minutes while its card is in use
 * (N above 0), and a failed read tried once more, as every read of the page is.
 */
export function subscriptionQuotaQuery(app: AppId, minutes: number, current: boolean) {
  const queryKey = queryKeys.subscriptionQuota(app);
  return {
    queryKey,
    queryFn: remembering(JSON.stringify(queryKey), () => quotaApi.getQuota(app) as Promise<SubscriptionQuota>),
    ...quotaQueryTiming(minutes, current && minutes > 0),
  };
}

/**
 * The client's own subscription quota, for the official provider in use: a block panel under the
 * card's row, with every window, the extra usage and, after a lapsed sign-in, the command to run.
 */
export function SubscriptionQuotaBlock({ app, provider, current }: { app: AppId; provider: Provider; current: boolean }) {
  const { t } = useTranslation();
  const settings = useSettingsQuery();
  const key = JSON.stringify(queryKeys.subscriptionQuota(app));
  const quota = useQuery(subscriptionQuotaQuery(app, autoQueryMinutes(scriptOf(provider)), current));
  const shown = useShown<SubscriptionQuota>(key, quota.data, quota.error, (error) => ({ success: false, error }));
  const now = useNow(true);
  if (quota.isLoading) return null;
  const view = quotaBlockView(shown, { t, display: displayOf(settings.data), now, tool: app });
  if (!view) return null;
  const queriedAt = shown?.queriedAt ?? (quota.dataUpdatedAt || undefined);
  return <Drawn block={view} lines={null} now={now} testId="subscription-quota" queriedAt={queriedAt ?? undefined} loading={quota.isFetching}
    onRefresh={() => quota.refetch()} />;
}

// The quota query of each kind of signed-in account a card can be bound to.
const ACCOUNT_QUOTA: Record<string, (accountId: string) => Promise<unknown>> = {
  codex_oauth: quotaApi.getCodexOauthQuota,
  claude_official: quotaApi.getClaudeAccountQuota,
  xai_oauth: quotaApi.getXaiOauthQuota,
  agy_oauth: quotaApi.getAgyAccountQuota,
  kimi_oauth: kimiOauthApi.quota,
};

// The command a lapsed sign-in of these accounts is renewed with; the others are renewed in the accounts centre.
const ACCOUNT_HINT_TOOL: Record<string, string> = { agy_oauth: "agy", claude_official: "claude" };

/** The signed-in account a card is bound to, when its quota can be asked for. */
export function boundQuotaAccount(p: Provider): { authProvider: string; accountId: string } | null {
  const b = (p.meta as { authBinding?: { source?: unknown; authProvider?: unknown; accountId?: unknown } } | undefined)?.authBinding;
  if (!b || b.source !== "managed_account" || typeof b.authProvider !== "string" || typeof b.accountId !== "string") return null;
  const accountId = b.accountId.trim();
  return accountId && b.authProvider in ACCOUNT_QUOTA ? { authProvider: b.authProvider, accountId } : null;
}

/** A signed-in account's quota, from its vendor's sign-in manager. */
export async function fetchAccountQuota(authProvider: string, accountId: string): Promise<SubscriptionQuota> {
  return (await ACCOUNT_QUOTA[authProvider](accountId)) as SubscriptionQuota;
}

export const accountQuotaKey = (authProvider: string, accountId: string) => [...queryKeys.accountQuota(authProvider), accountId];

/** The query of a signed-in account's quota. */
export function accountQuotaQuery(authProvider: string, accountId: string) {
  const queryKey = accountQuotaKey(authProvider, accountId);
  return { queryKey, queryFn: remembering(JSON.stringify(queryKey), () => fetchAccountQuota(authProvider, accountId)) };
}

/**
 * How often an account's quota is asked for again: on a card, by the card's rhythm; in the
 * accounts centre (`manual`) only when the user asks (its refresh button, or opening the list
 * again), never on a timer, a return to the window or a reconnection.
 */
export function accountQuotaTiming(authProvider: string, minutes: number, current: boolean, manual: boolean) {
  if (manual) return { ...quotaQueryTiming(minutes, false), refetchOnWindowFocus: false, refetchOnReconnect: false };
  // xAI credits follow their own five-minute rhythm.
  return authProvider === "xai_oauth" ? quotaQueryTiming(5, current) : quotaQueryTiming(minutes, current && minutes > 0);
}

/** The account quota read as a widget makes it: its query with the card's or the row's timing. */
export function accountQuotaWidgetQuery(authProvider: string, accountId: string, minutes: number, current: boolean, manual: boolean) {
  return { ...accountQuotaQuery(authProvider, accountId), ...accountQuotaTiming(authProvider, minutes, current, manual) };
}

/** A signed-in account's quota, refreshed by itself while the card is in use. */
export function AccountQuota({ provider, current, authProvider, accountId, loadingKey = "common.loading", manual = false }: {
  provider: Provider; current: boolean; authProvider: string; accountId: string;
  // The accounts centre says what is loading.
  loadingKey?: string;
  // The accounts centre's rows: refreshed only by the user.
  manual?: boolean;
}) {
  const { t } = useTranslation();
  const settings = useSettingsQuery();
  const options = accountQuotaWidgetQuery(authProvider, accountId, autoQueryMinutes(scriptOf(provider)), current, manual);
  const quota = useQuery(options);
  const shown = useShown<SubscriptionQuota>(JSON.stringify(options.queryKey), quota.data, quota.error, (error) => ({ success: false, error }));
  const now = useNow(current || manual);
  // A card draws nothing before the first answer; the accounts centre's row says it is on its way.
  if (quota.isLoading) return manual ? <span className="text-caption text-fg-3">{t(loadingKey)}</span> : null;
  const display = displayOf(settings.data);
  const queriedAt = shown?.queriedAt ?? (quota.dataUpdatedAt || undefined);
  const refresh = () => quota.refetch();
  if (current) {
    const block = quotaBlockView(shown, { t, display, now, tool: ACCOUNT_HINT_TOOL[authProvider] });
    return block ? <Drawn block={block} lines={null} now={now} testId="account-quota" queriedAt={queriedAt} loading={quota.isFetching}
      onRefresh={refresh} /> : null;
  }
  if (manual) {
    // The accounts centre's column: every window with its bar, refreshed only by its button. The
    // age of the answer (a failure's too) and the button stand there even when it names no window.
    if (!shown) return null;
    const lines = quotaLines(shown, { t, display, now })?.lines ?? [];
    return <QuotaColumn lines={lines} now={now} queriedAt={queriedAt ?? (quota.errorUpdatedAt || undefined)} loading={quota.isFetching}
      onRefresh={refresh} />;
  }
  const drawn = compactQuotaView(shown, { t, display, now: Date.now() });
  if (!drawn) return null;
  return <Drawn block={null} lines={drawn.lines} breakdown={drawn.breakdown} now={now} testId="account-quota" queriedAt={queriedAt}
    loading={quota.isFetching} onRefresh={refresh} />;
}

// ---- Copilot ------------------------------------------------------------------------------

/** The account the Copilot CLI is signed in with, as the application matched it against the accounts centre. */
export interface CopilotCliAccount {
  login: string;
  githubDomain?: string;
  accountId: string | null;
}

export function copilotCliQuery() {
  return {
    queryKey: ["copilot", "cli-signed-in-account"],
    queryFn: async () => ((await authApi.copilotCliSignedInAccount()) ?? null) as CopilotCliAccount | null,
    staleTime: 60_000,
  };
}

/** What the Copilot usage query answers. */
export type CopilotUsageAnswer = { usage: CopilotUsage };

/** The Copilot usage of an account ("default": the default account); refetched every five minutes only while the card is in use. */
export function copilotUsageQuery(accountId: string, current: boolean) {
  return {
    queryKey: ["copilot", "quota", accountId],
    queryFn: async (): Promise<CopilotUsageAnswer> => {
      const usage = accountId === "default" ? await authApi.copilotGetUsage() : await authApi.copilotGetUsageForAccount(accountId);
      return { usage: (usage ?? {}) as CopilotUsage };
    },
    refetchInterval: current ? 300_000 : (false as const),
    refetchIntervalInBackground: current,
    refetchOnWindowFocus: current,
    staleTime: 300_000,
    retry: 1,
  };
}

/**
 * The Copilot quota of a card that signs in with GitHub: the bound account's, else for the
 * Copilot CLI the account it is signed in with (when the accounts centre knows it), else the
 * default account's.
 */
export function CopilotQuota({ app, provider, current }: { app: AppId; provider: Provider; current: boolean }) {
  const { t, i18n } = useTranslation();
  const settings = useSettingsQuery();
  const bound = boundAccount((provider.meta ?? {}) as Record<string, unknown>, "github_copilot").trim();
  const askCli = !bound && APPS[app].clientAccountQuota;
  const cli = useQuery({ ...copilotCliQuery(), enabled: askCli });
  const accountId = bound || (askCli ? cli.data?.accountId ?? "" : "default");
  const usage = useQuery({ ...copilotUsageQuery(accountId || "default", current), enabled: accountId !== "" });
  const now = useNow(current);
  const block = (text: string, tone: "muted" | "danger", detail?: string): QuotaBlockView =>
    ({ title: t("subscription.title"), rows: [], footers: [{ text, tone, detail }] });
  const note = (text: string) => <Drawn block={current ? block(text, "muted") : null} lines={[noteLine(text)]} testId="copilot-quota" now={now}
    loading={cli.isFetching || usage.isFetching} onRefresh={() => (askCli ? cli.refetch() : usage.refetch())} />;

  if (askCli) {
    if (cli.isLoading) return null;
    if (cli.error) return <Drawn block={current ? block(t("quota.failed"), "danger", errorText(cli.error)) : null} now={now}
      lines={[failedLine(errorText(cli.error), t)]} testId="copilot-quota" loading={cli.isFetching} onRefresh={() => cli.refetch()} />;
    if (!cli.data) return note(t("copilot.quota.notSignedIn"));
    if (!cli.data.accountId) return note(t("copilot.quota.accountNotInAuthCenter", { login: cli.data.login }));
  }
  if (usage.isLoading) return null;
  const refresh = () => usage.refetch();
  if (usage.error) {
    const reason = errorText(usage.error);
    return <Drawn block={current ? block(t("quota.failed"), "danger", reason || undefined) : null} lines={[failedLine(reason, t)]} now={now}
      testId="copilot-quota" loading={usage.isFetching} onRefresh={refresh} />;
  }
  const answer = usage.data;
  if (!answer) return note(t("copilot.quota.notSignedIn"));
  const display = displayOf(settings.data);
  const queriedAt = usage.dataUpdatedAt || undefined;
  if (current) {
    return <Drawn block={copilotBlockView(answer.usage, { t, display, now, locale: i18n.language })} lines={null} now={now} testId="copilot-quota"
      queriedAt={queriedAt} loading={usage.isFetching} onRefresh={refresh} />;
  }
  return <Drawn block={null} lines={copilotQuotaLines(answer.usage, { t, display, inline: true, locale: i18n.language })} now={now}
    testId="copilot-quota" queriedAt={queriedAt} loading={usage.isFetching} onRefresh={refresh} />;
}

/** The usage area of a card. */
export function CardQuota({ app, provider, current }: { app: AppId; provider: Provider; current: boolean }) {
  if (isCopilotOfficial(app, provider)) return <CopilotQuota app={app} provider={provider} current={current} />;
  if (usageScriptEnabled(provider)) return <UsageScriptQuota app={app} provider={provider} current={current} />;
  const account = boundQuotaAccount(provider);
  if (account) return <AccountQuota provider={provider} current={current} {...account} />;
  if (current && provider.category === "official" && SUBSCRIPTION_APPS.has(app)) return <SubscriptionQuotaBlock app={app} provider={provider} current />;
  return null;
}

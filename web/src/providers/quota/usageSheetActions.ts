// The usage query sheet's two actions on what is being edited: testing the query (each kind
// asks its own source, and a success fills the card's cached answer at once) and formatting
// the script. Both report through toasts.
import type { QueryClient } from "@tanstack/react-query";
import { type AppId, APPS } from "../../lib/apps";
import type { Provider } from "../../lib/api/providers";
import { quotaApi, usageApi } from "../../lib/api/content";
import { authApi } from "../../lib/api/accounts";
import { errorText } from "../../lib/errorText";
import { quotaAsUsage, quotaTestText, type SubscriptionQuota, type Translate, type UsageResultLike } from "../../lib/providers/quota";
import { providerCredentials, testEntryText, type UsageScript } from "../../lib/providers/usageScript";
import { boundAccount } from "../../lib/providers/routes";
import type { CopilotUsage } from "../../lib/providers/copilotQuota";
import { formatScript } from "../../lib/providers/formatScript";
import { toast } from "../../components/toast";
import { accountQuotaKey, boundQuotaAccount, copilotUsageQuery, fetchAccountQuota, type CopilotCliAccount } from "./CardQuota";
import { queryKeys } from "../../lib/queryKeys";

// The signed-in accounts whose subscription the official query reads.
const SUBSCRIPTION_ACCOUNTS: ReadonlySet<string> = new Set(["codex_oauth", "claude_official"]);

interface Answer {
  result: UsageResultLike;
  /** A quota's notice names each window with its utilization. */
  quotaText?: string;
  /** Where the card reads this answer, and what to put there on success. */
  cache: { key: unknown[]; data: unknown };
}

/** The official subscription's quota: the bound Codex or Claude account's, else the client's own sign-in's. */
async function officialAnswer(app: AppId, provider: Provider): Promise<Answer> {
  const bound = boundQuotaAccount(provider);
  if (bound && SUBSCRIPTION_ACCOUNTS.has(bound.authProvider)) {
    const q = await fetchAccountQuota(bound.authProvider, bound.accountId);
    return { result: quotaAsUsage(q), quotaText: quotaTestText(q), cache: { key: accountQuotaKey(bound.authProvider, bound.accountId), data: q } };
  }
  const q = (await quotaApi.getQuota(app)) as SubscriptionQuota;
  return { result: quotaAsUsage(q), quotaText: quotaTestText(q), cache: { key: [...queryKeys.subscriptionQuota(app)], data: q } };
}

/**
 * The Copilot test: the bound account, else for the Copilot CLI the account it is signed in
 * with, else the default account. The notice gives the plan, the premium requests left of the
 * allowance and the reset date; a sign-in this version cannot read is not signed in.
 */
async function copilotTest(app: AppId, provider: Provider, client: QueryClient, t: Translate): Promise<void> {
  const failed = (why: string) => toast.error(`${t("usageScript.testFailed")}: ${why}`, { durationMs: 5000 });
  let accountId = boundAccount((provider.meta ?? {}) as Record<string, unknown>, "github_copilot").trim();
  if (!accountId && APPS[app].clientAccountQuota) {
    const cli = (await authApi.copilotCliSignedInAccount()) as CopilotCliAccount | null;
    if (!cli) return failed(t("copilot.quota.notSignedIn"));
    if (!cli.accountId) return failed(t("copilot.quota.accountNotInAuthCenter", { login: cli.login }));
    accountId = cli.accountId;
  }
  const u = (await (accountId ? authApi.copilotGetUsageForAccount(accountId) : authApi.copilotGetUsage())) as CopilotUsage | null | undefined;
  // Without the premium requests' snapshot the answer holds nothing the notice or the card
  // could show: "0/0" would pass an empty answer off as a working query.
  const premium = u?.quota_snapshots?.premium_interactions;
  if (!u || typeof premium !== "object" || premium === null) return failed(t("endpointTest.noResult"));
  toast.success(`${t("usageScript.testSuccess")}[${u.copilot_plan ?? ""}] ${t("usage.remaining")} ${premium.remaining ?? 0}/${premium.entitlement ?? 0}`
    + ` (${t("usageScript.resetDate")}: ${u.quota_reset_date ?? ""})`, { durationMs: 3000 });
  client.setQueryData(copilotUsageQuery(accountId || "default", false).queryKey, { usage: u });
  // The plan usage the card keeps for this provider reads the allowance as one line.
  const remaining = premium.remaining ?? 0;
  const entitlement = premium.entitlement ?? 0;
  const line = { planName: u.copilot_plan, remaining, total: entitlement, used: Math.max(0, entitlement - remaining), unit: t("usageScript.premiumRequests") };
  client.setQueryData(queryKeys.providerUsage(app, provider.id), { success: true, data: [line] });
}

/** Runs the query being edited once and says how it went; a success shows on the card at once. */
export async function testUsageQuery(o: { app: AppId; provider: Provider; script: UsageScript; client: QueryClient; t: Translate }): Promise<void> {
  const { app, provider, script, client, t } = o;
  try {
    const kind = script.templateType;
    if (kind === "github_copilot") return await copilotTest(app, provider, client, t);
    let answer: Answer;
    const usageKey = queryKeys.providerUsage(app, provider.id);
    if (kind === "official_subscription") {
      answer = await officialAnswer(app, provider);
    } else if (kind === "balance" || kind === "token_plan") {
      // The script's own key and address only for ZenMux plans; otherwise the provider's.
      const own = providerCredentials(app, provider);
      const zenmux = kind === "token_plan" && script.codingPlanProvider === "zenmux";
      const baseUrl = (zenmux && script.baseUrl?.trim()) || own.baseUrl;
      const apiKey = (zenmux && script.apiKey?.trim()) || own.apiKey;
      if (kind === "balance") {
        const result = (await quotaApi.getBalance(baseUrl, apiKey)) as UsageResultLike;
        answer = { result, cache: { key: usageKey, data: result } };
      } else {
        // Each vendor's own fields go only to that vendor: the access key pair to Volcengine, the
        // vendor and the team ids to a Zhipu team plan (the others are known by their address).
        const volcengine = script.codingPlanProvider === "volcengine";
        const team = script.codingPlanProvider === "zhipu_team";
        const q = (await quotaApi.getCodingPlanQuota({
          baseUrl, apiKey,
          accessKeyId: volcengine ? script.accessKeyId : undefined, secretAccessKey: volcengine ? script.secretAccessKey : undefined,
          codingPlanProvider: team ? script.codingPlanProvider : undefined,
          teamOrganizationId: team ? script.teamOrganizationId : undefined, teamProjectId: team ? script.teamProjectId : undefined,
        })) as SubscriptionQuota;
        // The card reads a coding plan's windows as usage lines in percent.
        const result = quotaAsUsage(q);
        answer = { result, quotaText: quotaTestText(q), cache: { key: usageKey, data: result } };
      }
    } else {
      const result = (await usageApi.testScript({
        providerId: provider.id, app, scriptCode: script.code, timeout: script.timeout, apiKey: script.apiKey, baseUrl: script.baseUrl,
        accessToken: script.accessToken, userId: script.userId, templateType: kind,
      })) as UsageResultLike;
      answer = { result, cache: { key: usageKey, data: result } };
    }
    const { result, quotaText, cache } = answer;
    if (result?.success && result.data && result.data.length > 0) {
      toast.success(`${t("usageScript.testSuccess")}${quotaText ?? result.data.map((e) => testEntryText(e, { invalid: t("usage.invalid"), used: t("usageScript.resultUsed"), remaining: t("usageScript.resultRemaining") })).join(",")}`, { durationMs: 3000 });
      client.setQueryData(cache.key, cache.data);
    } else {
      toast.error(`${t("usageScript.testFailed")}: ${errorText(result?.error) || t("endpointTest.noResult")}`, { durationMs: 5000 });
    }
  } catch (e) {
    toast.error(`${t("usageScript.testFailed")}: ${errorText(e)}`, { durationMs: 5000 });
  }
}

/** Formats the script; `apply` receives the new text only when it parsed. */
export async function formatUsageCode(code: string, apply: (code: string) => void, t: Translate): Promise<void> {
  const outcome = await formatScript(code);
  if (!outcome.ok) {
    toast.error(`${t("usageScript.formatFailed")}: ${outcome.error}`, { durationMs: 3000 });
    return;
  }
  apply(outcome.code);
  toast.success(t("usageScript.formatSuccess"), { durationMs: 1000 });
}

// The quota widgets of a card, rendered as the page renders them: the application's answers
// come through the page's bridge (replaced here), the query cache is filled by the widgets' own
// queries, and the markup is checked for what a user reads.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { focusManager, onlineManager, QueryClient, QueryClientProvider, QueryObserver } from "@tanstack/react-query";
import i18next, { type i18n } from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../../i18n/locales/en";
import zh from "../../i18n/locales/zh";
import { CommandError, setInvoker, type Args } from "../../lib/transport";
import type { Provider } from "../../lib/api/providers";
import type { AppId } from "../../lib/apps";
import { AccountQuota, accountQuotaQuery, accountQuotaTiming, CardQuota, copilotCliQuery, copilotUsageQuery, subscriptionQuotaQuery, accountQuotaWidgetQuery } from "./CardQuota";
import { accountStatusQuery } from "../accounts/status";
import { QuotaBlock } from "./QuotaBlock";
import { QuotaLines } from "./QuotaLines";

const H = 3_600_000;
let answers: Record<string, (args: Args | undefined) => unknown>;
let calls: { command: string; args: Args | undefined }[];
let restore: () => void;
let client: QueryClient;

beforeEach(() => {
  calls = [];
  answers = {};
  restore = setInvoker(async (command, args) => {
    calls.push({ command, args });
    const answer = answers[command];
    if (!answer) throw new CommandError(command, 404, `Command ${command} not found`);
    const value = answer(args);
    if (value instanceof Error) throw value;
    return value;
  });
  // A rendered widget stands for one already mounted: a failed query stays failed rather than starting again.
  client = new QueryClient({ defaultOptions: { queries: { retry: false, retryOnMount: false } } });
  client.setQueryData(["settings"], {});
});
afterEach(() => {
  vi.useRealTimers();
  restore();
  client.clear();
});

async function translator(lng: "en" | "zh"): Promise<i18n> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({
    lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
  });
  return inst;
}

async function render(app: AppId, provider: Provider, current: boolean, lng: "en" | "zh" = "en"): Promise<string> {
  const html = renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <I18nextProvider i18n={await translator(lng)}>
        <CardQuota app={app} provider={provider} current={current} />
      </I18nextProvider>
    </QueryClientProvider>,
  );
  // Text as read: tags gone, entities back.
  return html.replace(/<[^>]+>/g, " ").replace(/&quot;/g, '"').replace(/&#x27;/g, "'").replace(/&amp;/g, "&").replace(/\s+/g, " ").trim();
}

const bound = (authProvider: string, extra: Partial<Provider> = {}): Provider => ({
  id: "p1", name: "Card", settingsConfig: {}, ...extra,
  meta: { authBinding: { source: "managed_account", authProvider, accountId: "acct-1" }, ...(extra.meta as object | undefined) },
} as Provider);

const quota = (tiers: { name: string; utilization: number; resetsAt?: string }[], more: object = {}) =>
  ({ tool: "x", credentialStatus: "valid", credentialMessage: null, success: true, tiers, extraUsage: null, error: null, queriedAt: Date.now(), ...more });

describe("a signed-in account's quota", () => {
  const fill = (authProvider: string) => client.prefetchQuery(accountQuotaQuery(authProvider, "acct-1"));

  it("the card in use draws the block with every window; another card the compact lines", async () => {
    // The countdown reads the clock when it draws: the test holds the clock still, so the
    // figure does not depend on how long the steps between take.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2027-01-02T10:00:00Z"));
    answers.get_codex_oauth_quota = () => quota([
      { name: "five_hour", utilization: 30, resetsAt: new Date(Date.now() + 2 * H - 5 * 60_000).toISOString() },
      { name: "seven_day", utilization: 90 },
    ]);
    await fill("codex_oauth");
    expect(calls).toEqual([{ command: "get_codex_oauth_quota", args: { accountId: "acct-1" } }]);
    const block = await render("codex", bound("codex_oauth"), true);
    expect(block).toContain("Subscription quota");
    expect(block).toMatch(/5-hour limit 70% Resets in 1h 55m/);
    expect(block).toContain("Weekly limit 10%");
    const inline = await render("codex", bound("codex_oauth"), false);
    expect(inline).not.toContain("Subscription quota");
    expect(inline).toMatch(/^5h 70% .*7d 10%/);
  });

  it("Antigravity windows merge inline to the fullest of each family, with every window behind the opener", async () => {
    answers.agy_account_quota = () => quota([{ name: "agy_gemini_five_hour", utilization: 30 }, { name: "agy_gemini_weekly", utilization: 70 }]);
    await fill("agy_oauth");
    const inline = await render("agy", bound("agy_oauth"), false);
    expect(inline).toContain("Gemini 30%");
    expect(inline).not.toContain("Gemini 5h");
    expect(renderToStaticMarkup(<QueryClientProvider client={client}><I18nextProvider i18n={await translator("en")}>
      <CardQuota app="agy" provider={bound("agy_oauth")} current={false} /></I18nextProvider></QueryClientProvider>)).toContain('aria-label="Show all limits"');
  });

  it.each([
    ["agy_oauth", "agy_account_quota", "agy", "Run the agy command to refresh your login"],
    ["claude_official", "get_claude_account_quota", "claude", "Run the claude command to refresh your login"],
    ["codex_oauth", "get_codex_oauth_quota", "codex", "Sign in to this account again in Accounts"],
    ["kimi_oauth", "kimi_oauth_quota", "kimi", "Sign in to this account again in Accounts"],
  ] as const)("a lapsed %s sign-in names its way back", async (authProvider, command, app, hint) => {
    answers[command] = () => quota([], { success: false, credentialStatus: "expired", error: "401" });
    await fill(authProvider);
    expect(await render(app, bound(authProvider), true)).toBe(`Subscription quota Updated just now Quota unavailable · ${hint}`);
  });

  it("a failed query shows its reason", async () => {
    answers.get_xai_oauth_quota = () => new CommandError("get_xai_oauth_quota", 400, "xAI sign-in refused the token");
    await fill("xai_oauth");
    expect(await render("claude", bound("xai_oauth"), true)).toContain("Quota unavailable · xAI sign-in refused the token");
    expect(await render("claude", bound("xai_oauth"), false)).toBe("Quota unavailable: xAI sign-in refused the token");
  });

  it("an account the sign-in store does not hold is not signed in: nothing is drawn, no made-up quota", async () => {
    answers.get_codex_oauth_quota = () => quota([], { success: false, credentialStatus: "not_found", error: null });
    await fill("codex_oauth");
    expect(client.getQueryData(accountQuotaQuery("codex_oauth", "acct-1").queryKey)).toMatchObject({ credentialStatus: "not_found", success: false });
    expect(await render("codex", bound("codex_oauth"), true)).toBe("");
    expect(await render("codex", bound("codex_oauth"), false)).toBe("");
  });

  it.each([
    // The application's Chinese words, which an English page says in its own words.
    ["请求失败: 连接超时", "5h 60%"],
    ["读取响应失败: 连接被重置", "5h 60%"],
    ["network error: connection reset", "5h 60%"],
    ["kimi sign-in refused the token", "Quota unavailable: kimi sign-in refused the token"],
  ])("after a good read, a failure %s shows %s", async (failure, shown) => {
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    answers.kimi_oauth_quota = () => quota([{ name: "five_hour", utilization: 40 }]);
    await client.fetchQuery(accountQuotaQuery("kimi_oauth", "acct-1"));
    answers.kimi_oauth_quota = () => new CommandError("kimi_oauth_quota", 500, failure);
    await client.prefetchQuery({ ...accountQuotaQuery("kimi_oauth", "acct-1"), staleTime: 0 });
    expect(client.getQueryState(accountQuotaQuery("kimi_oauth", "acct-1").queryKey)?.status).toBe("error");
    expect(await render("kimi", bound("kimi_oauth"), false)).toBe(shown);
  });
});

describe("before the first answer", () => {
  // The answers never come: each widget is drawn while its first read is still on its way.
  beforeEach(() => setInvoker(() => new Promise(() => {})));
  const official = { id: "o1", name: "Official", settingsConfig: {}, category: "official" } as Provider;
  const copilot = { id: "c1", name: "Copilot", settingsConfig: {}, category: "official", meta: {} } as Provider;
  const scripted = { id: "s1", name: "Relay", settingsConfig: {}, meta: { usage_script: { enabled: true, templateType: "general", code: "x" } } } as Provider;

  it.each([
    ["a bound account's card in use", "codex", bound("codex_oauth"), true],
    ["a bound account's other card", "codex", bound("codex_oauth"), false],
    ["the subscription of the official card in use", "claude", official, true],
    ["the Copilot card while the CLI's sign-in is asked", "copilot", copilot, true],
    ["the plan usage of a usage script", "claude", scripted, true],
    ["the usage badge of a usage script", "claude", scripted, false],
  ] as const)("%s draws nothing", async (_, app, provider, current) => {
    expect(await render(app, provider, current)).toBe("");
  });

  it("the accounts centre's row says its quota is on its way", async () => {
    const html = renderToStaticMarkup(<QueryClientProvider client={client}><I18nextProvider i18n={await translator("en")}>
      <AccountQuota provider={{ id: "acct-1", name: "ada" }} current={false} authProvider="codex_oauth" accountId="acct-1"
        loadingKey="authCenter.quota.loading" manual /></I18nextProvider></QueryClientProvider>);
    expect(html.replace(/<[^>]+>/g, "")).toBe("Loading quota…");
  });
});

describe("a read that fails once", () => {
  // As the page's request cache reads: one retry (here without its wait).
  const pageClient = () => new QueryClient({ defaultOptions: { queries: { retry: 1, retryDelay: 0 } } });
  it.each([
    ["the subscription quota", "get_subscription_quota", () => subscriptionQuotaQuery("claude", 5, true)],
    ["a card's account quota", "get_codex_oauth_quota", () => accountQuotaWidgetQuery("codex_oauth", "acct-1", 5, true, false)],
    ["an account row's quota", "get_xai_oauth_quota", () => accountQuotaWidgetQuery("xai_oauth", "acct-1", 5, false, true)],
    ["a picker's sign-in status", "auth_get_status", () => accountStatusQuery("codex_oauth")],
  ] as const)("%s is asked once more before a failure shows", async (_, command, options) => {
    let failures = 1;
    answers[command] = () => (failures-- > 0 ? new CommandError(command, 0, "QuvixHub is not reachable: reset") : quota([{ name: "five_hour", utilization: 10 }]));
    const page = pageClient();
    await expect(page.fetchQuery(options() as Parameters<QueryClient["fetchQuery"]>[0])).resolves.toMatchObject({ success: true });
    expect(calls.map((c) => c.command)).toEqual([command, command]);
    page.clear();
  });
});

describe("an account's quota in the accounts centre", () => {
  afterEach(() => {
    client.unmount();
    focusManager.setFocused(undefined);
    onlineManager.setOnline(true);
  });

  // A stale answer, watched as a row (manual) or as a card in use watches it.
  async function watched(manual: boolean) {
    // Mounted as the page's provider mounts it: only then does it hear the window and the network.
    client.mount();
    answers.get_codex_oauth_quota = () => quota([{ name: "five_hour", utilization: 10 }]);
    const observer = new QueryObserver(client, { ...accountQuotaQuery("codex_oauth", "acct-1"), ...accountQuotaTiming("codex_oauth", 5, !manual, manual) });
    const stop = observer.subscribe(() => {});
    await vi.waitFor(() => expect(observer.getCurrentResult().isSuccess).toBe(true));
    await client.invalidateQueries({ queryKey: accountQuotaQuery("codex_oauth", "acct-1").queryKey, refetchType: "none" });
    calls = [];
    return { observer, stop };
  }

  it("is never asked again by itself: not on a timer, a return to the window or a reconnection", async () => {
    const { observer, stop } = await watched(true);
    expect(observer.options.refetchInterval).toBe(false);
    focusManager.setFocused(false);
    focusManager.setFocused(true);
    onlineManager.setOnline(false);
    onlineManager.setOnline(true);
    // A refetch the events started would have reached the application once the queued work ran.
    await new Promise((done) => setTimeout(done, 0));
    expect(client.isFetching()).toBe(0);
    expect(calls).toEqual([]);
    // Its refresh button still asks.
    await observer.refetch();
    expect(calls.map((c) => c.command)).toEqual(["get_codex_oauth_quota"]);
    stop();
  });

  async function row(authProvider: string, lng: "en" | "zh" = "en"): Promise<string> {
    const html = renderToStaticMarkup(
      <QueryClientProvider client={client}><I18nextProvider i18n={await translator(lng)}>
        <AccountQuota provider={{ id: "acct-1", name: "ada" }} current={false} authProvider={authProvider} accountId="acct-1"
          loadingKey="authCenter.quota.loading" manual />
      </I18nextProvider></QueryClientProvider>);
    return html;
  }
  const read = (html: string) => html.replace(/<[^>]+>/g, " ").replace(/&#x27;/g, "'").replace(/\s+/g, " ").trim();

  it("draws every window with its label, bar, value and countdown, under the age and the refresh button", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2027-01-02T10:00:00Z"));
    expect(read(await row("codex_oauth"))).toBe("Loading quota…");
    answers.get_codex_oauth_quota = () => quota([
      { name: "five_hour", utilization: 30, resetsAt: new Date(Date.now() + 2 * H - 5 * 60_000).toISOString() },
      { name: "seven_day", utilization: 90 },
      { name: "seven_day_sonnet", utilization: 50 },
    ]);
    await client.prefetchQuery(accountQuotaQuery("codex_oauth", "acct-1"));
    const html = await row("codex_oauth");
    // All three windows, not the two a compact card keeps, each written out in full.
    expect(read(html)).toBe("Updated just now 5-hour limit 70% 1h 55m Weekly limit 10% Weekly (Sonnet) 50%");
    expect(html.match(/role="meter"/g)).toHaveLength(3);
    expect(html).toContain('aria-valuenow="70"');
    expect(html).toContain('data-testid="account-quota-refresh"');
    expect(read(await row("codex_oauth", "zh"))).toContain("5 小时限额 70%");
  });

  it("says why the quota is unavailable", async () => {
    answers.get_xai_oauth_quota = () => new CommandError("get_xai_oauth_quota", 400, "xAI sign-in refused the token");
    await client.prefetchQuery(accountQuotaQuery("xai_oauth", "acct-1"));
    // The failure's age and the refresh button stand beside it, as beside any answer.
    const html = await row("xai_oauth");
    expect(read(html)).toBe("Updated just now Quota unavailable · xAI sign-in refused the token");
    expect(html).toContain('data-testid="account-quota-refresh"');
  });

  it("keeps its age and refresh button for an answer that names no window", async () => {
    answers.get_codex_oauth_quota = () => quota([]);
    await client.prefetchQuery(accountQuotaQuery("codex_oauth", "acct-1"));
    const html = await row("codex_oauth");
    expect(read(html)).toBe("Updated just now");
    expect(html).toContain('data-testid="account-quota-refresh"');
  });

  it("while a card in use asks again on a return to the window", async () => {
    const { stop } = await watched(false);
    focusManager.setFocused(false);
    focusManager.setFocused(true);
    await vi.waitFor(() => expect(calls.map((c) => c.command)).toEqual(["get_codex_oauth_quota"]));
    stop();
  });
});

describe("the Copilot quota", () => {
  const reply = {
    copilot_plan: "individual_pro", quota_reset_date: "2099-01-01",
    quota_snapshots: {
      premium_interactions: { entitlement: 300, remaining: 75 },
      completions: { entitlement: 0, remaining: 0, unlimited: true },
      chat: { entitlement: 0, remaining: 0, unlimited: true },
    },
  };
  const copilotCard = (meta: object = {}) => ({ id: "c1", name: "Copilot", settingsConfig: {}, category: "official", meta } as Provider);

  it("a bound account's quota: the plan titles the block, with the count left; unlimited kinds are not shown", async () => {
    answers.copilot_get_usage_for_account = () => reply;
    await client.prefetchQuery(copilotUsageQuery("gh-7", true));
    expect(calls).toEqual([{ command: "copilot_get_usage_for_account", args: { accountId: "gh-7" } }]);
    const card = copilotCard({ authBinding: { source: "managed_account", authProvider: "github_copilot", accountId: "gh-7" } });
    const block = await render("copilot", card, true);
    expect(block).toMatch(/^Pro\+ .*Premium requests 25% .*75 of 300 left/);
    expect(block).not.toContain("Chat");
    expect(await render("copilot", card, false)).toMatch(/^Premium 25%/);
  });

  it("a Claude card routed through Copilot without a binding asks the default account", async () => {
    answers.copilot_get_usage = () => reply;
    await client.prefetchQuery(copilotUsageQuery("default", false));
    const routed = { id: "r", name: "Routed", settingsConfig: {}, meta: { providerType: "github_copilot" } } as Provider;
    expect(await render("claude", routed, false)).toMatch(/^Premium 25%/);
  });

  it.each([
    [null, "Not signed in to GitHub Copilot"],
    [{ login: "octo", githubDomain: "github.com", accountId: null }, "Copilot CLI is signed in as octo, an account not in Accounts"],
  ])("the Copilot CLI's sign-in %j without a bound account reads %s", async (cli, text) => {
    answers.copilot_cli_signed_in_account = () => cli;
    await client.prefetchQuery(copilotCliQuery());
    expect(await render("copilot", copilotCard(), false)).toBe(text);
    expect(await render("copilot", copilotCard(), true)).toBe(`Subscription quota ${text}`);
  });

  it("the Copilot CLI's account known to the accounts centre shows that account's quota", async () => {
    answers.copilot_cli_signed_in_account = () => ({ login: "octo", githubDomain: "github.com", accountId: "gh-9" });
    answers.copilot_get_usage_for_account = () => reply;
    await client.prefetchQuery(copilotCliQuery());
    await client.prefetchQuery(copilotUsageQuery("gh-9", true));
    expect(await render("copilot", copilotCard(), true)).toContain("75 of 300 left");
  });

  it("a failed usage reply shows its reason", async () => {
    const routed = { id: "r", name: "Routed", settingsConfig: {}, meta: { providerType: "github_copilot" } } as Provider;
    answers.copilot_get_usage = () => new CommandError("copilot_get_usage", 400, "GitHub 令牌无效或已过期");
    await client.prefetchQuery(copilotUsageQuery("default", false));
    // The application's Chinese words are said in the page's language.
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    expect(await render("claude", routed, false)).toBe("Quota unavailable: The sign-in has expired: sign in again");
  });

  it("reads in Chinese", async () => {
    answers.copilot_cli_signed_in_account = () => null;
    await client.prefetchQuery(copilotCliQuery());
    expect(await render("copilot", copilotCard(), false, "zh")).toBe("未登录 GitHub Copilot");
  });
});

describe("the plan usage of a usage script", () => {
  const scripted = (templateType: string, extra: object = {}) =>
    ({ id: "s1", name: "Relay", settingsConfig: {}, meta: { usage_script: { enabled: true, templateType, code: "x", ...extra } } } as Provider);

  it("the card in use draws the Plan usage block; another card the usage badge", async () => {
    client.setQueryData(["usage", "claude", "s1"], { success: true, data: [{ planName: "Pro", remaining: 12.5, unit: "USD", extra: "monthly" }] });
    expect(await render("claude", scripted("general"), true)).toMatch(/^Plan usage .*Pro 12\.50 USD monthly/);
    expect(await render("claude", scripted("general"), false)).toBe("Pro · 12.50 USD");
  });

  it("a coding plan's block takes its title from the plan label", async () => {
    client.setQueryData(["usage", "claude", "s1"], {
      success: true, data: [{ planName: "five_hour", used: 25, unit: "%", extra: JSON.stringify({ planLabel: "Kimi Lite" }) }],
    });
    expect(await render("claude", scripted("token_plan"), true)).toMatch(/^Kimi Lite .*5-hour limit 75%/);
  });

  it("a failed query: the danger footer with the reason, and in Chinese", async () => {
    await client.prefetchQuery({ queryKey: ["usage", "claude", "s1"], queryFn: () => Promise.reject(new CommandError("queryProviderUsage", 400, "HTTP 401")) });
    expect(await render("claude", scripted("general"), true)).toBe("Plan usage Quota unavailable · HTTP 401");
    client.setQueryData(["usage", "claude", "s1"], { success: false });
    expect(await render("claude", scripted("general"), true, "zh")).toMatch(/^套餐用量 .* · 用量查询失败$/);
  });

  it("a disabled script draws nothing", async () => {
    expect(await render("claude", scripted("general", { enabled: false }), true)).toBe("");
  });
});

describe("the age beside a quota block", () => {
  const view = { title: "Subscription quota", rows: [], footers: [] };
  // The age stays put while the figures are read again; the refresh button turns and is
  // disabled meanwhile.
  it.each([
    ["en", false, "Subscription quota Updated just now"],
    ["en", true, "Subscription quota Updated just now"],
    ["zh", true, "Subscription quota 更新于 刚刚"],
  ] as const)("in %s while fetching: %s", async (lng, loading, text) => {
    const now = Date.now();
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={await translator(lng)}>
        <QuotaBlock view={view} now={now} queriedAt={now} loading={loading} onRefresh={() => undefined} />
      </I18nextProvider>,
    );
    expect(html.replace(/<[^>]+>/g, " ").replace(/\s+/g, " ").trim()).toBe(text);
    const button = /<button[^>]*data-testid="quota-block-refresh"[^>]*>.*?<\/button>/.exec(html)?.[0] ?? "";
    expect(/ disabled=""/.test(button)).toBe(loading);
    expect(button.includes("animate-spin")).toBe(loading);
  });
});

describe("the compact lines' refresh", () => {
  const line = { kind: "tier" as const, key: "five_hour", label: "5-hour", short: "5h", window: 0, left: 40, bar: 40, tone: "normal" as const,
    value: "40%", text: "5-hour 40% left" };
  it.each([
    ["spins while the lines are read again", true, true],
    ["shows no spinner when idle", false, false],
  ])("%s", async (_name, loading, spinner) => {
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={await translator("en")}>
        <QuotaLines lines={[line]} loading={loading} onRefresh={async () => undefined} />
      </I18nextProvider>,
    );
    expect(html.includes("quota-refresh-spinner")).toBe(spinner);
    expect(html).toContain("5h");
  });

  it("the tooltip: every line's own text, one a line, then the age and the refresh hint", async () => {
    const now = Date.now();
    const resetting = { ...line, key: "seven_day", label: "Weekly", short: "7d", window: 2, text: "Weekly 40% left", resetsAt: now + 3_600_000 * 5 };
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={await translator("en")}>
        <QuotaLines lines={[line, resetting]} queriedAt={now} onRefresh={async () => undefined} />
      </I18nextProvider>,
    );
    const title = /title="([^"]*)"/.exec(html)?.[1];
    expect(title).toBe("5-hour 40% left\nWeekly 40% left\nUpdated just now\nClick to check again");
  });
});

describe("a compact row shared by several lines", () => {
  const tier = (key: string, short: string, left: number, window: number, tone: "normal" | "danger") => ({
    kind: "tier" as const, key, label: key, short, window, left, bar: left, tone, value: `${left}%`, text: `${key} ${left}% left` });
  it("writes them by their short forms joined by ' · ', each value in its own tone, and keeps rows as lines are kept", async () => {
    const shared = [tier("seven_day_opus", "Opus", 0, 2, "danger"), tier("seven_day_sonnet", "Sonnet", 70, 2, "normal")];
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={await translator("en")}>
        <QuotaLines lines={[tier("five_hour", "5h", 90, 0, "normal"), tier("seven_day", "7d", 50, 2, "normal"), shared]} />
      </I18nextProvider>,
    );
    const text = (s: string) => s.replace(/<[^>]+>/g, "");
    // Two rows: the smallest window (5h) and the tightest of the rest, the shared row by its used-up Opus line.
    expect(html.match(/data-testid="quota-line"/g)?.length).toBe(2);
    expect(text(html)).toContain("5h 90%");
    expect(text(html)).toContain("Opus 0% · Sonnet 70%");
    expect(text(html)).not.toContain("7d");
    expect(html).toMatch(/text-danger-text">0%/);
    expect(html).toMatch(/text-\[var\(--success\)\]">70%/);
  });
});

describe("a compact row of one line that is no window", () => {
  const line = (kind: "balance" | "resetCredits" | "failed", tone: "normal" | "warning" | "danger", value: string, text: string) =>
    ({ kind, key: kind, label: kind, window: 9, tone, value, text });
  it.each([
    ["a balance stresses its amount only", line("balance", "normal", "12.50 USD", "Bal · 12.50 USD"),
      /Bal · <span class="font-medium text-\[var\(--success\)\]">12\.50 USD<\/span><\/span>/],
    ["the saved resets stress their count, at its last place", line("resetCredits", "warning", "2", "2 of 2 saved resets"),
      /2 of <span class="font-medium text-\[var\(--warning\)\]">2<\/span> saved resets/],
    ["a failure without a value is stressed whole", line("failed", "danger", "", "Quota unavailable: boom"),
      /<span class="text-danger-text">Quota unavailable: boom<\/span>/],
  ])("%s", async (_name, l, markup) => {
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={await translator("en")}>
        <QuotaLines lines={[l]} />
      </I18nextProvider>,
    );
    expect(html).toMatch(markup);
    // The rest of the row keeps the lines' own colour.
    expect(html).toContain('class="min-w-0 flex-1 truncate text-fg-2"');
  });
});

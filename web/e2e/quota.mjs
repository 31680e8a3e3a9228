// Browser check of the quota widgets against the real program: one server on 127.0.0.1 plays
// every vendor (Anthropic's usage, the ChatGPT back end, Google's Code Assist, Kimi's coding
// plan), the throwaway home holds Claude Code's, Codex's and Gemini CLI's own sign-ins, and the
// provider cards show what the vendors answered: the official card's quota panel, a coding
// plan's lines, a lapsed sign-in, in English and in Chinese.
//
// usage: node e2e/quota.mjs <path to quvixhub>
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, paintTheme, runPageChecks, showMain, showSettings, toastShown, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const CLAUDE_TOKEN = "claude-e2e-token-0123456789";
const CODEX_TOKEN = "codex-e2e-token-0123456789";
const GEMINI_TOKEN = "gemini-e2e-token-0123456789";
const KIMI_KEY = "sk-kimi-e2e-0123456789";
const H = 3600_000;
// A minute short of the whole hours: the page's countdown clock ticks every 30 s and can be
// older than the answer, which would show a reset due in exactly 2 h as "2h 0m" rather than
// "1h 59m"; a minute short reads "1h 58m" or "1h 59m" whichever came first.
const inHours = (h) => new Date(Date.now() + h * H - 60_000).toISOString();

// What each vendor answers, by method and path; the key each expects. Anything else is a fault.
const ROUTES = {
  "GET /api/oauth/usage": [CLAUDE_TOKEN, () => [200, {
    five_hour: { utilization: 30, resets_at: inHours(2) },
    seven_day: { utilization: 85, resets_at: inHours(50) },
    extra_usage: { is_enabled: true, monthly_limit: 20, used_credits: 1.5, utilization: 7.5, currency: "USD" },
  }]],
  // A refused ChatGPT sign-in: Codex must be signed in again.
  "GET /backend-api/wham/usage": [CODEX_TOKEN, () => [401, { error: "token expired" }]],
  "GET /backend-api/wham/rate-limit-reset-credits": [CODEX_TOKEN, () => [401, {}]],
  "POST /v1internal:loadCodeAssist": [GEMINI_TOKEN, () => [200, { cloudaicompanionProject: { projectId: "proj-e2e" }, currentTier: { id: "standard-tier" } }]],
  "POST /v1internal:retrieveUserQuota": [GEMINI_TOKEN, () => [200, { buckets: [
    { modelId: "gemini-2.5-pro", remainingFraction: 0.6, resetTime: inHours(20) },
    { modelId: "gemini-2.5-flash", remainingFraction: 0.05, resetTime: inHours(20) },
  ] }]],
  "GET /coding/v1/usages": [KIMI_KEY, () => [200, {
    limits: [{ detail: { limit: 100, remaining: 75, resetTime: inHours(3) } }],
    usage: { limit: 1000, remaining: 400, resetTime: inHours(100) },
  }]],
};
const seen = [];
const stray = [];
const server = createServer((req, res) => {
  const route = ROUTES[`${req.method} ${req.url.split("?")[0]}`];
  req.resume();
  req.on("end", () => {
    seen.push(`${req.method} ${req.url}`);
    if (!route) {
      stray.push(`${req.method} ${req.url}`);
      res.writeHead(404).end();
      return;
    }
    const [key, answer] = route;
    if (req.headers.authorization !== `Bearer ${key}`) {
      stray.push(`${req.method} ${req.url} with ${req.headers.authorization}`);
      res.writeHead(403).end();
      return;
    }
    const [status, body] = answer();
    res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(body));
  });
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
// The program points every quota vendor at this server (only under a test home, only loopback).
process.env.QUVIX_TEST_USAGE_ORIGIN = `http://127.0.0.1:${server.address().port}`;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const card = (page, name) =>
  page.locator("[data-testid=provider-card]").filter({ has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) }) });

async function openApp(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
  await page.locator("[data-testid=provider-list]").waitFor();
}

async function seed(page, app, provider, current) {
  const added = await call(page, "add_provider", { app, addToLive: false, provider: { createdAt: 1, ...provider } });
  assert(added.status === 200, `add ${provider.id}: ${JSON.stringify(added.body)}`);
  if (!current) return;
  const switched = await call(page, "switch_provider", { app, id: provider.id });
  assert(switched.status === 200, `switch ${provider.id}: ${JSON.stringify(switched.body)}`);
}

/** The texts of a block panel: title, then each row's label, value and reset hint, then the footers. */
async function panel(block) {
  await block.waitFor();
  return block.evaluate((el) => ({
    title: el.querySelector("header span")?.textContent ?? "",
    rows: [...el.querySelectorAll("[data-testid=quota-block-row]")].map((r) => ({
      tone: r.getAttribute("data-tone"), cells: [...r.children].map((c) => c.textContent.trim()),
      labelCut: r.children[0].scrollWidth > r.children[0].clientWidth,
      labelTitle: r.children[0].getAttribute("title"),
      bar: r.querySelector("[role=meter]")?.getAttribute("aria-valuenow") ?? null,
    })),
    footers: [...el.querySelectorAll("[data-testid=quota-block-footer]")].map((f) => f.textContent.trim()),
  }));
}

// Texts of each language the checks read.
const TEXT = {
  en: {
    title: "Subscription quota", five: "5-hour limit", week: "Weekly limit", extra: "Extra Usage: $1.50 / $20.00", resets: "Resets in",
    failed: "Quota unavailable · Run the codex command to refresh your login", pro: "Gemini Pro", flash: "Gemini Flash",
    planTip: ["5-hour limit 75% left", "Weekly limit 40% left"],
  },
  zh: {
    title: "订阅额度", five: "5 小时限额", week: "每周限额", extra: "额外用量: $1.50 / $20.00", resets: "后重置",
    failed: "额度不可用 · 请运行 codex 命令刷新登录", pro: "Gemini Pro", flash: "Gemini Flash",
    planTip: ["5 小时限额剩余 75%", "每周限额剩余 40%"],
  },
};

test("the cards are set up: official cards in use for Claude Code, Codex and Gemini CLI, and a Kimi coding plan", async ({ page, home }) => {
  await seed(page, "claude", { id: "claude-official-e2e", name: "My Claude", category: "official", settingsConfig: { env: {} } }, true);
  await seed(page, "claude", {
    id: "kimi-plan-e2e", name: "Kimi Plan",
    settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.kimi.com/coding/", ANTHROPIC_AUTH_TOKEN: KIMI_KEY } },
    meta: { usage_script: { enabled: true, language: "javascript", code: "", timeout: 10, autoQueryInterval: 0, templateType: "token_plan", codingPlanProvider: "kimi" } },
  }, false);
  await seed(page, "codex", { id: "codex-official-e2e", name: "Codex Official", category: "official", settingsConfig: { auth: {}, config: "" } }, true);
  await seed(page, "gemini", { id: "gemini-official-e2e", name: "Gemini Official", category: "official", settingsConfig: { env: {} } }, true);
  // The sign-ins are the clients' own, written after the switches so no switch touches them.
  mkdirSync(join(home, ".codex"), { recursive: true });
  writeFileSync(join(home, ".codex", "auth.json"), JSON.stringify({ auth_mode: "chatgpt", tokens: { access_token: CODEX_TOKEN, account_id: "acct-e2e" } }));
  mkdirSync(join(home, ".gemini"), { recursive: true });
  writeFileSync(join(home, ".gemini", "oauth_creds.json"), JSON.stringify({ access_token: GEMINI_TOKEN, expiry_date: Date.now() + 24 * H }));
  await page.reload();
});

for (const lang of ["en", "zh"]) {
  const tx = TEXT[lang];
  test(`${lang}: Claude Code's official card shows its windows, resets and extra usage as a panel`, async ({ page }) => {
    await setLanguage(page, lang);
    await openApp(page, "claude");
    const view = await panel(card(page, "My Claude").locator("[data-testid=subscription-quota]"));
    assert(view.title === tx.title, `title: ${view.title}`);
    const [five, week] = view.rows;
    assert(view.rows.length === 2 && five.cells[0] === tx.five && five.cells[2] === "70%" && five.bar === "70" && five.tone === "normal",
      `five-hour row: ${JSON.stringify(view.rows)}`);
    assert(five.cells[3].includes(tx.resets) && /1h 5\dm/.test(five.cells[3]), `five-hour reset: ${five.cells[3]}`);
    assert(week.cells[0] === tx.week && week.cells[2] === "15%" && week.tone === "warning", `weekly row: ${JSON.stringify(week)}`);
    assert(view.footers.length === 1 && view.footers[0] === tx.extra, `footers: ${JSON.stringify(view.footers)}`);
    // A short label is shown whole, not cut to a fixed width with room beside it; the tooltip
    // holds it whole too.
    assert(view.rows.every((r) => !r.labelCut && r.labelTitle === r.cells[0]),
      `a label is cut: ${JSON.stringify(view.rows.map((r) => [r.cells[0], r.labelTitle]))}`);
    if (lang === "en") await page.screenshot({ path: join(OUT, "quota-claude-official.png") });
  });

  test(`${lang}: the Kimi coding plan card shows its windows as compact lines with the countdown`, async ({ page }) => {
    await setLanguage(page, lang);
    await openApp(page, "claude");
    const badge = card(page, "Kimi Plan").locator("[data-testid=usage-badge]");
    await badge.waitFor();
    const lines = (await badge.locator("[data-testid=quota-line]").allTextContents()).map((l) => l.replace(/\s+/g, " ").trim());
    // Short labels and the share left; the reset countdown at the end of each row.
    assert(lines.length === 2 && /^5h 75% ?2h 5\dm$/.test(lines[0]) && /^7d 40% ?4d 3h$/.test(lines[1]), `lines: ${JSON.stringify(lines)}`);
    const tip = (await badge.getAttribute("title")) ?? "";
    for (const want of tx.planTip) assert(tip.includes(want), `tooltip lacks "${want}": ${tip}`);
    // The tooltip holds the lines' own texts; the countdown is the rows' own cell.
    assert(!tip.includes(tx.resets), `tooltip carries a reset time: ${tip}`);
  });

  test(`${lang}: a refused Codex sign-in reads as lapsed, with the command to run`, async ({ page }) => {
    await setLanguage(page, lang);
    await openApp(page, "codex");
    const view = await panel(card(page, "Codex Official").locator("[data-testid=subscription-quota]"));
    assert(view.title === tx.title && view.rows.length === 0, `panel: ${JSON.stringify(view)}`);
    assert(view.footers.length === 1 && view.footers[0] === tx.failed, `footer: ${JSON.stringify(view.footers)}`);
  });

  test(`${lang}: Gemini CLI's card shows its model windows`, async ({ page }) => {
    await setLanguage(page, lang);
    await openApp(page, "gemini");
    const view = await panel(card(page, "Gemini Official").locator("[data-testid=subscription-quota]"));
    assert(JSON.stringify(view.rows.map((r) => [r.cells[0], r.cells[2], r.tone])) === JSON.stringify([[tx.pro, "60%", "normal"], [tx.flash, "5%", "warning"]]),
      `rows: ${JSON.stringify(view.rows)}`);
  });
}

test("the coding plan's usage sheet starts on its plan, a custom script's variables stand for the provider's key and address, and it formats", async ({ page }) => {
  await setLanguage(page, "en");
  await openApp(page, "claude");
  await card(page, "Kimi Plan").locator("[data-testid=configure-usage]").click();
  const sheet = page.locator("[data-testid=usage-script-sheet]");
  await sheet.waitFor();
  assert((await sheet.locator("[data-testid=usage-template]").inputValue()) === "token_plan", "the sheet does not start on the coding plan");
  // Vendors whose fields come from their own console link to it beside the fields.
  for (const [vendor, field, link] of [["火山方舟 (Volcengine)", "accessKeyId", "Open the key console"], ["Zhipu GLM Team (智谱团队)", "teamOrganizationId", "Open the team usage page"]]) {
    await sheet.getByRole("button", { name: vendor, exact: true }).click();
    await sheet.locator(`[data-testid=usage-${field}]`).waitFor();
    const page_ = sheet.locator("[data-testid=usage-vendor-page]");
    assert((await page_.innerText()) === link && (await page_.getAttribute("href"))?.startsWith("https://"), `${vendor}: ${await page_.innerText()}`);
    // The vendor's own ids are no stand-ins for the provider's key and address.
    assert((await sheet.locator("[data-testid=usage-credentials] legend").count()) === 0, `${vendor}: its ids are titled as credentials`);
  }
  await sheet.getByRole("button", { name: "Kimi For Coding", exact: true }).click();
  assert((await sheet.locator("[data-testid=usage-vendor-page]").count()) === 0, "Kimi links to a vendor page");
  // A vendor picked by hand (this address names Kimi's) outlives a detour through other kinds:
  // ZenMux's own key and address fields are back when Token Plan is chosen again.
  await sheet.getByRole("button", { name: "ZenMux", exact: true }).click();
  await sheet.locator("[data-testid=usage-apiKey]").waitFor();
  const block = sheet.locator("[data-testid=usage-credentials]");
  assert((await block.locator("legend").innerText()) === "Credentials", "ZenMux's key and address have no credentials title");
  await block.getByText("Leave empty to use the provider's own key and address.").waitFor();
  // Kimi is no balance vendor: the balance hint names none.
  await sheet.locator("[data-testid=usage-template]").selectOption("balance");
  await sheet.getByText("Reads the balance from the vendor's own API with this provider's key.").waitFor();
  assert((await sheet.locator("[data-testid=usage-balance-vendor]").count()) === 0, "the balance hint names a vendor this address is not");
  await sheet.locator("[data-testid=usage-template]").selectOption("custom");
  const vars = sheet.locator("[data-testid=usage-variables]");
  await vars.getByText("https://api.kimi.com/coding").waitFor();
  assert(!(await vars.innerText()).includes(KIMI_KEY), "the key is shown before it was asked for");
  await vars.getByRole("button", { name: "Show" }).click();
  await vars.getByText(KIMI_KEY).waitFor();
  await sheet.locator("[data-testid=usage-help]").getByText("isValid: whether the account is usable (default true)").waitFor();
  // The formatter loads with its first use, from the program's own files.
  await sheet.locator("[data-testid=usage-format]").click();
  await toastShown(page, "success", "Formatted successfully");
  await sheet.locator(".cm-line", { hasText: 'return { remaining: 0, unit: "USD" };' }).waitFor();
  // The script's editor follows the theme, as every other editor does.
  const editorBackground = () => sheet.locator(".cm-editor").evaluate((el) => getComputedStyle(el).backgroundColor);
  const lightBackground = await editorBackground();
  await paintTheme(page, true);
  await waitUntil(async () => (await editorBackground()) !== lightBackground, "the script's editor stays light in the dark theme");
  await paintTheme(page, false);
  await sheet.locator("[data-testid=usage-template]").selectOption("token_plan");
  await sheet.locator("[data-testid=usage-apiKey]").waitFor();
  assert((await sheet.locator("[data-testid=usage-apiKey]").inputValue()) === "", "a key came back after Custom cleared the credentials");
  await sheet.getByRole("button", { name: "Close", exact: true }).first().click();
  // The kind was changed, so the sheet asks before its edits are left.
  await page.locator("[data-testid=unsaved-leave-confirm]").click();
  await sheet.waitFor({ state: "detached" });
});

test("turning the usage query on asks once, and the confirmation is saved as a settings change the tray hears of", async ({ page }) => {
  await setLanguage(page, "en");
  await openApp(page, "claude");
  await card(page, "Kimi Plan").locator("[data-testid=configure-usage]").click();
  const sheet = page.locator("[data-testid=usage-script-sheet]");
  await sheet.waitFor();
  const toggle = sheet.locator("[data-testid=usage-enable] [role=switch]");
  // Saved on: off first, then on again, which asks while the settings hold no confirmation.
  await toggle.click();
  await waitUntil(async () => (await toggle.getAttribute("aria-checked")) === "false", "the query did not turn off");
  await toggle.click();
  const ask = page.locator("[data-testid=usage-confirm]");
  await ask.getByText("Configure Usage Query").waitFor();
  const tray = page.waitForRequest("**/ipc/update_tray_menu");
  await ask.getByRole("button", { name: "I understand, configure" }).click();
  await tray;
  await waitUntil(async () => (await toggle.getAttribute("aria-checked")) === "true", "the query did not turn on");
  const saved = (await call(page, "get_settings")).body;
  assert(saved?.usageConfirmed === true && saved?.language === "en", `settings: ${JSON.stringify(saved)}`);
  await sheet.getByRole("button", { name: "Close", exact: true }).first().click();
  await page.locator("[data-testid=unsaved-leave-confirm]").click();
  await sheet.waitFor({ state: "detached" });
});

// The account's answer is played at the page's bridge: Google's sign-in is not what is checked.
test("an Antigravity card's merged lines open every window, each with its reset hint, in English and Chinese", async ({ page }) => {
  await page.addInitScript(() => {
    window.__quvixShowHiddenApps = true;
  });
  await seed(page, "agy", {
    id: "agy-bound-e2e", name: "Agy Bound", settingsConfig: { env: {} },
    meta: { authBinding: { source: "managed_account", authProvider: "agy_oauth", accountId: "agy-acct-e2e" } },
  }, false);
  const route = "**/ipc/agy_account_quota";
  await page.route(route, (r) => r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({
    tool: "agy", credentialStatus: "valid", credentialMessage: null, success: true, extraUsage: null, error: null, queriedAt: Date.now(),
    tiers: [
      { name: "agy_gemini_five_hour", utilization: 30, resetsAt: inHours(3) },
      { name: "agy_gemini_weekly", utilization: 70, resetsAt: inHours(50) },
    ],
  }) }));
  try {
    await page.reload();
    for (const [lang, want] of [
      ["en", [/^Gemini 5-hour\s*Resets in 2h 5\dm\s*70%$/, /^Gemini weekly\s*Resets in 2d 1h\s*30%$/]],
      ["zh", [/^Gemini 5 小时\s*2h 5\dm 后重置\s*70%$/, /^Gemini 每周\s*2d 1h 后重置\s*30%$/]],
    ]) {
      await setLanguage(page, lang);
      await openApp(page, "agy");
      const widget = card(page, "Agy Bound").locator("[data-testid=account-quota]");
      await widget.locator("[aria-expanded]").last().click();
      const rows = (await widget.locator("[data-testid=quota-breakdown-line]").allInnerTexts()).map((l) => l.replace(/\s+/g, " ").trim());
      assert(rows.length === 2 && want.every((re, i) => re.test(rows[i])), `${lang}: ${JSON.stringify(rows)}`);
      await widget.locator("[aria-expanded]").last().click();
    }
  } finally {
    await page.unroute(route);
  }
});

test("the Copilot CLI's card names the CLI's login that the accounts centre does not hold, in English and Chinese", async ({ page }) => {
  // The Copilot CLI's page is hidden in this build; the check shows it.
  await page.addInitScript(() => {
    window.__quvixShowHiddenApps = true;
  });
  // An official Copilot card is never switched to (it is started from a terminal): its quota is the compact column.
  await seed(page, "copilot", { id: "copilot-e2e", name: "My Copilot", category: "official", settingsConfig: { env: {} } }, false);
  await page.reload();
  for (const [lang, text] of [["en", "Copilot CLI is signed in as octo-e2e, an account not in Accounts"],
    ["zh", "Copilot CLI 登录的账号 octo-e2e 不在账号中心"]]) {
    await setLanguage(page, lang);
    await openApp(page, "copilot");
    const widget = card(page, "My Copilot").locator("[data-testid=copilot-quota]");
    await widget.waitFor();
    const lines = await widget.locator("[data-testid=quota-line]").allTextContents();
    assert(JSON.stringify(lines.map((l) => l.trim())) === JSON.stringify([text]), `${lang}: ${JSON.stringify(lines)}`);
  }
});

test("the vendors were asked with the clients' own keys and nothing else was asked", async ({ page }) => {
  await setLanguage(page, "en");
  for (const path of ["/api/oauth/usage", "/backend-api/wham/usage", "/v1internal:retrieveUserQuota", "/coding/v1/usages"])
    assert(seen.some((s) => s.endsWith(path)), `${path} was never asked; asked: ${JSON.stringify(seen)}`);
  assert(stray.length === 0, `unexpected requests: ${JSON.stringify(stray)}`);
  // The reply of a refused sign-in is a quota that says so, not a failed command.
  const r = await call(page, "get_subscription_quota", { tool: "codex" });
  assert(r.status === 200 && r.body.credentialStatus === "expired" && r.body.success === false, JSON.stringify(r));
});

async function setLanguage(page, lang) {
  if ((await page.locator("html").getAttribute("lang")) === lang) return;
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await waitUntil(async () => (await call(page, "get_settings")).body?.language === lang, `the language ${lang} was not saved`);
}

runPageChecks("quota", tests, {
  out: OUT,
  prepare(home) {
    mkdirSync(join(home, ".copilot"), { recursive: true });
    writeFileSync(join(home, ".copilot", "config.json"), JSON.stringify({ lastLoggedInUser: { login: "octo-e2e", host: "https://github.com" } }));
    mkdirSync(join(home, ".claude"), { recursive: true });
    writeFileSync(join(home, ".claude", ".credentials.json"), JSON.stringify({
      claudeAiOauth: { accessToken: CLAUDE_TOKEN, refreshToken: "claude-e2e-refresh-0123456789", expiresAt: Date.now() + 24 * H, subscriptionType: "max" },
    }));
  },
});

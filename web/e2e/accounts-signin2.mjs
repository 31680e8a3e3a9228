// Browser checks of the accounts centre's Claude, Kimi Code and DeepSeek Harness sections
// against the real program, the vendor stub program and a fake `claude` on the PATH: the
// Claude account picker of the official provider's form and its way into the centre, a
// Claude sign-in through the printed link and the paste box, the sign-in expiry note (shown
// six days ahead, not eight), Kimi Code in both regions with a device code, a refusal and
// the account in use, DeepSeek Harness through the browser callback polled every 2 s and its
// sign-out; in English and Chinese.
//
// usage: node e2e/accounts-signin2.mjs <path to quvixhub>
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { WAIT_MS, assert, call, exe, rawGet, runPageChecks, showMain, showSettings, toastShown, waitUntil } from "./harness.mjs";
import { startVendorStub } from "./vendorStub.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const OUT = join(HERE, "..", "test-results");
mkdirSync(OUT, { recursive: true });

const stub = await startVendorStub(exe);
// The fake `claude`: it prints the sign-in link, reads the pasted code from its input and
// writes the sign-in the test laid out for it into CLAUDE_CONFIG_DIR.
const fakeBin = mkdtempSync(join(tmpdir(), "quvix-fake-claude-"));
process.on("exit", () => {
  stub.stop();
  rmSync(fakeBin, { recursive: true, force: true });
});
writeFileSync(join(fakeBin, "claude"), `#!/bin/sh
if [ "$1 $2" = "auth status" ]; then
  [ -f "$FAKE_CLAUDE_DIR/status.json" ] && cat "$FAKE_CLAUDE_DIR/status.json" && exit 0
  exit 1
fi
echo "ARGS=$*" >> "$FAKE_CLAUDE_DIR/calls.log"
echo 'https://claude.ai/oauth/authorize?code=true&redirect_uri=http%3A%2F%2Flocalhost%3A54545%2Fcallback&state=s1'
printf 'Paste code here if prompted > '
read code || exit 1
printf '%s\\n' "$code" >> "$FAKE_CLAUDE_DIR/codes.log"
cp "$FAKE_CLAUDE_DIR/credentials.json" "$CLAUDE_CONFIG_DIR/.credentials.json"
cp "$FAKE_CLAUDE_DIR/claude.json" "$CLAUDE_CONFIG_DIR/.claude.json"
echo "Login successful"
`);
chmodSync(join(fakeBin, "claude"), 0o755);
process.env.PATH = `${fakeBin}:${process.env.PATH}`;
process.env.FAKE_CLAUDE_DIR = fakeBin;

// The real Claude Code, pinned in the tests' client fixtures (npm ci there, install scripts
// off): its native program sits in the package of this platform.
const CLAUDE_CODE = join(HERE, "..", "..", "tests", "fixtures", "mcp-clients", "node_modules", "@anthropic-ai",
  `claude-code-${process.platform}-${process.arch}`, "claude");

/** Runs the real Claude Code offline: in a network namespace of its own where one can be had. */
function runClaudeCode(args, env) {
  const quiet = { DISABLE_TELEMETRY: "1", DISABLE_ERROR_REPORTING: "1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1" };
  const options = { env: { PATH: "/usr/bin:/bin", ...quiet, ...env }, encoding: "utf8", timeout: WAIT_MS };
  const isolated = spawnSync("unshare", ["-rn", "true"], { encoding: "utf8" }).status === 0;
  return isolated ? spawnSync("unshare", ["-rn", CLAUDE_CODE, ...args], options) : spawnSync(CLAUDE_CODE, args, options);
}

const DAY_MS = 24 * 60 * 60 * 1000;
/** The Claude account the next sign-in of the fake brings, its sign-in expiring `days` from now. */
function nextClaudeAccount(uuid, email, days) {
  writeFileSync(join(fakeBin, "credentials.json"), JSON.stringify({ claudeAiOauth: {
    accessToken: `at-${uuid}`, refreshToken: `rt-${uuid}`, expiresAt: Date.now() + DAY_MS,
    refreshTokenExpiresAt: Date.now() + days * DAY_MS, scopes: ["user:inference", "user:profile"],
    subscriptionType: "max" } }));
  writeFileSync(join(fakeBin, "claude.json"), JSON.stringify({ oauthAccount: {
    accountUuid: uuid, organizationUuid: "org-1", emailAddress: email, organizationName: "Org" } }));
}

const CLAUDE_LOGIN = "Claude sign-in";
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const card = (page, name) =>
  page.locator("[data-testid=provider-card]").filter({ has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) }) });
const sheet = (page) => page.locator("[data-testid=accounts-centre-sheet]");
const section = (page, title) => sheet(page).locator(`section[aria-label="${title}"]`);
/** Every section's frame and heading as drawn: border colour and radius, heading weight and colour. */
async function assertSectionsAlike(page) {
  const looks = await sheet(page).locator("section[aria-label]").evaluateAll((all) => all.map((s) => {
    const box = getComputedStyle(s);
    const h3 = getComputedStyle(s.querySelector("h3"));
    return { name: s.getAttribute("aria-label"), look: [box.borderTopColor, box.borderTopLeftRadius, box.backgroundColor, h3.fontWeight, h3.color].join(" | ") };
  }));
  const reference = looks.find((l) => l.name === "GitHub Copilot" || l.name === "ChatGPT")?.look;
  assert(reference && !reference.startsWith("rgb(0, 0, 0) | 0px"), `no reference section: ${JSON.stringify(looks)}`);
  const apart = looks.filter((l) => l.look !== reference);
  assert(looks.length >= 5 && apart.length === 0, `sections drawn apart from ${reference}: ${JSON.stringify(apart)}`);
}
const items = async (loc) => (await loc.locator("li").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());

async function closeCentre(page) {
  if (!(await sheet(page).isVisible())) return;
  await sheet(page).getByRole("button", { name: /^(Close|关闭)$/ }).first().click();
  await sheet(page).waitFor({ state: "detached" });
}

/** The official Claude provider's form, where the account picker is. */
async function openClaudeForm(page) {
  await closeCentre(page);
  if (await page.locator("[data-testid=edit-provider-sheet]").isVisible()) return;
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude]").click();
  await card(page, CLAUDE_LOGIN).locator("[data-testid=edit-provider]").click();
  await page.locator("[data-testid=claude-account]").waitFor();
}

/** Opens the centre the way the Claude form does: its "Manage accounts" button. */
async function openCentre(page) {
  if (await sheet(page).isVisible()) return sheet(page);
  await openClaudeForm(page);
  const manage = (await page.locator("html").getAttribute("lang")) === "zh" ? "管理账号" : "Manage accounts";
  await page.locator("[data-testid=edit-provider-sheet]").getByRole("button", { name: manage }).click();
  await sheet(page).waitFor();
  return sheet(page);
}

async function setLanguage(page, lang) {
  if ((await page.locator("html").getAttribute("lang")) === lang) return;
  await page.reload();
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await waitUntil(async () => (await call(page, "get_settings")).body?.language === lang, `the language ${lang} was not saved`);
}

/** Adds one Claude account: the printed link, then the code pasted into the box. */
async function addClaudeAccount(page, code) {
  const claude = section(page, "Claude");
  await claude.getByRole("button", { name: "Add account" }).first().click();
  const pending = claude.getByRole("status");
  await pending.getByText("https://claude.ai/oauth/authorize?code=true", { exact: false }).waitFor();
  await pending.getByRole("button", { name: "Didn't come back here after authorizing?" }).click();
  await pending.getByLabel("Paste the code or the address the sign-in page showed").fill(code);
  await pending.getByRole("button", { name: "Submit" }).click();
  await pending.waitFor({ state: "detached" });
}

test("Claude: the form's picker opens the centre; an account is added through the link and the paste box, with its expiry note at 6 days", async ({ page }) => {
  const seeded = await call(page, "add_provider", { app: "claude", addToLive: false,
    provider: { id: "claude-login", name: CLAUDE_LOGIN, category: "official", createdAt: 1, settingsConfig: { env: {} } } });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  await page.reload();
  await openClaudeForm(page);
  const before = await page.locator("[data-testid=claude-account] option").allInnerTexts();
  assert(JSON.stringify(before) === JSON.stringify(["Follow Claude Code login"]), `picker: ${JSON.stringify(before)}`);
  await openCentre(page);
  const claude = section(page, "Claude");
  await claude.getByText("No Claude account yet").waitFor();

  nextClaudeAccount("u-ada", "ada@claude.example.test", 6);
  await addClaudeAccount(page, "code-1#state-1");
  await waitUntil(async () => (await items(claude)).some((r) => r.includes("ada@claude.example.test")), "no Claude row");
  const [row] = await items(claude);
  assert(row.includes("Added") && row.includes("Sign-in expires on") && !row.includes("Plan"), `row: ${row}`);
  // Claude Code was asked to sign in to a claude.ai subscription and got the pasted code.
  assert(readFileSync(join(fakeBin, "calls.log"), "utf8").includes("ARGS=auth login --claudeai"), "the login arguments");
  assert(readFileSync(join(fakeBin, "codes.log"), "utf8") === "code-1#state-1\n", "the pasted code");
  const status = await call(page, "auth_get_status", { authProvider: "claude_official" });
  const ada = status.body.accounts[0];
  assert(status.body.default_account_id === null && ada.is_default === false && ada.login_expires_at > Date.now() + 5 * DAY_MS,
    `status: ${JSON.stringify(status.body)}`);
  const chosen = await call(page, "auth_set_default_account", { authProvider: "claude_official", accountId: ada.id });
  assert(chosen.status !== 200 && JSON.stringify(chosen.body).includes("official provider card"), `default: ${JSON.stringify(chosen.body)}`);
  await page.screenshot({ path: join(OUT, "accounts-signin2-claude.png") });
});

test("Claude: a second account whose sign-in lasts 8 days has no expiry note; the picker lists both", async ({ page }) => {
  await openCentre(page);
  const claude = section(page, "Claude");
  nextClaudeAccount("u-bob", "bob@claude.example.test", 8);
  // With the open-browser preference off, Claude's sign-in asks for the link to be copied.
  await sheet(page).getByRole("switch", { name: "Open the browser when signing in" }).click();
  const starts = [];
  const onStart = (r) => r.url().includes("/ipc/auth_start_login") && starts.push(r.postData() ?? "");
  page.on("request", onStart);
  const copied = [];
  await page.route("**/ipc/copy_text_to_clipboard", async (route) => {
    copied.push(JSON.parse(route.request().postData() ?? "{}").text);
    await route.fulfill({ status: 200, contentType: "application/json", body: "null" });
  });
  try {
    await addClaudeAccount(page, "code-2#state-2");
  } finally {
    page.off("request", onStart);
    await page.unroute("**/ipc/copy_text_to_clipboard");
    await sheet(page).getByRole("switch", { name: "Open the browser when signing in" }).click();
  }
  assert(starts.length === 1 && JSON.parse(starts[0]).loginMethod === "copy_link", `the sign-in started with: ${starts.join(" | ")}`);
  // Claude Code only printed the link: the page put it on the clipboard, as its note says.
  assert(copied.length === 1 && copied[0].startsWith("https://claude.ai/oauth/authorize?code=true"), `copied: ${JSON.stringify(copied)}`);
  await waitUntil(async () => (await items(claude)).length === 2, "no second Claude row");
  const bob = (await items(claude)).find((r) => r.includes("bob@claude.example.test"));
  assert(bob && bob.includes("Added") && !bob.includes("Sign-in expires on"), `row: ${bob}`);
  await closeCentre(page);
  const picker = page.locator("[data-testid=claude-account]");
  await waitUntil(async () => (await picker.locator("option").allInnerTexts()).length === 3, "the picker did not list both accounts");
  const options = await picker.locator("option").allInnerTexts();
  assert(JSON.stringify(options) === JSON.stringify(["Follow Claude Code login", "ada@claude.example.test", "bob@claude.example.test"]),
    `picker: ${JSON.stringify(options)}`);
  await picker.selectOption({ label: "bob@claude.example.test" });
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  const listed = await call(page, "get_providers", { app: "claude" });
  const binding = listed.body["claude-login"]?.meta?.authBinding;
  assert(binding?.authProvider === "claude_official" && binding.accountId.startsWith("u-bob"), `binding: ${JSON.stringify(binding)}`);
});

test("applying the official Claude provider bound to an account switches Claude Code's sign-in; the real Claude Code reads it", async ({ page, home }) => {
  const switched = await call(page, "switch_provider", { app: "claude", id: "claude-login" });
  assert(switched.status === 200, `switch: ${JSON.stringify(switched.body)}`);
  const credentials = join(home, ".claude", ".credentials.json");
  await waitUntil(async () => existsSync(credentials) && readFileSync(credentials, "utf8").includes("rt-u-bob"),
    "Claude Code's default sign-in is not Bob's");
  const global = JSON.parse(readFileSync(join(home, ".claude.json"), "utf8"));
  assert(global.oauthAccount?.accountUuid === "u-bob", `.claude.json: ${JSON.stringify(global.oauthAccount)}`);
  if (!existsSync(CLAUDE_CODE)) {
    console.log(`skip Claude Code's own reading: ${CLAUDE_CODE} is not installed (tests/fixtures/mcp-clients, npm ci)`);
    return;
  }
  // Offline: `claude auth status` only reads the sign-in files.
  const cli = runClaudeCode(["auth", "status", "--json"], { HOME: home });
  const said = `${cli.stdout}${cli.stderr}`;
  assert(cli.status === 0, `claude auth status (${cli.status}): ${said}`);
  const status = JSON.parse(cli.stdout.slice(cli.stdout.indexOf("{"), cli.stdout.lastIndexOf("}") + 1));
  assert(status.loggedIn === true && status.email === "bob@claude.example.test" && status.subscriptionType === "max",
    `claude auth status: ${said}`);
});

test("Kimi Code: a device code in each region, a refusal, and the account Kimi Code uses", async ({ page, home }) => {
  // Kimi Code's app is hidden in this build, and its section with it; the check shows it.
  await closeCentre(page);
  await page.addInitScript(() => {
    window.__quvixShowHiddenApps = true;
    // Nothing is really opened: the test keeps the addresses.
    window.__opened = [];
    window.open = (url) => {
      window.__opened.push(String(url));
      return null;
    };
  });
  await page.reload();
  await openCentre(page);
  const kimi = section(page, "Kimi Code");
  await kimi.getByText("No Kimi account yet").waitFor();
  // The preference is on: the verification page is opened (in this browser tab, by the page).
  // Adding asks for the region first, mainland China unless another is picked.
  await kimi.getByRole("button", { name: "Add account" }).click();
  const chooser = kimi.locator("[data-testid=kimi-region-chooser]");
  assert(await chooser.getByLabel("Mainland China").isChecked(), "mainland China is not the region a new account starts in");
  const started = page.waitForRequest((r) => r.url().endsWith("/ipc/kimi_oauth_start"));
  await chooser.getByRole("button", { name: "Continue" }).click();
  // A new account names no account: its id goes as null, as the page's Kimi module sends it.
  const startArgs = JSON.parse((await started).postData() ?? "{}");
  assert(startArgs.region === "mainland-cn" && startArgs.accountId === null, `kimi_oauth_start: ${JSON.stringify(startArgs)}`);
  await chooser.waitFor({ state: "detached" });
  const pending = kimi.getByRole("status");
  const code = await pending.locator("code").innerText();
  assert(/^KIMI-\d+$/.test(code), `code: ${code}`);
  // The sign-in reads as every vendor's, and its page was opened for the user.
  await pending.getByText("Adding a Kimi Code account · Waiting for authorization…").waitFor();
  await pending.getByRole("button", { name: "Copy code" }).waitFor();
  const link = `${stub.origin}/kimi/device?code=${code}`;
  await waitUntil(async () => (await page.evaluate(() => window.__opened)).includes(link), "the verification page was not opened");
  await stub.send("approve kimi");
  await toastShown(page, "success", "Kimi account signed in.");
  await waitUntil(async () => (await items(kimi)).some((r) => r.includes("Mainland China · Kimi Code's own sign-in")), "no mainland row");

  // The same person in the other region is another account, written beside the first.
  await stub.send("identity kimi kimi-user-1 Luna");
  await kimi.getByRole("button", { name: "Add account" }).click();
  await kimi.getByLabel("International").check();
  await kimi.getByRole("button", { name: "Continue" }).click();
  await kimi.getByRole("status").locator("code").waitFor();
  const global = await waitUntil(async () => {
    const all = await page.evaluate(() => window.__opened);
    return all.length >= 2 ? all.at(-1) : null;
  }, "the international verification page was not opened");
  assert(new URL(global).hostname === "127.0.0.1", `international link: ${global}`);
  await stub.send("approve kimi");
  // Each signed-in account carries its coding-plan quota beside it.
  await waitUntil(async () => (await items(kimi)).some((r) => r.includes("International") && r.includes("5-hour limit") && r.includes("Weekly limit")),
    "no international row with its quota");

  const status = await call(page, "kimi_oauth_status");
  const accounts = status.body.accounts;
  assert(accounts.length === 2 && JSON.stringify(accounts.map((a) => a.region).sort()) === JSON.stringify(["global", "mainland-cn"]),
    `status: ${JSON.stringify(status.body)}`);
  const config = readFileSync(join(home, ".kimi-code", "config.toml"), "utf8");
  assert(config.includes("[providers.\"managed:kimi-code\"]") && config.includes("oauth/kimi-code-tandro-"), `config.toml:\n${config}`);
  const international = accounts.find((a) => a.region === "global");
  // Both credential files, the primary one and the added account's, are the owner's alone.
  const credentials = readdirSync(join(home, ".kimi-code", "credentials")).sort();
  assert(credentials.length === 2 && credentials.includes("kimi-code.json") && credentials.some((n) => n.startsWith("kimi-code-tandro-")),
    `credentials: ${JSON.stringify(credentials)}`);
  for (const name of credentials)
    assert((statSync(join(home, ".kimi-code", "credentials", name)).mode & 0o777) === 0o600, `${name} is not owner-only`);

  // The account's coding-plan windows and membership level come from the stub (10 % and 40 % used).
  const quota = await call(page, "kimi_oauth_quota", { accountId: international.id });
  assert(quota.body?.success === true && quota.body.planName === "Allegretto" &&
    JSON.stringify(quota.body.tiers.map((t) => [t.name, t.utilization])) === JSON.stringify([["five_hour", 10], ["weekly_limit", 40]]),
    `quota: ${JSON.stringify(quota.body)}`);

  // Using the international account makes it the one Kimi Code signs in with.
  if (status.body.currentAccountId !== international.id) {
    const row = kimi.locator("li").filter({ hasText: "International" });
    await row.locator("[data-testid=account-actions]").click();
    await row.getByRole("menuitem", { name: "Use in Kimi Code" }).click();
    await row.getByText("In use").waitFor();
  }
  // The account Kimi Code uses cannot be deleted; its own sign-in is only hidden.
  const used = kimi.locator("li").filter({ hasText: "International" });
  assert(await used.getByRole("menuitem", { name: "Delete account", includeHidden: true }).isDisabled(), "the account in use can be deleted");
  const primaryRow = kimi.locator("li").filter({ hasText: "Mainland China" });
  assert(await primaryRow.getByRole("menuitem", { name: "Hide from this list", includeHidden: true }).count() === 1, "Kimi Code's own sign-in offers no hiding");

  // A refusal at the sign-in page ends the flow with its text; nothing is added.
  await stub.send("deny kimi");
  await kimi.getByRole("button", { name: "Add account" }).click();
  await kimi.getByRole("button", { name: "Continue" }).click();
  await kimi.getByText("The sign-in was refused.").waitFor();
  assert((await items(kimi)).length === 2, "a refused sign-in added a row");
  await page.screenshot({ path: join(OUT, "accounts-signin2-kimi.png") });
});

test("DeepSeek Harness: the browser comes back to the loopback callback, polled every 2 s; wallets, then sign-out", async ({ page, home }) => {
  // The page opens the platform's authorization page itself; the test keeps the address and
  // plays the browser.
  await closeCentre(page);
  await page.addInitScript(() => {
    window.__opened = [];
    window.open = (url) => {
      window.__opened.push(String(url));
      return null;
    };
  });
  const polls = [];
  await page.route("**/ipc/dsh_account_login_poll", async (route) => {
    polls.push(Date.now());
    await route.continue();
  });
  await page.reload();
  await openCentre(page);
  const dsh = section(page, "DeepSeek Harness");
  await dsh.getByText("Not signed in").waitFor();
  await dsh.getByRole("button", { name: "Add account" }).click();
  await dsh.getByText("Adding a DeepSeek Harness account · Waiting for authorization…").waitFor();
  await dsh.getByText("The sign-in page was opened in your browser.").waitFor();
  assert(!(await dsh.getByText("Not signed in").count()), "the section says it is not signed in beside the running sign-in");
  const opened = await waitUntil(async () => (await page.evaluate(() => window.__opened))[0], "the authorization page was not opened");
  const authorize = new URL(opened);
  assert(authorize.origin === stub.origin && authorize.pathname === "/dsh/authorize", `authorization page: ${opened}`);
  const redirect = new URL(authorize.searchParams.get("redirect_uri"));
  const state = authorize.searchParams.get("state");
  assert(redirect.hostname === "127.0.0.1" && redirect.pathname === "/oauth/callback", `redirect: ${redirect}`);
  await waitUntil(async () => polls.length >= 3, "fewer than three polls");
  const gaps = polls.slice(1).map((t, i) => t - polls[i]);
  // Never sooner than the interval; a busy machine may stretch one gap, so only the shortest
  // must show the interval itself.
  assert(gaps.every((g) => g >= 1800) && Math.min(...gaps) < 4000, `poll gaps: ${JSON.stringify(gaps)}`);

  // A callback with another state is refused and the flow goes on; the right one signs in and
  // sends the browser back to the platform.
  const wrong = await rawGet(Number(redirect.port), `/oauth/callback?state=wrong&code=c-0`);
  assert(wrong.status === 400, `a foreign state answered ${wrong.status}`);
  const back = await new Promise((res, rej) => {
    import("node:http").then(({ request }) => {
      const req = request({ host: "127.0.0.1", port: Number(redirect.port), path: `/oauth/callback?state=${encodeURIComponent(state)}&code=c-1` },
        (r) => res({ status: r.statusCode, location: r.headers.location }));
      req.on("error", rej);
      req.end();
    });
  });
  assert(back.status === 302 && back.location === `${stub.origin}/dsh/authorized?login_source=web`, `callback: ${JSON.stringify(back)}`);
  await dsh.getByText("Whale", { exact: true }).waitFor();
  await dsh.getByText("whale@deepseek.example.test").waitFor();
  await dsh.getByText("Balance: ¥42.50").waitFor();
  await dsh.getByText("Bonus: ¥5.00").waitFor();
  await page.getByText("Signed in to DeepSeek").first().waitFor();
  const credentials = join(home, ".dsh", ".credentials.yaml");
  assert(existsSync(credentials) && (statSync(credentials).mode & 0o777) === 0o600, "the login file is missing or not owner-only");
  await page.screenshot({ path: join(OUT, "accounts-signin2-dsh.png") });
  // Claude's, Kimi Code's and DeepSeek Harness' cards look like the unified vendors' ones.
  await assertSectionsAlike(page);

  // Signed in, the header offers no second account; signing out is in the row's menu and asks
  // first; cancelling keeps the sign-in.
  assert((await dsh.getByRole("button", { name: "Add account" }).count()) === 0, "a second DeepSeek account is offered");
  const signOut = async () => {
    await dsh.locator("[data-testid=dsh-account-row] [data-testid=account-actions]").click();
    await dsh.getByRole("menuitem", { name: "Sign out" }).click();
  };
  await signOut();
  const confirm = page.locator("[data-testid=dsh-sign-out]");
  await confirm.getByText("DeepSeek Harness will no longer be signed in with this account.").waitFor();
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await dsh.getByText("Balance: ¥42.50").waitFor();
  await signOut();
  await confirm.getByRole("button", { name: "Sign out" }).click();
  await dsh.getByText("Not signed in").waitFor();
  await page.unroute("**/ipc/dsh_account_login_poll");
});

test("in Chinese: the three sections with their regions, states and the Claude expiry note", async ({ page }) => {
  await setLanguage(page, "zh");
  await openCentre(page);
  const claude = section(page, "Claude");
  await waitUntil(async () => (await items(claude)).some((r) => r.includes("ada@claude.example.test") && r.includes("登录将于")),
    "no Chinese expiry note");
  const bob = (await items(claude)).find((r) => r.includes("bob@claude.example.test"));
  assert(bob && !bob.includes("登录将于") && bob.includes("添加于"), `row: ${bob}`);
  const kimi = section(page, "Kimi Code");
  // The region is asked when an account is added.
  await kimi.getByRole("button", { name: "添加账号" }).click();
  await kimi.locator("[data-testid=kimi-region-chooser]").getByText("区域").waitFor();
  assert(await kimi.getByLabel("中国大陆").isChecked(), "the chooser does not start in mainland China");
  const kimiRows = (rows) => rows.some((r) => r.includes("中国大陆 · Kimi Code 自身登录")) && rows.some((r) => r.includes("国际"));
  await waitUntil(async () => kimiRows(await items(kimi)), `Kimi rows: ${JSON.stringify(await items(kimi))}`);
  const dsh = section(page, "DeepSeek Harness");
  await dsh.getByText("未登录").waitFor();
  await dsh.getByRole("button", { name: "添加账号" }).waitFor();
  // Every vendor's section but Antigravity's, whose client sign-in only macOS can switch.
  for (const vendor of ["codex_oauth", "xai_oauth"])
    assert(await sheet(page).locator(`[data-testid=account-section-${vendor}]`).isVisible(), `no ${vendor} section`);
  const titles = await sheet(page).locator("section[aria-label]").evaluateAll((all) => all.map((s) => s.getAttribute("aria-label")));
  assert(["Claude", "Kimi Code", "DeepSeek Harness"].every((t) => titles.includes(t)), `sections: ${JSON.stringify(titles)}`);
  assert(!titles.some((t) => /Antigravity/i.test(t)) && (await sheet(page).locator("[data-testid=account-section-agy_oauth]").count()) === 0,
    `an Antigravity section on Linux: ${JSON.stringify(titles)}`);
  await assertSectionsAlike(page);
  await page.screenshot({ path: join(OUT, "accounts-signin2-zh.png") });
  await closeCentre(page);
  await setLanguage(page, "en");
});

runPageChecks("accounts-signin2", tests, { out: OUT });

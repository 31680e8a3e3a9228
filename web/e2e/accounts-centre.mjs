// Browser checks of the accounts centre against the real program and the vendor stub program:
// ChatGPT through the browser (the test plays the browser on the callback port) and with a
// device code, GitHub Copilot on github.com and on an Enterprise host, xAI; cancel, expiry,
// the duplicate ChatGPT account, the default, the removal dialog with the providers using an
// account, the removal of every account of a vendor, the accounts page of the sidebar, the
// Codex form's picker, the xAI picker of a Claude form, and the deletion of an account chosen in
// an open form; Claude's sign-in without Claude Code; in English and Chinese.
//
// usage: node e2e/accounts-centre.mjs <path to quvixhub>
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { WAIT_MS, assert, call, catchNewPages, exe, loadAs, menuItemsHiddenAtFoot, rawGet, runPageChecks, showMain, showSettings, toastShown, waitUntil } from "./harness.mjs";
import { startVendorStub } from "./vendorStub.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const OUT = join(HERE, "..", "test-results");
// The real Codex CLI, pinned in the tests' client fixtures (npm ci there).
const CODEX_CLI = join(HERE, "..", "..", "tests", "fixtures", "mcp-clients", "node_modules", ".bin", "codex");
mkdirSync(OUT, { recursive: true });

// The Claude check needs a machine without Claude Code: the program runs with a PATH that
// holds no `claude` (every other tool here is run by its path).
process.env.PATH = (process.env.PATH ?? "").split(delimiter).filter((d) => d && !existsSync(join(d, "claude"))).join(delimiter);

const stub = await startVendorStub(exe);
process.on("exit", () => stub.stop());

// An official Codex provider: its form's picker chooses between Codex's own sign-in and an account.
const CODEX_LOGIN = "Codex sign-in";

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// What the page opened in a new page of the browser, asked the program to open in its
// browser (from the program's own window) or put on the clipboard, and how many of its
// device-code polls are on their way.
const opened = [];
const asked = [];
// A move of the page's clock reaches every page of the browser, and fails ("Target page,
// context or browser has been closed") when one of them closes meanwhile: the verification
// page a sign-in opened in a new page of the browser, closed as soon as it loaded, is such a
// page. On a busy machine that close came while approve moved the clock. So the closes of
// those pages and the moves of the clock take turns, in the order they were asked for.
let turn = Promise.resolve();
function inTurn(step) {
  const mine = turn.then(step);
  turn = mine.catch(() => {});
  return mine;
}
const copied = [];
let pollsOut = 0;
let recording = false;
async function record(page) {
  if (recording) return;
  recording = true;
  const isPoll = (r) => r.url().endsWith("/ipc/auth_poll_for_account");
  const answered = (r) => { if (isPoll(r)) pollsOut--; };
  page.on("request", (r) => { if (isPoll(r)) pollsOut++; });
  page.on("requestfinished", answered);
  page.on("requestfailed", answered);
  // Nothing is really opened: the test plays the browser itself.
  await catchNewPages(page, opened, { closing: inTurn });
  await page.route("**/ipc/open_external", async (route) => {
    asked.push(JSON.parse(route.request().postData() ?? "{}").url);
    await route.fulfill({ status: 200, contentType: "application/json", body: "null" });
  });
  await page.route("**/ipc/copy_text_to_clipboard", async (route) => {
    copied.push(JSON.parse(route.request().postData() ?? "{}").text);
    await route.fulfill({ status: 200, contentType: "application/json", body: "null" });
  });
}

async function setLanguage(page, lang) {
  if ((await page.locator("html").getAttribute("lang")) === lang) return;
  await closeCentre(page);
  await page.reload();
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await waitUntil(async () => (await call(page, "get_settings")).body?.language === lang, `the language ${lang} was not saved`);
}

const card = (page, name) =>
  page.locator("[data-testid=provider-card]").filter({ has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) }) });

/** Opens the centre the way the provider forms do: the Codex sign-in's picker, "Add or manage". */
async function openCentre(page) {
  const sheet = page.locator("[data-testid=accounts-centre-sheet]");
  if (await sheet.isVisible()) return sheet;
  await showMain(page);
  await page.locator("[data-testid=nav-app-codex]").click();
  await card(page, CODEX_LOGIN).locator("[data-testid=edit-provider]").click();
  const manage = (await page.locator("html").getAttribute("lang")) === "zh" ? "添加或管理 ChatGPT 账号" : "Add or manage ChatGPT accounts";
  await page.locator("[data-testid=chatgpt-account]").selectOption({ label: manage });
  await sheet.waitFor();
  return sheet;
}

/**
 * The Codex sign-in's form with its account picker, as the checks before left it or, where a
 * failed one left the page without it (the harness loads the page afresh after a failure),
 * opened anew: a check that needs the form does not fail because an earlier one did.
 */
async function codexForm(page) {
  await closeCentre(page);
  const picker = page.locator("[data-testid=chatgpt-account]");
  if (!(await picker.isVisible())) {
    await showMain(page);
    await page.locator("[data-testid=nav-app-codex]").click();
    await card(page, CODEX_LOGIN).locator("[data-testid=edit-provider]").click();
  }
  await picker.waitFor();
  return picker;
}

async function closeCentre(page) {
  const sheet = page.locator("[data-testid=accounts-centre-sheet]");
  if (!(await sheet.isVisible())) return;
  await sheet.getByRole("button", { name: /^(Close|关闭)$/ }).first().click();
  await sheet.waitFor({ state: "detached" });
}

const section = (page, vendor) => page.locator(`[data-testid=account-section-${vendor}]`);
const rows = (page, vendor) => section(page, vendor).locator("[data-testid^=account-row-]");
/** Chooses one action of an account row's menu. */
async function rowAction(row, name) {
  await row.locator("[data-testid=account-actions]").click();
  await row.getByRole("menuitem", { name }).click();
}
const rowTexts = async (page, vendor) => (await rows(page, vendor).allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());

// The longest delay between two polls of the page: 3 s more than the interval the program
// gives it, 8 s at least (the stub announces 5 s; the program keeps no interval of its own
// for the stub, QUVIX_TEST_DEVICE_POLL_SECONDS, else it adds 3 s for xAI).
const POLL_DELAY_MS = 11_000;

/**
 * The user approves `vendor`'s code at the stub; once the page's polls on their way are
 * answered, its clock is moved on by a poll's delay, so that it asks now instead of when the
 * delay has run out in real time. Each check still waits for what the approval brings: a poll
 * that left before the approval and was answered only after the clock moved leaves the next
 * one to the page's usual cadence.
 */
async function approve(page, vendor) {
  await record(page);
  await stub.send(`approve ${vendor}`);
  await waitUntil(async () => pollsOut === 0, "a poll of the page was never answered");
  await inTurn(() => page.clock.fastForward(POLL_DELAY_MS));
}

/**
 * Waits for the page to ask for the authorize page, the first sign of a started browser
 * sign-in (the program has its callback listening by then). A sign-in that failed instead, say
 * on a callback port someone else holds, ends the wait at once with the text the page shows.
 */
async function authorizeOpened(where) {
  const failed = where.locator("[data-testid=sign-in-failed]");
  await waitUntil(async () => opened.length > 0 || (await failed.count()) > 0, "the authorize page was not opened");
  if (opened.length === 0) throw new Error(`the sign-in failed before the authorize page was opened: ${await failed.innerText()}`);
  assert(opened.length === 1 && asked.length === 0, `opened: ${JSON.stringify(opened)}, asked of the program: ${JSON.stringify(asked)}`);
}

/** Plays the browser after the authorize page: the callback with the code and the URL's state. */
async function authorize(url, code = "chatgpt-code-1") {
  const u = new URL(url);
  const redirect = new URL(u.searchParams.get("redirect_uri"));
  const state = u.searchParams.get("state");
  return rawGet(Number(redirect.port), `${redirect.pathname}?code=${code}&state=${state}`);
}

test("ChatGPT through the browser: the page opens the authorize address, the callback signs in, the row appears", async ({ page }) => {
  await record(page);
  const seeded = await call(page, "add_provider", { app: "codex", addToLive: false,
    provider: { id: "codex-login", name: CODEX_LOGIN, category: "official", createdAt: 1, settingsConfig: { auth: {}, config: "" } } });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  await page.reload();
  const centre = await openCentre(page);
  await centre.getByText("Open the browser when signing in").waitFor();
  const chatgpt = section(page, "codex_oauth");
  await chatgpt.getByText("No ChatGPT account yet").waitFor();
  await chatgpt.getByRole("button", { name: "Add account" }).click();
  await authorizeOpened(chatgpt);
  const url = new URL(opened[0]);
  assert(url.origin === stub.origin && url.pathname === "/oauth/authorize", `authorize address: ${opened[0]}`);
  assert(url.searchParams.get("code_challenge_method") === "S256" && /^[0-9a-f]{64}$/.test(url.searchParams.get("state")),
    `authorize query: ${url.search}`);
  await chatgpt.locator("[data-testid=sign-in-pending]").getByText("The sign-in page was opened in your browser.").waitFor();
  // A callback with another state is refused and changes nothing; the right one signs in.
  const callbackPort = Number(new URL(url.searchParams.get("redirect_uri")).port);
  const wrong = await rawGet(callbackPort, `/auth/callback?code=x&state=${"0".repeat(64)}`);
  assert(wrong.status === 400, `a foreign state answered ${wrong.status}`);
  const good = await authorize(opened[0]);
  assert(good.status === 200, `the callback answered ${good.status}: ${good.body}`);
  await toastShown(page, "success", "ChatGPT account added.");
  await waitUntil(async () => (await rowTexts(page, "codex_oauth")).length === 1, "no ChatGPT row");
  const [row] = await rowTexts(page, "codex_oauth");
  assert(row.includes("ada@example.test") && row.includes("Default") && row.includes("Signed in on"), `row: ${row}`);
  // The account's quota from the ChatGPT back end (the stub's windows: 25 % and 40 % used).
  const quota = rows(page, "codex_oauth").first().locator("[data-testid=account-quota-cell]");
  await waitUntil(async () => /75%/.test(await quota.innerText()), `the quota column: ${await quota.innerText().catch(() => "")}`);
  // Each window is a line with its label, bar, value and countdown; above them the age of the
  // answer and the refresh button, the only thing that reads the quota again here.
  const five = quota.locator("[data-testid=quota-line]").filter({ hasText: "5-hour limit" });
  assert(await five.getByRole("meter").getAttribute("aria-valuenow") === "75", `five-hour line: ${await five.innerText()}`);
  await quota.getByText("Updated just now").waitFor();
  const asks = [];
  const onAsk = (r) => r.url().endsWith("/ipc/get_codex_oauth_quota") && asks.push(r.url());
  page.on("request", onAsk);
  try {
    await quota.getByRole("button", { name: "Refresh" }).click();
    await waitUntil(async () => asks.length === 1, "the refresh button did not read the quota again");
  } finally {
    page.off("request", onAsk);
  }
  await page.screenshot({ path: join(OUT, "accounts-centre-chatgpt.png") });
});

test("the same ChatGPT account again is refused with its own text", async ({ page }) => {
  const chatgpt = section(page, "codex_oauth");
  opened.length = 0;
  await chatgpt.getByRole("button", { name: "Add account" }).click();
  await authorizeOpened(chatgpt);
  assert((await authorize(opened[0], "chatgpt-code-2")).status === 200, "the second callback was refused");
  const failed = chatgpt.locator("[data-testid=sign-in-failed]");
  await failed.getByText("This ChatGPT account is already added. Use the existing account.").waitFor();
  await failed.getByRole("button", { name: "Close" }).click();
  assert((await rowTexts(page, "codex_oauth")).length === 1, "the duplicate was listed");
});

test("ChatGPT with a device code and the preference off: the link is copied, the code is not; the new account becomes default", async ({ page }) => {
  const centre = await openCentre(page);
  await centre.getByRole("switch", { name: "Open the browser when signing in" }).click();
  assert(await page.evaluate(() => localStorage.getItem("tandro.authCenter.openBrowser")) === "0", "the preference was not stored");
  await stub.send("identity chatgpt user-bob ws-bob bob@example.test");
  const chatgpt = section(page, "codex_oauth");
  // The same words while the first sign-in's toast still shows would replace it in place, and
  // the second toast could not be told from the first: it is let go first.
  await page.mouse.move(1, 1);
  await page.locator("[data-toast]").filter({ hasText: "ChatGPT account added." }).waitFor({ state: "detached" });
  await chatgpt.locator("[data-testid=chatgpt-login-method]").selectOption("device_code");
  opened.length = 0;
  copied.length = 0;
  await chatgpt.getByRole("button", { name: "Add account" }).click();
  const code = chatgpt.locator("[data-testid=sign-in-user-code]");
  await code.waitFor();
  await toastShown(page, null, "Sign-in link copied.");
  assert(opened.length === 0, `opened: ${JSON.stringify(opened)}`);
  assert(JSON.stringify(copied) === JSON.stringify([`${stub.origin}/codex/device`]), `copied: ${JSON.stringify(copied)}`);
  // The first sign-in's toast was taken by its own wait: this one waits for the second.
  const toast = toastShown(page, "success", "ChatGPT account added.");
  await approve(page, "chatgpt");
  // A poll already on its way when the clock moved on leaves the approval to the next one.
  await toast;
  await waitUntil(async () => (await rowTexts(page, "codex_oauth")).length === 2, "no second ChatGPT row");
  const bob = rows(page, "codex_oauth").filter({ hasText: "bob@example.test" });
  await rowAction(bob, "Set as default");
  await bob.getByText("Default", { exact: true }).waitFor();
  const status = await call(page, "auth_get_status", { authProvider: "codex_oauth" });
  assert(status.body.accounts.find((a) => a.login === "bob@example.test")?.is_default === true, JSON.stringify(status.body));
});

test("a Codex sign-in bound to an account in its form is switched: auth.json holds the account and the real Codex CLI reads it", async (ctx) => {
  const { page, home } = ctx;
  const picker = await codexForm(page);
  await picker.selectOption({ label: "ada@example.test" });
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  const listed = await call(page, "get_providers", { app: "codex" });
  const status = await call(page, "auth_get_status", { authProvider: "codex_oauth" });
  const ada = status.body.accounts.find((a) => a.login === "ada@example.test");
  const binding = listed.body["codex-login"]?.meta?.authBinding;
  assert(binding?.source === "managed_account" && binding.authProvider === "codex_oauth" && binding.accountId === ada.id,
    `binding: ${JSON.stringify(listed.body["codex-login"]?.meta)}`);
  const switched = await call(page, "switch_provider", { app: "codex", id: "codex-login" });
  assert(switched.status === 200, `switch: ${JSON.stringify(switched.body)}`);
  const authFile = join(home, ".codex", "auth.json");
  await waitUntil(async () => existsSync(authFile), "auth.json was not written");
  const auth = JSON.parse(readFileSync(authFile, "utf8"));
  assert(auth.tokens?.account_id === "ws-ada" && typeof auth.tokens?.refresh_token === "string", `auth.json: ${JSON.stringify(Object.keys(auth.tokens ?? {}))}`);
  if (!existsSync(CODEX_CLI)) {
    console.log(`skip the Codex CLI's own reading: ${CODEX_CLI} is not installed (tests/fixtures/mcp-clients, npm ci)`);
    return;
  }
  // Offline: `codex login status` only reads auth.json.
  const cli = spawnSync(CODEX_CLI, ["login", "status"], {
    env: { PATH: process.env.PATH, HOME: home, CODEX_HOME: join(home, ".codex") }, encoding: "utf8", timeout: WAIT_MS,
  });
  const said = `${cli.stdout}${cli.stderr}`;
  assert(cli.status === 0 && /Logged in using ChatGPT/.test(said), `codex login status (${cli.status}): ${said}`);
});

test("xAI: the device code, cancel, expiry, then a sign-in", async (ctx) => {
  const { page } = ctx;
  try {
    await openCentre(page);
    const xai = section(page, "xai_oauth");
    await xai.getByText("No xAI account yet").waitFor();
    // Cancel: the sign-in ends and nothing is added.
    await xai.getByRole("button", { name: "Add account" }).click();
    await xai.locator("[data-testid=sign-in-user-code]").waitFor();
    await xai.getByRole("button", { name: "Cancel" }).click();
    await xai.locator("[data-testid=sign-in-pending]").waitFor({ state: "detached" });
    // Expiry: a code living two seconds ends the sign-in with the expiry text.
    await stub.send("lifetime xai 2");
    await xai.getByRole("button", { name: "Add account" }).click();
    await xai.locator("[data-testid=sign-in-failed]").getByText("Login expired. Please try again.").waitFor();
    await stub.send("lifetime xai 900");
    // A sign-in with the preference on: the page is opened and the code copied; in the
    // program's own window the program is asked to open it, and no page of the browser opens.
    await page.evaluate(() => localStorage.removeItem("tandro.authCenter.openBrowser"));
    await loadAs(ctx, true);
    await openCentre(page);
    opened.length = 0;
    asked.length = 0;
    copied.length = 0;
    await section(page, "xai_oauth").getByRole("button", { name: "Add account" }).click();
    const code = await section(page, "xai_oauth").locator("[data-testid=sign-in-user-code]").innerText();
    await waitUntil(async () => asked.length === 1 && copied.includes(code), `asked ${JSON.stringify(asked)}, copied ${JSON.stringify(copied)}`);
    assert(asked[0].startsWith("https://auth.xai.example.test/device") && opened.length === 0,
      `asked: ${JSON.stringify(asked)}, opened: ${JSON.stringify(opened)}`);
    await approve(page, "xai");
    await toastShown(page, "success", "xAI account added.");
    await waitUntil(async () => (await rowTexts(page, "xai_oauth")).some((r) => r.includes("ada@x.example.test")), "no xAI row");
    // Its Grok Build credits come from the stub's gRPC-web answer (37.5 % used).
    const credits = await call(page, "get_xai_oauth_quota", { accountId: null });
    assert(credits.body?.success === true && credits.body.tiers?.[0]?.utilization === 37.5, `credits: ${JSON.stringify(credits.body)}`);
  } finally {
    await loadAs(ctx, false);
  }
});

// Copilot's app is hidden in this build, and its section with it; the checks of it show it,
// from the next load of the page on.
const showCopilot = (page) => page.addInitScript(() => {
  window.__quvixShowHiddenApps = true;
});
const copilotLogins = async (page) => (await call(page, "auth_get_status", { authProvider: "github_copilot" })).body?.accounts?.map((a) => a.login) ?? [];

/**
 * Signs in GitHub Copilot's two accounts in its section: octo on github.com and mona on an
 * Enterprise host typed as an address, each unless `have` (the logins there already) holds it.
 * The Copilot check does it through the page, and the check that deletes them repeats what an
 * earlier failure left undone, instead of failing with it.
 */
async function addCopilotAccounts(page, have = []) {
  const copilot = section(page, "github_copilot");
  if (!have.includes("octo")) {
    await stub.send("identity github octo 42");
    await copilot.getByRole("button", { name: "Add account" }).click();
    await copilot.getByRole("button", { name: "Continue" }).click();
    await copilot.locator("[data-testid=sign-in-user-code]").waitFor();
    await approve(page, "github");
    await toastShown(page, "success", "GitHub Copilot account added.");
  }
  if (!have.includes("mona")) {
    await stub.send("identity github mona 7");
    await copilot.getByRole("button", { name: "Add account" }).click();
    await copilot.getByLabel("GitHub Enterprise Server").check();
    await copilot.getByRole("button", { name: "Continue" }).click();
    await copilot.getByText("Enter the domain of your GitHub Enterprise Server").waitFor();
    await copilot.getByLabel("Enterprise domain").fill("https://ghe.example.test/");
    await copilot.getByRole("button", { name: "Continue" }).click();
    await copilot.locator("[data-testid=sign-in-user-code]").waitFor();
    await approve(page, "github");
    await waitUntil(async () => (await rowTexts(page, "github_copilot")).some((r) => r.includes("mona") && r.includes("ghe.example.test · Enterprise Server")),
      "no Enterprise row");
  }
}

test("GitHub Copilot on github.com and on an Enterprise host typed as an address", async ({ page }) => {
  await showCopilot(page);
  await page.reload();
  await openCentre(page);
  await section(page, "github_copilot").getByText("No GitHub account yet").waitFor();
  await addCopilotAccounts(page);
  const status = await call(page, "auth_get_status", { authProvider: "github_copilot" });
  assert(JSON.stringify(status.body.accounts.map((a) => [a.login, a.github_domain, a.is_default])) ===
    JSON.stringify([["octo", new URL(stub.origin).host, true], ["mona", "ghe.example.test", false]]), JSON.stringify(status.body));
});

test("the Codex form's picker lists the ChatGPT accounts", async ({ page }) => {
  const sheet = page.locator("[data-testid=accounts-centre-sheet]");
  const picker = await codexForm(page);
  const options = await picker.locator("option").allInnerTexts();
  assert(options.includes("ada@example.test") && options.includes("bob@example.test") && options.includes("Add or manage ChatGPT accounts"),
    `picker: ${JSON.stringify(options)}`);
  await picker.selectOption({ label: "Add or manage ChatGPT accounts" });
  await sheet.waitFor();
  await closeCentre(page);
});

test("over the Codex form, Escape and the sheet's back button close the centre first", async ({ page }) => {
  const sheet = page.locator("[data-testid=accounts-centre-sheet]");
  const edit = page.locator("[data-testid=edit-provider-sheet]");
  const back = edit.getByRole("button", { name: "Back to providers" });
  const leave = page.locator("[data-testid=unsaved-leave][open]");
  // A form just opened: what the checks before typed into it is no part of this one.
  await closeCentre(page);
  if (await edit.isVisible()) {
    await back.click();
    await Promise.race([edit.waitFor({ state: "detached" }), leave.waitFor()]);
    if (await leave.isVisible()) await leave.getByRole("button", { name: "Discard and leave" }).click();
    await edit.waitFor({ state: "detached" });
  }
  const picker = await codexForm(page);
  await picker.selectOption({ label: "Add or manage ChatGPT accounts" });
  await sheet.waitFor();
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
  assert(await edit.isVisible(), "Escape closed the provider sheet along with the centre");
  await picker.selectOption({ label: "Add or manage ChatGPT accounts" });
  await sheet.waitFor();
  // The button is under the centre's veil: the click lands there, where the user aims it.
  const at = await back.boundingBox();
  await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
  await sheet.waitFor({ state: "detached" });
  assert(await edit.isVisible(), "the back button left the provider sheet while the centre was open");
  // With the centre closed, the same button leaves the sheet, and asks nothing: opening the
  // accounts from the picker chose nothing in the form.
  await back.click();
  await Promise.race([edit.waitFor({ state: "detached" }), leave.waitFor()]);
  assert(!(await leave.isVisible()), "opening the accounts from the picker counted as a change of the form");
});

test("the removal dialog lists the bound providers and those moving to the new default", async ({ page }) => {
  const status = await call(page, "auth_get_status", { authProvider: "codex_oauth" });
  const bob = status.body.accounts.find((a) => a.login === "bob@example.test");
  const add = (app, provider) => call(page, "add_provider", { app, addToLive: false, provider: { createdAt: 1, ...provider } });
  assert((await add("codex", { id: "bound-bob", name: "Bound to Bob", category: "official",
    settingsConfig: { auth: {}, config: "" }, meta: { authBinding: { source: "managed_account", authProvider: "codex_oauth", accountId: bob.id } } })).status === 200, "seed bound");
  assert((await add("claude", { id: "follows", name: "Follows the default",
    settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://chatgpt.com/backend-api/codex" } }, meta: { providerType: "codex_oauth" } })).status === 200, "seed follower");
  await page.reload();
  await openCentre(page);
  const row = rows(page, "codex_oauth").filter({ hasText: "bob@example.test" });
  await row.getByText("Used by 2 providers").waitFor();
  await rowAction(row, "Delete account");
  const dialog = page.locator("[data-testid=remove-account-dialog]");
  await dialog.waitFor();
  const groups = (await dialog.locator("[data-testid=remove-account-group]").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
  assert(JSON.stringify(groups) === JSON.stringify([
    "These providers use this account and stop working until another is chosen: Codex: Bound to Bob",
    "These providers use the default account and will switch to the new default: Claude Code: Follows the default",
  ]), `groups: ${JSON.stringify(groups)}`);
  assert(await dialog.getByRole("button", { name: "Cancel" }).evaluate((b) => b === document.activeElement), "cancel is not focused");
  await dialog.getByRole("button", { name: "Delete account" }).click();
  await toastShown(page, "success", "Account deleted");
  await waitUntil(async () => (await rowTexts(page, "codex_oauth")).length === 1, "the row stayed");
  await page.screenshot({ path: join(OUT, "accounts-centre-removed.png") });
});

test("the accounts page from the sidebar, and the removal of every account of a vendor", async ({ page }) => {
  await showCopilot(page);
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-auth]").click();
  const main = page.locator("#main-content");
  await main.getByRole("heading", { name: "Accounts" }).waitFor();
  await main.locator("[data-testid=accounts-centre]").getByText("Open the browser when signing in").waitFor();
  assert(await main.getByText("Beta", { exact: true }).isVisible(), "no Beta badge");
  // The two Copilot accounts of the earlier check (signed in here where it failed before
  // adding them): the section offers to delete both.
  const have = await copilotLogins(page);
  if (have.length < 2) await addCopilotAccounts(page, have);
  await waitUntil(async () => (await rowTexts(page, "github_copilot")).length === 2, "the Copilot rows are not listed");
  assert(!(await section(page, "xai_oauth").locator("[data-testid=remove-all-accounts]").isVisible()), "delete-all offered for one xAI account");
  await section(page, "github_copilot").getByRole("button", { name: "Delete all GitHub Copilot accounts" }).click();
  const dialog = page.locator("[data-testid=remove-account-dialog]");
  await dialog.getByText("Delete all GitHub Copilot accounts?").waitFor();
  await dialog.getByText("This deletes the sign-in credentials QuvixHub keeps for every GitHub Copilot account. This can’t be undone.").waitFor();
  await dialog.getByText("No provider uses these accounts.").waitFor();
  assert(await dialog.getByRole("button", { name: "Cancel" }).evaluate((b) => b === document.activeElement), "cancel is not focused");
  await dialog.getByRole("button", { name: "Delete all accounts" }).click();
  await toastShown(page, "success", "Account deleted");
  await section(page, "github_copilot").getByText("No GitHub account yet").waitFor();
  const status = await call(page, "auth_get_status", { authProvider: "github_copilot" });
  assert(status.body.accounts.length === 0, JSON.stringify(status.body));
  // Other vendors keep theirs.
  assert((await rowTexts(page, "codex_oauth")).length === 1, "the ChatGPT account went too");
  // A restart does not reopen the page: a stored accounts view opens the Quvix page.
  await page.reload();
  await page.locator("[data-testid=nav-quvix][aria-current=page]").waitFor();
  await page.screenshot({ path: join(OUT, "accounts-centre-page.png") });
});

// The page scrolls in its own box: a row's menu is drawn over it, so the menu of a row at the foot
// of a short window shows whole (a menu inside the box was cut off below that row).
test("in a short window, the menu of an account row at the page's foot shows whole, and Escape closes it", async ({ page }) => {
  const size = page.viewportSize();
  await page.setViewportSize({ width: 1100, height: 460 });
  try {
    await showMain(page);
    await page.locator("[data-testid=nav-auth]").click();
    const row = rows(page, "codex_oauth").first();
    await row.waitFor();
    // The sections above it are read first: their loading lines, once replaced, would move it.
    const centre = page.locator("#main-content [data-testid=accounts-centre]");
    await waitUntil(async () => !(await centre.innerText()).includes("Loading accounts…"), "the sections are still loading");
    const menu = row.locator("[role=menu]");
    const hidden = await menuItemsHiddenAtFoot(row.locator("[data-testid=account-actions]"), menu);
    assert(hidden.length === 0, `menu items cut off: ${hidden.join(", ")}`);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "hidden" });
  } finally {
    if (size) await page.setViewportSize(size);
  }
});

test("in Chinese: the frame, the sections and the duplicate ChatGPT text", async ({ page }) => {
  await setLanguage(page, "zh");
  await showMain(page);
  await page.locator("[data-testid=nav-auth]").click();
  await page.locator("#main-content").getByRole("heading", { name: "账号" }).waitFor();
  await stub.send("identity chatgpt user-ada ws-ada ada@example.test");
  const centre = await openCentre(page);
  await centre.getByText("登录时打开浏览器").waitFor();
  const chatgpt = section(page, "codex_oauth");
  await chatgpt.locator("[data-testid=chatgpt-login-method]").selectOption("device_code");
  await chatgpt.getByRole("button", { name: "添加账号" }).click();
  await chatgpt.locator("[data-testid=sign-in-user-code]").waitFor();
  await approve(page, "chatgpt");
  await chatgpt.locator("[data-testid=sign-in-failed]").getByText("该 ChatGPT 账号已添加，请直接使用现有账号。").waitFor();
  await section(page, "xai_oauth").getByText("ada@x.example.test").waitFor();
  await rows(page, "xai_oauth").first().locator("[data-testid=account-actions]").click();
  await rows(page, "xai_oauth").first().getByRole("menuitem", { name: "删除账号" }).waitFor();
  await page.screenshot({ path: join(OUT, "accounts-centre-zh.png") });

  await setLanguage(page, "en");
});

test("the xAI picker of a Claude form: its accounts, a sign-in in place, set-default, and a deletion that drops the choice", async ({ page }) => {
  const seeded = await call(page, "add_provider", { app: "claude", addToLive: false, provider: { id: "via-xai", name: "Through xAI", createdAt: 1,
    settingsConfig: { env: { ANTHROPIC_BASE_URL: "https://api.x.ai" } }, meta: { providerType: "xai_oauth" } } });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude]").click();
  await card(page, "Through xAI").locator("[data-testid=edit-provider]").click();
  const accounts = page.locator("[data-testid=xai-picker-accounts]");
  const pickerRows = accounts.locator("[data-testid^=xai-picker-row-]");
  await pickerRows.filter({ hasText: "ada@x.example.test" }).getByText("Default", { exact: true }).waitFor();
  assert(!(await accounts.locator("[data-testid=xai-picker-remove-all]").isVisible()), "delete-all offered for one xAI account");
  // A second account signed in from the form itself: the code is shown there, and copied as the page opens.
  await stub.send("identity xai xai-cleo cleo@x.example.test");
  opened.length = 0;
  copied.length = 0;
  await accounts.locator("[data-testid=xai-picker-add]").click();
  const code = await accounts.locator("[data-testid=sign-in-user-code]").innerText();
  await accounts.getByRole("button", { name: "Copy link" }).waitFor();
  // A sign-in waiting in the form is nothing to save: the sheet's footer is gone meanwhile.
  assert(!(await page.locator("[data-testid=provider-submit]").isVisible()), "the save button stayed during the sign-in");
  await waitUntil(async () => opened.length === 1 && copied.includes(code), `opened ${JSON.stringify(opened)}, copied ${JSON.stringify(copied)}`);
  await approve(page, "xai");
  await toastShown(page, "success", "xAI account added.");
  await page.locator("[data-testid=provider-submit]").waitFor();
  const cleo = pickerRows.filter({ hasText: "cleo@x.example.test" });
  await cleo.waitFor();
  await accounts.locator("[data-testid=xai-picker-remove-all]").getByText("Delete all xAI accounts").waitFor();
  await cleo.getByRole("button", { name: "Set as default" }).click();
  await cleo.getByText("Default", { exact: true }).waitFor();
  // Choose Cleo, then delete her from the picker: the dialog names this form's provider, and the choice goes.
  const status = await call(page, "auth_get_status", { authProvider: "xai_oauth" });
  const cleoId = status.body.accounts.find((a) => a.login === "cleo@x.example.test")?.id;
  assert(cleoId && status.body.default_account_id === cleoId, `status: ${JSON.stringify(status.body)}`);
  const select = page.locator("[data-testid=xai-account]");
  await select.selectOption(cleoId);
  await cleo.getByRole("button", { name: "Delete account" }).click();
  const dialog = page.locator("[data-testid=remove-account-dialog]");
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Delete account" }).click();
  await toastShown(page, "success", "Account deleted");
  await cleo.waitFor({ state: "detached" });
  await waitUntil(async () => (await select.inputValue()) === "", `the deleted account stayed chosen: ${await select.inputValue()}`);
  assert(!(await accounts.locator("[data-testid=xai-picker-remove-all]").isVisible()), "delete-all stayed for one account");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  const saved = (await call(page, "get_providers", { app: "claude" })).body["via-xai"];
  assert(!JSON.stringify(saved?.meta ?? {}).includes(cleoId), `the provider kept the deleted account: ${JSON.stringify(saved?.meta)}`);
  await page.screenshot({ path: join(OUT, "accounts-centre-xai-picker.png") });
});

test("deleting the ChatGPT account chosen in the open Codex form clears its picker", async ({ page }) => {
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-codex]").click();
  await card(page, CODEX_LOGIN).locator("[data-testid=edit-provider]").click();
  const picker = page.locator("[data-testid=chatgpt-account]");
  await waitUntil(async () => (await picker.locator("option:checked").innerText()) === "ada@example.test",
    `the form's choice: ${await picker.locator("option:checked").innerText().catch(() => "")}`);
  await picker.selectOption({ label: "Add or manage ChatGPT accounts" });
  await page.locator("[data-testid=accounts-centre-sheet]").waitFor();
  await rowAction(rows(page, "codex_oauth").filter({ hasText: "ada@example.test" }), "Delete account");
  const dialog = page.locator("[data-testid=remove-account-dialog]");
  await dialog.getByRole("button", { name: "Delete account" }).click();
  await toastShown(page, "success", "Account deleted");
  await closeCentre(page);
  // The Codex login asks for an explicit choice again.
  await waitUntil(async () => (await picker.locator("option:checked").innerText()) === "Choose a sign-in method",
    `the form's choice after the deletion: ${await picker.locator("option:checked").innerText().catch(() => "")}`);
  assert(!(await picker.locator("option").allInnerTexts()).includes("ada@example.test"), "the deleted account is still offered");
});

test("in Chinese: the xAI picker's accounts", async ({ page }) => {
  await setLanguage(page, "zh");
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude]").click();
  await card(page, "Through xAI").locator("[data-testid=edit-provider]").click();
  const ada = page.locator("[data-testid=xai-picker-accounts] [data-testid^=xai-picker-row-]").filter({ hasText: "ada@x.example.test" });
  await ada.getByText("默认", { exact: true }).waitFor();
  await ada.getByRole("button", { name: "删除账号" }).waitFor();
  await page.locator("[data-testid=xai-picker-add]").getByText("添加账号").waitFor();
  await setLanguage(page, "en");
});

test("Claude's Add account without Claude Code: the page says it is not installed and offers the Apps page, in English and Chinese", async ({ page }) => {
  const said = {
    en: { add: "Add account", why: "Claude Code is not installed on this computer. Install it on the Apps page, then add the Claude account again.", apps: "Open Apps" },
    zh: { add: "添加账号", why: "此电脑未安装 Claude Code。请在“应用”页面安装后，再添加 Claude 账号。", apps: "打开“应用”页面" },
  };
  for (const lang of ["en", "zh"]) {
    await setLanguage(page, lang);
    await showMain(page);
    await page.locator("[data-testid=nav-auth]").click();
    const claude = page.locator("#main-content [data-account-vendor=claude_official]");
    await claude.getByRole("button", { name: said[lang].add }).first().click();
    const failure = claude.locator("[data-testid=sign-in-failure]");
    await failure.locator("[data-testid=sign-in-failure-text]").getByText(said[lang].why, { exact: true }).waitFor();
    // The program's own words (its Chinese prefix, the system's error) only under Details.
    const details = failure.locator("[data-testid=sign-in-failure-details]");
    assert(!(await details.evaluate((d) => d.open)), "Details is open");
    assert(/No such file or directory|os error 2/.test(await details.locator("pre").textContent()), "the raw text is not under Details");
    await failure.getByRole("button", { name: said[lang].apps }).click();
    await page.locator("[data-testid=apps-page]").waitFor();
  }
  await setLanguage(page, "en");
});

// Claude Code's own installer puts it in ~/.local/bin, which a program started from the desktop
// often lacks on its PATH: the Apps page finds it there, and so must the sign-in. The stand-in
// prints its sign-in link and waits, as `claude auth login` does.
test("Claude's Add account with Claude Code only in ~/.local/bin starts its sign-in, in English and Chinese", async ({ page, home }) => {
  const bin = join(home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  const link = "https://claude.ai/oauth/authorize?code=true&redirect_uri=http%3A%2F%2Flocalhost%3A9%2Fcallback";
  writeFileSync(join(bin, "claude"), `#!/bin/sh
case "$1 $2" in
  "--version ") echo "2.1.0 (Claude Code)" ;;
  "auth login") echo "Opening browser to sign in…"; echo "${link}"; exec sleep 600 ;;
  *) exit 1 ;;
esac
`, { mode: 0o755 });
  const said = {
    en: { add: "Add account", pending: "Adding a Claude account · Waiting for authorization…", cancel: "Cancel" },
    zh: { add: "添加账号", pending: "正在添加 Claude 账号 · 等待授权…", cancel: "取消" },
  };
  try {
    for (const lang of ["en", "zh"]) {
      await setLanguage(page, lang);
      await showMain(page);
      await page.locator("[data-testid=nav-auth]").click();
      const claude = page.locator("#main-content [data-account-vendor=claude_official]");
      await claude.getByRole("button", { name: said[lang].add }).first().click();
      const pending = claude.getByRole("status");
      await pending.getByText(said[lang].pending, { exact: true }).waitFor();
      await pending.getByText(link, { exact: true }).waitFor();
      assert(await claude.locator("[data-testid=sign-in-failure]").count() === 0, "the sign-in failed");
      await pending.getByRole("button", { name: said[lang].cancel }).click();
      await pending.waitFor({ state: "detached" });
    }
  } finally {
    rmSync(join(bin, "claude"), { force: true });
    await setLanguage(page, "en");
  }
});

runPageChecks("accounts-centre", tests, {
  out: OUT,
  // The device-code polls wait on the page's timers (approve).
  pageClock: true,
  prepare: (home) => {
    mkdirSync(join(home, ".codex"), { recursive: true });
    writeFileSync(join(home, ".codex", "config.toml"), 'model = "gpt-5.6-sol"\n');
  },
});

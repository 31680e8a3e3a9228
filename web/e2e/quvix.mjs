// Browser checks of the Quvix page against the real program, with the vendor stub program
// playing the Quvix console: a failed sign-in's mapped error with the console's own words under
// Details, the password sign-in and the overview's figures, keys made with limits, revealed and
// deleted, the groups synchronised into the clients (two clicks, one request, then the
// cool-down) and one client moved to a group, the route switch, the old local route
// optimisation (asked for on Windows only), the deployment card against its commands' shapes
// and against the application's readiness, a saved session's e-mail in the sign-in field,
// sign-out, and the access-token sign-in; in English and Chinese.
//
// usage: node e2e/quvix.mjs <path to quvixhub>
import { mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { request } from "node:https";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, closeToasts, exe, runPageChecks, showMain, showSettings, toastMark, toastShown, waitUntil } from "./harness.mjs";
import { startVendorStub } from "./vendorStub.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const OUT = join(HERE, "..", "test-results");
mkdirSync(OUT, { recursive: true });

const stub = await startVendorStub(exe);
process.on("exit", () => stub.stop());

// The stub's account (tests/helpers/vendor_stub/quvix_routes.cpp).
const EMAIL = "ada@example.com";
const PASSWORD = "correct horse";

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let home = "";

async function setLanguage(page, lang) {
  if ((await page.locator("html").getAttribute("lang")) === lang) return;
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await waitUntil(async () => (await call(page, "get_settings")).body?.language === lang, `the language ${lang} was not saved`);
}

async function openQuvix(page) {
  await showMain(page);
  await page.locator("[data-testid=nav-quvix]").click();
  await page.locator("[data-testid=quvix-page]:not([data-state=checking])").waitFor();
}

const state = (page) => page.locator("[data-testid=quvix-page]").getAttribute("data-state");

async function signInWithPassword(page, password) {
  await page.locator("[data-testid=quvix-email]").fill(EMAIL);
  await page.locator("[data-testid=quvix-password]").fill(password);
  await page.locator("[data-testid=quvix-signin-submit]").click();
}

async function signOut(page) {
  await page.locator("[data-testid=quvix-signout]").click();
  await page.locator("[data-testid=quvix-page][data-state=signedOut]").waitFor();
}

/**
 * Runs `action` once no toast of this text is up any more, then waits for the toast: a toast
 * of the same text left from before is never taken for the answer.
 */
async function expectToast(page, kind, text, action) {
  await page.locator(`[data-toast=${kind}]`, { hasText: text }).first().waitFor({ state: "detached" });
  const since = await toastMark(page);
  await action();
  await toastShown(page, kind, text, { since });
}

/** Every file under `dir`, for the check that the session is kept in no file of the home. */
function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const s = statSync(path, { throwIfNoEntry: false });
    if (!s) continue;
    if (s.isDirectory()) out.push(...filesUnder(path));
    else if (s.isFile() && s.size < 4_000_000) out.push(path);
  }
  return out;
}

/** A file's bytes, or null when it went between the listing and the read (a temporary file of an atomic write, renamed meanwhile). */
function bytesIfThere(path) {
  try {
    return readFileSync(path);
  } catch (e) {
    if (e.code === "ENOENT") return null;
    throw e;
  }
}

/** Signs in at the stub's console directly, as the web console would, and returns the access token. */
function consoleToken() {
  const body = JSON.stringify({ username: EMAIL, password: PASSWORD });
  return new Promise((res, rej) => {
    const req = request(`${stub.origin}/api/user/login`, {
      method: "POST", ca: readFileSync(stub.cert), headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
    }, (r) => {
      let text = "";
      r.on("data", (d) => (text += d));
      r.on("end", () => res(JSON.parse(text).data.access_token));
    });
    req.on("error", rej);
    req.end(body);
  });
}

test("a failed sign-in shows the page's words, with no Chinese on the English page", async ({ page }) => {
  await openQuvix(page);
  assert((await state(page)) === "signedOut", `the page starts ${await state(page)}`);
  await signInWithPassword(page, "wrong");
  const error = page.locator("[data-testid=quvix-signin-error]");
  await error.getByText("Wrong e-mail or password", { exact: true }).waitFor();
  // The console's words are Chinese and say what the headline says: nothing in Chinese on the
  // English page, Details included.
  assert(!/[\u3400-\u9fff]/.test(await error.textContent()), `Chinese on the English page: ${await error.textContent()}`);
  assert((await state(page)) === "signedOut", "a refused sign-in signed in");
});

test("the password sign-in opens the overview with the balance, today's figures and the conversion per group", async ({ page }) => {
  await openQuvix(page);
  const login = page.waitForRequest((r) => r.url().endsWith("/ipc/login_quvix_account"));
  await signInWithPassword(page, PASSWORD);
  // The page sends no Turnstile token.
  const sent = JSON.parse((await login).postData() ?? "{}");
  assert(JSON.stringify(Object.keys(sent)) === '["email","password"]', `the sign-in sent ${Object.keys(sent)}`);
  await page.locator("[data-testid=quvix-page][data-state=signedIn]").waitFor();
  // The console's quota 500000 at 500000 units per yuan; today's rows sum to 1,000,000 units.
  await page.locator("[data-testid=quvix-balance-value]", { hasText: "¥1.00" }).waitFor();
  await page.locator("[data-testid=quvix-today-charge-value]", { hasText: "¥2.0000" }).waitFor();
  await page.locator("[data-testid=quvix-today-tokens-value]", { hasText: "12,345" }).waitFor();
  await page.locator("[data-testid=quvix-today-tokens]").getByText("7 requests", { exact: true }).waitFor();
  await page.locator("[data-testid=quvix-email-figure-value]", { hasText: EMAIL }).waitFor();
  // The figures are in the look's page size, not the body's.
  const sizes = await page.evaluate(() => ({
    figure: getComputedStyle(document.querySelector("[data-testid=quvix-balance-value]")).fontSize,
    page: getComputedStyle(document.documentElement).getPropertyValue("--fs-page").trim(),
  }));
  assert(sizes.figure === sizes.page, `the balance is drawn at ${sizes.figure}, the page size is ${sizes.page}`);
  // The background synchronisation's catalogue fills the conversion: ¥1.00 ÷ 1.50 and ÷ 2.
  const rows = page.locator("[data-testid=quvix-conversion-row]");
  await waitUntil(async () => (await rows.count()) === 2, "the balance conversion has not its two groups");
  const texts = (await rows.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
  assert(texts.some((t) => t.includes("claude-vip") && t.includes("1.50x") && t.includes("$0.67")), `conversion: ${texts}`);
  assert(texts.some((t) => t.includes("gpt-plus") && t.includes("2.00x") && t.includes("$0.50")), `conversion: ${texts}`);
  // The background synchronisation's cool-down locks the button shown since before it settled.
  await waitUntil(() => page.locator("[data-testid=quvix-model-sync]").isDisabled(), "the overview's sync button is not locked by the cool-down");
  // The sync button's hint, centred over a button near the window's right edge, stays inside it.
  await page.locator("[data-testid=quvix-model-sync]").hover({ force: true });
  const hint = page.locator(":has(> [data-testid=quvix-model-sync]) > [role=tooltip]");
  await hint.waitFor();
  const inside = async () => {
    const box = await hint.boundingBox();
    const width = await page.evaluate(() => document.documentElement.clientWidth);
    return !!box && box.x >= 0 && box.x + box.width <= width;
  };
  await waitUntil(inside, "the sync hint runs out of the window's right edge");
  // The session lives in the credential store only (without a desktop keyring, its owner-only
  // file): no other file of the home holds its token.
  const token = "at-ada@example.com-";
  const store = join(home, ".quvix", "credentials.json");
  const holding = filesUnder(home).filter((f) => f !== store && bytesIfThere(f)?.includes(token));
  assert(holding.length === 0, `files holding the session token: ${holding.join(", ")}`);
  const mode = statSync(store, { throwIfNoEntry: false })?.mode;
  assert(mode === undefined || (mode & 0o077) === 0, `the credential file is open to others: ${(mode ?? 0).toString(8)}`);
});

// Only Windows versions set up the local route optimisation of older versions: on this Linux
// host the overview never asks for its status (the system could only refuse it); a Windows
// host is told of one still in place and cleans it up from the notice.
test("the old local route optimisation is asked for on Windows only, and cleaned up from its notice there", async ({ browser, app }) => {
  const linux = await browser.newPage();
  try {
    const asked = [];
    linux.on("request", (r) => {
      if (r.url().endsWith("/ipc/quvix_acceleration")) asked.push(r.postData());
    });
    // The account read starts on entering the overview together with the status.
    const account = linux.waitForResponse((r) => r.url().endsWith("/ipc/quvix_console_request")
      && JSON.parse(r.request().postData() ?? "{}").request?.path === "/user/self");
    await linux.goto(app.url);
    await openQuvix(linux);
    await linux.locator("[data-testid=quvix-balance-value]", { hasText: "¥1.00" }).waitFor();
    await account;
    assert(asked.length === 0, `the Linux host asked for the local route optimisation: ${asked.join(", ")}`);
  } finally {
    await linux.close();
  }
  const windows = await browser.newPage();
  try {
    await windows.addInitScript(() => Object.defineProperty(navigator, "userAgent",
      { get: () => "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36" }));
    // The Windows side of the command is the system's PowerShell: here it answers as a machine
    // where an older version left the optimisation in place.
    const sent = [];
    let status = { enabled: true, ip: "203.0.113.7", busy: false };
    await windows.route("**/ipc/quvix_acceleration", (route) => {
      const action = JSON.parse(route.request().postData() ?? "{}").action;
      sent.push(action);
      if (action === "Disable") status = { enabled: false, ip: null, busy: false };
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(status) });
    });
    await windows.goto(app.url);
    await openQuvix(windows);
    const notice = windows.locator("[data-testid=quvix-legacy-acceleration]");
    await notice.waitFor();
    await expectToast(windows, "success", "Local route optimisation removed", () => notice.getByRole("button", { name: "Clean up" }).click());
    await notice.waitFor({ state: "detached" });
    assert(JSON.stringify(sent) === '["Status","Disable"]', `asked: ${sent.join(", ")}`);
  } finally {
    await windows.close();
  }
});

test("keys: a refused limit sends nothing; a key made with limits is revealed, renamed and switched off, then deleted after the confirmation", async ({ page }) => {
  await page.locator("[data-testid=quvix-nav-keys]").click();
  const rows = page.locator("[data-testid=quvix-key-row]");
  await rows.filter({ hasText: "ada-laptop" }).waitFor();
  await page.locator("[data-testid=quvix-key-create]").click();
  const dialog = page.locator("[data-testid=quvix-key-dialog]");
  await dialog.locator("[data-testid=quvix-key-name-input]").fill("e2e key");
  await dialog.locator("[data-testid=quvix-key-days]").fill("0");
  await dialog.locator("[data-testid=quvix-key-save]").click();
  await dialog.locator("[data-testid=quvix-key-expiresInDays-error]").getByText("Enter a whole number from 1 to 3650, or leave it empty").waitFor();
  await dialog.locator("[data-testid=quvix-key-days]").fill("30");
  await dialog.locator("[data-testid=quvix-key-ips]").fill("10.0.0.1\n10.0.0.0/24");
  await expectToast(page, "success", "Created e2e key", () => dialog.locator("[data-testid=quvix-key-save]").click());
  const made = rows.filter({ hasText: "e2e key" });
  await made.waitFor();
  assert((await made.count()) === 1, "the new key is not listed once");
  const masked = await made.locator("[data-testid=quvix-key-value]").innerText();
  assert(/^sk-.{1,8}\.\.\.\d{4}$/.test(masked), `the new key is not masked in the list: ${masked}`);
  await made.locator("[data-testid=quvix-key-reveal]").click();
  await waitUntil(async () => /^sk-fake\d{32}$/.test(await made.locator("[data-testid=quvix-key-value]").innerText()),
    "the revealed key is not the whole value");
  // A rename and a switch-off: the status travels in its own write after the first.
  await made.locator("[data-testid=quvix-key-edit]").click();
  await dialog.locator("[data-testid=quvix-key-name-input]").fill("e2e key 2");
  await dialog.getByRole("switch", { name: "Enabled" }).click();
  await expectToast(page, "success", "Key saved", () => dialog.locator("[data-testid=quvix-key-save]").click());
  const renamed = rows.filter({ hasText: "e2e key 2" });
  await renamed.getByText("Disabled", { exact: true }).waitFor();
  await renamed.locator("[data-testid=quvix-key-delete]").click();
  const confirm = page.locator("[data-testid=quvix-key-delete-confirm]");
  await confirm.getByText('Delete the key "e2e key 2"?', { exact: false }).waitFor();
  await expectToast(page, "success", "Deleted e2e key 2", () => confirm.getByRole("button", { name: "Delete" }).click());
  await renamed.waitFor({ state: "detached" });
});

test("groups: the sync keeps its cool-down, two clicks send one request, and one client moves to a group with its answer shown", async ({ page }) => {
  await page.locator("[data-testid=quvix-nav-groups]").click();
  const vip = page.locator("[data-testid=quvix-group-row][data-group-name=claude-vip]");
  await vip.waitFor();
  const sync = page.locator("[data-testid=quvix-model-sync]");
  // The overview's background synchronisation started the cool-down (60 s after a failure).
  assert(await sync.isDisabled(), "the model sync button is not locked during the cool-down");
  // The cool-down runs on the page's clock: moved on by a minute, the button comes free
  // without the check waiting it out (the page's clock stays that far ahead to the end).
  await page.clock.fastForward(60_000);
  await waitUntil(async () => !(await sync.isDisabled()), "the model sync button stays locked after the cool-down");
  const sent = [];
  const count = (r) => { if (r.url().endsWith("/ipc/sync_quvix_account_groups")) sent.push(r); };
  page.on("request", count);
  await sync.dblclick();
  // On a platform without Claude Desktop the application refuses the synchronisation of every
  // client; either way the answer is in the page's words.
  const said = await toastShown(page, null, /providers? synced|Model sync failed/);
  page.off("request", count);
  assert(!/[\u4e00-\u9fff]/.test(said), `the sync's answer is not in English: ${said}`);
  assert(sent.length === 1, `two clicks sent ${sent.length} requests`);
  assert(await sync.isDisabled(), "the button is not locked after a synchronisation");
  // The toast tells the answer's own counts: one provider per group and client, here two
  // groups in three clients with one of them refused.
  await page.clock.fastForward(60_000);
  await waitUntil(async () => !(await sync.isDisabled()), "the model sync button stays locked after the cool-down");
  const entry = (id, app, error) => ({ group: { id }, appId: app, imported: !error, ...(error ? { error } : {}) });
  await page.route("**/ipc/sync_quvix_account_groups", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify({ importedCount: 5, failedCount: 1, createdKeyCount: 0,
      groups: [entry(1, "claude"), entry(1, "codex"), entry(1, "gemini"), entry(2, "claude"), entry(2, "codex"), entry(2, "gemini", "refused")] }) }));
  try {
    await sync.click();
    await toastShown(page, "warning", "5 providers synced, 1 failed");
  } finally {
    await page.unroute("**/ipc/sync_quvix_account_groups");
  }
  await vip.locator("[data-testid=quvix-group-client]").selectOption("claude");
  await vip.locator("[data-testid=quvix-group-switch]").click();
  const outcome = vip.locator("[data-testid=quvix-group-outcome]");
  await outcome.waitFor();
  const text = await outcome.innerText();
  assert((await outcome.getAttribute("data-ok")) === "true" && text.includes("Claude Code now uses claude-vip"), `switch answer: ${text}`);
  const providers = await call(page, "get_providers", { app: "claude" });
  assert(JSON.stringify(providers.body ?? {}).includes("claude-vip"), `no Claude Code provider of the group: ${JSON.stringify(providers.body).slice(0, 400)}`);
});

test("the route switch moves every provider and the selector follows", async ({ page }) => {
  await page.locator("[data-testid=quvix-nav-overview]").click();
  const cn = page.locator("[data-testid=quvix-route-apiCn]");
  const cf = page.locator("[data-testid=quvix-route-apiCf]");
  await page.locator("[data-testid^=quvix-route-api][aria-pressed=true]").waitFor();
  const from = (await cn.getAttribute("aria-pressed")) === "true" ? "apiCn" : "apiCf";
  const to = from === "apiCn" ? "apiCf" : "apiCn";
  const target = to === "apiCn" ? cn : cf;
  await waitUntil(async () => !(await target.isDisabled()), "the route button stays disabled");
  // After the switch every Quvix figure is read again, the route among them.
  const reads = [];
  const countReads = (r) => {
    const m = /\/ipc\/(get_quvix_endpoint|get_quvix_dashboard)$/.exec(r.url());
    if (m) reads.push(m[1]);
  };
  page.on("request", countReads);
  await expectToast(page, "success", to === "apiCn" ? "Switched to China optimized route" : "Switched to Global route",
    () => target.click());
  await page.locator(`[data-testid=quvix-route-${to}][aria-pressed=true]`).waitFor();
  await waitUntil(async () => reads.includes("get_quvix_endpoint") && reads.includes("get_quvix_dashboard"),
    "the route and the dashboard were not read again after the switch");
  page.off("request", countReads);
  const read = await call(page, "get_quvix_endpoint");
  assert(read.body === to, `the route read back: ${JSON.stringify(read.body)}`);
});

// The deployment commands are another part's; here the bridge answers them with the shapes
// their tables give, so the card is held to their names, arguments and answers.
const readinessOf = (states) => ({
  providerConfigured: true,
  selectedGroup: { id: 1257266969, name: "claude-vip", rateMultiplier: 1.5, platform: "anthropic", supportedModels: [] },
  apps: Object.entries(states).map(([appId, state]) => ({
    appId, state, configured: state !== "notConfigured", expectedProviderId: `universal-${appId}-quvix-tollgate`,
    currentProviderId: state === "ready" ? `universal-${appId}-quvix-tollgate` : null,
    issue: state === "ready" ? null : "anotherProviderSelected", repairable: state !== "notConfigured",
  })),
});

test("the deployment card: readiness per client, a repair of the changed ones, a deployment with its failed client", async ({ page }) => {
  const sent = {};
  const answer = (command, reply) => page.route(`**/ipc/${command}`, async (route) => {
    sent[command] = JSON.parse(route.request().postData() ?? "{}");
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(typeof reply === "function" ? reply() : reply) });
  });
  const changed = readinessOf({ claude: "ready", codex: "conflict", gemini: "needsRepair", grokbuild: "notConfigured" });
  const ready = readinessOf({ claude: "ready", codex: "ready", gemini: "ready", grokbuild: "notConfigured" });
  // What the application would read after the repair.
  await answer("get_deployment_readiness", () => (sent.repair_quvix_deployment ? ready : changed));
  await answer("repair_quvix_deployment", { success: true, backupFilename: null, actions: [
    { appId: "codex", success: true, code: "providerSynced", message: null },
    { appId: "gemini", success: true, code: "providerSynced", message: null }], readiness: ready });
  await answer("deploy_quvix_account_key", { success: false, backupFilename: "db-backup.sqlite", actions: [
    { appId: "claude", success: true, code: "providerSynced", message: null },
    { appId: "codex", success: false, code: "syncFailed", message: "分组 claude-vip 仅支持部署到 claude、dsh，请调整目标应用" }],
    readiness: ready });
  try {
    await page.locator("[data-testid=quvix-nav-deploy]").click();
    const row = (app) => page.locator(`[data-testid=quvix-readiness][data-app=${app}]`);
    await row("codex").getByText("Another provider is selected").waitFor();
    await page.locator("[data-testid=quvix-deploy-group]").getByText("Deployed group: claude-vip").waitFor();
    await expectToast(page, "success", "Repaired", () => page.locator("[data-testid=quvix-repair]", { hasText: "Repair (2)" }).click());
    assert(JSON.stringify(sent.repair_quvix_deployment) === '{"apps":["codex","gemini"]}', `repair sent ${JSON.stringify(sent.repair_quvix_deployment)}`);
    await row("gemini").getByText("Ready").waitFor();
    await row("gemini").locator("input[type=checkbox]").uncheck();
    await page.locator("[data-testid=quvix-deploy-key]").selectOption({ label: "ada-laptop · claude-vip" });
    await expectToast(page, "warning", "Some clients could not be deployed", () => page.locator("[data-testid=quvix-deploy]").click());
    const deploy = sent.deploy_quvix_account_key;
    assert(deploy?.keyId === "1" && JSON.stringify(deploy.apps) === '["claude","codex","grokbuild"]', `deploy sent ${JSON.stringify(deploy)}`);
    await page.locator("[data-testid=quvix-deploy-actions]").getByText("Codex: The key's group cannot be deployed to every chosen client").waitFor();
    // A key in no group: the headline says why and what to do, in English and in Chinese; the
    // application's words only under Details.
    await page.unroute("**/ipc/deploy_quvix_account_key");
    await page.route("**/ipc/deploy_quvix_account_key", (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("该 Key 尚未绑定分组") }));
    const failure = page.locator("[data-testid=quvix-deploy-failure]");
    for (const [lang, headline] of [["en", "This key is in no group yet: choose a group for it on the Keys tab"],
      ["zh", "该 Key 尚未绑定分组：请在 Key 页为它选择一个分组"]]) {
      await page.locator("[data-testid=quvix-deploy]").click();
      await failure.getByText(headline, { exact: true }).waitFor();
      assert(!(await failure.innerText()).includes("The deployment failed"), `the headline: ${await failure.innerText()}`);
      // The application's words say no more than the headline: on the English page no Chinese,
      // Details included; on the Chinese page the headline carries them.
      const all = await failure.textContent();
      if (lang === "en") assert(!/[\u3400-\u9fff]/.test(all), `Chinese on the English page: ${all}`);
      else assert(all.includes("该 Key 尚未绑定分组"), `the application's words are not shown: ${all}`);
      if (lang === "en") {
        await setLanguage(page, "zh");
        await openQuvix(page);
        await page.locator("[data-testid=quvix-nav-deploy]").click();
      }
    }
    await setLanguage(page, "en");
    await openQuvix(page);
  } finally {
    await page.unrouteAll({ behavior: "wait" });
  }
});

test("the deployment card reads the application's readiness: nothing deployed yet, without an error", async ({ page }) => {
  await closeToasts(page);
  await page.locator("[data-testid=quvix-nav-overview]").click();
  await page.locator("[data-testid=quvix-nav-deploy]").click();
  const card = page.locator("[data-testid=quvix-deploy-card]");
  for (const app of ["claude", "codex", "gemini", "grokbuild"])
    await card.locator(`[data-testid=quvix-readiness][data-app=${app}]`).getByText("Not configured").waitFor();
  assert(await card.locator("[data-testid=quvix-deploy-unavailable]").count() === 0, "the card says unavailable");
  const read = await call(page, "get_deployment_readiness");
  assert(read.body?.providerConfigured === false && read.body?.apps?.length === 4, `readiness: ${JSON.stringify(read.body)}`);
  await page.locator("[data-testid=quvix-nav-images]").click();
  await page.locator("[data-testid=quvix-images] [data-testid=quvix-generate]").waitFor();
  const errors = await page.locator("[data-toast=error]").allInnerTexts();
  assert(errors.length === 0, `an error toast was shown: ${errors}`);
});

// The image commands reach the maker's service; here the bridge answers them with the shapes
// their tables give, so the section is held to their names, arguments and answers.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
const IMAGE_GROUP = { id: 9, name: "Gemini Image", platform: "gemini", rateMultiplier: 1, supportedModels: ["gemini-2.5-flash-image"] };

test("the images section: a generation with a reference, a batch job made, opened, its image shown, its archive refused a dialog, then downloaded by the browser", async ({ page }) => {
  const sent = {};
  const answer = (command, reply, status = 200) => page.route(`**/ipc/${command}`, async (route) => {
    const args = JSON.parse(route.request().postData() ?? "{}");
    (sent[command] ??= []).push(args);
    await route.fulfill({ status, contentType: "application/json", body: JSON.stringify(typeof reply === "function" ? reply(args) : reply) });
  });
  await answer("list_quvix_account_groups", [IMAGE_GROUP]);
  // The overview's background synchronisation hands the page its catalogue too.
  await answer("sync_quvix_account_groups", { importedCount: 0, failedCount: 0, groups: [], catalog: [IMAGE_GROUP] });
  await answer("list_quvix_account_keys", [{ id: 42, name: "batch-key", maskedKey: "sk-ab**", status: "enabled", groupId: 9,
    group: { ...IMAGE_GROUP, allow_batch_image_generation: true } }]);
  await answer("quvix_generate_image", { data: [{ b64_json: PNG }] });
  await answer("quvix_batch_image_request", ({ request }) => {
    if (request.path === "/v1/images/batches/models") return { data: ["gemini-2.5-flash-image"] };
    if (request.method === "GET" && request.path === "/v1/images/batches")
      return { data: [{ id: "b1", task_name: "cats", status: "running", total_count: 2, completed_count: 1 }] };
    if (request.path === "/v1/images/batches/b1/items") return { data: [{ id: "i1", prompt: "a cat", status: "succeeded", image_count: 1 }] };
    return {};
  });
  await answer("get_quvix_batch_image_item_content", { mimeType: "image/png", data: PNG });
  await answer("download_quvix_batch_image", "打开保存对话框失败: no portal", 500);
  try {
    // The catalogue is cached for minutes: a fresh page reads the answered one.
    await page.reload();
    await openQuvix(page);
    await page.locator("[data-testid=quvix-nav-images]").click();
    // Refused before anything is sent.
    await page.locator("[data-testid=quvix-generate-submit]").click();
    await page.locator("[data-testid=quvix-generate-problem]").getByText("Enter a prompt").waitFor();
    assert(!sent.quvix_generate_image, "a request without a prompt was sent");
    await page.locator("[data-testid=quvix-generate-prompt]").fill("  a red fox ");
    await page.locator("[data-testid=quvix-generate-count]").selectOption("2");
    await page.locator("[data-testid=quvix-generate-references-file]").setInputFiles({ name: "fox.png", mimeType: "image/png", buffer: Buffer.from([0xff, 0xfb, 0x00]) });
    await page.getByText("fox.png").waitFor();
    await page.locator("[data-testid=quvix-generate-submit]").click();
    await page.locator("[data-testid=quvix-generate-results] img").waitFor();
    const gen = sent.quvix_generate_image?.[0]?.request;
    assert(JSON.stringify(gen) === JSON.stringify({ groupId: 9, model: "gemini-2.5-flash-image", prompt: "a red fox", count: 2,
      references: [{ name: "fox.png", mimeType: "image/png", data: "//sA" }] }), `generation sent ${JSON.stringify(gen)}`);

    // A batch job: made with the chosen key and the service's member names.
    await page.locator("[data-testid=quvix-batch-name]").fill("dogs");
    await page.locator("[data-testid=quvix-batch-prompts]").fill("a dog\n\na puppy");
    await expectToast(page, "success", "Job created", () => page.locator("[data-testid=quvix-batch-submit]").click());
    const create = sent.quvix_batch_image_request.find((a) => a.request.method === "POST")?.request;
    assert(create?.keyId === "42" && create.path === "/v1/images/batches" && create.body?.items?.length === 2
      && create.body.task_name === "dogs" && create.body.image_size === "1K", `create sent ${JSON.stringify(create)}`);
    const job = page.locator("[data-testid=quvix-batch-job-b1]");
    await job.getByText("1 of 2 done").waitFor();
    await job.getByRole("button", { name: "Open" }).click();
    await page.locator("[data-testid=quvix-batch-show-i1-0]").click();
    await page.locator("[data-testid=quvix-batch-image-i1-0] img").waitFor();
    const content = sent.get_quvix_batch_image_item_content?.[0];
    assert(JSON.stringify(content) === '{"keyId":"42","batchId":"b1","itemId":"i1","imageIndex":0}', `content asked ${JSON.stringify(content)}`);
    await page.locator("[data-testid=quvix-batch-download]").click();
    await page.locator("[data-testid=quvix-batch-no-dialog]").getByText("cannot open a save dialog", { exact: false }).waitFor();
    await page.locator("[data-testid=quvix-batch-no-dialog-details]").waitFor();
    // The program itself has no save dialog here: its answer is a one-time address of its
    // bridge, which the page hands to the browser; the archive comes from the stub console
    // (tests/helpers/vendor_stub/quvix_routes.cpp) through the bridge into the download.
    await page.unroute("**/ipc/download_quvix_batch_image");
    const arrival = page.waitForEvent("download");
    await expectToast(page, "success", "Downloading cats.zip in the browser", () => page.locator("[data-testid=quvix-batch-download]").click());
    const file = await arrival;
    assert(file.suggestedFilename() === "cats.zip", `file name: ${file.suggestedFilename()}`);
    const bytes = readFileSync(await file.path());
    assert(bytes.equals(Buffer.from("PK\x03\x04dogs and puppies", "latin1")), `archive bytes: ${bytes.toString("hex")}`);
    // Its address served once.
    const again = (await fetch(file.url())).status;
    assert(again === 404, `the address answered ${again} a second time`);
    assert(await page.locator("[data-testid=quvix-batch-no-dialog]").count() === 0, "the no-dialog note stayed up");
  } finally {
    await page.unrouteAll({ behavior: "wait" });
  }
});

test("a failed read of the account is told on refresh and on entering the overview, and the figures stay", async ({ page }) => {
  await page.locator("[data-testid=quvix-nav-overview]").click();
  await page.locator("[data-testid=quvix-balance-value]", { hasText: "¥1.00" }).waitFor();
  // The console refuses the account read; the other reads go through.
  const refuseAccount = (route) => JSON.parse(route.request().postData() ?? "{}").request?.path === "/user/self"
    ? route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("暂时无法连接 Quvix 控制台") })
    : route.fallback();
  await page.route("**/ipc/quvix_console_request", refuseAccount);
  try {
    await expectToast(page, "error", "Could not reach Quvix", () => page.locator("[data-testid=quvix-refresh]").click());
    await page.locator("[data-testid=quvix-balance-value]", { hasText: "¥1.00" }).waitFor();
    await page.locator("[data-testid=quvix-today-charge-value]", { hasText: "¥2.0000" }).waitFor();
    // Signed in anew, the overview's first reading fails the same way and says so.
    await signOut(page);
    await expectToast(page, "error", "Could not reach Quvix", () => signInWithPassword(page, PASSWORD));
    await page.locator("[data-testid=quvix-balance-value]", { hasText: "¥1.00" }).waitFor();
  } finally {
    await page.unroute("**/ipc/quvix_console_request", refuseAccount);
  }
});

test("a saved session's e-mail fills the sign-in field without replacing the address stored by the last sign-in", async ({ page }) => {
  // The address stored is the one of the last sign-in here; the saved session is another's.
  await page.evaluate(() => localStorage.setItem("quvix.account.email", "kept@example.com"));
  // Entered afresh, the page checks the saved session and shows its e-mail.
  await showSettings(page);
  await openQuvix(page);
  await page.locator("[data-testid=quvix-email-figure-value]", { hasText: EMAIL }).waitFor();
  await signOut(page);
  const field = await page.locator("[data-testid=quvix-email]").inputValue();
  assert(field === EMAIL, `the sign-in field after the session: ${field}`);
  const stored = await page.evaluate(() => localStorage.getItem("quvix.account.email"));
  assert(stored === "kept@example.com", `the stored address became ${stored}`);
  // A sign-in stores its address.
  await signInWithPassword(page, PASSWORD);
  await page.locator("[data-testid=quvix-page][data-state=signedIn]").waitFor();
  assert(await page.evaluate(() => localStorage.getItem("quvix.account.email")) === EMAIL, "the sign-in did not store its address");
});

test("sign-out, then the access-token sign-in", async ({ page }) => {
  await signOut(page);
  const status = await call(page, "get_quvix_account_status");
  assert(status.body?.connected === false, `after sign-out: ${JSON.stringify(status.body)}`);
  await page.locator("[data-testid=quvix-toggle-mode]").click();
  await page.locator("[data-testid=quvix-token]").fill(`  ${await consoleToken()}  `);
  await page.locator("[data-testid=quvix-token-submit]").click();
  await page.locator("[data-testid=quvix-page][data-state=signedIn]").waitFor();
  await page.locator("[data-testid=quvix-email-figure-value]", { hasText: EMAIL }).waitFor();
  await signOut(page);
});

test("in Chinese: the sign-in card, a failed sign-in, the overview, the route switch and the access-token sign-in", async ({ page }) => {
  await setLanguage(page, "zh");
  await openQuvix(page);
  await page.locator("[data-testid=quvix-signin]").getByText("登录 Quvix 账号").waitFor();
  await page.locator("[data-testid=quvix-toggle-mode]", { hasText: "使用邮箱和密码" }).count().then(async (n) => {
    if (n > 0) await page.locator("[data-testid=quvix-toggle-mode]").click();
  });
  // A password of spaces alone signs nobody in, neither by the button nor by Enter: the one
  // sign-in sent is the wrong password's that follows.
  const logins = [];
  const countLogin = (r) => { if (r.url().endsWith("/ipc/login_quvix_account")) logins.push(r); };
  page.on("request", countLogin);
  await page.locator("[data-testid=quvix-email]").fill(EMAIL);
  await page.locator("[data-testid=quvix-password]").fill("   ");
  assert(await page.locator("[data-testid=quvix-signin-submit]").isDisabled(), "sign-in enabled with a blank password");
  await page.locator("[data-testid=quvix-password]").press("Enter");
  await signInWithPassword(page, "wrong");
  await page.locator("[data-testid=quvix-signin-error]").getByText("邮箱或密码错误", { exact: true }).waitFor();
  page.off("request", countLogin);
  assert(logins.length === 1, `sign-in requests sent: ${logins.length}`);
  await page.locator("[data-testid=quvix-signin-submit]", { hasText: "登录并进入控制台" }).waitFor();
  await signInWithPassword(page, PASSWORD);
  await page.locator("[data-testid=quvix-page][data-state=signedIn]").waitFor();
  await page.locator("[data-testid=quvix-balance]").getByText("账户余额").waitFor();
  await page.locator("[data-testid=quvix-today-charge]").getByText("今日扣费").waitFor();
  await page.locator("[data-testid=quvix-today-tokens]").getByText("7 次请求").waitFor();
  await page.locator("[data-testid=quvix-nav-overview]", { hasText: "账户概览" }).waitFor();
  await page.locator("[data-testid=quvix-route]").getByText("国内优化线路").waitFor();
  // The route switch, said in Chinese.
  const to = (await page.locator("[data-testid=quvix-route-apiCn]").getAttribute("aria-pressed")) === "true" ? "apiCf" : "apiCn";
  const target = page.locator(`[data-testid=quvix-route-${to}]`);
  await waitUntil(async () => !(await target.isDisabled()), "the route button stays disabled");
  await expectToast(page, "success", to === "apiCn" ? "已切换到国内优化线路" : "已切换到全球线路", () => target.click());
  await page.locator(`[data-testid=quvix-route-${to}][aria-pressed=true]`).waitFor();
  // And the access-token sign-in.
  await signOut(page);
  await page.locator("[data-testid=quvix-toggle-mode]", { hasText: "使用访问令牌" }).click();
  await page.locator("[data-testid=quvix-token]").fill(await consoleToken());
  await page.locator("[data-testid=quvix-token-submit]", { hasText: "连接" }).click();
  await page.locator("[data-testid=quvix-page][data-state=signedIn]").waitFor();
  await page.locator("[data-testid=quvix-email-figure]").getByText("登录邮箱").waitFor();
  await signOut(page);
  await setLanguage(page, "en");
});

// The setup card above a client's providers signs in to Quvix as well: the password is cleared,
// the card checks again and synchronises the groups, and only then says the sign-in worked.
test("the setup card's sign-in synchronises the groups before it tells the sign-in", async ({ page }) => {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: "Claude Code" }).click();
  const form = page.locator("[data-testid=tool-setup-account]");
  await form.waitFor();
  await page.evaluate(() => {
    const order = (window.__cardOrder = []);
    const original = window.fetch;
    window.fetch = (input, init) => {
      const answer = original(input, init);
      if (String(input?.url ?? input).endsWith("/ipc/sync_quvix_account_groups")) void answer.then(() => order.push("synced"), () => order.push("synced"));
      return answer;
    };
    new MutationObserver(() => {
      if (!order.includes("toast") && [...document.querySelectorAll("[data-toast=success]")].some((el) => el.textContent.includes("Signed in")))
        order.push("toast");
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  // A refused sign-in says why in the page's words: the console's Chinese stays under Details.
  await form.getByLabel("E-mail").fill(EMAIL);
  await form.getByLabel("Password").fill("wrong");
  await expectToast(page, "error", "Wrong e-mail or password", () => form.getByRole("button", { name: "Sign in" }).click());
  const refused = await page.locator("[data-toast=error]", { hasText: "Wrong e-mail or password" }).first().textContent();
  assert(!/[\u3400-\u9fff]/.test(refused), `Chinese in the English toast: ${refused}`);
  await form.getByLabel("Password").fill(PASSWORD);
  await expectToast(page, "success", "Signed in", () => form.getByRole("button", { name: "Sign in" }).click());
  const order = await page.evaluate(() => window.__cardOrder);
  assert(order.indexOf("synced") >= 0 && order.indexOf("synced") < order.indexOf("toast"), `the card's order: ${order}`);
  await form.waitFor({ state: "detached" });
  assert((await call(page, "get_quvix_account_status")).body?.connected === true, "the card's sign-in did not sign in");
});

runPageChecks("quvix", tests, {
  out: OUT,
  // The model synchronisation's cool-down is the page's timer (the groups check).
  pageClock: true,
  prepare: (h) => {
    home = h;
  },
});

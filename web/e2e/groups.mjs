// Browser checks of the maker's managed groups in the provider view: the real executable on a
// throwaway home, groups seeded over the bridge, driven through Debian's Chromium. Nobody is
// signed in to the maker's service here, so its commands answer errors: the health strip shows
// its failure, the model picker its error and retry, a group switch its failure toast.
//
// usage: node e2e/groups.mjs <path to quvixhub>
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, freshHome, homes, launchBrowser, showMain, startApp, stopApp, toastShown, waitUntil, watchConsole } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const group = (id, name, meta = {}, extra = {}) => ({
  id, name, createdAt: 10, settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/g", ANTHROPIC_AUTH_TOKEN: "k" } },
  meta: { providerType: "quvix_group", ...meta }, ...extra,
});

// Claude Code's groups, in the order they are stored; the view lists the Gemini group's
// category first (it comes first), then Claude's by multiplier, then the rest.
const CLAUDE_GROUPS = [
  group("universal-claude-quvix-group-5", "Gem", { quvixPlatform: "gemini" }, { sortIndex: 0 }),
  group("universal-claude-quvix-group-3", "Plain", { quvixPlatform: "anthropic" }, { sortIndex: 1 }),
  group("universal-claude-quvix-group-2", "Sonnet · 0.5x", { quvixPlatform: "anthropic" }, { sortIndex: 2 }),
  group("universal-claude-quvix-group-17", "Opus · 2x", { quvixPlatform: "anthropic" }, { sortIndex: 3 }),
  group("universal-claude-quvix-group-4", "Auto · 1x", { quvixPlatform: "anthropic" }, { sortIndex: 4 }),
  group("universal-claude-quvix-group-6", "Codex Pro", { quvixPlatform: "openai" }, { sortIndex: 5 }),
  group("universal-claude-quvix-group-7", "Pictures", { quvixPlatform: "image" }, { sortIndex: 6 }),
  group("universal-claude-quvix-group-8", "Misc Box", {}, { sortIndex: 7 }),
  group("quvix-claude", "Fixed", { quvixPlatform: "anthropic", quvixGroupId: 9 }, { sortIndex: 8 }),
];

// What the Quvix commands answer without a sign-in, as the page says it.
const SIGN_IN_FIRST = "Sign in to your Quvix account first";

const cards = (page) => page.locator("[data-testid=provider-card]");
const card = (page, name) =>
  cards(page).filter({ has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });

async function openApp(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
  await page.locator("[data-testid=provider-list]").waitFor();
}

const home = freshHome();
let failed = null;
const started = Date.now();
let app;
let browser;
try {
  app = await startApp(home);
  browser = await launchBrowser();
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();
  for (const provider of CLAUDE_GROUPS) {
    const r = await call(page, "add_provider", { app: "claude", addToLive: false, provider });
    assert(r.status === 200, `seed ${provider.id}: ${JSON.stringify(r.body)}`);
  }
  const hand = await call(page, "add_provider", { app: "claude", addToLive: false, provider: {
    id: "hand", name: "Hand added", createdAt: 1, settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/h", ANTHROPIC_AUTH_TOKEN: "k" } } } });
  assert(hand.status === 200, `seed hand: ${JSON.stringify(hand.body)}`);
  const handTwo = await call(page, "add_provider", { app: "claude", addToLive: false, provider: {
    id: "hand-two", name: "Hand two", createdAt: 2, settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/h2", ANTHROPIC_AUTH_TOKEN: "k" } } } });
  assert(handTwo.status === 200, `seed hand two: ${JSON.stringify(handTwo.body)}`);
  const auto = await call(page, "add_provider", { app: "codex", addToLive: false, provider: {
    id: "universal-codex-quvix-group-30", name: "Codex Auto", createdAt: 1, settingsConfig: { auth: {}, config: "" },
    meta: { providerType: "quvix_group", quvixPlatform: "openai" } } });
  assert(auto.status === 200, `seed Codex Auto: ${JSON.stringify(auto.body)}`);

  // OpenCode keys its providers: "relay-copy" is taken by a picture group no card shows.
  const ocSettings = (path) => ({ npm: "@ai-sdk/openai-compatible", options: { baseURL: `http://127.0.0.1:9/${path}`, apiKey: "k" }, models: {} });
  for (const provider of [
    { id: "relay", name: "Relay", createdAt: 1, sortIndex: 0, settingsConfig: ocSettings("r") },
    { id: "relay-copy", name: "Pictures", createdAt: 2, sortIndex: 1, settingsConfig: ocSettings("p"),
      meta: { providerType: "quvix_group", quvixPlatform: "image" } },
  ]) {
    const r = await call(page, "add_provider", { app: "opencode", addToLive: false, provider });
    assert(r.status === 200, `seed ${provider.id}: ${JSON.stringify(r.body)}`);
  }

  const errors = watchConsole(page);
  const sent = [];
  page.on("request", (r) => {
    const m = /\/ipc\/(switch_quvix_managed_group|list_quvix_account_groups|quvix_console_request)$/.exec(r.url());
    if (m) sent.push({ command: m[1], body: r.postDataJSON() });
  });
  await page.reload();
  await openApp(page, "claude");
  await card(page, "Hand added").waitFor();

  // Order, filtering and category headers.
  const shown = await page.locator("[data-testid=provider-name]").allInnerTexts();
  const groups = shown.slice(0, shown.indexOf("Hand added"));
  assert(JSON.stringify(groups) === JSON.stringify(["Gem", "Opus · 2x", "Sonnet · 0.5x", "Plain", "Misc Box"]), `groups listed: ${shown}`);
  const headers = await page.locator("[data-testid=group-category]").evaluateAll((els) => els.map((e) => [e.dataset.category, e.textContent]));
  assert(JSON.stringify(headers) === JSON.stringify([["gemini", "Google"], ["claude", "Anthropic"], ["other", "Other"]]), `headers: ${JSON.stringify(headers)}`);
  assert((await card(page, "Misc Box").locator("[data-testid=group-initials]").innerText()) === "MB", "the initials avatar is missing");
  // Groups cannot be deleted or duplicated; hand-added providers still can.
  assert((await card(page, "Opus · 2x").locator("[data-testid=delete-provider-button], [data-testid=duplicate-provider]").count()) === 0,
    "a managed group offers delete or duplicate");
  assert((await card(page, "Hand added").locator("[data-testid=delete-provider-button]").count()) === 1, "a hand-added card lost delete");
  // Groups keep the service's order: they draw no drag handle, hand-added cards do.
  assert((await card(page, "Opus · 2x").locator("[data-testid=drag-handle]").count()) === 0, "a managed group draws a drag handle");
  assert((await card(page, "Hand added").locator("[data-testid=drag-handle]").count()) === 1, "a hand-added card lost its drag handle");

  // Moving a hand-added card up places every stored provider, also those no card shows (the
  // fixed provider, the "Auto" and image groups), and the hand-added cards swap.
  const stored = Object.keys((await call(page, "get_providers", { app: "claude" })).body).sort();
  const sorting = page.waitForRequest("**/ipc/update_providers_sort_order");
  await card(page, "Hand two").locator("[data-testid=drag-handle]").press("ArrowUp");
  const updates = (await sorting).postDataJSON().updates;
  assert(JSON.stringify(updates.map((u) => u.id).sort()) === JSON.stringify(stored), `sort updates: ${JSON.stringify(updates)}`);
  assert(JSON.stringify(updates.map((u) => u.sortIndex)) === JSON.stringify(updates.map((_, i) => i)), `sort indexes: ${JSON.stringify(updates)}`);
  const at = (id) => updates.findIndex((u) => u.id === id);
  assert(at("hand-two") === at("hand") - 1, `hand-added order: ${JSON.stringify(updates)}`);
  await toastShown(page, "success", "Order updated");
  const moved = await page.locator("[data-testid=provider-name]").allInnerTexts();
  assert(moved.indexOf("Hand two") === moved.indexOf("Hand added") - 1, `cards after the move: ${moved}`);

  // The health strip: the console answers an error without a sign-in, so every strip fails, from one request.
  await card(page, "Opus · 2x").locator("[data-testid=health-strip][data-state=failed]").waitFor();
  assert((await card(page, "Opus · 2x").locator("[data-testid=health-state]").innerText()) === "Status unavailable", "the failed state word");
  assert((await page.locator("[data-testid=health-strip][data-state=failed]").count()) === 5, "not every group shows the failed strip");
  // The service's refusal is said in the page's words, not as an unknown failure.
  const healthWhy = await card(page, "Opus · 2x").locator("[data-testid=health-state]").getAttribute("title");
  assert(healthWhy === SIGN_IN_FIRST, `the failed strip's reason: ${healthWhy}`);
  const monitor = sent.filter((s) => s.command === "quvix_console_request");
  assert(monitor.length === 1 && JSON.stringify(monitor[0].body) ===
    JSON.stringify({ request: { method: "GET", path: "/perf-metrics/monitor-v2", query: { range: "90m", view: "compact" } } }),
  `monitor requests: ${JSON.stringify(monitor)}`);

  // The model picker: the catalogue cannot be read, so it shows the error and a retry that asks again.
  await card(page, "Opus · 2x").locator("[data-testid=edit-provider]").click();
  const picker = page.locator("[data-testid=group-model-picker]");
  await picker.locator("[data-testid=group-models-error]").waitFor();
  const pickerWhy = await picker.locator("[data-testid=group-models-error-text]").innerText();
  assert(pickerWhy === SIGN_IN_FIRST, `the picker's error: ${pickerWhy}`);
  assert((await picker.locator("h2").innerText()) === "Opus · 2x", "the picker is not titled with the provider name");
  const asked = sent.filter((s) => s.command === "list_quvix_account_groups").length;
  await picker.locator("[data-testid=group-models-retry]").click();
  await waitUntil(() => sent.filter((s) => s.command === "list_quvix_account_groups").length > asked, "retry did not ask for the groups again");
  await picker.getByRole("button", { name: "Back to providers" }).click();
  await picker.waitFor({ state: "detached" });

  // A group without an id in its metadata switches by the number its id ends with; the
  // service is not reachable, so the failure is toasted.
  await card(page, "Opus · 2x").locator("[data-testid=switch-provider]").click();
  // The headline, then the failure's own words after "Switch failed: ".
  const failed = await toastShown(page, "error", "Switch failed");
  assert(failed.includes(`Switch failed: ${SIGN_IN_FIRST}`), `the failure toast: ${failed}`);
  const switches = sent.filter((s) => s.command === "switch_quvix_managed_group");
  assert(switches.length === 1 && switches[0].body.appId === "claude" && switches[0].body.groupId === 17 && !("codexAutoPreference" in switches[0].body),
    `switch request: ${JSON.stringify(switches)}`);
  await page.screenshot({ path: join(OUT, "groups-view.png") });

  // A group switch still running for Claude Code does not hold Codex's cards: the busy mark
  // belongs to the app it was started in.
  let releaseSwitch;
  const switchHeld = new Promise((r) => (releaseSwitch = r));
  await page.route("**/ipc/switch_quvix_managed_group", async (route) => {
    await switchHeld;
    await route.continue();
  });
  await card(page, "Opus · 2x").locator("[data-testid=switch-provider]").click();
  await waitUntil(() => sent.filter((s) => s.command === "switch_quvix_managed_group").length === 2, "the held switch was not sent");
  await openApp(page, "codex");
  const codexAuto = card(page, "Codex Auto");
  await codexAuto.locator("[data-testid=codex-auto-preference]").waitFor();
  // Another choice than the stored one: only a running switch can hold the button back.
  await codexAuto.locator("select").selectOption("stable_quality");
  const heldBack = await codexAuto.locator("[data-testid=codex-auto-apply]").isDisabled();
  const answered = page.waitForResponse("**/ipc/switch_quvix_managed_group");
  releaseSwitch();
  await answered;
  await page.unroute("**/ipc/switch_quvix_managed_group");
  assert(!heldBack, "Codex's switch stayed busy with Claude Code's group switch");

  // A copy of an OpenCode provider takes a key no stored provider holds, the hidden group's
  // included, and that group is moved down below it rather than overwritten.
  await openApp(page, "opencode");
  const copyAdded = page.waitForRequest("**/ipc/add_provider");
  const copySorted = page.waitForRequest("**/ipc/update_providers_sort_order");
  await card(page, "Relay").locator("[data-testid=duplicate-provider]").click();
  const shifted = (await copySorted).postDataJSON().updates;
  const added = (await copyAdded).postDataJSON().provider;
  assert(added.id === "relay-copy-2" && added.name === "Relay copy" && added.sortIndex === 1, `the copy: ${JSON.stringify(added)}`);
  assert(JSON.stringify(shifted) === JSON.stringify([{ id: "relay-copy", sortIndex: 2 }]), `moved for the copy: ${JSON.stringify(shifted)}`);
  await toastShown(page, "success", "Provider added");
  const ocStored = (await call(page, "get_providers", { app: "opencode" })).body;
  assert(ocStored["relay-copy"]?.name === "Pictures" && ocStored["relay-copy-2"]?.name === "Relay copy", `OpenCode after the copy: ${JSON.stringify(Object.keys(ocStored))}`);
  await openApp(page, "codex");

  // Codex Auto: no health strip, a preference selector whose choice goes with the switch.
  assert((await codexAuto.locator("[data-testid=health-strip]").count()) === 0, "Codex Auto shows a health strip");
  // In use, it shows its latest route; without a sign-in the service refuses, in the page's words.
  const route = codexAuto.locator("[data-testid=codex-auto-route]");
  await route.getByText(`Route status unavailable: ${SIGN_IN_FIRST}`).waitFor();
  await codexAuto.locator("select").selectOption("stable_quality");
  await codexAuto.getByText("Prefers the route groups with the steadiest quality.").waitFor();
  await codexAuto.locator("[data-testid=codex-auto-apply]").click();
  await waitUntil(() => sent.filter((s) => s.command === "switch_quvix_managed_group").length === 3, "the preference did not switch");
  const last = sent.filter((s) => s.command === "switch_quvix_managed_group").at(-1);
  assert(last.body.groupId === 30 && last.body.codexAutoPreference === "stable_quality", `Codex Auto switch: ${JSON.stringify(last)}`);
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
} catch (e) {
  failed = e;
} finally {
  await browser?.close().catch(() => {});
  if (app) await stopApp(app);
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`group browser checks took ${Date.now() - started} ms`);
if (failed) {
  console.log(`FAIL ${String(failed.stack ?? failed)}`);
  process.exit(1);
}
console.log("groups: passed");

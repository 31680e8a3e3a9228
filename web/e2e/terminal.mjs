// Browser checks of a provider card's terminal and usage actions: the real executable on a
// throwaway home, driven through Debian's Chromium.
//
// usage: node e2e/terminal.mjs <path to quvixhub>
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, freshHome, homes, launchBrowser, showMain, showSettings, startApp, stopApp, toastMark, toastShown, waitUntil, watchConsole } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");

// The program refuses arguments whose quote is not closed, in Chinese only: the page says it in
// its own language, with no Chinese Details on a page in another language.
async function refusedQuote(page, dialog, expected) {
  await dialog.locator("[data-testid=terminal-extra-args]").fill('--search "unclosed');
  await dialog.locator("[data-testid=terminal-open]").click();
  const shown = page.locator("[data-toast=error]").filter({ hasText: expected }).first();
  await shown.waitFor();
  const text = await shown.innerText();
  if (!/[\u3400-\u9fff]/.test(expected)) {
    assert(!/[\u3400-\u9fff]/.test(text.split("\n")[0]), `Chinese in the message of the English page: ${text}`);
    // The program's words are Chinese and say no more than the message: no Details, and no
    // Chinese anywhere in the toast of the English page.
    assert((await shown.locator("[data-testid=toast-details]").count()) === 0, "Chinese Details on the English page");
    assert(!/[\u3400-\u9fff]/.test(text), `Chinese in the toast of the English page: ${text}`);
  }
}
mkdirSync(OUT, { recursive: true });

const RELAY_CONFIG = `model_provider = "relay"
model = "gpt-5.6-sol"

[model_providers.relay]
name = "relay"
wire_api = "responses"
base_url = "http://127.0.0.1:9/v1"`;

const home = freshHome();
mkdirSync(join(home, ".codex"), { recursive: true });
writeFileSync(join(home, ".codex", "config.toml"), 'model = "gpt-5.6-sol"\n');

// A folder first on the program's PATH, empty until the check puts a stand-in Codex there; the
// program runs without a display (the harness clears DISPLAY and WAYLAND_DISPLAY).
const toolBin = join(home, "tool-bin");
mkdirSync(toolBin, { recursive: true });
process.env.PATH = `${toolBin}:${process.env.PATH ?? "/usr/bin:/bin"}`;

const started = Date.now();
let app;
let browser;
let page;
let ok = false;
try {
  app = await startApp(home);
  browser = await launchBrowser();
  page = await browser.newPage();
  const errors = watchConsole(page);
  await page.goto(app.url);
  await page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();
  const added = await call(page, "add_provider", {
    app: "codex", addToLive: false,
    provider: { id: "codex-relay", name: "Codex Relay", createdAt: 1, settingsConfig: { auth: { OPENAI_API_KEY: "sk-relay" }, config: RELAY_CONFIG } },
  });
  assert(added.status === 200, `add: ${JSON.stringify(added.body)}`);
  // The card in use is another one: the relay offers a terminal because its config sets base_url;
  // a card whose API format needs a conversion shows the button disabled.
  for (const provider of [
    { id: "codex-plain", name: "Codex Plain", createdAt: 2, settingsConfig: { auth: { OPENAI_API_KEY: "sk-plain" }, config: 'model = "gpt-5.6-sol"' } },
    { id: "codex-chat", name: "Codex Chat", createdAt: 3, settingsConfig: { auth: { OPENAI_API_KEY: "sk-chat" }, config: RELAY_CONFIG }, meta: { apiFormat: "openai_chat" } },
  ]) {
    const r = await call(page, "add_provider", { app: "codex", addToLive: false, provider });
    assert(r.status === 200, `add ${provider.id}: ${JSON.stringify(r.body)}`);
  }
  const switched = await call(page, "switch_provider", { app: "codex", id: "codex-plain" });
  assert(switched.status === 200, `switch: ${JSON.stringify(switched.body)}`);
  // Something unreadable in the recent list counts as an empty list.
  await page.evaluate(() => localStorage.setItem("tandro:terminal:recent-dirs", "{not a list"));
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-codex]").click();
  const relay = page.locator("[data-testid=provider-card]").filter({ hasText: "Codex Relay" });
  await page.locator("[data-testid=provider-card][data-current=true]").filter({ hasText: "Codex Plain" }).waitFor();
  assert(await relay.locator("[data-testid=open-terminal]").isEnabled(), "the relay's terminal button is enabled");
  const chat = page.locator("[data-testid=provider-card]").filter({ hasText: "Codex Chat" }).locator("[data-testid=open-terminal]");
  assert(await chat.isDisabled(), "a card needing a protocol conversion cannot open a terminal");
  assert((await chat.locator("xpath=..").getAttribute("title"))?.includes("protocol conversion"), "the disabled button says why");
  const dialog = page.locator("[data-testid=terminal-dialog][open]");
  const cwd = dialog.locator("[data-testid=terminal-cwd]");

  await relay.locator("[data-testid=open-terminal]").click();
  await dialog.getByText("Open a terminal in which folder?").waitFor();
  assert((await dialog.innerText()).includes('Codex with "Codex Relay"'), "the description names the client and the provider");
  assert(await dialog.locator("[data-testid=terminal-isolation]").isVisible(), "a relay setting base_url runs isolated");
  assert((await cwd.inputValue()) === "", "unreadable recent folders preset a folder");
  // This build has no folder picker: the page asks for the path typed and puts the cursor there.
  await dialog.locator("[data-testid=terminal-browse]").click();
  await toastShown(page, null, "There is no folder picker here: type the folder's path into the field");
  await waitUntil(async () => cwd.evaluate((el) => el === document.activeElement), "the folder field did not take the focus");
  assert((await page.locator("[data-toast=error]").count()) === 0, "the missing picker is reported as an error");
  // Ctrl+F over the dialog leaves the provider search behind it closed.
  await page.keyboard.press("Control+f");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-testid=terminal-dialog]").waitFor({ state: "detached" });
  assert((await page.locator("[data-testid=provider-search]").count()) === 0, "Ctrl+F opened the search behind the dialog");

  // Recent folders: the newest is preset, the others listed by name and parent, and removable.
  await page.evaluate(() => localStorage.setItem("tandro:terminal:recent-dirs", JSON.stringify(["/srv/alpha", "/srv/beta", "/opt/gamma"])));
  await relay.locator("[data-testid=open-terminal]").click();
  await dialog.waitFor();
  assert((await cwd.inputValue()) === "/srv/alpha", `preset folder: ${await cwd.inputValue()}`);
  const items = dialog.locator("[data-testid=terminal-recent-item]");
  assert((await items.count()) === 2, "the other recent folders are listed");
  assert((await items.first().innerText()).replace(/\s+/g, "") === "beta/srv", `recent entry: ${await items.first().innerText()}`);
  await items.filter({ hasText: "gamma" }).locator("[data-testid=terminal-recent-remove]").click();
  const stored = await page.evaluate(() => localStorage.getItem("tandro:terminal:recent-dirs"));
  assert(stored === '["/srv/alpha","/srv/beta"]', `after removal: ${stored}`);

  // A successful opening (the bridge's answer played here: this build cannot start a terminal)
  // sends the options and remembers them for the next opening.
  let sent = null;
  await page.route("**/ipc/open_provider_terminal", (route) => {
    sent = JSON.parse(route.request().postData() ?? "null");
    return route.fulfill({ status: 200, contentType: "application/json", body: "null" });
  });
  await items.filter({ hasText: "beta" }).locator("button").first().click();
  assert((await cwd.inputValue()) === "/srv/beta", "a recent folder is chosen by a click");
  await dialog.locator("[data-testid=terminal-skip] [role=switch]").click();
  await dialog.getByText("--dangerously-bypass-approvals-and-sandbox").waitFor();
  await dialog.locator("[data-testid=terminal-extra-args]").fill("  --search  ");
  await dialog.locator("[data-testid=terminal-open]").click();
  await toastShown(page, "success", "Terminal opened");
  await page.locator("[data-testid=terminal-dialog]").waitFor({ state: "detached" });
  assert(JSON.stringify(sent) === JSON.stringify({ providerId: "codex-relay", app: "codex", cwd: "/srv/beta", skipPermissions: true, extraArgs: "--search" }),
    `sent: ${JSON.stringify(sent)}`);
  await page.unroute("**/ipc/open_provider_terminal");

  await relay.locator("[data-testid=open-terminal]").click();
  await dialog.waitFor();
  assert((await cwd.inputValue()) === "/srv/beta", "the used folder comes first");
  assert((await dialog.locator("[data-testid=terminal-skip] [role=switch]").getAttribute("aria-checked")) === "true", "the switch is remembered");
  assert((await dialog.locator("[data-testid=terminal-extra-args]").inputValue()) === "  --search  ", "the arguments are remembered");
  // The real answer: Codex is not installed, so nothing opened and nothing says it did; the
  // dialog stays, says so and leads to the Apps page.
  await dialog.locator("[data-testid=terminal-extra-args]").fill("");
  const workDir = join(home, "my work");
  mkdirSync(workDir, { recursive: true });
  await cwd.fill(workDir);
  const beforeMissing = await toastMark(page);
  await dialog.locator("[data-testid=terminal-open]").click();
  const obstacle = dialog.locator("[data-testid=terminal-obstacle]");
  await obstacle.waitFor();
  assert((await obstacle.getAttribute("data-reason")) === "toolMissing", `reason: ${await obstacle.getAttribute("data-reason")}`);
  const missingText = await obstacle.locator("[data-testid=terminal-obstacle-text]").innerText();
  assert(missingText.startsWith("Codex is not installed on this computer, so no terminal was opened"), `missing: ${missingText}`);
  // The application's own words are Chinese and say no more than the note: on the English page
  // there is no Details, and no Chinese anywhere in the note.
  assert((await obstacle.locator("[data-testid=terminal-obstacle-details]").count()) === 0, "Chinese Details on the English page");
  assert(!/[\u3400-\u9fff]/.test(await obstacle.innerText()), `Chinese in the English note: ${await obstacle.innerText()}`);
  const shownAfterMissing = await page.evaluate((n) => (window.__quvixToastsShown ?? []).slice(n), beforeMissing);
  assert(!JSON.stringify(shownAfterMissing).includes("Terminal opened"), `a toast claimed an opening: ${JSON.stringify(shownAfterMissing)}`);
  // The failure is toasted as any failed opening, its reason in the page's words.
  await toastShown(page, "error", "Could not open the terminal: Codex is not installed on this computer", { since: beforeMissing });
  await obstacle.locator("[data-testid=terminal-open-apps]").click();
  await page.locator("[data-testid=apps-page]").waitFor();
  assert((await page.locator("[data-testid=terminal-dialog]").count()) === 0, "the dialog closed for the Apps page");

  // Codex installed, but this machine has no display: the command to run by hand, in Chinese,
  // with the chosen folder and options and without the provider's key; copied by its button.
  writeFileSync(join(toolBin, "codex"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(toolBin, "codex"), 0o755);
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("zh");
  await page.locator('html[lang="zh"]').waitFor();
  await showMain(page);
  await page.locator("[data-testid=nav-app-codex]").click();
  await relay.locator("[data-testid=open-terminal]").click();
  await dialog.waitFor();
  await cwd.fill(workDir);
  await dialog.locator("[data-testid=terminal-extra-args]").fill("--search");
  const beforeNoDisplay = await toastMark(page);
  await dialog.locator("[data-testid=terminal-open]").click();
  await obstacle.waitFor();
  assert((await obstacle.getAttribute("data-reason")) === "noDisplay", `reason: ${await obstacle.getAttribute("data-reason")}`);
  const noDisplayText = await obstacle.locator("[data-testid=terminal-obstacle-text]").innerText();
  assert(noDisplayText.startsWith("没有打开终端：此电脑没有可显示终端窗口的图形界面"), `no display: ${noDisplayText}`);
  // On the Chinese page the application's own words are in its language: kept under Details.
  assert((await obstacle.locator("[data-testid=terminal-obstacle-details]").textContent()).includes("没有图形显示"), "the application's words are not under Details");
  const command = await obstacle.locator("[data-testid=terminal-command]").innerText();
  assert(command === `cd '${workDir}' && codex --dangerously-bypass-approvals-and-sandbox --search`, `command: ${command}`);
  assert(!command.includes("sk-relay"), "the command carries no key");
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(app.url).origin });
  await obstacle.locator("[data-testid=terminal-copy-command]").click();
  await waitUntil(async () => (await page.evaluate(() => navigator.clipboard.readText())) === command, "the command was not copied");
  const shownAfterNoDisplay = await page.evaluate((n) => (window.__quvixToastsShown ?? []).slice(n), beforeNoDisplay);
  assert(!JSON.stringify(shownAfterNoDisplay).includes("终端已打开"), `a toast claimed an opening: ${JSON.stringify(shownAfterNoDisplay)}`);
  await toastShown(page, "error", "打开终端失败: 此电脑没有可显示终端窗口的图形界面", { since: beforeNoDisplay });
  await refusedQuote(page, dialog, "附加参数里的引号没有配对");
  await dialog.getByRole("button", { name: "取消" }).click();
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("en");
  await page.locator('html[lang="en"]').waitFor();
  await showMain(page);
  await page.locator("[data-testid=nav-app-codex]").click();
  await relay.locator("[data-testid=open-terminal]").click();
  await dialog.waitFor();
  await cwd.fill(workDir);
  await refusedQuote(page, dialog, "A quote in the extra arguments is not closed.");
  await dialog.getByRole("button", { name: "Cancel" }).click();

  // Configure usage opens the usage query sheet; the interval is kept within its range.
  await relay.locator("[data-testid=configure-usage]").click();
  const sheet = page.locator("[data-testid=usage-script-sheet]");
  await sheet.getByText("Configure Usage Query - Codex Relay").waitFor();
  const since = await toastMark(page);
  await sheet.locator("[data-testid=usage-interval]").fill("2000");
  await sheet.locator("[data-testid=usage-timeout]").focus();
  await toastShown(page, "info", "", { since });
  assert((await sheet.locator("[data-testid=usage-interval]").inputValue()) === "1440", "the interval is clamped to 1440");
  await sheet.getByRole("button", { name: "Close" }).click();

  assert(errors.length === 0, `console errors: ${errors.join("\n")}`);
  ok = true;
} catch (e) {
  await page?.screenshot({ path: join(OUT, "terminal-failed.png") }).catch(() => {});
  console.log(`FAIL ${String(e.stack ?? e)}`);
} finally {
  await browser?.close().catch(() => {});
  if (app) await stopApp(app);
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`terminal: ${ok ? "passed" : "failed"} in ${Date.now() - started} ms`);
process.exit(ok ? 0 : 1);

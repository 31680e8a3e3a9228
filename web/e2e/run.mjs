// Browser tests of the interface: the real executable on a throwaway home, driven through
// Debian's Chromium by playwright-core (never a downloaded browser).
//
// usage: node e2e/run.mjs <path to quvixhub>
// Screenshots go to web/test-results/ (kept as test output, not committed).
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync } from "node:zlib";
import {
  assert, call, freshHome, homes, launchBrowser, rawGet, showMain, showSettings, startApp, stopApp, toastShown, waitUntil, watchConsole,
} from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const APPS = ["Claude Code", "Claude Desktop", "Codex", "Gemini CLI", "Grok Build", "OpenCode", "DeepSeek Harness"];
// The sidebar's Settings entry in each language (nav.settings), and the language select's label.
const LANGS = {
  en: "Settings", zh: "设置", "zh-TW": "設定", ja: "設定", ko: "설정", ru: "Настройки", tr: "Ayarlar",
};
const RAW_KEY = /\b(app|common|provider|notifications|settings|dbUpgrade|errors|nav|usageLogs|appPage|quvixEntry)\.[a-z][A-Za-z.]+/;

/** The app names of the sidebar, once the main navigation shows (leaving settings if needed). */
async function sidebarApps(page) {
  await showMain(page);
  await page.locator("[data-testid=app-list] li").first().waitFor();
  return page.locator("[data-testid=app-list] li button [data-nav-label]").allInnerTexts();
}

// A database file whose version is above what this program supports: an empty SQLite
// database (one leaf page) with user_version 999.
function tooNewDatabase(home) {
  const page = Buffer.alloc(4096);
  page.write("SQLite format 3\0", 0, "latin1");
  page.writeUInt16BE(4096, 16);
  page[18] = 1; page[19] = 1; page[20] = 0; page[21] = 64; page[22] = 32; page[23] = 32;
  page.writeUInt32BE(1, 24); // change counter
  page.writeUInt32BE(1, 28); // pages
  page.writeUInt32BE(4, 44); // schema format
  page.writeUInt32BE(1, 56); // UTF-8
  page.writeUInt32BE(999, 60); // user_version
  page.writeUInt32BE(1, 92);
  page.writeUInt32BE(3040000, 96);
  page[100] = 0x0d; // empty table leaf
  page.writeUInt16BE(4096 % 65536, 105);
  mkdirSync(join(home, ".quvix"), { recursive: true });
  writeFileSync(join(home, ".quvix", "quvix.db"), page);
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const timings = {};

test("the page loads with its token and shows the seven apps in order", async (ctx) => {
  const page = await ctx.browser.newPage();
  const errors = watchConsole(page);
  // The scripts of the first load, as they would travel compressed: other views (and the
  // code editor) must come later, on demand.
  const scripts = [];
  const onResponse = (r) => r.url().endsWith(".js") && scripts.push(r.body().then((b) => brotliCompressSync(b).length));
  page.on("response", onResponse);
  await page.goto(ctx.app.url);
  assert(JSON.stringify(await sidebarApps(page)) === JSON.stringify(APPS), `sidebar: ${await sidebarApps(page)}`);
  page.off("response", onResponse);
  timings.firstLoadScriptBytesCompressed = (await Promise.all(scripts)).reduce((a, b) => a + b, 0);
  assert(timings.firstLoadScriptBytesCompressed < 300 * 1024, `first load scripts: ${timings.firstLoadScriptBytesCompressed} bytes`);
  // A first start shows the first-run notice once; confirming it is saved in the settings.
  const notice = page.locator("[data-testid=first-run-notice]");
  await notice.getByRole("button", { name: "Got it" }).click();
  await page.waitForFunction(() => !document.querySelector("[data-testid=first-run-notice]")?.hasAttribute("open"));
  // The dialog closes first and the flags are saved after it: wait for the save, not the dialog.
  let saved;
  await waitUntil(async () => (saved = await call(page, "get_settings")).body?.firstRunNoticeConfirmed === true,
    "the first-run notice's confirmation was not saved").catch(() => undefined);
  assert(saved.body.firstRunNoticeConfirmed === true && saved.body.newLayoutNoticeConfirmed === true,
    `notice flags: ${JSON.stringify(saved.body)}`);
  const firstPaint = () =>
    page.evaluate(() =>
      new Promise((r) => {
        const found = performance.getEntriesByName("first-contentful-paint")[0];
        if (found) return r(found.startTime);
        new PerformanceObserver((l) => r(l.getEntries()[0].startTime)).observe({ type: "paint", buffered: true });
      }));
  // Measured, not asserted: a timed assertion would fail on a busy machine for no fault.
  timings.launchToReadyMs = ctx.app.readyAt - ctx.app.spawnedAt;
  timings.coldNavigationToFirstPaintMs = Math.round(await firstPaint());
  const warm = [];
  for (let i = 0; i < 5; i++) {
    await page.reload();
    warm.push(Math.round(await firstPaint()));
  }
  timings.warmNavigationToFirstPaintMs = warm.sort((a, b) => a - b)[2];
  assert(!(await page.locator("[data-testid=first-run-notice]").getAttribute("open")), "the first-run notice came back");
  // Late errors come from the loads of the view: wait until they are done, not for a fixed time.
  await page.locator("[data-testid=provider-list]").waitFor({ state: "attached" });
  await page.waitForFunction(() => !document.querySelector("[aria-busy=true]"));
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
  assert(!RAW_KEY.test(await page.locator("body").innerText()), "a raw text key is shown");
  await page.close();
});

test("a command that answers with an error shows its text in a toast", async (ctx) => {
  const page = await ctx.browser.newPage();
  // The bridge's own refusal of a call, as any failing command answers it: 400 with the
  // error text as a JSON string.
  const text = "Command get_providers not found";
  await page.route("**/ipc/get_providers", (route) =>
    route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify(text) }),
  );
  await page.goto(ctx.app.url);
  await toastShown(page, "error", text);
  await page.locator("[data-testid=provider-error]", { hasText: text }).waitFor();
  await page.close();
});

test("without the token, with a wrong one or from another site nothing but the refusal", async (ctx) => {
  for (const address of [ctx.app.base, `${ctx.app.base}#token=${"0".repeat(32)}`]) {
    // A page of its own each time: a fragment change alone would not load the page again.
    const p = await ctx.browser.newPage();
    await p.goto(address);
    await p.locator("[data-testid=refused]").waitFor();
    assert((await p.locator("[data-testid=sidebar]").count()) === 0, `sidebar shown for ${address}`);
    await p.close();
  }
  const page = await ctx.browser.newPage();
  await page.goto(ctx.app.base);
  const wrong = await page.evaluate(async () =>
    (await fetch("/ipc/get_settings", { method: "POST", headers: { Authorization: "Bearer " + "0".repeat(32) }, body: "{}" })).status);
  assert(wrong === 401, `wrong token answered ${wrong}`);
  const foreign = await rawGet(ctx.app.port, "/ipc/get_settings", { Host: `127.0.0.1:${ctx.app.port}`, Origin: "http://evil.example" });
  assert(foreign.status === 403 && foreign.body === "", `foreign origin answered ${foreign.status}`);
  const rebinding = await rawGet(ctx.app.port, "/", { Host: "evil.example" });
  assert(rebinding.status === 403, `foreign host answered ${rebinding.status}`);
  await page.close();
});

test("light, dark and system themes apply before the first paint", async (ctx) => {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.app.url);
  await sidebarApps(page);
  // Records the root's classes when the body appears, before anything can be painted.
  await page.addInitScript(() => {
    new MutationObserver((_, obs) => {
      if (document.body) {
        window.__themeAtBody = document.documentElement.className;
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const cases = [["dark", "light", "dark"], ["light", "dark", "light"], ["system", "dark", "dark"], ["system", "light", "light"]];
  for (const [choice, scheme, expected] of cases) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate((c) => localStorage.setItem("quvix-theme", c), choice);
    await page.reload();
    const atBody = await page.evaluate(() => window.__themeAtBody);
    assert(atBody.split(" ").includes(expected), `theme ${choice} under ${scheme}: root had "${atBody}"`);
  }
  // Choosing in the settings stores the choice and switches at once.
  await page.evaluate(() => localStorage.setItem("quvix-theme", "light"));
  await page.reload();
  await showSettings(page);
  await page.getByRole("radio", { name: "Dark Side of the Moon" }).click();
  assert(await page.evaluate(() => document.documentElement.classList.contains("dark")), "dark theme not applied");
  assert((await page.evaluate(() => localStorage.getItem("quvix-theme"))) === "dark", "theme choice not stored");
  await page.close();
});

test("the settings page loads and saves through the bridge", async (ctx) => {
  const page = await ctx.browser.newPage();
  const errors = watchConsole(page);
  await page.goto(ctx.app.url);
  await showSettings(page);
  const toggle = page.getByRole("switch", { name: "Show provider search" });
  assert((await toggle.getAttribute("aria-checked")) === "true", "provider search should start on");
  await toggle.click();
  await page.waitForFunction(async () => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const r = await fetch("/ipc/get_settings", {
      method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: "{}",
    });
    return (await r.json()).showProviderSearch === false;
  });
  await page.reload();
  await showSettings(page);
  await page.getByRole("switch", { name: "Show provider search" }).and(page.locator("[aria-checked=false]")).waitFor();
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
  await page.close();
});

test("the project switcher is saved; the tray style is offered off Linux and saved as the native menu", async (ctx) => {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.app.url);
  await showSettings(page);
  await page.getByRole("switch", { name: "Show project switcher" }).and(page.locator("[aria-checked=false]")).click();
  await waitUntil(async () => (await call(page, "get_settings")).body?.showProfileSwitcher === true, "showProfileSwitcher was not saved");
  assert(await page.getByRole("radiogroup", { name: "Tray style" }).count() === 0, "a Linux host is offered the tray style");
  await page.close();
  // The same page as a Windows host sees it.
  const windows = await ctx.browser.newPage();
  await windows.addInitScript(() => Object.defineProperty(navigator, "userAgent",
    { get: () => "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36" }));
  await windows.goto(ctx.app.url);
  await showSettings(windows);
  const style = windows.getByRole("radiogroup", { name: "Tray style" });
  await waitUntil(async () => (await style.count()) === 1,
    `no tray style on a Windows host: ${(await windows.locator("[data-testid=settings-general]").innerText().catch(() => "")).replace(/\s+/g, " ")}`);
  assert((await style.getByRole("radio", { name: "Panel" }).getAttribute("aria-checked")) === "true", "the panel is not the default style");
  await style.getByRole("radio", { name: "Menu" }).click();
  await waitUntil(async () => (await call(windows, "get_settings")).body?.nativeTrayMenu === true, "nativeTrayMenu was not saved");
  await windows.close();
});

test("hiding an app from the more menu saves visibleApps and survives a reload", async (ctx) => {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.app.url);
  await showMain(page);
  await page.locator("[data-testid=nav-app-codex]").click();
  await page.locator("[data-testid=app-more]").click();
  await page.locator("[data-testid=hide-app]").click();
  await page.waitForFunction(() => !document.querySelector("[data-testid=nav-app-codex]"));
  const saved = await call(page, "get_settings");
  assert(saved.body.visibleApps?.codex === false, `visibleApps: ${JSON.stringify(saved.body.visibleApps)}`);
  await page.reload();
  const apps = await sidebarApps(page);
  assert(apps.length === 6 && !apps.includes("Codex"), `after reload: ${apps}`);
  await page.close();
});

test("a hidden app comes back from the Apps page Settings opens, and the order follows a keyboard move", async (ctx) => {
  const page = await ctx.browser.newPage();
  // Every tool reads as installed: only the installed section's rows can be moved.
  await page.route("**/ipc/get_tool_versions", async (route) => {
    const { tools } = JSON.parse(route.request().postData() ?? "{}");
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(tools.map((name) => ({
      name, version: "1.0.0", latest_version: "1.0.0", error: null, installed_but_broken: false, env_type: "linux", wsl_distro: null,
      update_blocked_by_node: null }))) });
  });
  await page.goto(ctx.app.url);
  // Codex was hidden by the check before: Settings' "Open Apps" leads to the page that shows it again.
  await showSettings(page);
  await page.getByRole("button", { name: "Open Apps" }).click();
  await page.locator("[data-testid=apps-page]").waitFor();
  // Beside each app's switch, its command-line tool with its versions, in the user's app order.
  await page.getByText("Command-line tools").waitFor();
  const toolRow = "[data-testid=apps-tools-list] li[data-tool]";
  await waitUntil(async () => (await page.locator(`${toolRow} [data-testid^=apps-tool-status-]`).count()) === 6, "the tool rows did not come");
  const toolRows = await page.locator(toolRow).allInnerTexts();
  assert(toolRows.length === 6 && toolRows[0].includes("Claude Code") && toolRows[5].includes("DeepSeek Harness"), `the tool rows: ${toolRows}`);
  const codex = page.getByRole("switch", { name: "Show Codex in the sidebar" });
  assert((await codex.getAttribute("aria-checked")) === "false", "the hidden app is shown as shown");
  await codex.click();
  await page.locator("[data-testid=nav-app-codex]").waitFor();
  assert((await call(page, "get_settings")).body.visibleApps?.codex === true, "showing Codex again was not saved");
  // Gemini CLI moves up one place with the arrow key on its handle; the sidebar follows.
  await page.locator("[data-testid=apps-section-installed]").waitFor();
  await page.getByRole("button", { name: "Drag to reorder Gemini CLI" }).press("ArrowUp");
  await waitUntil(async () => {
    const saved = (await call(page, "get_settings")).body.appOrder ?? [];
    return saved.includes("gemini") && saved.indexOf("gemini") < saved.indexOf("codex");
  }, "the new order was not saved");
  // Dragged by its handle onto the first row, DeepSeek Harness goes first.
  await page.getByRole("button", { name: "Drag to reorder DeepSeek Harness" }).dragTo(page.locator("[data-testid=apps-row-claude]"));
  await waitUntil(async () => (await call(page, "get_settings")).body.appOrder?.[0] === "dsh", "the dragged order was not saved");
  await page.reload();
  const apps = await sidebarApps(page);
  assert(apps[0] === "DeepSeek Harness" && apps.indexOf("Gemini CLI") === apps.indexOf("Codex") - 1, `the sidebar after reload: ${apps}`);
  // The only app left shown cannot be hidden: the sidebar is never empty.
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^Apps$/ }).click();
  await page.locator("[data-testid=apps-list] [role=switch]").first().waitFor();
  const shown = page.locator("[data-testid=apps-list] [role=switch][aria-checked=true]");
  const savedShown = async () => Object.values((await call(page, "get_settings")).body.visibleApps ?? {}).filter(Boolean).length;
  for (let left = await shown.count(); left > 1; left--) {
    await page.locator("[data-testid=apps-list] [role=switch][aria-checked=true]:not([disabled])").first().click();
    await waitUntil(async () => (await shown.count()) === left - 1 && (await savedShown()) === left - 1, "a switch did not turn off");
  }
  await waitUntil(async () => (await page.locator("[data-testid=apps-list] [role=switch][aria-checked=true]").count()) === 1,
    `hiding every app left ${await shown.count()} shown: ${JSON.stringify((await call(page, "get_settings")).body.visibleApps)}`);
  assert(await page.locator("[data-testid=apps-list] [role=switch][aria-checked=true]").isDisabled(), "the last app shown can be hidden");
  // Shown again for the checks after this one, in Chinese: the page's words follow the language.
  await call(page, "save_settings", { settings: { ...(await call(page, "get_settings")).body, visibleApps: {}, appOrder: [] } });
  // Saved past the page: its copy of the settings still hides the apps, and a language saved
  // from the form before its re-read came back would write that copy. A reload reads them anew.
  await page.reload();
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("zh");
  await page.locator('html[lang="zh"]').waitFor();
  await page.getByRole("button", { name: "打开应用页" }).click();
  await page.getByRole("switch", { name: "在侧边栏显示 Codex" }).waitFor();
  await page.getByText("在这里安装和升级命令行应用，并选择哪些显示在侧边栏。").waitFor();
  await page.getByText("命令行工具", { exact: true }).waitFor();
  await page.screenshot({ path: join(OUT, "apps-visibility-zh.png") });
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("en");
  await page.locator('html[lang="en"]').waitFor();
  await page.close();
});

test("two switch clicks on the Apps page without waiting both stay, though the first save's re-read comes first", async (ctx) => {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.app.url);
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^Apps$/ }).click();
  const codex = page.getByRole("switch", { name: "Show Codex in the sidebar" });
  const gemini = page.getByRole("switch", { name: "Show Gemini CLI in the sidebar" });
  await waitUntil(async () => (await codex.getAttribute("aria-checked")) === "true"
    && (await gemini.getAttribute("aria-checked")) === "true", "both apps are shown to begin with");
  // Every state Gemini CLI's switch takes, recorded in the page: a moment of being put back
  // is seen however briefly it lasts, even when it and its end come in one batch of changes.
  // The rows are regrouped (and their switches made anew) when the tools' check ends, which
  // may happen during the clicks, so the whole page is watched and whichever switch is shown
  // at the time is read.
  await page.evaluate(() => {
    const selector = '[role=switch][aria-label="Show Gemini CLI in the sidebar"]';
    const states = [document.querySelector(selector)?.getAttribute("aria-checked") ?? null];
    const note = (state) => { if (state !== null && state !== states.at(-1)) states.push(state); };
    window.__geminiStates = states;
    new MutationObserver((records) => {
      // Each change's old value is the state the one before it left.
      for (const r of records) if (r.type === "attributes" && r.target.matches(selector)) note(r.oldValue);
      note(document.querySelector(selector)?.getAttribute("aria-checked") ?? null);
    }).observe(document.body, {
      subtree: true, childList: true, attributes: true, attributeOldValue: true, attributeFilter: ["aria-checked"],
    });
  });
  // The first save waits until both switches were clicked; the second one then waits until
  // a re-read of the settings has been answered, so that answer holds the first change only.
  let saves = 0;
  let clicked = false;
  let bothClicked;
  const clicks = new Promise((res) => { bothClicked = res; });
  let releaseSecond;
  const secondHeld = new Promise((res) => { releaseSecond = res; });
  await page.route("**/ipc/save_settings", async (route) => {
    saves += 1;
    await (saves === 1 ? clicks : secondHeld);
    await route.continue();
  });
  await page.route("**/ipc/get_settings", async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response });
    if (clicked) releaseSecond();
  });
  await codex.click();
  await gemini.click();
  clicked = true;
  bothClicked();
  await waitUntil(async () => (await page.locator("[data-testid=nav-app-codex]").count()) === 0
    && (await page.locator("[data-testid=nav-app-gemini]").count()) === 0, "both apps left the sidebar");
  await page.unroute("**/ipc/save_settings");
  await page.unroute("**/ipc/get_settings");
  await waitUntil(async () => {
    const shown = (await call(page, "get_settings")).body.visibleApps ?? {};
    return shown.codex === false && shown.gemini === false;
  }, "both changes were saved");
  const states = await page.evaluate(() => window.__geminiStates);
  assert(saves === 2, `the two clicks made ${saves} saves`);
  assert(states.includes("false") && !states.slice(states.indexOf("false")).includes("true"),
    `Gemini CLI's switch was put back after it was clicked: ${JSON.stringify(states)}`);
  await call(page, "save_settings", { settings: { ...(await call(page, "get_settings")).body, visibleApps: {} } });
  await page.close();
});

test("the about section checks for updates through the bridge", async (ctx) => {
  const page = await ctx.browser.newPage();
  // The page looks for updates by itself a second after it starts; a click while that check
  // runs starts none of its own. The click waits for that answer so that it is the one shown.
  const ownCheck = page.waitForResponse((r) => r.url().endsWith("/ipc/check_app_update_available"));
  await page.goto(ctx.app.url);
  await showSettings(page);
  await page.locator("[data-testid=nav-section-about]").click();
  const button = page.locator("[data-testid=update-button]");
  // The version shown is the running program's, as the shell reports it.
  const version = await call(page, "plugin:app|version");
  assert(version.status === 200 && /^\d+\.\d+\.\d+/.test(version.body), `the shell's version: ${JSON.stringify(version)}`);
  await page.getByText(`Version v${version.body}`, { exact: true }).waitFor();
  await ownCheck;
  await button.click();
  // This build has no update address, so no channel offers a newer version.
  await page.locator("[data-testid=update-button]", { hasText: "Up to Date" }).waitFor();
  assert((await page.locator("[data-testid=update-notice]").count()) === 0, "an update notice without an update");
  // A check that fails says so, with the reason under it.
  await page.route("**/ipc/check_app_update_available", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("release feed unreachable") }));
  await button.click();
  const failed = page.locator("[data-testid=update-check-failed]");
  await failed.getByText("release feed unreachable").waitFor();
  assert((await failed.innerText()).includes("Failed to check for updates"), `the failure reads ${await failed.innerText()}`);
  await page.close();
});

test("each of the seven languages changes the texts and survives a restart", async (ctx) => {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.app.url);
  await showSettings(page);
  for (const [code, settingsLabel] of Object.entries(LANGS)) {
    await page.locator("[data-testid=language-select]").selectOption(code);
    await page.locator(`html[lang="${code}"]`).waitFor();
    await page.locator("[data-testid=nav-settings], [data-testid=nav-back]").first().waitFor();
    const heading = await page.locator("[data-testid=sidebar]").innerText();
    assert(heading.includes(settingsLabel), `${code}: sidebar shows ${heading}`);
    assert(!RAW_KEY.test(await page.locator("body").innerText()), `${code}: a raw text key is shown`);
    await page.waitForFunction(async (c) => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      const r = await fetch("/ipc/get_settings", {
      method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: "{}",
    });
      return (await r.json()).language === c;
    }, code);
    if (code === "en" || code === "zh") {
      await sidebarApps(page);
      await page.screenshot({ path: join(OUT, `main-${code}.png`) });
      await showSettings(page);
    }
  }
  await page.close();
  // A new launch has a new port, so a new origin with empty storage: the language comes
  // back from the settings.
  await stopApp(ctx.app);
  ctx.app = await startApp(ctx.home);
  const again = await ctx.browser.newPage();
  await again.goto(ctx.app.url);
  await again.locator('html[lang="tr"]').waitFor();
  assert((await again.locator("[data-testid=sidebar]").innerText()).includes("Ayarlar"), "Turkish did not survive the restart");
  await again.close();
});

test("the database-too-new page appears when the start-up error says so", async (ctx) => {
  const home = freshHome();
  tooNewDatabase(home);
  const app = await startApp(home);
  try {
    const page = await ctx.browser.newPage();
    await page.goto(app.url);
    await page.locator("[data-testid=db-too-new]").waitFor();
    const text = await page.locator("[data-testid=db-too-new]").innerText();
    assert(text.includes("Database version is too new") && text.includes("v999"), text);
    assert((await page.locator("[data-testid=sidebar]").count()) === 0, "sidebar shown beside the database page");
    await page.close();
  } finally {
    await stopApp(app);
  }
});

let passed = 0;
let failed = 0;
const ctx = { home: freshHome() };
const started = Date.now();
try {
  ctx.app = await startApp(ctx.home);
  ctx.browser = await launchBrowser();
  for (const t of tests) {
    const t0 = Date.now();
    try {
      await t.fn(ctx);
      passed++;
      console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
    }
  }
} finally {
  await ctx.browser?.close().catch(() => {});
  if (ctx.app) await stopApp(ctx.app);
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`timings: ${JSON.stringify(timings)} (browser tests took ${Date.now() - started} ms)`);
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);

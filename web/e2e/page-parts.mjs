// Browser checks, in English and Chinese, of the environment-conflict banner (and a full-page
// sheet covering it with the rest of the content area), the Codex session compression switch,
// About's portable badge, the Apps page's sections, desktop row, row menu and native uninstall
// hint, and the Claude help by login-switch state. This host's
// environment commands answer "not supported", so the conflicts, a portable copy, a connected
// Claude Desktop and an installed tool are answered by routes in front of the real commands.
//
// usage: node e2e/page-parts.mjs <path to quvixhub>
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { animationsDone, assert, call, holdCommand, runPageChecks, showMain, showSettings, toastShown, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const answer = (route, value) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value) });
const fail = (route, message) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify(message) });
const refuseEnv = (r) => fail(r, "当前平台不支持environment variables (environment variables is not supported on this platform)");

async function language(page, code) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(code);
  await page.locator(`html[lang="${code}"]`).waitFor();
}

async function unrouteAll(page, patterns) {
  for (const p of patterns) await page.unroute(p);
}

const USER_ENV = "HKEY_CURRENT_USER\\Environment";
const MACHINE_ENV = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const CONFLICTS = {
  claude: [{ varName: "ANTHROPIC_BASE_URL", varValue: "https://old.example.test", sourceType: "system", sourcePath: USER_ENV }],
  codex: [{ varName: "OPENAI_API_KEY", varValue: "sk-test", sourceType: "system", sourcePath: MACHINE_ENV },
    // The same variable found for another app is listed once.
    { varName: "ANTHROPIC_BASE_URL", varValue: "https://old.example.test", sourceType: "system", sourcePath: USER_ENV }],
};

test("on this host the check finds no conflict (it never fails) and no banner shows", async ({ page }) => {
  const checked = page.waitForResponse((r) => r.url().endsWith("/ipc/check_env_conflicts"));
  await page.reload();
  const response = await checked;
  assert(response.status() === 200, `the check failed with ${response.status()}`);
  assert(JSON.stringify(await response.json()) === "[]", "conflicts are found on Linux");
  await showMain(page);
  assert(!(await page.locator("[data-testid=env-banner]").count()), "a banner shows for an empty check");
  // A host that says it has no such environment is asked once per load, not once per app.
  const route = "**/ipc/check_env_conflicts";
  let asked = 0;
  await page.route(route, (r) => {
    asked++;
    return refuseEnv(r);
  });
  try {
    await page.reload();
    await showMain(page);
    await waitUntil(async () => asked >= 1, "the conflicts were not looked for");
    await page.locator("[data-testid=nav-app-codex]").click();
    await page.locator("[data-testid=nav-app-gemini]").click();
    await page.locator("[data-testid=provider-list]").waitFor();
    assert(asked === 1, `a refusing host was asked ${asked} times`);
    assert(!(await page.locator("[data-testid=env-banner]").count()), "a banner shows for an empty check");
  } finally {
    await page.unroute(route);
  }
});

test("a configuration the program could not read is shown alone with its file and reason, in English and Chinese", async ({ page }) => {
  const route = "**/ipc/get_init_error";
  await page.route(route, (r) => answer(r, { path: "/home/u/.quvix/config.json", error: "expected value at line 3 column 1" }));
  try {
    for (const lang of ["en", "zh"]) {
      const said = lang === "en" ? { title: "Configuration Load Failed", file: "Unable to read configuration file:", detail: "Error details:" }
        : { title: "配置加载失败", file: "无法读取配置文件：", detail: "错误详情：" };
      if (lang === "zh") {
        await page.unroute(route);
        await page.reload();
        await language(page, "zh");
        await page.route(route, (r) => answer(r, { path: "/home/u/.quvix/config.json", error: "expected value at line 3 column 1" }));
      }
      await page.reload();
      const dialog = page.getByRole("alertdialog", { name: said.title });
      await dialog.waitFor();
      const text = await dialog.innerText();
      assert(text.includes(`${said.file}\n/home/u/.quvix/config.json`) && text.includes(`${said.detail}\nexpected value at line 3 column 1`),
        `the dialog reads: ${text}`);
      assert(!(await page.locator("[data-testid=sidebar]").count()), "the page runs on beside the failure");
    }
  } finally {
    await page.unroute(route);
    await page.reload();
    await language(page, "en");
  }
});

test("every change of app asks for the new app's conflicts, and one app's failure stops no later check", async ({ page }) => {
  const route = "**/ipc/check_env_conflicts";
  const asked = [];
  await page.route(route, (r) => {
    const app = JSON.parse(r.request().postData()).app;
    asked.push(app);
    // Claude's check fails as a broken registry read would, not as a host without one.
    if (app === "claude") return fail(r, "读取注册表失败 (reading the registry failed)");
    return answer(r, app === "opencode" && asked.filter((a) => a === "opencode").length > 1
      ? [{ varName: "OPENCODE_API_KEY", varValue: "sk-o", sourceType: "system", sourcePath: USER_ENV }] : []);
  });
  try {
    // The page opens on OpenCode: the start asks for the start's four apps, and OpenCode only
    // once the user comes to it.
    await page.evaluate(() => localStorage.setItem("quvix-last-app", "opencode"));
    await page.reload();
    await showMain(page);
    await waitUntil(async () => ["claude", "codex", "gemini", "grokbuild"].every((a) => asked.includes(a)), `asked at start: ${asked}`);
    const select = async (app) => {
      const before = asked.length;
      await page.locator(`[data-testid=nav-app-${app}]`).click();
      await waitUntil(async () => asked.length > before && asked.at(-1) === app, `selecting ${app} did not ask for it: ${asked}`);
    };
    await select("codex");
    assert(!asked.includes("opencode"), `the app the page opened on was asked at start: ${asked}`);
    for (const app of ["opencode", "codex", "opencode"]) await select(app);
    // The variable set since the first look at OpenCode is found at the second.
    await page.locator("[data-testid=env-banner]").getByText("(1 found)", { exact: false }).waitFor();
  } finally {
    await page.unroute(route);
  }
});

test("the banner lists the conflicts, deletes the chosen ones after a confirmation and goes when none remain", async ({ page }) => {
  let left = CONFLICTS;
  const deleted = [];
  const routes = ["**/ipc/check_env_conflicts", "**/ipc/delete_env_vars"];
  await page.route(routes[0], (r) => answer(r, left[JSON.parse(r.request().postData()).app] ?? []));
  await page.route(routes[1], (r) => {
    deleted.push(...JSON.parse(r.request().postData()).conflicts);
    left = {};
    return answer(r, { backupPath: "/home/u/.quvix/backups/env-backup-20270110_120000.json", timestamp: "20270110_120000", conflicts: deleted });
  });
  try {
    await page.reload();
    const banner = page.locator("[data-testid=env-banner]");
    await banner.getByText("Environment Variable Conflicts Detected").waitFor();
    await banner.getByText("(2 found)", { exact: false }).waitFor();
    await banner.getByRole("button", { name: "Show details" }).click();
    const rows = banner.locator("[data-testid=env-row]");
    await waitUntil(async () => (await rows.count()) === 2, "the two conflicts are not listed once each");
    await rows.first().getByText("User environment variables (registry)", { exact: false }).waitFor();
    await rows.nth(1).getByText("System environment variables (registry)", { exact: false }).waitFor();
    assert(await banner.getByRole("button", { name: "Clear selection" }).isDisabled(), "Clear selection works with nothing chosen");
    // Nothing chosen: deleting says so and asks nothing.
    await banner.getByRole("button", { name: "Delete selected (0)" }).click();
    await toastShown(page, "warning", "Select at least one variable to delete.");
    await banner.getByText("Select all").click();
    await banner.getByRole("button", { name: "Delete selected (2)" }).click();
    const confirm = page.locator("[data-testid=env-confirm]");
    await confirm.getByText("A backup of their values is saved first", { exact: false }).waitFor();
    await page.screenshot({ path: join(OUT, "page-parts-env-en.png") });
    await confirm.getByRole("button", { name: "Delete" }).click();
    await toastShown(page, "success", "Environment variables deleted");
    await banner.waitFor({ state: "detached" });
    assert(deleted.map((c) => `${c.varName}@${c.sourcePath}`).join() === `ANTHROPIC_BASE_URL@${USER_ENV},OPENAI_API_KEY@${MACHINE_ENV}`,
      `delete_env_vars was sent ${JSON.stringify(deleted)}`);
  } finally {
    await unrouteAll(page, routes);
  }
});

test("the banner speaks Chinese, and once closed stays away for the session", async ({ page }) => {
  await language(page, "zh");
  const route = "**/ipc/check_env_conflicts";
  await page.route(route, (r) => answer(r, CONFLICTS[JSON.parse(r.request().postData()).app] ?? []));
  try {
    await page.reload();
    const banner = page.locator("[data-testid=env-banner]");
    await banner.getByText("检测到环境变量冲突").waitFor();
    await banner.getByRole("button", { name: "展开详情" }).click();
    await banner.getByText("用户环境变量（注册表）", { exact: false }).first().waitFor();
    await page.screenshot({ path: join(OUT, "page-parts-env-zh.png") });
    await banner.getByRole("button", { name: "关闭" }).click();
    await banner.waitFor({ state: "detached" });
    await page.reload();
    await showMain(page);
    assert(await page.evaluate(() => sessionStorage.getItem("env_banner_dismissed")) === "true", "the dismissal was not kept");
    assert(!(await page.locator("[data-testid=env-banner]").count()), "a dismissed banner came back on reload");
  } finally {
    await page.unroute(route);
    await page.evaluate(() => sessionStorage.removeItem("env_banner_dismissed"));
    await language(page, "en");
  }
});

test("a full-page sheet covers the whole content area, the banner above the view included, and leaves the sidebar free", async ({ page }) => {
  const route = "**/ipc/check_env_conflicts";
  await page.route(route, (r) => answer(r, CONFLICTS[JSON.parse(r.request().postData()).app] ?? []));
  try {
    await page.evaluate(() => localStorage.setItem("quvix-last-app", "claude"));
    await page.reload();
    await showMain(page);
    const banner = page.locator("[data-testid=env-banner]");
    await banner.waitFor();
    // A browser tab zooms the page itself: the sheet's box is the area's at any zoom.
    for (const zoom of ["", "1.25"]) {
    await page.evaluate((z) => { document.documentElement.style.zoom = z; }, zoom);
    await page.locator("[data-testid=add-provider]").click();
    const sheet = page.locator("[data-testid=add-provider-sheet]");
    await sheet.waitFor();
    await animationsDone(page);
    const boxes = await page.evaluate(() => {
      const rect = (el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map(Math.round).join(",");
      };
      const b = document.querySelector("[data-testid=env-banner]").getBoundingClientRect();
      const over = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return { sheet: rect(document.querySelector("[data-testid=add-provider-sheet]")), area: rect(document.getElementById("content-area")),
        bannerCovered: !!over?.closest("[data-testid=add-provider-sheet]"),
        sidebarFree: !!document.elementFromPoint(20, 300)?.closest("[data-testid^=nav-]") };
    });
    assert(boxes.sheet === boxes.area, `zoom ${zoom || 1}: the sheet (${boxes.sheet}) does not cover the content area (${boxes.area})`);
    assert(boxes.bannerCovered, "the environment banner stays above the sheet");
    assert(boxes.sidebarFree || zoom, "the sheet covers the sidebar");
    await sheet.getByRole("button", { name: "Back to providers" }).click();
    await sheet.waitFor({ state: "detached" });
    }
  } finally {
    await page.evaluate(() => { document.documentElement.style.zoom = ""; });
    await page.unroute(route);
  }
});

async function openAppConfig(page) {
  await showSettings(page);
  await page.locator("[data-testid=nav-section-appConfig]").first().click();
  return page.locator("[data-testid=codex-compression]");
}

test("App config shows the Codex sessions' size and switches their compression, in English and Chinese", async ({ page, home }) => {
  const block = await openAppConfig(page);
  await block.getByText("Compress old Codex sessions").waitFor();
  await block.getByText("Sessions currently use 2.0 KB").waitFor();
  const toggle = block.getByRole("switch", { name: "Compress old Codex sessions" });
  // The state is read first: until then the switch shows nothing to compare with.
  await waitUntil(async () => !(await toggle.isDisabled()), "the switch never got its state");
  const before = await toggle.getAttribute("aria-checked");
  await toggle.click();
  await waitUntil(async () => (await toggle.getAttribute("aria-checked")) !== before, "the switch did not follow the answer");
  const saved = await call(page, "get_codex_session_compression");
  assert(String(saved.body) === (await toggle.getAttribute("aria-checked")), `the stored state ${JSON.stringify(saved.body)}`);
  const route = "**/ipc/set_codex_session_compression";
  await page.route(route, (r) => fail(r, "the sessions folder is read-only"));
  try {
    await toggle.click();
    await toastShown(page, "error", "Failed to change the Codex session compression setting");
    await language(page, "zh");
    const zh = await openAppConfig(page);
    await zh.getByText("压缩旧的 Codex 会话").waitFor();
    await zh.getByText("会话当前占用 2.0 KB").waitFor();
    await zh.getByRole("switch").click();
    await toastShown(page, "error", "无法更改 Codex 会话压缩设置");
    await page.screenshot({ path: join(OUT, "page-parts-compression-zh.png") });
  } finally {
    await page.unroute(route);
    await language(page, "en");
  }
  void home;
});

test("the compression switch takes no click until its state is read, so a late answer turns back no choice", async ({ page }) => {
  await page.reload();
  const stored = (await call(page, "get_codex_session_compression")).body === true;
  const held = await holdCommand(page, "get_codex_session_compression");
  try {
    const block = await openAppConfig(page);
    const toggle = block.getByRole("switch", { name: "Compress old Codex sessions" });
    await held.asked;
    assert(await toggle.isDisabled(), "the switch takes a click before its state is read");
    held.release();
    await waitUntil(async () => !(await toggle.isDisabled()), "the switch never got its state");
    assert((await toggle.getAttribute("aria-checked")) === String(stored), "the switch does not show the stored state");
  } finally {
    await held.stop();
  }
});

test("About shows the portable badge in a portable copy with no update found, in English and Chinese", async ({ page }) => {
  const openAbout = async () => {
    await showSettings(page);
    await page.locator("[data-testid=nav-section-about]").first().click();
    await page.locator("[data-testid=settings-about]").waitFor();
  };
  await openAbout();
  assert(!(await page.locator("[data-testid=portable-badge]").count()), "an installed copy shows the portable badge");
  const route = "**/ipc/is_portable_mode";
  await page.route(route, (r) => answer(r, true));
  try {
    await page.reload();
    await openAbout();
    await page.locator("[data-testid=portable-badge]").getByText("Portable mode: updates require manual download.").waitFor();
    await language(page, "zh");
    await openAbout();
    await page.locator("[data-testid=portable-badge]").getByText("便携模式：更新需要手动下载。").waitFor();
  } finally {
    await page.unroute(route);
    await language(page, "en");
  }
});

async function openApps(page) {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Apps|应用)$/ }).click();
  await page.locator("[data-testid=apps-page]").waitFor();
}

test("the Apps page splits installed and not installed apps, says Claude Desktop's state and offers a row's actions", async ({ page }) => {
  const routes = ["**/ipc/get_claude_desktop_status", "**/ipc/get_tool_versions", "**/ipc/prepare_tool_uninstall"];
  await page.route(routes[0], (r) => answer(r, { supported: true, installed: true, configured: true }));
  await page.route(routes[1], (r) => answer(r, JSON.parse(r.request().postData()).tools.map((name) => ({
    name, version: name === "codex" ? "1.2.3" : null, latest_version: name === "codex" ? "1.2.3" : null, error: null,
    installed_but_broken: false, env_type: "linux", wsl_distro: null, update_blocked_by_node: null }))));
  await page.route(routes[2], (r) => answer(r, [{ path: "/home/u/.local/bin/codex", source: "native", version: "1.2.3", runnable: true,
    is_path_default: true, plan: { command: "rm -f /home/u/.local/bin/codex", wsl_distro: null, native: true }, unavailable_reason: null,
    reinstalled_by_updater: false }]));
  try {
    await page.reload();
    for (const lang of ["en", "zh"]) {
      const said = lang === "en"
        ? { installed: "Installed · 2", notInstalled: "Not installed · 5", connected: "Connected", last: /^Last checked \d/,
          menu: "More actions for Codex", uninstall: "Uninstall", native: "Only the files listed in the command above are removed, never directories." }
        : { installed: "已安装 · 2", notInstalled: "未安装 · 5", connected: "已连接", last: /^上次检查 \d/, menu: "Codex 的更多操作",
          uninstall: "卸载", native: "只会删除上方命令中列出的文件，不会删除目录。" };
      if (lang === "zh") await language(page, "zh");
      await openApps(page);
      const installed = page.locator("[data-testid=apps-section-installed]");
      await installed.getByText(said.installed).waitFor();
      await page.locator("[data-testid=apps-section-not-installed]").getByText(said.notInstalled).waitFor();
      const rows = await installed.locator("li").evaluateAll((lis) => lis.map((li) => li.getAttribute("data-testid")));
      assert(rows.join() === "apps-row-claude-desktop,apps-row-codex", `the installed rows: ${rows}`);
      if (lang === "en") {
        // A handle moved less than 8 px is a click; past that its row follows the pointer and
        // the drop writes the new order. The row is then dragged back.
        const order = () => installed.locator("li").evaluateAll((lis) => lis.map((li) => li.getAttribute("data-testid")).join());
        const drag = async (app, dy) => {
          const box = await installed.locator(`[data-testid=apps-handle-${app}]`).boundingBox();
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await page.mouse.down();
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + dy / 2, { steps: 4 });
          await page.mouse.move(box.x + 40, box.y + box.height / 2 + dy, { steps: 4 });
          await page.mouse.up();
        };
        await drag("codex", -5);
        assert((await order()) === "apps-row-claude-desktop,apps-row-codex", "a move under 8 px reordered the rows");
        const rowHeight = (await installed.locator("[data-testid=apps-row-codex]").boundingBox()).height;
        await drag("codex", -rowHeight);
        await waitUntil(async () => (await order()) === "apps-row-codex,apps-row-claude-desktop", "dragging Codex up did not reorder it");
        await waitUntil(async () => {
          const saved = (await call(page, "get_settings")).body.appOrder ?? [];
          return saved.indexOf("codex") >= 0 && saved.indexOf("codex") < saved.indexOf("claude-desktop");
        }, "the dragged order was not saved");
        await drag("codex", rowHeight);
        await waitUntil(async () => (await order()) === "apps-row-claude-desktop,apps-row-codex", "dragging Codex back did not reorder it");
      }
      assert(!(await page.locator("[data-testid=apps-section-not-installed] [data-testid^=apps-handle-]").count()),
        "a row that is not installed can be dragged");
      await installed.locator("[data-testid=apps-desktop-status]").getByText(said.connected, { exact: true }).waitFor();
      await waitUntil(async () => said.last.test(await page.locator("[data-testid=apps-last-checked]").innerText()),
        "the header does not say when the tools were checked");
      await page.getByRole("button", { name: said.menu }).click();
      await page.locator("[data-testid=apps-tool-menu-codex-menu]").getByRole("menuitem", { name: said.uninstall }).click();
      const dialog = page.locator("[data-testid=apps-uninstall-dialog]");
      await dialog.locator("[data-testid=apps-uninstall-native]").getByText(said.native, { exact: false }).waitFor();
      await page.screenshot({ path: join(OUT, `page-parts-apps-${lang}.png`) });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
    }
  } finally {
    await unrouteAll(page, routes);
    await language(page, "en");
  }
});

test("a tool only its install report finds has its menu, and the uninstall dialog says what it will run and where", async ({ page }) => {
  const routes = ["**/ipc/get_tool_versions", "**/ipc/list_tool_installations", "**/ipc/prepare_tool_uninstall"];
  await page.route(routes[0], (r) => answer(r, JSON.parse(r.request().postData()).tools.map((name) => ({
    name, version: null, latest_version: null, error: null, installed_but_broken: false, env_type: "linux", wsl_distro: null,
    update_blocked_by_node: null }))));
  await page.route(routes[1], (r) => answer(r, [{ tool: "gemini", installs: [{ path: "/home/u/.npm-global/bin/gemini", version: null,
    runnable: false, error: null, source: "npm", is_path_default: true }], is_conflict: false, needs_confirmation: false, command: "",
  anchored: true, unmanaged: false, wsl_distro: null }]));
  await page.route(routes[2], (r) => answer(r, [{ path: "/home/u/.npm-global/bin/gemini", source: "npm", version: null, runnable: false,
    is_path_default: true, plan: { command: "npm uninstall -g @google/gemini-cli", wsl_distro: "Ubuntu-24.04", native: false },
    unavailable_reason: null, reinstalled_by_updater: false }]));
  try {
    await page.reload();
    for (const lang of ["en", "zh"]) {
      const said = lang === "en" ? { menu: "More actions for Gemini CLI", uninstall: "Uninstall", willRun: "Will run:" }
        : { menu: "Gemini CLI 的更多操作", uninstall: "卸载", willRun: "将运行：" };
      if (lang === "zh") await language(page, "zh");
      await openApps(page);
      const row = page.locator("[data-testid=apps-section-installed] [data-testid=apps-row-gemini]");
      await row.getByRole("button", { name: said.menu }).waitFor();
      assert(!(await row.locator("[data-testid=apps-tool-install-gemini]").count()), "an installed copy is offered for install");
      await row.getByRole("button", { name: said.menu }).click();
      await page.locator("[data-testid=apps-tool-menu-gemini-menu]").getByRole("menuitem", { name: said.uninstall }).click();
      const plan = page.locator("[data-testid=apps-uninstall-dialog] [data-testid=apps-uninstall-plan]");
      await plan.waitFor();
      const lines = (await plan.innerText()).split("\n").map((l) => l.trim()).filter(Boolean);
      assert(JSON.stringify(lines) === JSON.stringify(["WSL: Ubuntu-24.04", said.willRun, "npm uninstall -g @google/gemini-cli"]),
        `the chosen plan reads: ${JSON.stringify(lines)}`);
      await page.keyboard.press("Escape");
      await page.locator("[data-testid=apps-uninstall-dialog]").waitFor({ state: "hidden" });
    }
  } finally {
    await unrouteAll(page, routes);
    await language(page, "en");
  }
});

test("an uninstall preview that fails says so in the page's language, the system's words under Details, and leads to the manual commands", async ({ page }) => {
  const routes = ["**/ipc/get_tool_versions", "**/ipc/list_tool_installations", "**/ipc/prepare_tool_uninstall"];
  await page.route(routes[0], (r) => answer(r, JSON.parse(r.request().postData()).tools.map((name) => ({
    name, version: name === "gemini" ? "0.9.0" : null, latest_version: null, error: null, installed_but_broken: false, env_type: "linux",
    wsl_distro: null, update_blocked_by_node: null }))));
  await page.route(routes[1], (r) => answer(r, []));
  // A program without the preview: the page says so in its own words.
  const raw = "Command prepare_tool_uninstall not found";
  await page.route(routes[2], (r) => fail(r, raw));
  try {
    await page.reload();
    await openApps(page);
    const row = page.locator("[data-testid=apps-section-installed] [data-testid=apps-row-gemini]");
    await row.getByRole("button", { name: "More actions for Gemini CLI" }).click();
    await page.locator("[data-testid=apps-tool-menu-gemini-menu]").getByRole("menuitem", { name: "Uninstall" }).click();
    const dialog = page.locator("[data-testid=apps-uninstall-dialog]");
    const failure = dialog.locator("[data-testid=apps-uninstall-error]");
    await failure.getByText("Cannot uninstall automatically. Please uninstall this app manually.").waitFor();
    await failure.locator("[data-testid=apps-uninstall-error-text]")
      .getByText("This version of the application does not support this yet", { exact: true }).waitFor();
    const details = failure.locator("[data-testid=apps-uninstall-error-text-details]");
    await details.locator("summary").click();
    assert((await details.innerText()).includes(raw), `the Details read: ${await details.innerText()}`);
    assert(!(await dialog.locator("[data-testid=apps-uninstall-confirm]").count()), "a failed preview offers Uninstall");
    await dialog.locator("[data-testid=apps-uninstall-manual]").click();
    await dialog.waitFor({ state: "hidden" });
    await page.locator("[data-testid=apps-manual-uninstall-dialog]").getByText("npm uninstall -g @google/gemini-cli").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=apps-manual-uninstall-dialog]").waitFor({ state: "hidden" });
  } finally {
    await unrouteAll(page, routes);
  }
});

test("while the versions load the rows are one list without handles; a tool whose answer failed is then not installed", async ({ page }) => {
  const routes = ["**/ipc/get_tool_versions", "**/ipc/list_tool_installations"];
  // The answers wait for the check below: the page is seen while every row is still loading.
  let release;
  const held = new Promise((done) => { release = done; });
  await page.route(routes[0], async (r) => {
    const tools = JSON.parse(r.request().postData()).tools;
    await held;
    if (tools.includes("gemini")) return fail(r, "gemini --version failed");
    return answer(r, tools.map((name) => ({ name, version: name === "codex" ? "1.2.3" : null, latest_version: name === "codex" ? "1.2.3" : null,
      error: null, installed_but_broken: false, env_type: "linux", wsl_distro: null, update_blocked_by_node: null })));
  });
  await page.route(routes[1], (r) => answer(r, []));
  try {
    await page.reload();
    await openApps(page);
    const all = page.locator("[data-testid=apps-section-all]");
    await all.locator("[data-testid=apps-row-gemini]").waitFor();
    assert(!(await all.locator("[data-testid^=apps-handle-]").count()), "a row of the one list while loading can be dragged");
    release();
    const gemini = page.locator("[data-testid=apps-section-not-installed] [data-testid=apps-row-gemini]");
    await gemini.locator("[data-testid=apps-tool-install-gemini]").waitFor();
    assert((await gemini.locator("[data-testid=apps-tool-status-gemini]").innerText()) === "Not installed",
      "a tool whose version check failed does not say it is not installed");
    await page.locator("[data-testid=apps-section-installed] [data-testid=apps-handle-codex]").waitFor();
  } finally {
    release();
    await unrouteAll(page, routes);
  }
});

test("a diagnosed tool's expanded install list closes and opens again from its row", async ({ page }) => {
  const routes = ["**/ipc/get_tool_versions", "**/ipc/list_tool_installations", "**/ipc/probe_tool_installations"];
  const report = { tool: "gemini", installs: [
    { path: "/opt/a/bin/gemini", version: "0.3.0", runnable: true, error: null, source: "nvm", is_path_default: true },
    { path: "/opt/b/bin/gemini", version: "0.2.0", runnable: true, error: null, source: "system", is_path_default: false }],
  is_conflict: true, needs_confirmation: true, command: "", anchored: true, unmanaged: false, wsl_distro: null };
  await page.route(routes[0], (r) => answer(r, JSON.parse(r.request().postData()).tools.map((name) => ({
    name, version: name === "gemini" ? "0.3.0" : null, latest_version: null, error: null, installed_but_broken: false, env_type: "linux",
    wsl_distro: null, update_blocked_by_node: null }))));
  await page.route(routes[1], (r) => answer(r, []));
  await page.route(routes[2], (r) => answer(r, [report]));
  try {
    await page.reload();
    await openApps(page);
    await page.locator("[data-testid=apps-tools-more]").click();
    await page.locator("[data-testid=apps-tools-diagnose]").click();
    const list = page.locator("[data-testid=apps-tool-install-list-gemini]");
    await list.waitFor();
    // Each install says where it came from, where it is and what it answers; the one the
    // command line runs carries the "Default" badge, the other none.
    const lines = list.locator("[data-testid=apps-tool-install]");
    assert((await lines.count()) === 2, "the install list shows both installs");
    assert((await lines.nth(0).innerText()).startsWith("npm · /opt/a/bin/gemini · 0.3.0"), "the default install's line");
    assert((await lines.nth(0).locator("[data-testid=apps-tool-install-default]").innerText()) === "Default",
      "the default install carries the Default badge");
    assert((await lines.nth(1).innerText()) === "system · /opt/b/bin/gemini · 0.2.0", "the other install's line");
    assert(!(await lines.nth(1).locator("[data-testid=apps-tool-install-default]").count()), "only the default install has the badge");
    await list.screenshot({ path: join(OUT, "page-parts-install-list-en.png") });
    const toggle = page.locator("[data-testid=apps-tool-installs-gemini]");
    await toggle.click();
    await list.waitFor({ state: "hidden" });
    await toggle.click();
    await list.waitFor();
  } finally {
    await unrouteAll(page, routes);
  }
});

test("the look: density sizes, a click shows no focus ring while Tab does, the dark theme swaps the tokens", async ({ page }) => {
  await page.reload();
  await showMain(page);
  const token = (name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
  const setRoot = (fn, arg) => page.evaluate(([f, a]) => {
    const r = document.documentElement;
    if (f === "density") { if (a) r.setAttribute("data-density", a); else r.removeAttribute("data-density"); }
    if (f === "dark") r.classList.toggle("dark", a);
  }, [fn, arg]);
  await setRoot("density", null);
  assert(await token("--fs-body") === "13px" && await token("--h-control") === "32px", "compact by default");
  await setRoot("density", "comfortable");
  assert(await token("--fs-body") === "14px" && await token("--h-control") === "36px", "comfortable density");
  await setRoot("density", null);
  assert(await token("--fs-body") === "13px" && await token("--h-control") === "32px", "compact again");
  // Every text of the providers page, the skip link the keyboard brings included, is written in
  // a type role, so it grows with the density: the body's own 14px (a text without a role) does
  // not. A letter icon sizes its letter to its box.
  await page.locator("[data-testid=nav-app-claude]").click();
  await page.locator("[data-testid=provider-name]").first().waitFor();
  const sizes = () => page.evaluate(() => [...document.querySelectorAll("body *")]
    .filter((el) => el.checkVisibility() && !el.closest("svg") && !el.style.fontSize
      && [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()))
    .map((el) => [`${el.closest("[data-testid]")?.getAttribute("data-testid")}: ${el.textContent.trim().slice(0, 30)}`,
      getComputedStyle(el).fontSize]));
  await page.locator("a[href='#main-content']").focus();
  const compact = await sizes();
  await setRoot("density", "comfortable");
  const comfortable = new Map(await sizes());
  await setRoot("density", null);
  const fixedText = compact.filter(([what, size]) => comfortable.get(what) === size).map(([what, size]) => `${what} (${size})`);
  assert(compact.length > 10 && fixedText.length === 0, `texts that ignore the density: ${fixedText.join(", ")}`);

  const button = page.locator("[data-testid=nav-settings]");
  const ring = () => page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return `${s.outlineStyle} ${s.outlineWidth}`;
  });
  const ringColour = () => page.evaluate(() => {
    const probe = document.createElement("i");
    probe.style.color = "hsl(var(--ring))";
    document.body.append(probe);
    const wanted = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(document.activeElement).outlineColor, wanted];
  });
  await page.mouse.click(1, 1);
  await button.focus();
  assert((await ring()).startsWith("none"), `a pointer-focused button shows no ring: ${await ring()}`);
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  assert(await ring() === "solid 2px", `the keyboard brings the 2px ring: ${await ring()}`);
  // In the ring colour from the start: a nav row's colour transition does not fade it in.
  const [shown, wanted] = await ringColour();
  assert(shown === wanted, `the ring's colour as it appears: ${shown}, not ${wanted}`);
  // A place to type keeps its ring under the mouse too, however it says it is editable.
  await page.mouse.click(1, 1);
  assert(await page.evaluate(() => !document.documentElement.hasAttribute("data-keyboard")), "the mouse leaves keyboard mode");
  for (const editable of ["", "true", "plaintext-only"]) {
    await page.evaluate((value) => {
      const el = document.createElement("div");
      el.id = "editable-probe";
      el.setAttribute("contenteditable", value);
      document.body.append(el);
      el.focus();
    }, editable);
    const shown = await ring();
    await page.evaluate(() => document.getElementById("editable-probe")?.remove());
    assert(shown === "solid 2px", `contenteditable="${editable}" keeps its ring under the mouse: ${shown}`);
  }

  const light = await token("--bg-app");
  await setRoot("dark", true);
  const dark = [await token("--bg-app"), await token("--action-bg"), await token("--text-1")];
  await setRoot("dark", false);
  assert(["#fff", "#ffffff"].includes(light) && dark.join(" ") === "#1c1c1e #ea580c #e4e4e7", `the dark tokens: ${light} / ${dark}`);

  // The theme follows the system live: the sidebar's colours change at once, not through their transitions.
  // Two frames after a change any transition it started has been reported.
  const twoFrames = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.evaluate(() => {
    window.__themeTransitions = [];
    document.addEventListener("transitionrun", (e) => window.__themeTransitions.push(`${e.target.getAttribute("data-testid")} ${e.propertyName}`));
  });
  // The classes swapped by hand above did animate; what they started is not the theme's.
  await twoFrames();
  await page.evaluate(() => { window.__themeTransitions.length = 0; });
  for (const scheme of ["dark", "light"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.locator(`html.${scheme}`).waitFor({ state: "attached" });
    await twoFrames();
  }
  await page.emulateMedia({ colorScheme: null });
  const ran = await page.evaluate(() => window.__themeTransitions);
  assert(ran.length === 0, `a theme change animated: ${ran.slice(0, 6).join(", ")}`);

  // The glass surface blurs what is behind it in this engine too.
  const glass = await page.evaluate(() => {
    const el = document.createElement("div");
    el.className = "glass";
    document.body.append(el);
    const blur = getComputedStyle(el).backdropFilter;
    el.remove();
    return blur;
  });
  assert(glass === "blur(10px)", `the glass surface's blur: ${glass}`);

  // The code editor writes in the page's code font, the panel of a page opened without its
  // token in the interface font.
  const fonts = await page.evaluate(() => {
    const el = document.createElement("code");
    el.className = "font-mono";
    document.body.append(el);
    const mono = getComputedStyle(el).fontFamily;
    el.remove();
    return { mono, sans: getComputedStyle(document.body).fontFamily };
  });
  await page.locator("[data-testid=nav-app-claude]").click();
  await page.locator("[data-testid=edit-provider]").first().click();
  const editorFont = await page.locator("[data-testid=provider-form] .cm-scroller").first()
    .evaluate((el) => getComputedStyle(el).fontFamily);
  assert(fonts.mono.startsWith("ui-monospace, SFMono-Regular") && editorFont === fonts.mono, `the editor's font: ${editorFont}`);
  // The code editor is a place to type: a click into it shows the ring around its frame, which
  // would clip a ring drawn on the content itself.
  const editor = page.locator("[data-testid=provider-form] [data-json-editor]").first();
  await editor.locator(".cm-content").click();
  const editorRing = await editor.evaluate((el) => {
    const s = getComputedStyle(el);
    return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineOffset}`;
  });
  assert(editorRing === "solid 2px 2px" && await page.evaluate(() => !document.documentElement.hasAttribute("data-keyboard")),
    `the code editor's ring under the mouse: ${editorRing}`);
  // A tab of its own: this one keeps its token for the session.
  const bare = await page.context().newPage();
  let refusalFont;
  try {
    await bare.goto(new URL(page.url()).origin);
    refusalFont = await bare.locator("[data-testid=refused]").evaluate((el) => getComputedStyle(el).fontFamily);
  } finally {
    await bare.close();
  }
  assert(fonts.sans.startsWith("-apple-system") && refusalFont === fonts.sans, `the refusal's font: ${refusalFont}`);
});

test("Claude Desktop's row says when this system does not support it", async ({ page }) => {
  await page.reload();
  await openApps(page);
  await page.locator("[data-testid=apps-desktop-status]").getByText("Not supported on this system").waitFor();
  await page.getByText("Claude Desktop is a desktop app and can't be installed or upgraded here", { exact: false }).first().waitFor();
});

test("the Claude accounts' help follows the login-switch state, in English and Chinese", async ({ page }) => {
  const route = "**/ipc/get_claude_login_switch";
  let state = { active: false, blocked: "wsl", live: null };
  await page.route(route, (r) => answer(r, state));
  const help = async (text) => {
    await page.reload();
    await showMain(page);
    await page.locator("[data-testid=nav-auth]").click();
    // The help is drawn on a click of the section's help button, not left to a hover.
    const section = page.locator("#main-content [data-account-vendor=claude_official]");
    await section.locator("[data-testid=account-help]").click();
    const shown = section.locator("[data-testid=account-help-text]");
    await waitUntil(async () => (await shown.innerText()).includes(text), `the Claude help does not say "${text}"`);
  };
  try {
    await help("inside WSL");
    state = { active: false, blocked: "overrideDir", live: null };
    await help("claude /login in a terminal");
    await language(page, "zh");
    await help("在终端中运行 claude /login");
    state = { active: true, blocked: null, live: null };
    await help("Claude 订阅账号");
  } finally {
    await page.unroute(route);
    await language(page, "en");
  }
});

test("an app's Config directory entry opens App config at that app's block, in view and marked", async ({ page }) => {
  await showMain(page);
  await page.locator("[data-testid=nav-app-dsh]").click();
  await page.locator("[data-testid=app-more]").click();
  await page.getByRole("menuitem", { name: "Config directory" }).click();
  const block = page.locator("#app-config-dsh");
  await waitUntil(async () => (await block.getAttribute("class"))?.includes("block-flash") === true, "the block was never marked");
  const inView = await block.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.top < window.innerHeight;
  });
  assert(inView, "the block is not in view");
  const flashName = () => block.evaluate((el) => getComputedStyle(el).animationName);
  assert(await flashName() === "quvix-block-flash", `the ring pulses as ${await flashName()}`);
  // Under reduced motion the ring marks the block without pulsing.
  await page.emulateMedia({ reducedMotion: "reduce" });
  try {
    await showMain(page);
    await page.locator("[data-testid=app-more]").click();
    await page.getByRole("menuitem", { name: "Config directory" }).click();
    await waitUntil(async () => (await block.getAttribute("class"))?.includes("block-flash") === true, "the block was never marked under reduced motion");
    assert(await flashName() === "quvix-block-flash-still", `under reduced motion the ring animates as ${await flashName()}`);
  } finally {
    await page.emulateMedia({ reducedMotion: null });
  }
  // The sidebar's own way into App config asks for no block: the page stays at its top.
  await showMain(page);
  await showSettings(page);
  await page.locator("[data-testid=nav-section-appConfig]").first().click();
  await page.locator("#app-config-claude").waitFor();
  assert(!((await page.locator("#app-config-dsh").getAttribute("class")) ?? "").includes("block-flash"), "a block was marked without a request");
});

// A list of choices is no text field: Escape on it is the page's and goes back from settings
// (Escape in a text field stays with the field: data.mjs, the backup's rename).
test("Escape goes back from settings with the focus on the language list", async ({ page }) => {
  await showMain(page);
  await page.locator("[data-testid=nav-app-codex]").click();
  await page.locator("[data-testid=add-provider]").waitFor();
  await showSettings(page);
  await page.locator("[data-testid=language-select]").focus();
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=nav-settings]").waitFor();
  await page.locator("[data-testid=add-provider]").waitFor();
  assert(await page.locator("[data-testid=nav-app-codex][aria-current=page]").count() === 1, "Escape did not return to the app settings were opened from");
});

test("another settings section starts at its top", async ({ page }) => {
  await showMain(page);
  await showSettings(page);
  await page.locator("[data-testid=nav-section-appConfig]").first().click();
  await page.locator("#app-config-dsh").waitFor();
  const scrolled = await page.locator("[data-testid=settings-appConfig]").evaluate((el) => {
    el.scrollTop = el.scrollHeight;
    return el.scrollTop;
  });
  assert(scrolled > 0, "App config does not scroll in this window");
  // Data is long too: a scroll position carried over would show in it.
  await page.locator("[data-testid=nav-section-data]").first().click();
  const data = page.locator("[data-testid=settings-data]");
  await data.waitFor();
  const { top, room } = await data.evaluate((el) => ({ top: el.scrollTop, room: el.scrollHeight - el.clientHeight }));
  assert(room > 0, "Data does not scroll in this window");
  assert(top === 0, `Data opened scrolled by ${top} px`);
});

test("the sidebar takes its new width at once behind a sliding strip, none under reduced motion; a tab zooms itself", async ({ page }) => {
  await showMain(page);
  const sidebar = page.locator("[data-testid=sidebar]");
  const strip = page.locator("[data-testid=sidebar-cover-strip]");
  const toggle = () => sidebar.getByRole("button", { name: /^(Collapse sidebar|Expand sidebar)$/ }).click();
  const width = () => sidebar.evaluate((el) => el.getBoundingClientRect().width);
  const startWidth = await width();
  // Catch the strip however short the slide: the first node the sidebar gains is recorded.
  const seen = () => page.evaluate(() => {
    window.__strip = null;
    const nav = document.querySelector("[data-testid=sidebar]");
    const observer = new MutationObserver(() => {
      const el = nav.querySelector("[data-testid=sidebar-cover-strip]");
      if (el && !window.__strip) window.__strip = { width: el.getBoundingClientRect().width, navWidth: nav.getBoundingClientRect().width };
    });
    observer.observe(nav, { childList: true });
  });
  try {
    await seen();
    await toggle();
    await waitUntil(async () => (await page.evaluate(() => window.__strip)) !== null, "the cover strip to appear");
    const first = await page.evaluate(() => window.__strip);
    assert(first.width === 128, `the strip covers the 128 px between the widths (got ${first.width})`);
    assert(first.navWidth !== startWidth, `the sidebar took its new width before the slide (${first.navWidth} from ${startWidth})`);
    await strip.waitFor({ state: "detached" });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await seen();
    await toggle();
    await waitUntil(async () => (await width()) === startWidth, "the sidebar back at its first width");
    assert((await page.evaluate(() => window.__strip)) === null, "a strip slid under reduced motion");
  } finally {
    await page.emulateMedia({ reducedMotion: null });
    if ((await width()) !== startWidth) await toggle();
  }
  // A browser tab has no window to ask: the page itself takes the zoom, and asks nobody.
  const asked = [];
  const onRequest = (r) => r.url().includes("set_webview_zoom") && asked.push(r.url());
  page.on("request", onRequest);
  try {
    await page.keyboard.press("Control+=");
    await waitUntil(async () => (await page.evaluate(() => document.documentElement.style.zoom)) === "1.1", "the page zoomed to 1.1");
    await page.keyboard.press("Control+0");
    await waitUntil(async () => (await page.evaluate(() => document.documentElement.style.zoom)) === "", "the zoom reset");
    assert(asked.length === 0, `a browser tab asked for the web view's zoom: ${asked.join(", ")}`);
  } finally {
    page.off("request", onRequest);
  }
});

test("the sidebar's and the header's tooltips open at once on hover, and on focus only after the keyboard moved", async ({ page }) => {
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude]").click();
  const toggle = page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Collapse sidebar|Expand sidebar)$/ });
  const search = page.locator("[data-testid=provider-search-toggle]");
  const tipOf = (button) => button.locator("xpath=following-sibling::*[@role='tooltip']");
  for (const [button, words] of [[toggle, /^(Collapse sidebar|Expand sidebar)$/], [search, /^Search providers \(Ctrl\+F\)$/]]) {
    await button.hover();
    assert(await tipOf(button).isVisible(), "no tooltip on hover");
    assert(words.test((await tipOf(button).textContent()) ?? ""), `the tooltip says: ${await tipOf(button).textContent()}`);
    await page.mouse.move(700, 650);
    await page.mouse.down();
    await page.mouse.up();
    await button.focus();
    assert(!(await tipOf(button).isVisible()), "a tooltip opened on a focus that no key brought");
    await page.keyboard.press("Tab");
    await button.focus();
    assert(await tipOf(button).isVisible(), "no tooltip on keyboard focus");
  }
});

// The icon catalogue is a chunk of its own, read when the first icon needs it: a page that
// cannot load it still tells its providers apart by their initials.
test("without the icon catalogue a provider's named icon gives way to its initials", async ({ page, app }) => {
  const chunk = "**/assets/iconCatalog-*.js";
  let served = 0;
  await page.route(chunk, (r) => {
    served++;
    return r.fulfill({ status: 200, contentType: "text/javascript", body: 'throw new Error("no catalogue here");' });
  });
  // From the address with its token: the bridge calls below need it.
  await page.goto(app.url);
  const seeded = await call(page, "add_provider", { app: "claude", addToLive: false, provider: {
    id: "no-catalogue", name: "Named Relay", icon: "openai", createdAt: 1,
    settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/n", ANTHROPIC_AUTH_TOKEN: "k" } } } });
  assert(seeded.status === 200, `seed: ${seeded.status} ${JSON.stringify(seeded.body)}`);
  try {
    await page.reload();
    await showMain(page);
    await page.locator("[data-testid=nav-app-claude]").click();
    const icon = page.locator("[data-testid=provider-card][data-provider-id=no-catalogue] [role=img][title='Named Relay']");
    await icon.waitFor();
    assert(await icon.innerText() === "NR", `the card's icon reads ${JSON.stringify(await icon.innerText())}`);
    assert(served > 0, "the catalogue was never asked for");
  } finally {
    await page.unroute(chunk);
    await call(page, "delete_provider", { app: "claude", id: "no-catalogue" });
    await page.goto(app.url);
  }
});

runPageChecks("page-parts", tests, {
  out: OUT,
  prepare: (home) => {
    // A Codex session folder of 2 KiB.
    const day = join(home, ".codex", "sessions", "2027", "01", "09");
    mkdirSync(day, { recursive: true });
    writeFileSync(join(day, "rollout-2027-01-09T10-00-00-0001.jsonl"), "x".repeat(2048));
  },
});

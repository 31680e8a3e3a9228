// Browser checks of the Apps page's tool actions, in English and Chinese, on a throwaway home
// holding tools installed the way npm lays them out (with an npm that removes them) and a file
// of a tool's name that no installer owns.
//
// usage: node e2e/tools.mjs <path to quvixhub>
import { chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, runPageChecks, showMain, showSettings, toastShown, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let home = "";

function writeExec(path, body) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o700);
}

function npmInstall(prefix, tool, pkg, version) {
  const dir = join(prefix, "lib", "node_modules", ...pkg.split("/"));
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "package.json"), JSON.stringify({ name: pkg }));
  writeExec(join(dir, "bin", "cli.js"), `echo ${tool} ${version}\n`);
  mkdirSync(join(prefix, "bin"), { recursive: true });
  symlinkSync(join(dir, "bin", "cli.js"), join(prefix, "bin", tool));
}

async function openApps(page) {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Apps|应用)$/ }).click();
  await page.locator("[data-testid=apps-tools-list]").waitFor();
}

// The page is one table: every app's row holds its version, its action, its menu and its
// sidebar switch on one line, and no second list of apps or tools stands beside it.
async function assertOneTable(page, said) {
  assert((await page.locator("[data-testid=apps-tools-list]").count()) === 1, "the page shows more than one table");
  const lists = await page.locator("[data-testid=apps-page] [data-testid=apps-list]").evaluateAll((uls) =>
    uls.every((ul) => ul.closest("[data-testid=apps-tools-list]")));
  assert(lists, "a list of apps stands outside the table");
  const row = page.locator("[data-testid=apps-row-claude]");
  await row.getByText(said.available, { exact: true }).waitFor();
  const parts = [row.getByText("1.0.0", { exact: true }), row.locator("[data-testid=apps-tool-update-claude]"),
    row.getByRole("button", { name: said.menu }), row.getByRole("switch", { name: said.show })];
  const boxes = [];
  for (const part of parts) boxes.push(await part.boundingBox());
  assert(boxes.every(Boolean), `a part of Claude Code's row is missing: ${JSON.stringify(boxes)}`);
  const middle = (b) => b.y + b.height / 2;
  const top = Math.max(...boxes.map((b) => b.y));
  const bottom = Math.min(...boxes.map((b) => b.y + b.height));
  assert(bottom > top && boxes.every((b) => Math.abs(middle(b) - middle(boxes[2])) < 24),
    `the version, action, menu and switch are not on one line: ${JSON.stringify(boxes)}`);
  for (let i = 1; i < boxes.length; i++) {
    assert(boxes[i].x >= boxes[i - 1].x + boxes[i - 1].width, `the row's parts are out of order: ${JSON.stringify(boxes)}`);
  }
}

const gone = (path) => {
  try {
    lstatSync(path);
    return false;
  } catch {
    return true;
  }
};

test("a tool is uninstalled after its preview, and one no installer owns shows why it stays", async ({ page }) => {
  await openApps(page);
  const row = page.locator("[data-testid=apps-tool-codex]");
  await waitUntil(async () => (await row.innerText()).includes("1.2.3"), "the planted Codex was not found");
  await page.locator("[data-testid=apps-tool-menu-codex]").click();
  await page.locator("[data-testid=apps-tool-uninstall-codex]").click();
  const dialog = page.locator("[data-testid=apps-uninstall-dialog]");
  await dialog.getByText("Uninstall Codex?", { exact: true }).waitFor();
  await dialog.getByText("Choose the installation to remove. Configuration and session data are kept, and other installations are not affected.",
    { exact: true }).waitFor();
  const entry = dialog.locator("[data-testid=apps-uninstall-entry]");
  await entry.first().waitFor();
  const text = await entry.first().innerText();
  assert(text.includes(`${join(home, ".npm-global", "bin", "npm")}' uninstall -g --prefix '${join(home, ".npm-global")}' @openai/codex`),
    `the plan's command: ${text}`);
  await page.screenshot({ path: join(OUT, "tools-uninstall-en.png") });
  await page.locator("[data-testid=apps-uninstall-confirm]").click();
  await page.getByText("Uninstall completed for 1 tool", { exact: true }).waitFor();
  assert(gone(join(home, ".npm-global", "bin", "codex")), "the launcher is still there");
  assert(readFileSync(join(home, "npm.log"), "utf8") === `uninstall -g --prefix ${join(home, ".npm-global")} @openai/codex\n`,
    "npm was not asked once to remove the package");
  await waitUntil(async () => (await row.innerText()).includes("Not installed"), "the row still shows Codex installed");

  // A launcher no rule owns: its reason is shown and nothing can be confirmed.
  await waitUntil(async () => (await page.locator("[data-testid=apps-tool-claude]").innerText()).includes("0.1.0"),
    "the planted Claude Code was not found");
  await page.locator("[data-testid=apps-tool-menu-claude]").click();
  await page.locator("[data-testid=apps-tool-uninstall-claude]").click();
  await dialog.getByText(/Cannot automatically uninstall Claude Code at .*Use the original installer/).waitFor();
  // With no copy to remove, the dialog says so and offers no Uninstall at all.
  await dialog.getByText("Cannot uninstall automatically. Please uninstall this app manually.", { exact: true }).waitFor();
  assert((await page.locator("[data-testid=apps-uninstall-confirm]").count()) === 0, "a plan-less entry can be confirmed");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert(existsSync(join(home, ".local", "bin", "claude")), "the foreign launcher was touched");
});

test("the uninstall dialog speaks Chinese", async ({ page }) => {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("zh");
  await page.locator('html[lang="zh"]').waitFor();
  await openApps(page);
  await waitUntil(async () => (await page.locator("[data-testid=apps-tool-gemini]").innerText()).includes("0.3.0"),
    "the planted Gemini CLI was not found");
  await page.locator("[data-testid=apps-tool-menu-gemini]").click();
  await page.locator("[data-testid=apps-tool-uninstall-gemini]").click();
  const dialog = page.locator("[data-testid=apps-uninstall-dialog]");
  await dialog.getByText("卸载 Gemini CLI？", { exact: true }).waitFor();
  await dialog.getByText("选择要移除的安装。配置和会话数据会保留，其他安装不受影响。", { exact: true }).waitFor();
  await dialog.locator("[data-testid=apps-uninstall-entry]").first().waitFor();
  await page.screenshot({ path: join(OUT, "tools-uninstall-zh.png") });
  await page.locator("[data-testid=apps-uninstall-confirm]").click();
  await page.getByText("卸载完成：1 个工具", { exact: true }).waitFor();
  assert(gone(join(home, ".npm-global", "bin", "gemini")), "the Gemini launcher is still there");
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("en");
  await page.locator('html[lang="en"]').waitFor();
});

test("Update All counts the updatable tools and runs them in one batch at a click, in English and Chinese", async ({ page }) => {
  // The versions answer as a registry would: two tools behind their newest release, and the
  // tool of an app this build hides, which no row shows and no batch may update.
  await page.route("**/ipc/get_tool_versions", async (route) => {
    const real = await route.fetch();
    const rows = await real.json();
    for (const row of rows) {
      if (row.name === "claude" || row.name === "grok" || row.name === "kimi") Object.assign(row, { version: "1.0.0", latest_version: "1.1.0", error: null,
        installed_but_broken: false });
    }
    await route.fulfill({ response: real, body: JSON.stringify(rows) });
  });
  // The batch itself is answered here: the test sees what the button asks for, nothing is installed.
  // Each tool has one install the program manages, so no upgrade target needs confirming.
  await page.route("**/ipc/probe_tool_installations", async (route) => {
    const { tools } = route.request().postDataJSON();
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(tools.map((tool) => ({
      tool, installs: [], is_conflict: false, needs_confirmation: false, command: "", anchored: true, unmanaged: false }))) });
  });
  const sent = [];
  await page.route("**/ipc/run_tool_lifecycle_action", async (route) => {
    sent.push(route.request().postDataJSON());
    await route.fulfill({ status: 200, contentType: "application/json", body: "null" });
  });
  try {
    await openApps(page);
    await page.locator("[data-testid=apps-tools-refresh]").click();
    const button = page.locator("[data-testid=apps-tools-update-all]");
    await button.getByText("Update All (2)").waitFor();
    await assertOneTable(page, { available: "1.1.0 available", menu: "More actions for Claude Code", show: "Show Claude Code in the sidebar" });
    // One click runs the batch for every tool behind its newest release, without a question first.
    await button.click();
    await waitUntil(() => sent.length === 2, "the batch update was not asked for");
    const asked = sent.map((args) => `${args.action}:${args.tools.join(",")}`).sort();
    assert(JSON.stringify(asked) === JSON.stringify(["update:claude", "update:grok"]), `the batch asked for: ${asked}`);

    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("zh");
    await page.locator('html[lang="zh"]').waitFor();
    await openApps(page);
    await page.locator("[data-testid=apps-tools-update-all]").getByText("全部更新（2）").waitFor();
    await assertOneTable(page, { available: "1.1.0 可用", menu: "Claude Code 的更多操作", show: "在侧边栏显示 Claude Code" });
    await page.screenshot({ path: join(OUT, "tools-update-all-zh.png") });
  } finally {
    await page.unroute("**/ipc/get_tool_versions");
    await page.unroute("**/ipc/run_tool_lifecycle_action");
    await page.unroute("**/ipc/probe_tool_installations");
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("en");
    await page.locator('html[lang="en"]').waitFor();
  }
});

test("Update All keeps the count it showed while a check for updates is still answering", async ({ page }) => {
  // Claude Code and Grok Build are behind; the next check finds Claude Code current. Codex's
  // answer to that check is held back, so the check is still running when Claude Code's comes.
  let claudeLatest = "1.1.0";
  let hold = null;
  let release = () => undefined;
  let claudeAnswered = 0;
  await page.route("**/ipc/get_tool_versions", async (route) => {
    try {
      const { tools } = route.request().postDataJSON();
      const held = hold && tools.includes("codex") ? hold : null;
      const real = await route.fetch();
      const rows = await real.json();
      for (const row of rows) {
        if (row.name === "claude") Object.assign(row, { version: "1.0.0", latest_version: claudeLatest, error: null, installed_but_broken: false });
        if (row.name === "grok") Object.assign(row, { version: "1.0.0", latest_version: "1.1.0", error: null, installed_but_broken: false });
      }
      if (held) await held;
      await route.fulfill({ response: real, body: JSON.stringify(rows) });
      if (tools.includes("claude")) claudeAnswered += 1;
    } catch (e) {
      if (!/already handled|Target .* closed|Request context disposed/i.test(String(e))) throw e;
    }
  });
  try {
    await openApps(page);
    const refresh = page.locator("[data-testid=apps-tools-refresh]");
    await refresh.click();
    const button = page.locator("[data-testid=apps-tools-update-all]");
    await button.getByText("Update All (2)", { exact: true }).waitFor();
    await waitUntil(async () => (await refresh.innerText()).trim() === "Check for updates", "the first check did not end");
    claudeLatest = "1.0.0";
    hold = new Promise((resolve) => { release = resolve; });
    const before = claudeAnswered;
    await refresh.click();
    await waitUntil(() => claudeAnswered > before, "Claude Code's versions were not asked for again");
    // Claude Code's answer is in: its newest version is the one installed, so the version stands
    // alone (no spinner, no "available").
    const claudeStatus = page.locator("[data-testid=apps-tool-status-claude]");
    await waitUntil(async () => (await claudeStatus.locator("[role=status]").count()) === 0 && (await claudeStatus.innerText()).trim() === "",
      "Claude Code's row did not show its version alone");
    assert((await page.locator("[data-testid=apps-tool-claude]").innerText()).includes("1.0.0"), "Claude Code's version is not shown");
    assert((await refresh.innerText()).trim() === "Checking…", "the check ended before Codex answered");
    const during = (await button.innerText()).trim();
    assert(during === "Update All (2)", `while checking the button reads ${during}`);
    release();
    await button.getByText("Update All (1)", { exact: true }).waitFor();
  } finally {
    release();
    await page.unroute("**/ipc/get_tool_versions");
  }
});

test("a tool whose newest version is unknown says so and why, and checks again, in English and Chinese", async ({ page }) => {
  // No registry answered: the installed version is known, the newest is not.
  let asked = 0;
  await page.route("**/ipc/get_tool_versions", async (route) => {
    asked += 1;
    try {
      const real = await route.fetch();
      const rows = await real.json();
      for (const row of rows) {
        if (row.name === "codex") Object.assign(row, { version: "0.177.3", latest_version: null, error: null, installed_but_broken: false });
      }
      await route.fulfill({ response: real, body: JSON.stringify(rows) });
    } catch (e) {
      // A request the page dropped (a newer check, the language's reload) has no one to answer.
      if (!/already handled|Target .* closed|Request context disposed/i.test(String(e))) throw e;
    }
  });
  const said = {
    en: { status: "Newest version unknown", why: "the npm registry or the vendor's release page did not answer", again: "Check again", header: "App Version Show" },
    zh: { status: "最新版本未知", why: "npm 源或厂商的发布页没有响应", again: "重新检测", header: "应用 版本 显示" },
  };
  try {
    for (const lang of ["en", "zh"]) {
      await showSettings(page);
      await page.locator("[data-testid=language-select]").selectOption(lang);
      await page.locator(`html[lang="${lang}"]`).waitFor();
      await openApps(page);
      // The page keeps the versions it has: the section's own Check again asks anew.
      await page.locator("[data-testid=apps-tools-refresh]").click();
      const status = page.locator("[data-testid=apps-tool-status-codex]");
      await waitUntil(async () => (await status.innerText().catch(() => "")) === said[lang].status, `the status: ${await status.innerText().catch(() => "")}`);
      await page.locator("[data-testid=apps-tool-unknown-latest-codex]").getByText(said[lang].why, { exact: false }).waitFor();
      const before = asked;
      const again = page.locator("[data-testid=apps-tool-check-again-codex]");
      assert((await again.innerText()).trim() === said[lang].again, `the button: ${await again.innerText()}`);
      // The list has its column headers, and in an 800 px window the row's button keeps the
      // row's margin instead of touching the list's edge.
      const header = (await page.locator("[data-testid=apps-tools-header]").innerText()).replace(/\s+/g, " ").trim();
      assert(header === said[lang].header, `the headers: ${header}`);
      await page.setViewportSize({ width: 800, height: 700 });
      const list = await page.locator("[data-testid=apps-tools-list]").boundingBox();
      const button = await again.boundingBox();
      assert(button && list && button.x + button.width <= list.x + list.width - 12,
        `the button's right edge ${button && button.x + button.width} is at the list's ${list && list.x + list.width}`);
      await page.setViewportSize({ width: 1100, height: 650 });
      await again.click();
      await waitUntil(async () => asked > before, "Check again asked for no versions");
    }
  } finally {
    await page.unroute("**/ipc/get_tool_versions");
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("en");
    await page.locator('html[lang="en"]').waitFor();
  }
});

test("the manual install commands list each npm tool's line, in English and Chinese", async ({ page }) => {
  await openApps(page);
  await page.locator("[data-testid=apps-tools-more]").click();
  await page.locator("[data-testid=apps-tools-manual]").click();
  const dialog = page.locator("[data-testid=apps-manual-dialog]");
  await dialog.getByText("Manual Install Commands").waitFor();
  await dialog.getByText("Install or upgrade Claude Code / Codex / Gemini CLI / Grok Build / OpenCode / OpenClaw / Hermes / Pi / MiniMax Code / Oh My Pi",
    { exact: true }).waitFor();
  const text = await dialog.locator("[data-testid=apps-manual-text]").innerText();
  assert(text.includes("# Codex\nnpm i -g @openai/codex@latest") && !text.includes("Hermes"), `the commands: ${text}`);
  await dialog.getByRole("button", { name: "Close" }).click();
  try {
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("zh");
    await page.locator('html[lang="zh"]').waitFor();
    await openApps(page);
    await page.locator("[data-testid=apps-tools-more]").click();
    await page.locator("[data-testid=apps-tools-manual]").getByText("手动安装命令").click();
    await dialog.getByText("安装或升级 Claude Code / Codex / Gemini CLI / Grok Build / OpenCode / OpenClaw / Hermes / Pi / MiniMax Code / Oh My Pi",
      { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "关闭" }).click();
  } finally {
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("en");
    await page.locator('html[lang="en"]').waitFor();
  }
});

test("an update of a tool with several installs asks for its target first; the manual uninstall commands, in English and Chinese", async ({ page }) => {
  await page.route("**/ipc/get_tool_versions", async (route) => {
    const real = await route.fetch();
    const rows = await real.json();
    for (const row of rows) {
      if (row.name === "gemini") Object.assign(row, { version: "0.3.0", latest_version: "0.4.0", error: null, installed_but_broken: false });
    }
    await route.fulfill({ response: real, body: JSON.stringify(rows) });
  });
  await page.route("**/ipc/probe_tool_installations", (route) => route.fulfill({
    status: 200, contentType: "application/json",
    body: JSON.stringify([{ tool: "gemini", installs: [
      { path: "/opt/a/bin/gemini", version: "0.3.0", runnable: true, error: null, source: "nvm", is_path_default: false },
      { path: "/opt/b/bin/gemini", version: "0.2.0", runnable: true, error: null, source: "system", is_path_default: false }],
    is_conflict: true, needs_confirmation: true, command: "npm i -g @google/gemini-cli@latest", anchored: false, unmanaged: false,
    wsl_distro: null }]),
  }));
  const sent = [];
  const onRequest = (r) => r.url().includes("/ipc/run_tool_lifecycle_action") && sent.push(r.url());
  page.on("request", onRequest);
  try {
    await openApps(page);
    await page.locator("[data-testid=apps-tools-refresh]").click();
    const update = page.locator("[data-testid=apps-tool-update-gemini]");
    await update.waitFor();
    await update.click();
    const dialog = page.locator("[data-testid=apps-upgrade-confirm-dialog]");
    await dialog.getByText("Confirm upgrade target").waitFor();
    await dialog.getByText("Can't determine which install your command line uses", { exact: false }).waitFor();
    const listed = await dialog.locator("[data-testid=apps-upgrade-confirm-entry]").innerText();
    assert(listed.includes("/opt/b/bin/gemini") && listed.includes("npm i -g @google/gemini-cli@latest"), `the target: ${listed}`);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert(sent.length === 0, "an update ran without confirmation");
    await waitUntil(async () => !(await update.isDisabled()), "the tool stays busy after the cancel");

    await page.locator("[data-testid=apps-tools-more]").click();
    await page.locator("[data-testid=apps-tools-manual-uninstall]").click();
    const manual = page.locator("[data-testid=apps-manual-uninstall-dialog]");
    await manual.getByText("Manual uninstall commands").first().waitFor();
    const commands = await manual.locator("[data-testid=apps-manual-uninstall-list]").innerText();
    assert(commands.includes("npm uninstall -g @google/gemini-cli") && !commands.includes("brew") && !commands.includes("openclaw"),
      `the commands: ${commands}`);
    await manual.getByRole("button", { name: "Close" }).click();

    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("zh");
    await page.locator('html[lang="zh"]').waitFor();
    await openApps(page);
    await page.locator("[data-testid=apps-tool-update-gemini]").click();
    await dialog.getByText("确认升级目标").waitFor();
    await page.screenshot({ path: join(OUT, "tools-upgrade-target-zh.png") });
    await dialog.getByRole("button", { name: "取消" }).click();
    await page.locator("[data-testid=apps-tools-more]").click();
    await page.locator("[data-testid=apps-tools-manual-uninstall]").click();
    await manual.getByText("只列出能确认归属的方式", { exact: false }).waitFor();
    await manual.getByRole("button", { name: "关闭" }).click();
    assert(sent.length === 0, "an update ran without confirmation");
  } finally {
    page.off("request", onRequest);
    await page.unroute("**/ipc/get_tool_versions");
    await page.unroute("**/ipc/probe_tool_installations");
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("en");
    await page.locator('html[lang="en"]').waitFor();
  }
});

test("an install shows its elapsed time and the installer's last line until it is done, in English and Chinese", async ({ page }) => {
  const runs = [
    { tool: "codex", pkg: "@openai/codex", lang: "en", elapsed: "elapsed", done: "Install completed for 1 tool" },
    { tool: "gemini", pkg: "@google/gemini-cli", lang: "zh", elapsed: "已用时", done: "安装完成：1 个工具" },
  ];
  try {
    for (const run of runs) {
      if (run.lang === "zh") {
        await showSettings(page);
        await page.locator("[data-testid=language-select]").selectOption("zh");
        await page.locator('html[lang="zh"]').waitFor();
      }
      await openApps(page);
      // Versions the checks before put in the page's cache are asked again.
      await page.locator("[data-testid=apps-tools-refresh]").click();
      const install = page.locator(`[data-testid=apps-tool-install-${run.tool}]`);
      await install.waitFor();
      await install.click();
      // npm holds at its progress line until the check has seen it on the row.
      const progress = page.locator(`[data-testid=apps-tool-${run.tool}] [data-testid=apps-tool-progress]`);
      await waitUntil(async () => (await progress.innerText().catch(() => "")).includes(`fetching ${run.pkg} 50%`),
        `the ${run.tool} row never showed the installer's line`);
      const text = await progress.innerText();
      assert(text.includes(run.elapsed) && /\d+:\d\d/.test(text), `the progress line: ${text}`);
      await page.screenshot({ path: join(OUT, `tools-install-${run.lang}.png`) });
      writeFileSync(join(home, "npm.go"), "");
      await page.getByText(run.done).waitFor();
      await waitUntil(async () => (await page.locator(`[data-testid=apps-tool-${run.tool}]`).innerText()).includes("2.0.0"),
        `the ${run.tool} row does not show the installed version`);
    }
    assert(readFileSync(join(home, "npm.log"), "utf8").includes("i -g @openai/codex@latest\n"), "npm was not asked to install Codex");
  } finally {
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("en");
    await page.locator('html[lang="en"]').waitFor();
  }
});

test("the setup card above a client's providers installs its tool with the run's stages, then shows its version", async ({ page }) => {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: "Grok Build" }).click();
  const card = page.locator("[data-testid=tool-setup-card]");
  await card.getByText("Grok Build is not installed on this computer.").waitFor();
  const failure = card.getByRole("alert");
  // An install that leaves no working tool says so on the card; the card's words outlive it and
  // read in the language chosen since.
  writeFileSync(join(home, "npm.noop"), "");
  await card.getByRole("button", { name: "Install" }).click();
  await toastShown(page, "error", "Could not install Grok Build");
  const said = await failure.innerText();
  const grok = () => page.locator("[data-testid=sidebar]").getByRole("button", { name: "Grok Build" }).click();
  const language = async (code) => {
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption(code);
    await page.locator(`html[lang="${code}"]`).waitFor();
    await showMain(page);
    await grok();
  };
  try {
    await language("zh");
    await card.getByText("现在安装，即可在终端中使用这些供应商。").waitFor();
    const inChinese = await failure.innerText();
    assert(inChinese !== said && /\p{Script=Han}/u.test(inChinese), `the failure after the switch to Chinese: ${inChinese}`);
  } finally {
    await language("en");
  }
  assert((await failure.innerText()) === said, `the failure in English again: ${await failure.innerText()}`);
  // A failed install is told on the card, and stays in view while the next try runs.
  writeFileSync(join(home, "npm.fail"), "");
  await card.getByRole("button", { name: "Install" }).click();
  await toastShown(page, "error", "Could not install Grok Build");
  await waitUntil(async () => (await failure.innerText()) !== said, "the card kept the earlier failure");
  const failed = await failure.innerText();
  await card.getByRole("button", { name: "Install" }).click();
  const bar = card.getByRole("progressbar");
  await waitUntil(async () => (await bar.getAttribute("aria-valuenow").catch(() => null)) === "58",
    "the card never reached the install stage");
  assert((await card.innerText()).includes("正在安装 Grok Build"), `the card: ${await card.innerText()}`);
  assert(await card.locator("[data-testid=tool-setup-percent]").innerText() === "58%", "the bar's percent is written beside it");
  const barText = await card.locator("[data-testid=tool-setup-progress]").innerText().catch(() => "");
  assert(barText.includes("正在安装 Grok Build") && barText.includes("58%"), `the bar's own words: ${barText}`);
  assert((await failure.innerText()) === failed, "the last failure left the card when the next try began");
  // The run goes on while another app is shown: the card opened again shows it, and offers no second install.
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: "Codex" }).click();
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: "Grok Build" }).click();
  await waitUntil(async () => (await bar.getAttribute("aria-valuenow").catch(() => null)) === "58", "the card opened again lost the run");
  assert(await card.getByRole("button", { name: "Install" }).isDisabled(), "the card opened again offers a second install");
  const [track, fill] = await bar.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el.firstElementChild).backgroundColor]);
  assert(track !== fill, `the bar's fill stands out from its track: ${track} / ${fill}`);
  await page.screenshot({ path: join(OUT, "tools-setup-card.png") });
  // The Apps page shares the run: its row follows it and offers no second action meanwhile.
  await openApps(page);
  const row = page.locator("[data-testid=apps-tool-grok]");
  await waitUntil(async () => (await row.locator("[data-testid=apps-tool-progress]").innerText().catch(() => ""))
    .includes("fetching @xai-official/grok 50%"), "the Apps page does not show the card's run on its row");
  assert(!(await row.locator("[data-testid=apps-tool-install-grok]").isEnabled()), "the Apps page offers a second install meanwhile");
  // The run ends while its card is closed: the Apps page shows what the card found, without a
  // check of its own; the card opened again shows the installed version.
  writeFileSync(join(home, "npm.go"), "");
  await page.getByText("Grok Build installed").waitFor();
  await waitUntil(async () => (await row.innerText()).includes("2.0.0"), "the Apps page kept the version from before the install");
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: "Grok Build" }).click();
  await card.getByText("Grok Build 2.0.0").waitFor();
  assert(!(await card.getByRole("progressbar").count()), "the card still shows the run's progress");
  assert(!(await card.getByRole("alert").count()), "the card still shows the failure after the install succeeded");
  assert(readFileSync(join(home, "npm.log"), "utf8").includes("i -g @xai-official/grok@latest --ignore-scripts=false"),
    "npm was not asked to install Grok Build with its flags");
});

await runPageChecks("tools", tests, {
  out: OUT,
  prepare(h) {
    home = h;
    const prefix = join(h, ".npm-global");
    npmInstall(prefix, "codex", "@openai/codex", "1.2.3");
    npmInstall(prefix, "gemini", "@google/gemini-cli", "0.3.0");
    // The npm beside them removes a package's folder and launcher, as a global uninstall does,
    // and installs a package only once the check lets it go on past its progress line.
    writeExec(join(prefix, "bin", "npm"), [
      `echo "$*" >> '${join(h, "npm.log")}'`,
      'if [ "$1" = i ]; then',
      `  if [ -e '${join(h, "npm.noop")}' ]; then rm -f '${join(h, "npm.noop")}'; echo "up to date in 1s"; exit 0; fi`,
      `  if [ -e '${join(h, "npm.fail")}' ]; then rm -f '${join(h, "npm.fail")}'; echo "npm error code E404" >&2; exit 1; fi`,
      // Past the throttle's 150 ms after the script's own first line, so the row shows it at once.
      '  pkg=${3%@latest}; sleep 0.3; echo "fetching $pkg 50%"',
      `  n=0; while [ ! -e '${join(h, "npm.go")}' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; rm -f '${join(h, "npm.go")}'`,
      `  dir='${join(prefix, "lib", "node_modules")}'/$pkg; mkdir -p "$dir/bin"`,
      '  case "$pkg" in @openai/codex) t=codex;; @xai-official/grok) t=grok;; *) t=gemini;; esac',
      `  printf '#!/bin/sh\\necho %s 2.0.0\\n' "$t" > "$dir/bin/cli.js"; chmod 700 "$dir/bin/cli.js"`,
      `  ln -sf "$dir/bin/cli.js" '${join(prefix, "bin")}'/$t`,
      '  echo "added 1 package in 1s"; exit 0',
      'fi',
      'case "$5" in',
      `  @openai/codex) rm -rf '${join(prefix, "lib/node_modules/@openai/codex")}' '${join(prefix, "bin/codex")}';;`,
      `  @google/gemini-cli) rm -rf '${join(prefix, "lib/node_modules/@google/gemini-cli")}' '${join(prefix, "bin/gemini")}';;`,
      "esac",
      "echo removed 1 package",
      "",
    ].join("\n"));
    writeExec(join(h, ".local", "bin", "claude"), "echo 0.1.0\n");
    // The program's installs find this npm first; should any other npm ever run, it stays
    // offline and inside the throwaway prefix.
    process.env.PATH = `${join(prefix, "bin")}:${process.env.PATH}`;
    process.env.npm_config_offline = "true";
    process.env.npm_config_prefix = prefix;
  },
});

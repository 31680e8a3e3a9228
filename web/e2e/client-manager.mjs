// Browser checks of the Apps page's client manager, in English and Chinese, against the real
// executable with the desktop host set to Windows and the manager's fake engine (the test
// switch honoured under a test home); states the fake engine does not reach by itself (a
// running download, a paused one left from an earlier start, a failed install) are answered
// by routes in front of the real commands. Last, a second start on the plain Linux host, whose
// page asks the manager nothing it would refuse.
//
// usage: node e2e/client-manager.mjs <path to quvixhub>
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  assert, call, freshHome, holdCommand, loadAs, runPageChecks, showMain, showSettings, startApp, stopApp, toastShown, waitUntil, watchConsole,
} from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });
process.env.QUVIX_TEST_DESKTOP_HOST = "windows";

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let home = "";

// A check that failed may have left a dialog open over the page.
async function closeDialogs(page) {
  while (await page.locator("dialog[open]").count()) await page.keyboard.press("Escape");
}

// The test switch makes a Windows host of the desktop-app manager only; Claude Desktop's status
// still comes from this Linux build, and it is what tells the page whether this system has
// desktop clients at all. On the Windows host the switch stands for, Claude Desktop runs: its
// status says so here, before the page first reads it.
const windowsPages = new WeakSet();
async function asWindowsHost(page) {
  if (windowsPages.has(page)) return;
  windowsPages.add(page);
  await page.route("**/ipc/get_claude_desktop_status", async (r) => answer(r, { ...(await (await r.fetch()).json()), supported: true }));
  await page.reload();
  await page.locator("[data-testid=nav-settings], [data-testid=nav-back]").first().waitFor();
}

async function openManager(page, { windows = true } = {}) {
  if (windows) await asWindowsHost(page);
  await closeDialogs(page);
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Apps|应用)$/ }).click();
  await page.locator("[data-testid=apps-page]").waitFor();
  await page.locator("[data-testid=cm-open]").click();
  const dialog = page.locator("[data-testid=cm-dialog]");
  await dialog.locator("[data-testid=cm-tab-clients]").click();
  await dialog.locator("[data-testid=cm-clients]").waitFor();
  return dialog;
}

async function closeManager(page) {
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=cm-dialog][open]").waitFor({ state: "detached" });
}

async function language(page, code) {
  await closeDialogs(page);
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(code);
  await page.locator(`html[lang="${code}"]`).waitFor();
}

/** The manager commands the page sends, in order, while `body` runs. */
async function recording(page, body) {
  const sent = [];
  const onRequest = (r) => {
    const m = r.url().match(/\/ipc\/((?:begin|end)_operation|win_[a-z_]+|retry_ancillary)$/);
    if (m && m[1] !== "win_plan_update") sent.push({ command: m[1], args: JSON.parse(r.postData() ?? "{}") });
  };
  page.on("request", onRequest);
  try {
    await body(sent);
  } finally {
    page.off("request", onRequest);
  }
  return sent;
}

const fail = (route, code, message) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ code, message }) });
const answer = (route, value) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value) });

test("a failed install shows its code's text with the details, and the operation is still ended", async ({ page }) => {
  await page.route("**/ipc/win_perform_update", (r) => fail(r, "signature", "Authenticode signer is not OpenAI"));
  try {
    const dialog = await openManager(page);
    const codex = dialog.locator("[data-testid=cm-client-codex-desktop]");
    await codex.getByText("Latest version 2.0.0.0").waitFor();
    const sent = await recording(page, async (s) => {
      await dialog.locator("[data-testid=cm-install-codex-desktop]").click();
      await page.locator("[data-testid=cm-confirm]").getByText("Install Codex Desktop").waitFor();
      await page.locator("[data-testid=cm-confirm]").getByText("Codex may close and restart during installation.", { exact: false }).waitFor();
      await page.locator("[data-testid=cm-confirm-ok]").click();
      await dialog.locator("[data-testid=cm-error]").getByText("The package's signature could not be verified.", { exact: false }).waitFor();
      await waitUntil(() => s.some((c) => c.command === "end_operation"), "end_operation was not sent after the failure");
    });
    const [begin, perform, end] = sent;
    assert(begin.command === "begin_operation" && begin.args.kind === "install", `first: ${JSON.stringify(begin)}`);
    assert(perform.command === "win_perform_update" && perform.args.confirm === true && perform.args.token === end.args.token,
      `the perform: ${JSON.stringify(perform)}`);
    assert(end.command === "end_operation", `last: ${JSON.stringify(end)}`);
    await dialog.locator("[data-testid=cm-error] summary").click();
    assert((await dialog.locator("[data-testid=cm-error-details]").innerText()) === "Authenticode signer is not OpenAI", "the details");
    // The end was real: a new operation can begin.
    assert((await call(page, "get_operation_snapshot")).body === null, "the failed install left its operation open");
    await closeManager(page);
  } finally {
    await page.unroute("**/ipc/win_perform_update");
  }
});

test("Codex Desktop is installed through the guarded run and shows as managed", async ({ page }) => {
  const dialog = await openManager(page);
  await dialog.locator("[data-testid=cm-client-codex-desktop]").getByText("Latest version 2.0.0.0").waitFor();
  const sent = await recording(page, async (s) => {
    await dialog.locator("[data-testid=cm-install-codex-desktop]").click();
    await page.locator("[data-testid=cm-confirm-ok]").click();
    await dialog.locator("[data-testid=cm-done]").getByText("Operation completed").waitFor();
    await waitUntil(() => s.some((c) => c.command === "end_operation"), "end_operation was not sent");
  });
  assert(sent.map((c) => c.command).join(",") === "begin_operation,win_perform_update,end_operation", `sent: ${JSON.stringify(sent)}`);
  assert(JSON.stringify(sent[1].args.expected) === JSON.stringify({ currentVersion: null, latestVersion: "2.0.0.0",
    packageMoniker: "OpenAI.Codex_2.0.0.0_x64", route: "msix-sideload" }), `the expectation: ${JSON.stringify(sent[1].args.expected)}`);
  const codex = dialog.locator("[data-testid=cm-client-codex-desktop]");
  await codex.getByText("Managed").waitFor();
  await waitUntil(async () => (await codex.locator("[data-testid=cm-status-codex-desktop]").innerText()).includes("Installed · 2.0.0.0"),
    "Codex does not show as installed");
  await page.screenshot({ path: join(OUT, "client-manager-installed-en.png") });
  await closeManager(page);
});

test("a running download pauses, a stage past interruption says so, and a paused one from an earlier start cannot resume", async ({ page }) => {
  let active = { id: "op-7", kind: "update", phase: "downloading", paused: false, historical: null, resume: null, cancellable: true,
    interruptible: true, progress: { downloaded: 1048576, total: 4194304, source: "mirror.example.com" } };
  const paused = { ...active, paused: true, cancellable: false, historical: { startedAt: "2026-12-01T00:00:00Z" },
    resume: { kind: "perform", installRoot: null, expectation: { currentVersion: "2.0.0.0", latestVersion: "2.1.0.0",
      packageMoniker: "OpenAI.Codex_2.1.0.0_x64", route: "msix-sideload" } } };
  await page.route("**/ipc/get_operation_snapshot", (r) => answer(r, active));
  await page.route("**/ipc/get_paused_operation_snapshot", (r) => answer(r, paused));
  await page.route("**/ipc/win_pause_download", (r) => answer(r, false));
  try {
    const dialog = await openManager(page);
    const panel = dialog.locator("[data-testid=cm-progress]");
    await panel.getByText("Downloading").waitFor();
    await panel.getByText("1.0 MB of 4.0 MB").waitFor();
    await panel.getByText("Source: mirror.example.com").waitFor();
    assert(await dialog.locator("[data-testid=cm-install-codex-desktop]").isDisabled(), "an action stays enabled while an operation runs");
    await panel.locator("[data-testid=cm-pause]").click();
    await dialog.getByText("This stage can no longer be interrupted. Wait for it to finish.").waitFor();

    const sent = await recording(page, async () => {
      active = null;
      // The manager has no completion for this operation: its outcome is not vouched for.
      await dialog.getByText("The previous operation has not been verified.", { exact: false }).waitFor();
      await panel.getByText("Download paused").waitFor();
      await page.locator("[data-testid=cm-paused-dot]").waitFor();
      await panel.locator("[data-testid=cm-resume]").click();
      await dialog.locator("[data-testid=cm-error]")
        .getByText("The installation changed since it was checked. Check again and confirm once more.").waitFor();
    });
    assert(!sent.some((c) => c.command === "begin_operation" || c.command === "win_perform_update"),
      `a historical download was resumed: ${JSON.stringify(sent)}`);
    await page.screenshot({ path: join(OUT, "client-manager-paused-en.png") });
    await closeManager(page);
  } finally {
    await page.unroute("**/ipc/get_operation_snapshot");
    await page.unroute("**/ipc/get_paused_operation_snapshot");
    await page.unroute("**/ipc/win_pause_download");
  }
});

test("an uninstall whose final steps need attention offers Retry final steps, which runs them", async ({ page }) => {
  await page.route("**/ipc/win_uninstall", (r) => answer(r, { success: true, removed: true, message: "Codex removed",
    outcome: { primaryOk: true, appState: "absent", path: null, recoveryActions: ["cleanup_metadata"] } }));
  try {
    const dialog = await openManager(page);
    await dialog.locator("[data-testid=cm-client-codex-desktop]").getByText("Managed").waitFor();
    const sent = await recording(page, async (s) => {
      await dialog.locator("[data-testid=cm-uninstall-codex-desktop]").click();
      await page.locator("[data-testid=cm-confirm]").getByText("Uninstall Codex Desktop").waitFor();
      await page.locator("[data-testid=cm-confirm]").getByText("Remove the client and keep accounts, sessions and configuration.").waitFor();
      await page.locator("[data-testid=cm-confirm-ok]").click();
      await dialog.getByText("The client operation finished, but some final steps need attention.").waitFor();
      await dialog.locator("[data-testid=cm-retry-final]").click();
      await waitUntil(() => s.some((c) => c.command === "retry_ancillary"), "the retry was not sent");
      await dialog.locator("[data-testid=cm-done], [data-testid=cm-attention], [data-testid=cm-error]").first().waitFor();
    });
    const uninstall = sent.find((c) => c.command === "win_uninstall");
    // The user's data stays: nothing is purged and the Codex home is kept.
    assert(uninstall.args.purgeUserData === false && uninstall.args.keepCodexHome === true && uninstall.args.confirm === true,
      `uninstall: ${JSON.stringify(uninstall.args)}`);
    assert(sent.some((c) => c.command === "begin_operation" && c.args.kind === "uninstall"), "the uninstall was not guarded");
    assert(sent.some((c) => c.command === "end_operation"), "the uninstall's operation was not ended");
    const retry = sent.find((c) => c.command === "retry_ancillary");
    assert(JSON.stringify(retry.args) === JSON.stringify({ request: { actions: ["cleanup_metadata"], path: null, purgeUserData: false },
      confirm: false, token: null }), `retry: ${JSON.stringify(retry.args)}`);
    // The real command ran the step on the fake engine.
    assert(!(await dialog.locator("[data-testid=cm-error]").count()), `the retry failed: ${await dialog.innerText()}`);
    await closeManager(page);
  } finally {
    await page.unroute("**/ipc/win_uninstall");
  }
});

test("the Apps page reads Codex Desktop's update plan at start while the manager stays closed", async ({ page }) => {
  await asWindowsHost(page);
  await closeDialogs(page);
  const settings = (await call(page, "get_client_settings")).body;
  assert((await call(page, "set_client_settings", { settings: { ...settings, checkOnStartup: true } })).status === 200, "a save failed");
  let planned = 0;
  const names = [];
  const seen = (r) => { const m = r.url().match(/\/ipc\/(\w+)$/); if (m) names.push(m[1]); if (r.url().endsWith("/ipc/win_plan_update")) planned++; };
  page.on("request", seen);
  try {
    await page.reload();
    await showMain(page);
    await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Apps|应用)$/ }).click();
    await page.locator("[data-testid=apps-page]").waitFor();
    await waitUntil(() => planned > 0, `the update plan was not read while the Apps page showed: ${names.join(",")}`);
    assert((await page.locator("[data-testid=cm-dialog][open]").count()) === 0, "the manager opened by itself");
  } finally {
    page.off("request", seen);
    await call(page, "set_client_settings", { settings });
  }
});

test("the dialog stays within 90 % of a low window and 780 px of a tall one, its body scrolling under the title and Close", async ({ page }) => {
  const before = page.viewportSize();
  try {
    for (const height of [600, 1400]) {
      await page.setViewportSize({ width: 1280, height });
      const dialog = await openManager(page);
      await dialog.locator("[data-testid=cm-tab-settings]").click();
      await dialog.locator("[data-testid=cm-settings]").waitFor();
      const limit = Math.min(780, height * 0.9);
      const box = await dialog.boundingBox();
      assert(box.height <= limit + 0.5, `a ${height} px window holds a dialog ${box.height} px high`);
      const close = await dialog.getByRole("button", { name: "Close", exact: true }).boundingBox();
      assert(close.y + close.height <= box.y + box.height, `Close lies outside the dialog in a ${height} px window`);
      // The settings tab is longer than either limit: what is cut off scrolls inside the body.
      const body = dialog.locator("[data-dialog-body]");
      assert(await body.evaluate((el) => el.scrollHeight > el.clientHeight), `the body of the dialog in a ${height} px window does not scroll`);
      await closeManager(page);
    }
  } finally {
    await page.setViewportSize(before);
  }
});

test("the settings form checks its URLs, stores 0 minutes as 60 s, and the environment checks are listed", async ({ page }) => {
  // Opened once before, the form shows the settings it read then while the opening reads them
  // again: that answer (with another interval, as if changed meanwhile) comes only after the
  // edits, and the edits are what is saved.
  await openManager(page);
  await closeManager(page);
  const held = await holdCommand(page, "get_client_settings", { change: (v) => ({ ...v, periodicCheckIntervalSeconds: 7200 }) });
  let dialog;
  try {
    dialog = await openManager(page);
    await dialog.locator("[data-testid=cm-tab-settings]").click();
    const form = dialog.locator("[data-testid=cm-settings]");
    await form.waitFor();
    await held.asked;
    assert(!(await form.locator("[data-testid=cm-source] option[value=official]").count()), "OpenAI official is offered on Windows");
    await form.locator("[data-testid=cm-source]").selectOption("custom");
    assert(await form.locator("[data-testid=cm-save]").isDisabled(), "a custom source without URL can be saved");
    await form.locator("[data-testid=cm-source]").selectOption("auto");
    await form.locator("[data-testid=cm-interval]").fill("0");
    held.release();
    await held.answered;
  } finally {
    held.release();
    await held.stop();
  }
  const form = dialog.locator("[data-testid=cm-settings]");
  const interval = form.locator("[data-testid=cm-interval]");
  assert((await interval.inputValue()) === "0", "the late settings put the old interval back");
  // Once the field is left, 0 minutes show as the least the form takes, 1.
  await interval.blur();
  assert((await interval.inputValue()) === "1", "0 minutes are not shown as 1 once the field is left");
  await form.locator("[data-testid=cm-save]").click();
  await page.getByText("Client manager settings saved").first().waitFor();
  assert((await call(page, "get_client_settings")).body.periodicCheckIntervalSeconds === 60, "0 minutes were not stored as 60 s");
  assert((await interval.inputValue()) === "1", "the form does not show the saved minute");
  // A cleared field stays empty while it is typed in: "5" typed into it is 5 minutes, not 15.
  await interval.fill("");
  await interval.pressSequentially("5");
  assert((await interval.inputValue()) === "5", `typing 5 into the cleared field shows ${await interval.inputValue()}`);
  await form.locator("[data-testid=cm-save]").click();
  await waitUntil(async () => (await call(page, "get_client_settings")).body.periodicCheckIntervalSeconds === 300, "5 minutes were not stored as 300 s");

  const env = dialog.locator("[data-testid=cm-environment]");
  await env.getByText("Windows App Installer").waitFor();
  assert((await env.locator("[data-testid=cm-check-appInstaller]").innerText()).includes("Unknown"), "App Installer's state");
  const metered = await env.locator("[data-testid=cm-check-meteredNetwork]").innerText();
  // The fake engine's connection is not metered unless a test says so.
  assert(metered.includes("Available") && !metered.includes("Unavailable") && metered.includes("not metered"), `the metered check: ${metered}`);
  await page.screenshot({ path: join(OUT, "client-manager-settings-en.png") });
  await closeManager(page);
});

test("diagnostics are copied and exported, a settings backup is restored, and a pending recovery is warned about", async (ctx) => {
  const { page } = ctx;
  let copied = null;
  const target = join(home, "exported", "quvixhub-client-diagnostics.json");
  mkdirSync(dirname(target), { recursive: true });
  let asked = null;
  await page.route("**/ipc/copy_text_to_clipboard", (r) => { copied = JSON.parse(r.request().postData()).text; return answer(r, null); });
  // The shell's save dialog, asked for a JSON file (the SQL dump's dialog offers SQL files only).
  const saveDialog = (url) => url.pathname.endsWith(`/ipc/${encodeURIComponent("plugin:dialog|save")}`);
  await page.route(saveDialog, (r) => { asked = JSON.parse(r.request().postData()).options; return answer(r, target); });
  await page.route("**/ipc/get_client_manager_info", async (r) => {
    const real = await (await r.fetch()).json();
    return answer(r, { ...real, recovery: { ...real.recovery, failed: 1 } });
  });
  try {
    // The program's own window, whose save dialog the check answers.
    await loadAs(ctx, true);
    // A second save leaves the first as the backup.
    const settings = (await call(page, "get_client_settings")).body;
    assert((await call(page, "set_client_settings", { settings: { ...settings, checkOnStartup: false } })).status === 200, "a save failed");
    const dialog = await openManager(page);
    await dialog.locator("[data-testid=cm-tab-settings]").click();
    await dialog.getByText("An installation transaction still needs recovery.", { exact: false }).waitFor();
    // The form, without edits of its own, follows the settings saved behind it.
    await dialog.getByRole("switch", { name: "Check client updates when QuvixHub starts" }).and(page.locator("[aria-checked=false]")).waitFor();
    await dialog.locator("[data-testid=cm-copy-diagnostics]").click();
    await dialog.locator("[data-testid=cm-diagnostics]").waitFor();
    await waitUntil(() => copied, "nothing was copied");
    assert(copied.includes("\"product\": \"QuvixHub\"") && !copied.includes(home), "the copied report");
    await dialog.locator("[data-testid=cm-export-diagnostics]").click();
    await waitUntil(() => existsSync(target), "the report was not exported");
    assert(asked?.defaultPath === "quvixhub-client-diagnostics.json", `the default name: ${JSON.stringify(asked)}`);
    assert(JSON.stringify(asked.filters) === JSON.stringify([{ name: "JSON", extensions: ["json"] }]), `the file kinds: ${JSON.stringify(asked)}`);
    assert(JSON.parse(readFileSync(target, "utf8")).product === "QuvixHub", "the exported report");

    await dialog.locator("[data-testid=cm-restore-settings]").click();
    await page.locator("[data-testid=cm-confirm]").getByText("Restore client manager backup").waitFor();
    await page.locator("[data-testid=cm-confirm-ok]").click();
    await page.getByText("Backup restored").first().waitFor();
    assert((await call(page, "get_client_settings")).body.checkOnStartup === settings.checkOnStartup, "the backup was not restored");
    await dialog.getByRole("switch", { name: "Check client updates when QuvixHub starts" }).and(page.locator("[aria-checked=true]")).waitFor();
    await closeManager(page);
  } finally {
    await page.unroute("**/ipc/copy_text_to_clipboard");
    await page.unroute(saveDialog);
    await page.unroute("**/ipc/get_client_manager_info");
    await loadAs(ctx, false);
  }
});

test("in a browser tab the diagnostics export is a download of the report, with no save dialog asked", async ({ page }) => {
  const dialogsAsked = [];
  const onRequest = (r) => { if (/\/ipc\/(save_file_dialog|plugin%3Adialog%7Csave)$/.test(r.url())) dialogsAsked.push(r.url()); };
  page.on("request", onRequest);
  try {
    const dialog = await openManager(page);
    await dialog.locator("[data-testid=cm-tab-settings]").click();
    const arrival = page.waitForEvent("download");
    await dialog.locator("[data-testid=cm-export-diagnostics]").click();
    const file = await arrival;
    assert(file.suggestedFilename() === "quvixhub-client-diagnostics.json", `file name: ${file.suggestedFilename()}`);
    assert(JSON.parse(readFileSync(await file.path(), "utf8")).product === "QuvixHub", "the downloaded report");
    assert(dialogsAsked.length === 0, "the browser tab asked for a save dialog");
    await closeManager(page);
  } finally {
    page.off("request", onRequest);
  }
});

test("a detected desktop client shows its version, and a detection that fails leaves the state unknown", async ({ page }) => {
  writeFileSync(join(home, "desktop-detection.json"),
    JSON.stringify([{ id: "claude-desktop", version: "1.2", path: "C:\\x\\claude.exe", launchTarget: "C:\\x\\claude.exe" }]));
  try {
    const dialog = await openManager(page);
    const claude = dialog.locator("[data-testid=cm-status-claude-desktop]");
    await waitUntil(async () => (await claude.innerText()) === "Installed · 1.2", "Claude Desktop is not shown installed");
    assert((await dialog.locator("[data-testid=cm-status-chatgpt-desktop]").innerText()) === "Not installed", "ChatGPT's state");
    await dialog.locator("[data-testid=cm-launch-claude-desktop]").waitFor();
    writeFileSync(join(home, "desktop-detection.json"), "[] trailing");
    await dialog.locator("[data-testid=cm-refresh]").click();
    await waitUntil(async () => (await claude.innerText()).startsWith("Installation status unknown"),
      "a failed detection does not leave the state unknown");
    await closeManager(page);
  } finally {
    rmSync(join(home, "desktop-detection.json"), { force: true });
  }
});

test("the dialog speaks Chinese, its error texts included", async ({ page }) => {
  const paused = { id: "op-9", kind: "update", phase: "downloading", paused: true, historical: { startedAt: "2026-12-01T00:00:00Z" },
    resume: null, cancellable: false, progress: { downloaded: 10, total: 100, source: null } };
  await page.route("**/ipc/get_paused_operation_snapshot", (r) => answer(r, paused));
  try {
    await language(page, "zh");
    const dialog = await openManager(page);
    await dialog.getByText("客户端管理").first().waitFor();
    await dialog.locator("[data-testid=cm-tab-clients]").getByText("客户端").waitFor();
    await dialog.locator("[data-testid=cm-progress]").getByText("下载已暂停").waitFor();
    await dialog.locator("[data-testid=cm-resume]").getByText("继续下载").click();
    await dialog.locator("[data-testid=cm-error]").getByText("安装状态在检查后发生了变化。请重新检查并再次确认。").waitFor();
    await dialog.locator("[data-testid=cm-tab-settings]").getByText("设置与诊断").click();
    await dialog.getByText("下载与更新").waitFor();
    await dialog.getByText("Windows 应用安装程序").waitFor();
    await page.screenshot({ path: join(OUT, "client-manager-zh.png") });
    await closeManager(page);
  } finally {
    await page.unroute("**/ipc/get_paused_operation_snapshot");
    await language(page, "en");
  }
});

test("without a folder dialog the page asks for the folder to be typed, and uses what was typed", async ({ page }) => {
  const dialog = await openManager(page);
  // Locating an existing install: the hint and the field stand in for the dialog.
  await dialog.locator("[data-testid=cm-locate]").click();
  await dialog.locator("[data-testid=cm-typed-folder]")
    .getByText("type the full path of the folder where Codex is installed", { exact: false }).waitFor();
  assert(!(await dialog.locator("[data-testid=cm-error]").count()), `an error is shown: ${await dialog.innerText()}`);
  await dialog.locator("[data-testid=cm-tab-settings]").click();
  await dialog.getByRole("button", { name: "Choose portable installation folder" }).click();
  const typed = dialog.locator("[data-testid=cm-typed-folder]");
  await typed.getByText("type the full path of the installation folder", { exact: false }).waitFor();
  const target = join(home, "apps", "Typed Codex");
  await typed.locator("[data-testid=cm-typed-folder-input]").fill(target);
  await typed.locator("[data-testid=cm-typed-folder-use]").click();
  await waitUntil(async () => (await dialog.locator("[data-testid=cm-install-root]").innerText()) === target,
    "the typed folder did not become the installation folder");
  assert(!(await dialog.locator("[data-testid=cm-typed-folder]").count()), "the field stays after its folder was used");
  await closeManager(page);
});

// Waits for the operation to end and checks that what was sent is one guarded Mac update of
// builds 10 → 12 in /Applications, under the operation's own token; gives the update's arguments.
async function guardedMacUpdateSent(sent) {
  await waitUntil(() => sent.some((c) => c.command === "end_operation"), "end_operation was not sent");
  const changes = sent.filter((c) => c.command !== "mac_plan_update");
  assert(changes.map((c) => c.command).join(",") === "begin_operation,mac_perform_update,end_operation", `sent: ${JSON.stringify(changes)}`);
  assert(changes[0].args.kind === "update", `begin: ${JSON.stringify(changes[0].args)}`);
  assert(JSON.stringify(changes[1].args.expected) === JSON.stringify({ fromBuild: 10, toBuild: 12, path: "/Applications/Codex.app",
    fromVersion: "1.0", toVersion: "1.2" }) && changes[1].args.token === changes[2].args.token, `the update: ${JSON.stringify(changes[1].args)}`);
  return changes[1].args;
}

// The host reads as a Mac with a managed Codex 1.0 in /Applications.
const actAsAMacWithCodex = (page) => page.route("**/ipc/get_client_manager_info", async (r) =>
  answer(r, { ...(await (await r.fetch()).json()), platform: "macos",
    codex: { installed: { shortVersion: "1.0", path: "/Applications/Codex.app" }, status: "managed" } }));

// Every operation and platform command the page sends, with its arguments, in order.
function recordManagerCommands(page) {
  const sent = [];
  const onRequest = (r) => {
    const m = r.url().match(/\/ipc\/((?:begin|end)_operation|(?:mac|win)_[a-z_]+)$/);
    if (m) sent.push({ command: m[1], args: JSON.parse(r.postData() ?? "{}") });
  };
  page.on("request", onRequest);
  return { sent, onRequest };
}

// A Mac host, answered by routes (this build has none): the Codex row reads the Mac plan with
// its delta saving, and an update of the copy there is the guarded Mac update of that copy.
test("on a Mac Codex Desktop is updated through the Mac commands, the plan's delta saving shown", async ({ page }) => {
  const plan = { plan: { upToDate: false, currentBuild: 10, latestBuild: 12, latestShortVersion: "1.2", strategy: { kind: "delta", from_build: 10 },
    downloadUrl: "https://example.test/codex.delta", downloadSize: 2048, edSignature: null, fullSize: 8192, savingsPct: 75 } };
  await actAsAMacWithCodex(page);
  await page.route("**/ipc/mac_plan_update", (r) => answer(r, plan));
  await page.route("**/ipc/mac_perform_update", (r) => answer(r, { success: true, message: "updated" }));
  const { sent, onRequest } = recordManagerCommands(page);
  try {
    const dialog = await openManager(page);
    await dialog.locator("[data-testid=cm-check-updates]").click();
    const codex = dialog.locator("[data-testid=cm-client-codex-desktop]");
    await codex.getByText("Delta update, saves 75%", { exact: false }).waitFor();
    await codex.getByText("Latest version 1.2", { exact: false }).waitFor();
    await dialog.locator("[data-testid=cm-install-codex-desktop]").click();
    await page.locator("[data-testid=cm-confirm]").getByText("Update Codex Desktop").waitFor();
    await page.locator("[data-testid=cm-confirm-ok]").click();
    await dialog.locator("[data-testid=cm-done]").getByText("Operation completed").waitFor();
    const update = await guardedMacUpdateSent(sent);
    assert(update.confirm === true, `the update is not confirmed: ${JSON.stringify(update)}`);
    assert(sent.some((c) => c.command === "mac_plan_update" && c.args.simulatedBuild === null), "the Mac plan was not asked for");
    assert(!sent.some((c) => c.command.startsWith("win_")), `a Windows command on a Mac: ${JSON.stringify(sent)}`);
    await closeManager(page);
  } finally {
    page.off("request", onRequest);
    await page.unroute("**/ipc/get_client_manager_info");
    await page.unroute("**/ipc/mac_plan_update");
    await page.unroute("**/ipc/mac_perform_update");
  }
});

// A Mac's paused update goes on with what it confirmed: the guarded Mac update of the recorded
// builds and folder, never a Windows install and never the stale-context error.
test("on a Mac a paused download resumes as the guarded Mac update it confirmed", async ({ page }) => {
  const paused = { id: "op-11", kind: "update", phase: "downloading", paused: true, historical: null, cancellable: false,
    progress: { downloaded: 40, total: 100, source: "mirror" },
    resume: { kind: "perform", installRoot: null, expectation: { platform: "macos", currentBuild: 10, targetBuild: 12,
      installPath: "/Applications/Codex.app", currentVersion: "1.0", targetVersion: "1.2" } } };
  let resumed = false;
  await actAsAMacWithCodex(page);
  await page.route("**/ipc/get_paused_operation_snapshot", (r) => answer(r, resumed ? null : paused));
  await page.route("**/ipc/mac_perform_update", (r) => { resumed = true; return answer(r, { success: true, message: "updated" }); });
  const { sent, onRequest } = recordManagerCommands(page);
  try {
    const dialog = await openManager(page);
    await dialog.locator("[data-testid=cm-progress]").getByText("Download paused").waitFor();
    await dialog.locator("[data-testid=cm-resume]").click();
    await dialog.locator("[data-testid=cm-done]").getByText("Operation completed").waitFor();
    await guardedMacUpdateSent(sent);
    assert(!(await dialog.locator("[data-testid=cm-error]").count()), "the resume showed an error");
    await closeManager(page);
  } finally {
    page.off("request", onRequest);
    await page.unroute("**/ipc/get_client_manager_info");
    await page.unroute("**/ipc/get_paused_operation_snapshot");
    await page.unroute("**/ipc/mac_perform_update");
  }
});

// The second instance is opened in this run's browser: its port makes it an origin of its own,
// with storage of its own, and a second Chromium would cost its start for nothing.
test("on the plain Linux host the dialog shows the unsupported state, in English and Chinese, without a refused call", async (ctx) => {
  delete process.env.QUVIX_TEST_DESKTOP_HOST;
  const app = await startApp(freshHome());
  let page;
  try {
    page = await ctx.browser.newPage();
    const errors = watchConsole(page);
    // The calls sent from the opening of the dialog on, and those of them refused.
    let watching = false;
    const sent = new Set();
    const refused = [];
    page.on("request", (r) => { if (watching && /\/ipc\//.test(r.url())) sent.add(r); });
    page.on("response", (r) => {
      if (sent.has(r.request()) && r.status() >= 400) refused.push(`${r.url().split("/ipc/").pop()} ${r.status()}`);
    });
    await page.goto(app.url);
    await page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();
    for (const [code, words] of [
      ["en", { unsupported: "Not supported on this system", download: "Official download", page: "Download page" }],
      ["zh", { unsupported: "此系统不支持", download: "官方下载", page: "下载页面" }],
    ]) {
      if (code !== "en") await language(page, code);
      watching = true;
      const dialog = await openManager(page, { windows: false });
      await dialog.locator("[data-testid=cm-unsupported]").waitFor();
      // Each client reads as the Apps page says of Claude Desktop here, with one way to its page.
      for (const id of ["codex-desktop", "chatgpt-desktop", "claude-desktop"]) {
        const row = dialog.locator(`[data-testid=cm-client-${id}]`);
        await row.getByRole("button", { name: words.download }).waitFor();
        const status = await row.locator(`[data-testid=cm-status-${id}]`).innerText();
        assert(status === words.unsupported, `${code}: ${id} reads ${status}`);
        assert(!(await row.getByRole("button", { name: words.page }).count()), `${code}: ${id} offers two buttons to its download page`);
      }
      assert(!(await dialog.locator("[data-testid=cm-locate], [data-testid=cm-check-updates]").count()), "Windows-only actions are offered");
      await dialog.locator("[data-testid=cm-tab-settings]").click();
      await dialog.locator("[data-testid=cm-settings]").waitFor();
      assert(!(await dialog.locator("[data-testid=cm-environment]").count()), "the Windows environment checks are shown");
      assert(!(await dialog.locator("[data-testid=cm-error]").count()), `an error is shown: ${await dialog.innerText()}`);
      // The unsupported state is shown from the answers the page has: none of them was refused.
      await page.screenshot({ path: join(OUT, `client-manager-linux-${code}.png`) });
      assert(refused.length === 0, `${code}: refused calls: ${refused.join(", ")}`);
      await closeManager(page);
      watching = false;
    }
    await language(page, "en");

    // A Codex reset restarts Codex, and opens its desktop client again only where there is one:
    // here the manager is not asked for it, and no failed restart is reported. (The restart
    // itself is answered here: it would end this machine's Codex processes.)
    await page.route("**/ipc/restart_codex", (r) => answer(r, null));
    const askedInfo = [];
    page.on("request", (r) => { if (r.url().endsWith("/ipc/get_client_manager_info")) askedInfo.push(r.url()); });
    const synced = page.waitForResponse((r) => r.url().endsWith("/ipc/sync_quvix_account_groups"));
    await showMain(page);
    await page.locator("[data-testid=nav-app-codex]").click();
    await page.locator("[data-testid=reset-config-button]").click();
    await page.locator("[data-testid=reset-config-confirm]").click();
    await toastShown(page, "success", "Configuration reset");
    // The groups are synchronised after the restart and the launch: the reset's last step.
    await synced;
    // Nobody is signed in to Quvix here: the sync's refusal is said in the page's words.
    const syncSaid = await toastShown(page, "warning", "Model sync failed");
    assert(syncSaid.includes("Model sync failed: Sign in to your Quvix account first"), `the sync warning: ${syncSaid}`);
    assert(askedInfo.length === 0, "the reset asked the manager for a desktop client to launch");
    const warned = await page.evaluate(() => window.__quvixToastsShown.filter((t) => /restart Codex/i.test(t.text)).map((t) => t.text));
    assert(warned.length === 0, `the reset warned: ${warned.join(" | ")}`);
    assert(errors.length === 0, `console errors: ${errors.join("\n")}`);
  } finally {
    await page?.close().catch(() => {});
    await stopApp(app);
    process.env.QUVIX_TEST_DESKTOP_HOST = "windows";
  }
});

await runPageChecks("client-manager", tests, { out: OUT, prepare(h) { home = h; } });

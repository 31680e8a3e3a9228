// Browser checks of the Skills panel: the real executable on a throwaway home, driven through
// Debian's Chromium, in English and Chinese. No packet leaves the machine: a loopback HTTPS
// server with a certificate made for this run plays the code host, serving the branch archive
// of one repository and refusing every other (the default repositories among them), which is
// what the discover checks look at.
//
// usage: node e2e/skills.mjs <path to quvixhub>
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { animationsDone, assert, call, closeToasts, menuItemsHiddenAtFoot, runPageChecks, showMain, showSettings, toastShown, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

// A matrix cell is a pressed-state button: pressed while the skill is on for that app.
const pressed = async (cell) => (await cell.getAttribute("aria-pressed")) === "true";
const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const RAW_KEY = /\b(common|skills)\.(?!sh\b)[a-z][A-Za-z.]+/;

// ---- a ZIP file with stored entries ------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function zipFile(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const nameBuf = Buffer.from(name);
    const data = Buffer.from(text);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24); central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  const count = Object.keys(entries).length;
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(count, 8); end.writeUInt16LE(count, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const skillMd = (name, description) => `---\nname: ${name}\ndescription: ${description}\n---\n# ${name}\n`;

// ---- the code host on 127.0.0.1 -----------------------------------------------------------------------

// The program trusts only this certificate (SSL_CERT_FILE) and reads repositories from this
// origin (QUVIX_TEST_CODE_HOST, honoured under a test home only).
const certDir = mkdtempSync(join(tmpdir(), "quvix-e2e-cert-"));
execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
  "-keyout", join(certDir, "key.pem"), "-out", join(certDir, "cert.pem"), "-days", "2", "-subj", "/CN=localhost",
  "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], { stdio: "ignore" });
// Branch archives by path; "/acme/kit/archive/refs/heads/main.zip" is the one repository here.
const archives = new Map();
// While set, the code host answers only once it settles: a check held open this way shows what
// the page does meanwhile.
let codeHostHold = null;
const codeHost = createServer({ key: readFileSync(join(certDir, "key.pem")), cert: readFileSync(join(certDir, "cert.pem")) }, async (req, res) => {
  if (codeHostHold) await codeHostHold;
  const body = archives.get(req.url);
  res.writeHead(body ? 200 : 404, { "Content-Type": "application/zip" });
  res.end(body ?? "Not Found");
});
await new Promise((r) => codeHost.listen(0, "127.0.0.1", r));
codeHost.unref();
process.env.SSL_CERT_FILE = join(certDir, "cert.pem");
process.env.QUVIX_TEST_CODE_HOST = `https://localhost:${codeHost.address().port}`;
process.on("exit", () => rmSync(certDir, { recursive: true, force: true }));

const KIT = "/acme/kit/archive/refs/heads/main.zip";
function serveKit(version) {
  archives.set(KIT, zipFile({
    "kit-main/sheet-kit/SKILL.md": skillMd("Sheet Kit", `Spreadsheets ${version}`),
    "kit-main/sheet-kit/VERSION": version,
    "kit-main/chart-kit/SKILL.md": skillMd("Chart Kit", `Charts ${version}`),
  }));
}

// ---- page helpers ------------------------------------------------------------------------------------

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await showMain(page);
}

/** The page's tab strip sits under the toasts: a tab is clicked once they are closed. */
async function showSkillsTab(page, tab) {
  await closeToasts(page);
  await page.locator(`[data-testid=skills-tab-${tab}]`).click();
}

async function openSkills(page) {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Skills|技能)$/ }).click();
  await page.locator("[data-testid=skills-page]").waitFor();
  await showSkillsTab(page, "installed");
}

async function screenshots(page, name) {
  const raw = RAW_KEY.exec(await page.locator("body").innerText());
  assert(!raw, `${name}: a raw text key is shown: ${raw?.[0]}`);
  await animationsDone(page);
  await page.screenshot({ path: join(OUT, `skills-${name}.png`) });
}

const exists = (p) => {
  try {
    lstatSync(p);
    return true;
  } catch {
    return false;
  }
};

// ---- checks -----------------------------------------------------------------------------------------

test("en: unmanaged skills are imported, a ZIP install is placed, switched off in one app, uninstalled and restored", async ({ page, home }) => {
  await setLanguage(page, "en");
  await openSkills(page);
  await page.locator("[data-testid=skills-empty]").waitFor();
  await screenshots(page, "empty-en");
  // Discover, once opened, stays: an import later reads its list again.
  const firstRead = page.waitForResponse("**/ipc/discover_available_skills");
  await showSkillsTab(page, "discover");
  await firstRead;
  // The header's help shows its title and its text; Escape closes it, and Discover stays.
  await page.locator("[data-testid=skills-help]").click();
  const help = page.locator("[data-testid=skills-help-text]");
  const helpText = await help.innerText();
  assert(helpText.startsWith("How Skills sync") && helpText.includes("Claude Desktop and OpenClaw don't support Skills"),
    `the help reads ${JSON.stringify(helpText)}`);
  await page.keyboard.press("Escape");
  await help.waitFor({ state: "detached" });
  assert(await page.locator("[data-testid=skills-discover]").isVisible(), "Escape on the help left Discover");
  await showSkillsTab(page, "installed");

  // The folder found in Claude's and Codex's skills directories is offered once.
  await page.locator("[data-testid=skills-empty-import]").click();
  const dialog = page.locator("[data-testid=skills-import-dialog][open]");
  await dialog.locator("[data-testid=skills-import-list] li", { hasText: "Local Helper" }).waitFor();
  assert((await dialog.locator("[data-testid=skills-import-list] li").count()) === 1, "the folder is listed more than once");
  assert((await dialog.innerText()).includes("Found in: Claude Code, Codex"), "the places are not named");
  await screenshots(page, "import-en");
  // The page reads the settings again when the window comes back: what was chosen here stays.
  // The browser hands that read over with Codex hidden, so its arrival shows in the app list.
  const search = dialog.locator("input[type=search]");
  const claudeBox = dialog.locator("[data-testid=skills-import-app-claude]");
  await search.fill("Local");
  await claudeBox.uncheck();
  await page.route("**/ipc/get_settings", async (route) => {
    const response = await route.fetch();
    const settings = await response.json();
    await route.fulfill({ response, json: { ...settings, visibleApps: { ...(settings.visibleApps ?? {}), codex: false } } });
  });
  try {
    await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
    await dialog.locator("[data-testid=skills-import-app-codex]").waitFor({ state: "detached" });
  } finally {
    await page.unroute("**/ipc/get_settings");
  }
  assert((await search.inputValue()) === "Local" && !(await claudeBox.isChecked()), "a new read of the settings undid the choices");
  await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
  await dialog.locator("[data-testid=skills-import-app-codex]").waitFor();
  await claudeBox.check();
  const readAgain = page.waitForRequest("**/ipc/discover_available_skills");
  await dialog.locator("[data-testid=skills-import-confirm]").click();
  await toastShown(page, "success", "Successfully imported 1 skill");
  await readAgain;
  await page.locator("[data-testid=skill-row-local-helper]").waitFor();
  const store = (await call(page, "get_tandro_skills_dir")).body;
  assert(existsSync(join(store, "local-helper", "SKILL.md")), "the import did not copy into the store");

  // The headless program has no window for the file picker: the browser's chooser gives the
  // file, whose bytes go over the bridge and install as a file picked from disk would.
  const upload = join(home, "uploads", "zip-notes.zip");
  mkdirSync(dirname(upload), { recursive: true });
  // A skill at the archive's top without a name of its own is named by the file.
  writeFileSync(upload, zipFile({ "SKILL.md": "---\ndescription: Notes from a ZIP\n---\n# Notes\n" }));
  await page.locator("[data-testid=skills-add]").click();
  // A browser tab knows it has no file dialog: it asks for none before the browser's chooser.
  let dialogAsked = false;
  const onRequest = (r) => { if (r.url().endsWith("/ipc/open_zip_file_dialog")) dialogAsked = true; };
  page.on("request", onRequest);
  const chooser = page.waitForEvent("filechooser");
  await page.locator("[data-testid=skills-add-zip]").click();
  await (await chooser).setFiles(upload);
  page.off("request", onRequest);
  assert(!dialogAsked, "the browser tab asked for the file dialog");
  await toastShown(page, "success", "Installed zip-notes");
  await page.locator("[data-testid=skill-row-zip-notes]").waitFor();
  assert(existsSync(join(store, "zip-notes", "SKILL.md")) && exists(join(home, ".claude", "skills", "zip-notes")),
    "the uploaded ZIP was not installed under its file's name");
  assert(!(await page.locator("[data-toast=error]").count()), "the upload reported an error");

  // A ZIP install (the file dialog is the desktop's own; the page's command is called directly).
  const zip = join(home, "pdf-tools.zip");
  writeFileSync(zip, zipFile({ "pdf-tools/SKILL.md": skillMd("PDF Tools", "Read and fill PDF forms"), "pdf-tools/notes.txt": "hi\n" }));
  const installed = await call(page, "install_skills_from_zip", { filePath: zip, currentApp: "claude" });
  assert(installed.status === 200 && installed.body.installed.length === 1, `the ZIP install failed: ${JSON.stringify(installed.body)}`);
  assert((await call(page, "toggle_skill_app", { id: installed.body.installed[0].id, app: "codex", enabled: true })).status === 200,
    "enabling in Codex failed");
  await page.reload();
  await openSkills(page);
  const row = page.locator("[data-testid=skill-row-pdf-tools]");
  await row.waitFor();
  assert(exists(join(home, ".claude", "skills", "pdf-tools")) && exists(join(home, ".codex", "skills", "pdf-tools")),
    "the skill is not placed into Claude and Codex");
  await screenshots(page, "installed-en");

  // A copy of the name that could not be made, by the program or by the browser, says so.
  await page.route("**/ipc/copy_text_to_clipboard", (route) =>
    route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("无法访问剪贴板") }));
  await page.evaluate(() => {
    window.__copyKept = [navigator.clipboard?.writeText, document.execCommand];
    if (navigator.clipboard) navigator.clipboard.writeText = () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
    document.execCommand = () => false;
  });
  await row.getByRole("button", { name: "PDF Tools", exact: true }).click();
  await toastShown(page, "error", "Couldn't copy to the clipboard");
  await page.evaluate(() => {
    const [write, exec] = window.__copyKept;
    if (navigator.clipboard) navigator.clipboard.writeText = write;
    document.execCommand = exec;
  });
  await page.unroute("**/ipc/copy_text_to_clipboard");

  // Switching Codex off removes only Codex's entry.
  await row.locator("[data-testid=skill-cell-pdf-tools-codex][aria-pressed=true]").click();
  await waitUntil(async () => !exists(join(home, ".codex", "skills", "pdf-tools")), "Codex's entry was not removed");
  assert(exists(join(home, ".claude", "skills", "pdf-tools")), "Claude's entry went with Codex's");
  // The selection bar's "Enable in" is a menu of the apps: Codex chosen there puts it back.
  await row.getByRole("checkbox", { name: "PDF Tools" }).check();
  const bar = page.locator("[data-testid=skills-selection-bar]");
  await bar.getByRole("button", { name: "Enable in" }).click();
  const menu = bar.getByRole("menu");
  assert((await menu.getByRole("menuitem", { name: "Codex" }).count()) === 1, "the menu does not offer Codex");
  await menu.getByRole("menuitem", { name: "Codex" }).click();
  await waitUntil(async () => exists(join(home, ".codex", "skills", "pdf-tools")), "Enable in Codex did not place the skill");
  assert(!(await menu.count()), "the menu stayed open after the choice");
  await bar.getByRole("button", { name: "Cancel" }).click();
  await bar.waitFor({ state: "detached" });
  await row.locator("[data-testid=skill-cell-pdf-tools-codex][aria-pressed=true]").click();
  await waitUntil(async () => !exists(join(home, ".codex", "skills", "pdf-tools")), "Codex's entry was not removed again");

  // A write that fails marks its cell and is counted in its column's popover.
  const geminiSkills = join(home, ".gemini", "skills");
  rmSync(geminiSkills, { recursive: true, force: true });
  mkdirSync(dirname(geminiSkills), { recursive: true });
  writeFileSync(geminiSkills, "not a folder\n");
  await row.locator("[data-testid=skill-cell-pdf-tools-gemini][aria-pressed=false]").click();
  await row.locator("[data-testid=skill-cell-pdf-tools-gemini][data-state=fail]").waitFor();
  await page.locator("[data-testid=skills-column-gemini] button[aria-haspopup]").click();
  await page.locator("[data-testid=skills-column-gemini] [role=dialog]", { hasText: "1 write failed" }).waitFor();
  await page.keyboard.press("Escape");
  rmSync(geminiSkills);
  // A switch-off that fails leaves the skill on in Claude with its cell marked failed (neither on
  // nor off): the column's "Disable for all" still turns it off, and its Undo puts it back.
  await page.route("**/ipc/toggle_skill_app", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the folder is busy") }));
  try {
    await row.locator("[data-testid=skill-cell-pdf-tools-claude][aria-pressed=true]").click();
    await row.locator("[data-testid=skill-cell-pdf-tools-claude][data-state=fail]").waitFor();
  } finally {
    await page.unroute("**/ipc/toggle_skill_app");
  }
  assert(exists(join(home, ".claude", "skills", "pdf-tools")), "the refused switch-off removed Claude's entry");
  await page.locator("[data-testid=skills-column-claude] button[aria-haspopup]").click();
  await page.locator("[data-testid=skills-column-claude] [role=dialog]").getByRole("button", { name: "Disable for all" }).click();
  await toastShown(page, "success", /^Turned off \d+ Skills in Claude Code/);
  await waitUntil(async () => !exists(join(home, ".claude", "skills", "pdf-tools")), "the column's turn-off passed over the failed switch-off");
  await row.locator("[data-testid=skill-cell-pdf-tools-claude][data-state=off]").waitFor();
  await page.getByRole("button", { name: "Undo" }).last().click();
  // The cell turns on as the click lands; the entry comes when the write behind it is done.
  await row.locator("[data-testid=skill-cell-pdf-tools-claude][aria-pressed=true]").waitFor();
  await waitUntil(async () => exists(join(home, ".claude", "skills", "pdf-tools")), "Undo did not put Claude's entry back");
  // A search of only spaces is no search: with filters that leave nothing, the filters are named.
  await page.locator("[data-testid=skills-status-filter]").selectOption("none");
  await page.locator("[data-testid=skills-search]").fill("   ");
  await page.locator("[data-testid=skills-no-match]", { hasText: "No Skills match the filters" }).waitFor();
  await page.locator("[data-testid=skills-no-match]").getByRole("button", { name: "Clear filters" }).click();
  await page.locator("[data-testid=skills-search]").fill("");
  await row.waitFor();

  // No skill comes from a repository: nothing to download, nothing to update.
  await page.locator("[data-testid=skills-check-updates]").click();
  await toastShown(page, "success", "All skills are up to date");
  // The button's tooltip says when that was, and it ages while the page stands still.
  const checkButton = page.locator("[data-testid=skills-check-updates]");
  await waitUntil(async () => (await checkButton.getAttribute("title")) === "Last checked: just now", "the tooltip does not say the check was just now");
  await page.clock.fastForward("03:00");
  await waitUntil(async () => (await checkButton.getAttribute("title")) === "Last checked: 3 min ago",
    "three minutes on, the tooltip still does not read 3 min ago");
  // An update the service names for a skill that is not installed counts for nothing: the list
  // offers no "Has updates" to filter by.
  await page.route("**/ipc/check_skill_updates", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify({ updates: [{ id: "local:no-longer-here", name: "Gone" }], failures: [] }) }));
  try {
    await closeToasts(page);
    await checkButton.click();
    await toastShown(page, "success", "All skills are up to date");
    assert(await page.locator("[data-testid=skills-status-filter] option[value=updates]").isDisabled(),
      "Has updates is offered for an update of a skill that is not installed");
  } finally {
    await page.unroute("**/ipc/check_skill_updates");
  }

  // Uninstall keeps a backup; the backup restores it.
  await row.locator("[data-testid=skill-menu-pdf-tools]").click();
  await page.locator("[data-testid=skill-uninstall]").click();
  const uninstallText = await page.locator("[data-testid=skills-uninstall-confirm][open]").innerText();
  const backupsFolder = join(dirname((await call(page, "get_app_config_path")).body), "skill-backups");
  assert(backupsFolder === join(home, ".quvix", "skill-backups") && uninstallText.includes("~/.quvix/skill-backups") && !uninstallText.includes(home),
    `the uninstall dialog names the backups folder as: ${uninstallText}`);
  await page.locator("[data-testid=skills-uninstall-confirm][open]").getByRole("button", { name: "Uninstall" }).click();
  await toastShown(page, null, "Skill PDF Tools uninstalled");
  await row.waitFor({ state: "detached" });
  assert(!exists(join(home, ".claude", "skills", "pdf-tools")) && !existsSync(join(store, "pdf-tools")), "uninstall left files behind");
  await page.locator("[data-testid=skills-more]").click();
  await page.locator("[data-testid=skills-more-backups]").click();
  const backups = page.locator("[data-testid=skills-backups-dialog][open]");
  await backups.locator("[data-testid=skills-restore-pdf-tools]").waitFor();
  await screenshots(page, "backups-en");
  await backups.locator("[data-testid=skills-restore-pdf-tools]").click();
  await toastShown(page, "success", "Skill PDF Tools restored from backup");
  await backups.getByRole("button", { name: "Close" }).click();
  await row.waitFor();
  assert(existsSync(join(store, "pdf-tools", "notes.txt")), "the restore did not bring the files back");
  // The restore enabled it in both install targets: the list shows what the program holds,
  // without a reload.
  const restored = (await call(page, "get_installed_skills")).body.find((s) => s.directory === "pdf-tools");
  assert(restored.apps.claude && restored.apps.codex, `the restore enabled ${JSON.stringify(restored.apps)}`);
  await waitUntil(async () => (await pressed(row.locator("[data-testid=skill-cell-pdf-tools-codex]")))
    && (await pressed(row.locator("[data-testid=skill-cell-pdf-tools-claude]"))), "the list shows stale switches after the restore");
});

test("en: discover reports unreachable repositories; the manager adds, checks and removes one; the last target stays", async ({ page }) => {
  await setLanguage(page, "en");
  await openSkills(page);
  await showSkillsTab(page, "discover");
  await page.locator("[data-testid=skills-discover]").waitFor();
  // Offline, every default repository fails and the page says so instead of an empty list.
  const none = page.locator("[data-testid=discover-none]", { hasText: "Couldn't read repositories" });
  await none.waitFor({ timeout: 90000 });
  // Each repository comes with why it could not be read, not only its name.
  assert(/Couldn't read \d+ repositor(y|ies): [\w.-]+\/[\w.-]+ \(.+\)/.test(await none.innerText()), `no reasons: ${await none.innerText()}`);
  await screenshots(page, "discover-failed-en");
  // A whole read that fails shows the page's words, and the program's own under Details.
  await page.route("**/ipc/discover_available_skills", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("database is locked\nwhile reading skill_repos (attempt 3)") }));
  await none.getByRole("button", { name: "Retry" }).click();
  const failed = page.locator("[data-testid=discover-error]");
  await failed.waitFor();
  assert(!(await failed.locator("span").nth(1).innerText()).includes("attempt 3"), `the program's words are shown whole: ${await failed.innerText()}`);
  const details = failed.locator("[data-testid=discover-error-details]");
  await details.locator("summary").click();
  assert((await details.innerText()).includes("while reading skill_repos (attempt 3)"), `Details do not hold the program's words: ${await details.innerText()}`);
  await page.unroute("**/ipc/discover_available_skills");
  await failed.getByRole("button", { name: "Retry" }).click();
  await none.waitFor({ timeout: 90000 });

  await page.locator("[data-testid=discover-repo-filter]").click();
  await page.locator("[data-testid=discover-manage-repos]").click();
  const sheet = page.locator("[data-testid=skills-repo-manager]");
  await sheet.waitFor();
  // An open manager holds what the user is typing: a shortcut to another page waits for it.
  await page.keyboard.press("Control+,");
  assert(await page.locator("[data-testid=skills-page]").isVisible() && await sheet.isVisible(), "Ctrl+, left the Skills page while the repository manager was open");
  // A blank address is an address of the wrong form too: Add says so rather than doing nothing.
  await sheet.locator("[data-testid=skills-repo-url]").fill("   ");
  await sheet.locator("[data-testid=skills-repo-add]").click();
  await sheet.locator("[data-testid=skills-repo-error]", { hasText: "Invalid repository URL format" }).waitFor();
  await sheet.locator("[data-testid=skills-repo-url]").fill("not a repo");
  await sheet.locator("[data-testid=skills-repo-add]").click();
  await sheet.locator("[data-testid=skills-repo-error]", { hasText: "Invalid repository URL format" }).waitFor();
  // A branch the service refuses is told in the page's words under the fields, not as its code.
  await sheet.locator("[data-testid=skills-repo-url]").fill("acme/x");
  await sheet.locator("[data-testid=skills-repo-branch]").fill("feature/x.lock");
  await sheet.locator("[data-testid=skills-repo-add]").click();
  const refused = sheet.locator("[data-testid=skills-repo-error]", { hasText: "The repository reference is not valid" });
  await refused.waitFor();
  assert((await refused.innerText()).includes("Check the repository address and branch.") && !(await refused.innerText()).includes("INVALID_REPO_REF"),
    `the refusal reads: ${await refused.innerText()}`);
  // A second Enter while an add runs sends no second add.
  let adds = 0;
  let release = () => {};
  const held = new Promise((resolve) => { release = resolve; });
  await page.route("**/ipc/add_skill_repo", async (route) => { adds += 1; await held; await route.continue(); });
  const urlField = sheet.locator("[data-testid=skills-repo-url]");
  await sheet.locator("[data-testid=skills-repo-branch]").fill("");
  await urlField.fill("acme/twice");
  await urlField.press("Enter");
  await sheet.locator("[data-testid=skills-repo-add]:disabled").waitFor();
  await urlField.press("Enter");
  // A round trip of the page's own after the key: a second add would have been sent by then.
  await call(page, "get_skill_repos");
  assert(adds === 1, `Enter sent ${adds} adds while one ran`);
  release();
  const twice = sheet.locator("[data-testid=skills-repo-acme-twice]");
  await twice.waitFor({ timeout: 90000 });
  await page.unroute("**/ipc/add_skill_repo");
  await sheet.locator("[data-testid=skills-repo-add]:enabled").waitFor({ timeout: 90000 });
  await sheet.locator("[data-testid=skills-repo-remove-acme-twice]").click();
  await twice.waitFor({ state: "detached" });
  await closeToasts(page);
  await sheet.locator("[data-testid=skills-repo-url]").fill("https://github.com/acme/team-skills.git");
  await sheet.locator("[data-testid=skills-repo-branch]").fill("release/1.0");
  await sheet.locator("[data-testid=skills-repo-add]").click();
  // The stub refuses this repository: it is added, and the toast says why it could not be read.
  const unread = await toastShown(page, "warning", "Repository acme/team-skills added, but it could not be read: ", { timeout: 90000 });
  assert(!/detected 0 skills/.test(unread), "an unreadable repository reads as empty");
  const entry = sheet.locator("[data-testid=skills-repo-acme-team-skills]");
  await entry.waitFor();
  assert((await entry.innerText()).includes("release/1.0"), "the branch is not shown");
  const repos = (await call(page, "get_skill_repos")).body;
  assert(repos.some((r) => r.owner === "acme" && r.name === "team-skills" && r.branch === "release/1.0"), "the repository was not saved");
  await screenshots(page, "repos-en");
  await sheet.locator("[data-testid=skills-repo-remove-acme-team-skills]").click();
  await toastShown(page, "success", "Repository acme/team-skills removed");
  await entry.waitFor({ state: "detached" });
  await page.keyboard.press("Escape");

  // A branch the code host would refuse is refused here too.
  const bad = await call(page, "add_skill_repo", { repo: { owner: "acme", name: "x", branch: "feature/x.lock", enabled: true } });
  assert(bad.status !== 200 && String(bad.body).includes("INVALID_REPO_REF"), `a bad branch was accepted: ${JSON.stringify(bad.body)}`);

  await page.locator("[data-testid=skills-install-to]").click();
  for (const box of await page.locator("[data-testid^=skills-target-]").all()) if (await box.isChecked()) await box.click();
  assert((await page.locator("[data-testid^=skills-target-]:checked").count()) === 1, "the last install target could be unticked");
  // Escape closes the popover only, with the focus on a box or on its button; a click elsewhere closes it too.
  const targetBox = page.locator("[data-testid^=skills-target-]").first();
  await page.keyboard.press("Escape");
  await targetBox.waitFor({ state: "detached" });
  await page.locator("[data-testid=skills-install-to]").click();
  await targetBox.waitFor();
  await page.keyboard.press("Escape");
  await targetBox.waitFor({ state: "detached" });
  assert(await page.locator("[data-testid=skills-discover]").isVisible(), "Escape in the install-target popover left Discover");
  await page.locator("[data-testid=skills-install-to]").click();
  await targetBox.waitFor();
  await page.locator("[data-testid=discover-search]").click();
  await targetBox.waitFor({ state: "detached" });

  // A directory result: its install count beside the name, the directory and its repository below.
  await page.route("**/ipc/search_skills_sh", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify({ totalCount: 1, skills: [{ key: "acme/kit:pdf-tools", name: "PDF Tools", directory: "pdf-tools",
      repoOwner: "acme", repoName: "kit", repoBranch: "main", readmeUrl: null, installs: 12345 }] }) }));
  try {
    await page.locator("[data-testid=discover-source-directory]").click();
    await page.locator("[data-testid=discover-search]").fill("pdf");
    await page.locator("[data-testid=discover-search]").press("Enter");
    const found = page.locator("[data-testid=discover-row-pdf-tools]");
    await found.waitFor();
    const count = found.locator("[data-testid=discover-installs]");
    assert((await count.innerText()) === "12K" && (await count.getAttribute("title")) === "12345 installs",
      `the install count reads: ${await count.innerText()} / ${await count.getAttribute("title")}`);
    assert((await found.innerText()).includes("skills.sh · acme/kit"), `the second line reads: ${await found.innerText()}`);
    // Enter again on the same text keeps the results (the page is still fresh, nothing is asked).
    await page.locator("[data-testid=discover-search]").press("Enter");
    await found.waitFor();
    assert(!(await page.locator("[data-testid=skills-discover]").innerText()).includes("Nothing found"),
      "searching the same text again emptied the results");
    // A search sent from Installed lands in Discover's field; the directory and its results stay.
    await showSkillsTab(page, "installed");
    // The blanks around the search are no part of it: the message names the text, and that is sent.
    await page.locator("[data-testid=skills-search]").fill("  zz-no-such-skill ");
    await page.locator("[data-testid=skills-no-match]", { hasText: "No Skills match “zz-no-such-skill”" }).waitFor();
    await page.locator("[data-testid=skills-no-match]").getByRole("button", { name: "Search Discover for “zz-no-such-skill”" }).click();
    await page.locator("[data-testid=skills-discover]").waitFor();
    await waitUntil(async () => (await page.locator("[data-testid=discover-search]").inputValue()) === "zz-no-such-skill",
      "the search sent from Installed is not in Discover's field");
    assert(await page.locator("[data-testid=discover-source-directory]").getAttribute("aria-checked") === "true",
      "sending a search reset Discover's source");
    assert(await found.count() === 1, "sending a search dropped the directory results");
    await page.locator("[data-testid=discover-source-repos]").click();
    await page.locator("[data-testid=discover-search]").fill("");
    await showSkillsTab(page, "installed");
    await page.locator("[data-testid=skills-search]").fill("");
  } finally {
    await page.unroute("**/ipc/search_skills_sh");
  }

  // A later page that fails is told with Retry, which clears the list and searches from the start.
  const asked = [];
  const queries = [];
  let failNext = true;
  await page.route("**/ipc/search_skills_sh", (route) => {
    const { offset, query } = route.request().postDataJSON();
    asked.push(offset);
    queries.push(query);
    if (offset > 0 && failNext) {
      failNext = false;
      return route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the directory did not answer") });
    }
    const skill = (n) => ({ key: `acme/kit:s${n}`, name: `Paged ${n}`, directory: `paged-${n}`, repoOwner: "acme", repoName: "kit",
      repoBranch: "main", readmeUrl: null, installs: 1 });
    return route.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ totalCount: 2, skills: [skill(offset === 0 ? 1 : 2)] }) });
  });
  try {
    await showSkillsTab(page, "discover");
    await page.locator("[data-testid=discover-source-directory]").click();
    // One character asks nothing, also one written with two UTF-16 units; the next search
    // is the first the directory hears of.
    await page.locator("[data-testid=discover-search]").fill("𠀀");
    await page.locator("[data-testid=discover-search]").press("Enter");
    await page.locator("[data-testid=discover-search]").fill("paged");
    await page.locator("[data-testid=discover-search]").press("Enter");
    await page.locator("[data-testid=discover-row-paged-1]").waitFor();
    assert(queries.join("|") === "paged", `the directory was asked: ${queries.join("|")}`);
    await page.getByRole("button", { name: "Load More" }).click();
    const failed = page.locator("[data-testid=directory-error]");
    await failed.waitFor();
    assert((await failed.innerText()).includes("the directory did not answer"), `a failed page reads: ${await failed.innerText()}`);
    await failed.getByRole("button", { name: "Retry" }).click();
    await page.locator("[data-testid=discover-row-paged-1]").waitFor();
    assert(await page.locator("[data-testid=discover-row-paged-2]").count() === 0, "Retry kept the failed page's place instead of starting over");
    await page.getByRole("button", { name: "Load More" }).click();
    await page.locator("[data-testid=discover-row-paged-2]").waitFor();
    assert(await page.locator("[data-testid=discover-row-paged-1]").count() === 1, "the next page did not append to the first");
    await page.locator("[data-testid=discover-source-repos]").click();
    await page.locator("[data-testid=discover-search]").fill("");
  } finally {
    await page.unroute("**/ipc/search_skills_sh");
  }
});

test("en: a repository removed while its first read is running stays out of Discover", async ({ page }) => {
  await setLanguage(page, "en");
  await openSkills(page);
  await showSkillsTab(page, "discover");
  await page.locator("[data-testid=skills-discover]").waitFor();
  // The read of the new repository is held until the repository has been removed again; the
  // removal's own read goes to the program, which answers nothing for a repository it no
  // longer lists.
  let release;
  const held = new Promise((r) => { release = r; });
  const reads = [];
  await page.route("**/ipc/discover_repo_skills", async (route) => {
    reads.push(route.request().postDataJSON());
    if (reads.length > 1) return route.continue();
    await held;
    // A check that failed first has let the route go by now: nothing is left to answer then.
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ failures: [], skills: [{
      key: "acme/ghost:ghost-kit", name: "Ghost Kit", description: "late", directory: "ghost-kit", readmeUrl: null,
      repoOwner: "acme", repoName: "ghost", repoBranch: "main" }] }) }).catch(() => {});
  });
  try {
    await page.locator("[data-testid=discover-repo-filter]").click();
    await page.locator("[data-testid=discover-manage-repos]").click();
    const sheet = page.locator("[data-testid=skills-repo-manager]");
    await sheet.locator("[data-testid=skills-repo-url]").fill("acme/ghost");
    const asked = page.waitForRequest("**/ipc/discover_repo_skills");
    await sheet.locator("[data-testid=skills-repo-add]").click();
    await asked;
    await sheet.locator("[data-testid=skills-repo-remove-acme-ghost]").click();
    await toastShown(page, "success", "Repository acme/ghost removed");
    // The removal reads the repository again, and that newest read is the one the list takes.
    await waitUntil(async () => reads.length === 2, "removing a repository did not read it again");
    assert(reads[1].owner === "acme" && reads[1].name === "ghost", `the removal read ${JSON.stringify(reads[1])}`);
    release();
    // The late answer arrives after the removal: the add still reports it, the list ignores it.
    await toastShown(page, "success", "Repository acme/ghost added, detected 1 skill");
    await page.keyboard.press("Escape");
    assert(await page.locator("[data-testid=discover-row-ghost-kit]").count() === 0, "the removed repository's skills came back");
    const cached = await page.evaluate(() => localStorage.getItem("tandro-cache:skills.discoverable.v1") ?? "");
    assert(!cached.includes("ghost-kit"), "the removed repository's skills were cached again");
  } finally {
    release();
    await page.unroute("**/ipc/discover_repo_skills");
  }
});

test("en: a repository's skill is installed from Discover, its update is confirmed and backed up first", async ({ page, home }) => {
  await setLanguage(page, "en");
  serveKit("v1");
  await openSkills(page);
  await showSkillsTab(page, "discover");
  await page.locator("[data-testid=discover-repo-filter]").click();
  await page.locator("[data-testid=discover-manage-repos]").click();
  const sheet = page.locator("[data-testid=skills-repo-manager]");
  await sheet.locator("[data-testid=skills-repo-url]").fill("https://github.com/acme/kit");
  await sheet.locator("[data-testid=skills-repo-add]").click();
  await toastShown(page, "success", "Repository acme/kit added, detected 2 skills");
  await page.keyboard.press("Escape");

  // The repository menu lists it ticked, with its branch and its two skills; unticking it
  // takes its skills out of the list, ticking it again brings them back.
  await page.locator("[data-testid=discover-repo-filter]").click();
  const option = page.locator("[data-testid=discover-repo-option-acme-kit]");
  await option.waitFor();
  assert(/main\s*2/.test(await option.innerText()), `the menu shows ${await option.innerText()}`);
  await screenshots(page, "repo-menu-en");
  await option.locator("input").uncheck();
  await page.locator("[data-testid=discover-row-sheet-kit]").waitFor({ state: "detached" });
  assert(!(await call(page, "get_skill_repos")).body.find((r) => r.name === "kit").enabled, "unticking did not switch the repository off");
  await option.locator("input").check();
  await page.locator("[data-testid=discover-row-sheet-kit]").waitFor();
  await page.keyboard.press("Escape");

  // Claude first among the install targets, whatever the checks before left ticked.
  await page.locator("[data-testid=skills-install-to]").click();
  if (!(await page.locator("[data-testid=skills-target-claude]").isChecked())) await page.locator("[data-testid=skills-target-claude]").check();
  await page.locator("[data-testid=skills-install-to]").click();
  // A failed install keeps the service's whole long text on the row, its hint too, and offers Retry.
  await page.route("**/ipc/install_skill_unified", (route) => route.fulfill({ status: 400, contentType: "application/json",
    body: JSON.stringify(JSON.stringify({ code: "DOWNLOAD_TIMEOUT", context: { owner: "acme", name: "kit", timeout: "60" }, suggestion: "checkNetwork" })) }));
  await page.locator("[data-testid=discover-install-sheet-kit]").click();
  const failedRow = page.locator("[data-testid=discover-row-sheet-kit]");
  await failedRow.getByText("Install failed: Downloading acme/kit timed out after 60 seconds Check your network connection.", { exact: true }).waitFor();
  assert((await page.locator("[data-testid=discover-install-sheet-kit]").innerText()).trim() === "Retry", "a failed install offers no Retry");
  await page.unroute("**/ipc/install_skill_unified");
  await page.locator("[data-testid=discover-install-sheet-kit]").click();
  await toastShown(page, "success", "Installed Sheet Kit");
  await page.locator("[data-testid=discover-row-sheet-kit] [data-testid=discover-installed]").waitFor();
  // "Installed" on a Discover row shows that skill's row, focused, even where a search in the
  // list hid it (the search gives way); asked again for the same skill after the focus moved
  // on, it is shown again.
  await showSkillsTab(page, "installed");
  await page.locator("[data-testid=skills-search]").fill("no-such-skill");
  await page.locator("[data-testid=skills-no-match]").waitFor();
  await showSkillsTab(page, "discover");
  for (const ask of ["first", "second"]) {
    await page.locator("[data-testid=discover-row-sheet-kit] [data-testid=discover-installed]").click();
    await waitUntil(() => page.evaluate(() => document.activeElement?.getAttribute("data-testid") === "skill-row-sheet-kit"),
      `the ${ask} ask to show the installed skill did not focus its row`);
    assert(await page.locator("[data-testid=skills-search]").inputValue() === "", "the search that hid the skill asked for stayed");
    await page.locator("[data-testid=skills-search]").focus();
    await showSkillsTab(page, "discover");
  }
  assert(readFileSync(join(home, ".claude", "skills", "sheet-kit", "VERSION"), "utf8") === "v1", "Claude did not get the skill");

  // A new version upstream: the check asks first, the update replaces the files and keeps v1.
  serveKit("v2");
  await showSkillsTab(page, "installed");
  // The source filter keeps its label whichever source is chosen, with the source's count.
  const source = page.locator("[data-testid=skills-source-filter]");
  await source.selectOption("repo:acme/kit");
  const chosen = await source.evaluate((s) => s.selectedOptions[0].textContent);
  assert(/^Source: acme\/kit \(1\)$/.test(chosen), `the source filter reads ${chosen}`);
  await source.selectOption("all");
  let releaseHost;
  codeHostHold = new Promise((r) => { releaseHost = r; });
  // A switch clicked the moment the check starts, before the matrix takes its off look, is not
  // taken: the check holds no action flag, and the write would change the list it reports on.
  // Both clicks are made in the page, so the second lands well within the look's delay.
  const earlyClick = await page.evaluate(() => new Promise((done) => {
    const check = document.querySelector("[data-testid=skills-check-updates]");
    const cell = document.querySelector("[data-testid=skill-cell-sheet-kit-gemini]");
    const clickCell = () => {
      if (check.textContent !== "Checking...") return false;
      const offered = cell.getAttribute("aria-pressed") === "false" && !cell.disabled;
      cell.click();
      done(offered);
      return true;
    };
    const watch = new MutationObserver(() => { if (clickCell()) watch.disconnect(); });
    watch.observe(check, { subtree: true, childList: true, characterData: true });
    check.click();
  }));
  assert(earlyClick, "the Gemini switch was not an enabled, off switch when the check began");
  // The menus' actions and the button itself wait for the check like the matrix does (their
  // off look comes after a short delay).
  await waitUntil(() => page.locator("[data-testid=skills-check-updates]").isDisabled(), "Check Updates is offered while a check runs");
  await page.locator("[data-testid=skills-add]").click();
  for (const id of ["skills-add-zip", "skills-add-import"]) {
    await waitUntil(() => page.locator(`[data-testid=${id}]`).isDisabled(), `${id} is offered while an update check runs`);
  }
  // Escape closes a header menu as a click elsewhere does.
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=skills-add-zip]").waitFor({ state: "detached" });
  codeHostHold = null;
  releaseHost();
  const confirm = page.locator("[data-testid=skills-update-confirm][open]");
  await confirm.getByText("Update 1 Skill?").waitFor();
  assert(!(await pressed(page.locator("[data-testid=skill-cell-sheet-kit-gemini]"))), "a switch clicked as the update check began was taken");
  assert(!exists(join(home, ".gemini", "skills", "sheet-kit")), "a switch clicked as the update check began reached Gemini");
  assert((await confirm.innerText()).includes("Sheet Kit"), "the confirmation does not name the skill");
  assert(await confirm.locator("[data-testid=skills-update-list] a", { hasText: "Sheet Kit" }).count() === 1,
    "the confirmation does not link the skill to its repository");
  await screenshots(page, "update-confirm-en");
  await confirm.getByRole("button", { name: "Update 1" }).click();
  await toastShown(page, "success", "Skill Sheet Kit updated to latest version");
  assert(readFileSync(join(home, ".claude", "skills", "sheet-kit", "VERSION"), "utf8") === "v2", "the update did not reach Claude");
  await page.locator("[data-testid=skills-more]").click();
  await page.locator("[data-testid=skills-more-backups]").click();
  const backups = page.locator("[data-testid=skills-backups-dialog][open]");
  await backups.locator("[data-testid=skills-restore-sheet-kit]").waitFor();
  await backups.getByRole("button", { name: "Close" }).click();
  const saved = (await call(page, "get_skill_backups")).body.find((b) => b.skill.directory === "sheet-kit");
  assert(readFileSync(join(saved.backupPath, "skill", "VERSION"), "utf8") === "v1", "the backup does not hold the old version");
});

test("zh: the installed list and its switches in Chinese", async ({ page, home }) => {
  await setLanguage(page, "zh");
  await openSkills(page);
  const row = page.locator("[data-testid=skill-row-pdf-tools]");
  await row.waitFor();
  assert((await page.locator("[data-testid=skills-tab-installed]").innerText()).startsWith("已安装"), "the tab is not in Chinese");
  // A ZIP from the browser larger than the application takes is refused before it is read.
  const big = join(home, "uploads", "big.zip");
  mkdirSync(dirname(big), { recursive: true });
  writeFileSync(big, Buffer.alloc(32 * 1024 * 1024 + 1));
  await page.locator("[data-testid=skills-add]").click();
  const chooser = page.waitForEvent("filechooser");
  await page.locator("[data-testid=skills-add-zip]").click();
  await (await chooser).setFiles(big);
  await toastShown(page, "error", "ZIP 文件超过 32 MB");
  rmSync(big);
  await row.locator("[data-testid=skill-cell-pdf-tools-gemini][aria-pressed=false]").click();
  await waitUntil(async () => exists(join(home, ".gemini", "skills", "pdf-tools")), "enabling in Gemini did not place the skill");
  await page.locator("[data-testid=skills-more]").click();
  await page.locator("[data-testid=skills-more-storage]").click();
  await page.locator("[data-testid=skills-storage-sheet]", { hasText: "存储与同步" }).waitFor();
  // The skills folder is named from the user's home as "~" wherever that home is (this one is
  // no /home/<user>).
  await page.locator("[data-testid=skills-storage-sheet] code", { hasText: /^~\/\.quvix\/skills$/ }).waitFor();
  assert(!(await page.locator("[data-testid=skills-storage-sheet]").innerText()).includes(home), "the storage sheet names the home folder whole");
  // An open sheet holds the page: the settings shortcut does not leave it.
  await page.keyboard.press("Control+Comma");
  await animationsDone(page);
  assert(await page.locator("[data-testid=skills-storage-sheet]").isVisible(), "the settings shortcut closed the storage sheet");
  assert(await page.locator("[data-testid=settings-general]").count() === 0, "the settings shortcut left the Skills page");
  await page.locator("[data-testid=skills-resync]").click();
  await toastShown(page, null, /重新同步|未完全同步/);
  await screenshots(page, "storage-zh");
  await page.keyboard.press("Escape");
  await showSkillsTab(page, "discover");
  await page.locator("[data-testid=skills-discover]").waitFor();
  await page.locator("[data-testid=discover-refresh]", { hasText: "刷新仓库" }).waitFor();
  await screenshots(page, "discover-zh");
  const names = readdirSync(join(home, ".claude", "skills"));
  assert(names.includes("pdf-tools") && names.includes("local-helper"), `Claude's skills are ${names.join(", ")}`);
});

test("zh: installing from Discover, the update confirmation and the backups in Chinese", async ({ page, home }) => {
  await setLanguage(page, "zh");
  await openSkills(page);
  await showSkillsTab(page, "discover");
  await page.locator("[data-testid=discover-install-chart-kit]").click();
  // The apps are listed as Chinese lists them, as the "Install to" button names them.
  await toastShown(page, "success", "已安装 Chart Kit 并在 Claude Code、Codex 启用");

  serveKit("v3");
  await showSkillsTab(page, "installed");
  await page.locator("[data-testid=skills-check-updates]").click();
  const confirm = page.locator("[data-testid=skills-update-confirm][open]");
  await confirm.getByText("更新 2 个 Skill？").waitFor();
  await screenshots(page, "update-confirm-zh");
  await confirm.getByRole("button", { name: "更新 2 个" }).click();
  await toastShown(page, "success", "成功更新 2 个 Skill");
  assert(readFileSync(join(home, ".claude", "skills", "sheet-kit", "VERSION"), "utf8") === "v3", "the update did not reach Claude");

  await page.locator("[data-testid=skills-more]").click();
  await page.locator("[data-testid=skills-more-backups]").click();
  const backups = page.locator("[data-testid=skills-backups-dialog][open]");
  await backups.getByText("从备份恢复").first().waitFor();
  await backups.locator("[data-testid=skills-restore-chart-kit]").waitFor();
  await screenshots(page, "backups-zh");
  await backups.getByRole("button", { name: "关闭" }).click();
});

// One action at a time: while a resync is under way the storage move waits for it, as a move
// meanwhile would point links into folders that are being moved.
test("en: the storage move waits while a resync runs", async ({ page }) => {
  await setLanguage(page, "en");
  await openSkills(page);
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let reached;
  const arrived = new Promise((resolve) => { reached = resolve; });
  await page.route("**/ipc/resync_skills_to_apps", async (route) => {
    reached();
    await held;
    await route.continue();
  });
  await page.locator("[data-testid=skills-more]").click();
  await page.locator("[data-testid=skills-more-storage]").click();
  const sheet = page.locator("[data-testid=skills-storage-sheet]", { hasText: "Storage and sync" });
  await sheet.waitFor();
  await sheet.getByRole("radio", { name: /Shared folder/ }).check();
  const move = page.locator("[data-testid=skills-storage-move]");
  assert(await move.isEnabled(), "Move and switch is off although the choice differs");
  await page.locator("[data-testid=skills-resync]").click();
  await arrived;
  await waitUntil(async () => move.isDisabled(), "Move and switch stayed on while the resync ran");
  release();
  await toastShown(page, null, /Resynced|didn't fully sync/);
  await waitUntil(async () => move.isEnabled(), "Move and switch stayed off after the resync");
  await page.unroute("**/ipc/resync_skills_to_apps");
  await sheet.getByRole("radio", { name: /QuvixHub folder/ }).check();
  await page.keyboard.press("Escape");
});

// The matrix scrolls in its own box: a row's menu is drawn over it, so the menu of the last row
// of a matrix longer than the window shows whole (a menu inside the box was cut off below it).
test("en: the menu of the last row of a long matrix shows whole", async ({ page, home }) => {
  const folders = Array.from({ length: 14 }, (_, i) => `long-list-${String(i).padStart(2, "0")}`);
  for (const folder of folders) {
    mkdirSync(join(home, ".claude", "skills", folder), { recursive: true });
    writeFileSync(join(home, ".claude", "skills", folder, "SKILL.md"), skillMd(folder, "One of many"));
  }
  const imported = await call(page, "import_skills_from_apps", { imports: folders.map((directory) => ({ directory, apps: { claude: true } })) });
  assert(imported.status === 200, `the import failed: ${JSON.stringify(imported.body)}`);
  await page.reload();
  await setLanguage(page, "en");
  await openSkills(page);
  await page.locator(`[data-testid=skill-menu-${folders.at(-1)}]`).waitFor();
  const button = page.locator("[data-testid^=skill-menu-]").last();
  const menu = button.locator("xpath=..").getByRole("menu");
  const hidden = await menuItemsHiddenAtFoot(button, menu);
  assert(hidden.length === 0, `menu items cut off: ${hidden.join(", ")}`);
  // Drawn over the box, it is still the row's: a press outside closes it.
  await page.mouse.click(1, 1);
  await menu.waitFor({ state: "detached" });
});

test("en: a switch written from the matrix reads the list again, so a change made elsewhere shows", async ({ page, home }) => {
  const folders = ["reread-a", "reread-b"];
  for (const folder of folders) {
    mkdirSync(join(home, ".claude", "skills", folder), { recursive: true });
    writeFileSync(join(home, ".claude", "skills", folder, "SKILL.md"), skillMd(folder, "Read again"));
  }
  const imported = await call(page, "import_skills_from_apps", { imports: folders.map((directory) => ({ directory, apps: { claude: true } })) });
  assert(imported.status === 200, `the import failed: ${JSON.stringify(imported.body)}`);
  await page.reload();
  await setLanguage(page, "en");
  await openSkills(page);
  const cell = (folder) => page.locator(`[data-testid=skill-cell-${folder}-codex]`);
  await cell("reread-b").waitFor();
  assert(!(await pressed(cell("reread-b"))), "reread-b starts on in Codex");
  // Another window (the tray, a second page) switches reread-b on: this page's list does not know.
  const other = imported.body.find((s) => s.directory === "reread-b");
  assert((await call(page, "toggle_skill_app", { id: other.id, app: "codex", enabled: true })).status === 200, "the switch behind the page failed");
  await cell("reread-a").click();
  await waitUntil(async () => pressed(cell("reread-a")), "reread-a was not switched on");
  await waitUntil(async () => pressed(cell("reread-b")), "the list was not read again after the switch: reread-b still shows off");
});

test("en: an install target taken out of the sidebar for a while is a target again once it is shown again", async ({ page }) => {
  const before = await page.evaluate(() => localStorage.getItem("tandro:skills:install-to"));
  const settings = (await call(page, "get_settings")).body;
  const showGemini = async (on) => {
    const saved = await call(page, "save_settings", { settings: { ...settings, visibleApps: { ...settings.visibleApps, gemini: on } } });
    assert(saved.status === 200, `visible apps: ${JSON.stringify(saved.body)}`);
    await page.reload();
    await setLanguage(page, "en");
    await openSkills(page);
    await showSkillsTab(page, "discover");
    await page.locator("[data-testid=skills-install-to]").click();
  };
  try {
    await page.evaluate(() => localStorage.setItem("tandro:skills:install-to", JSON.stringify(["claude", "gemini"])));
    await showGemini(false);
    assert(await page.locator("[data-testid=skills-target-gemini]").count() === 0, "an app taken out of the sidebar is offered as a target");
    await page.locator("[data-testid=skills-target-codex]").check();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tandro:skills:install-to") ?? "null"));
    assert(JSON.stringify(stored) === JSON.stringify(["claude", "codex", "gemini"]), `stored targets: ${JSON.stringify(stored)}`);
    await showGemini(true);
    assert(await page.locator("[data-testid=skills-target-gemini]").isChecked(), "Gemini CLI is no target once shown again");
    assert((await page.locator("[data-testid=skills-install-to]").innerText()).includes("Claude Code and 2 more"), "the picker does not name three targets");
  } finally {
    await call(page, "save_settings", { settings });
    await page.evaluate((v) => (v === null ? localStorage.removeItem("tandro:skills:install-to") : localStorage.setItem("tandro:skills:install-to", v)), before);
    await page.reload();
  }
});

test("en: a long Discover list in a tall window draws rows down to the foot of its box, and more once the window grows", async ({ page }) => {
  // Sixty skills of one repository, answered in place of the code host, so the list is longer than any window.
  const skills = Array.from({ length: 60 }, (_, i) => ({
    key: `tall/kit:s${i}`, name: `Tall ${String(i).padStart(2, "0")}`, description: "row", directory: `tall-${i}`,
    repoOwner: "tall", repoName: "kit", repoBranch: "main",
  }));
  const answer = (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ skills, failures: [] }) });
  const cacheBefore = await page.evaluate(() => localStorage.getItem("tandro-cache:skills.discoverable.v1"));
  await page.route("**/ipc/discover_available_skills", answer);
  const rowsReachFoot = async () => {
    const list = page.locator("[data-testid=discover-list]");
    await waitUntil(async () => {
      const box = await list.boundingBox();
      const rows = page.locator("[data-testid^=discover-row-tall-]");
      const count = await rows.count();
      if (count === 0) return false;
      const last = await rows.nth(count - 1).boundingBox();
      return box && last && last.y + last.height >= box.y + box.height;
    }, "the rows drawn stop short of the list's foot");
  };
  try {
    await page.setViewportSize({ width: 1100, height: 1500 });
    await page.reload();
    await setLanguage(page, "en");
    await openSkills(page);
    await showSkillsTab(page, "discover");
    await page.locator("[data-testid=discover-row-tall-0]").waitFor();
    await rowsReachFoot();
    await page.setViewportSize({ width: 1100, height: 2200 });
    await rowsReachFoot();
  } finally {
    await page.unroute("**/ipc/discover_available_skills", answer);
    await page.setViewportSize({ width: 1100, height: 650 });
    await page.evaluate((v) => (v === null ? localStorage.removeItem("tandro-cache:skills.discoverable.v1")
      : localStorage.setItem("tandro-cache:skills.discoverable.v1", v)), cacheBefore);
    await page.reload();
  }
});

await runPageChecks("skills", tests, {
  out: OUT,
  // Time moves on its own; a check moves it further where it needs a later moment.
  pageClock: true,
  prepare: (home) => {
    // The same unmanaged folder in two clients, and a dot folder that is never offered.
    for (const client of [".claude", ".codex"]) {
      mkdirSync(join(home, client, "skills", "local-helper"), { recursive: true });
      writeFileSync(join(home, client, "skills", "local-helper", "SKILL.md"), skillMd("Local Helper", "Helps locally"));
    }
    mkdirSync(join(home, ".claude", "skills", ".hidden"), { recursive: true });
    writeFileSync(join(home, ".claude", "skills", ".hidden", "SKILL.md"), skillMd("Hidden", "never listed"));
    mkdirSync(join(home, ".gemini"), { recursive: true });
  },
});

// The Data section in Chromium, English and Chinese, against a real WebDAV server (Debian's
// rclone on a loopback port): the settings are saved and tested, the first upload asks
// first and writes the snapshot, and switching auto sync on asks once for what it costs; a
// database backup made on the page is restored only after its confirmation; the SQL export
// and import through faked file dialogs; a backup location emptied after its confirmation.
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, closeToasts, freshHome, handledQueued, holdCommand, loadAs, runPageChecks, showMain, showSettings, startApp, startOnPortZero, toastShown, waitUntil } from "./harness.mjs";

// The automatic upload leaves half a second after the last change instead of ten seconds: the
// check waits for its failure, not out the quiet period (honoured under the test home only).
process.env.QUVIX_TEST_AUTO_SYNC_QUIET_MS = "500";

const HERE = dirname(fileURLToPath(import.meta.url));
const S3RVER = join(HERE, "..", "..", "tests", "fixtures", "s3rver", "node_modules", "s3rver", "bin", "s3rver.js");
const OUT = join(HERE, "..", "test-results");

const davPut = (port, path, body) => new Promise((resolvePut, reject) => {
  const req = request({ host: "127.0.0.1", port, path, method: "PUT",
    headers: { Authorization: `Basic ${Buffer.from("U:P").toString("base64")}`, "Content-Length": Buffer.byteLength(body) } },
  (res) => {
    res.resume();
    if (res.statusCode >= 200 && res.statusCode < 300) resolvePut();
    else reject(new Error(`PUT ${path}: ${res.statusCode}`));
  });
  req.on("error", reject);
  req.end(body);
});

// rclone's WebDAV server on a throwaway folder, on a port of the system's choice that its log
// names once it listens.
async function startDav() {
  const home = freshHome();
  const dir = join(home, "dav");
  mkdirSync(dir, { recursive: true });
  const { proc, port } = await startOnPortZero("rclone",
    ["serve", "webdav", dir, "--addr", "127.0.0.1:0", "--user", "U", "--pass", "P"],
    { env: { ...process.env, HOME: home, RCLONE_CONFIG: join(home, "rclone.conf") },
      pattern: /Server started on http:\/\/127\.0\.0\.1:(\d+)\//, what: "rclone's WebDAV server" });
  return { proc, port, dir };
}

// s3rver with the bucket "quvix" (keys S3RVER/S3RVER), on a port of the system's choice that it
// prints once it listens.
async function startS3() {
  const home = freshHome();
  return startOnPortZero(process.execPath, [S3RVER, "-d", join(home, "s3"), "-a", "127.0.0.1", "-p", "0", "--silent",
    "--no-vhost-buckets", "--configure-bucket", "quvix"], { pattern: /S3rver listening on 127\.0\.0\.1:(\d+)/, what: "s3rver" });
}

// A date and time as the page writes it in its language (the browser's own language is English).
const pageDateTime = (when, lang, seconds = false) => new Date(when).toLocaleString(lang === "zh" ? "zh-CN" : "en-US",
  { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23", ...(seconds ? { second: "2-digit" } : {}) });

const TEXT = {
  en: { saved: "Config saved, connection OK", uploaded: "Uploaded to WebDAV", autoTitle: "Enable Auto Sync",
    switchToS3: "Enabling S3 sync will disable the current WebDAV sync. Continue?", s3Saved: "Config saved, S3 connection OK" },
  zh: { saved: "配置已保存，连接正常", uploaded: "已上传到 WebDAV", autoTitle: "启用自动同步" },
};

async function openData(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await page.locator("[data-testid=nav-section-data]").click();
  // The sync form of whichever type is chosen: an S3 check earlier in the run leaves S3 chosen.
  await page.locator("[data-testid=sync-webdav], [data-testid=sync-s3]").first().waitFor();
}

const dav = await startDav();
const s3 = existsSync(S3RVER) ? await startS3() : null;
// The page checks end the process themselves: the servers end with it.
process.on("exit", () => {
  dav.proc.kill("SIGTERM");
  s3?.proc.kill("SIGTERM");
});
const tests = [];
// Before anything is saved: the form holds the folder and profile an upload would use, and a
// test with no server named is refused on the page, not sent.
tests.push({ name: "en: an empty WebDAV form starts at the default folder and profile and tests nothing", fn: async ({ page }) => {
  const asked = [];
  const seen = (r) => { if (r.url().endsWith("/ipc/webdav_test_connection")) asked.push(r.url()); };
  page.on("request", seen);
  try {
    await openData(page, "en");
    const form = page.locator("[data-testid=sync-webdav]");
    const inputs = form.locator("input");
    assert((await inputs.nth(3).inputValue()) === "quvix-sync", `the folder starts at ${await inputs.nth(3).inputValue()}`);
    assert((await inputs.nth(4).inputValue()) === "default", `the profile starts at ${await inputs.nth(4).inputValue()}`);
    await form.getByRole("button", { name: "Test Connection", exact: true }).click();
    await toastShown(page, "error", "Please enter the WebDAV server URL");
    assert(asked.length === 0, "a test without a server was sent");
    await closeToasts(page);
  } finally {
    page.off("request", seen);
  }
  await showMain(page);
} });
for (const lang of ["en", "zh"]) {
  tests.push({ name: `${lang}: WebDAV settings are saved and tested, and an upload asks first`, fn: async ({ page }) => {
    await openData(page, lang);
    const form = page.locator("[data-testid=sync-webdav]");
    const inputs = form.locator("input");
    const typed = [`http://127.0.0.1:${dav.port}/`, "U", "P", `quvix-${lang}`];
    // The page reads the settings again when the window comes back; that read (with another
    // server, as if saved meanwhile) answers only after the fields are typed, and what was
    // typed stays and is what is saved.
    const reread = await holdCommand(page, "get_settings", {
      change: (v) => ({ ...v, webdavSync: { ...(v.webdavSync ?? {}), baseUrl: "http://127.0.0.1:9/elsewhere/", username: "other" } }),
    });
    try {
      await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
      await reread.asked;
      for (const [i, v] of typed.entries()) await inputs.nth(i).fill(v);
      reread.release();
      await reread.answered;
    } finally {
      reread.release();
      await reread.stop();
    }
    for (const [i, v] of typed.entries()) {
      const shown = await inputs.nth(i).inputValue();
      assert(shown === v, `field ${i} shows ${shown} after the late read, not the typed ${v}`);
    }
    await form.locator("[data-testid=plain-http]").waitFor();
    await form.locator("[data-testid=webdav-save]").click();
    await toastShown(page, null, TEXT[lang].saved);
    await form.locator("[data-testid=webdav-upload]").click();
    const confirm = page.locator("[data-testid=webdav-confirm][open]");
    await confirm.waitFor();
    const manifest = join(dav.dir, `quvix-${lang}`, "v2", "db-v6", "default", "manifest.json");
    assert(!existsSync(manifest), "the snapshot was written before the confirmation");
    await confirm.getByRole("button").last().click();
    await toastShown(page, null, TEXT[lang].uploaded);
    await waitUntil(async () => existsSync(manifest), "the manifest was not uploaded");
    await showMain(page);
  } });
}
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: the data folder field shows this machine's folder, not another system's kind of path`, fn: async ({ page, home }) => {
  await openData(page, lang);
  const input = page.locator("#data-dir-input");
  const folder = join(home, ".quvix");
  await waitUntil(async () => (await input.getAttribute("placeholder")) === folder,
    `the placeholder is ${JSON.stringify(await input.getAttribute("placeholder"))}, not ${folder}`);
  assert((await input.inputValue()) === folder, `the field shows ${await input.inputValue()}`);
} });
tests.push({ name: "zh: switching auto sync on asks once for what it costs", fn: async ({ page }) => {
  await openData(page, "zh");
  const form = page.locator("[data-testid=sync-webdav]");
  await form.getByRole("switch").first().click();
  const ask = page.locator("[data-testid=auto-sync-confirm][open]");
  await ask.getByText(TEXT.zh.autoTitle).first().waitFor();
  await ask.getByRole("button").last().click();
  await waitUntil(async () => (await call(page, "get_settings")).body?.autoSyncConfirmed === true,
    "the confirmation was not kept");
  await form.getByRole("switch").first().click();
  await form.getByRole("switch").first().click();
  assert((await page.locator("[data-testid=auto-sync-confirm][open]").count()) === 0, "it asked a second time");
  await showMain(page);
} });

// Another device's snapshot on the server: this device's automatic upload writes nothing and
// the page's failure box names that device.
tests.push({ name: "en: an automatic upload over another device's snapshot fails and says so", fn: async ({ page }) => {
  await openData(page, "en");
  const settings = { enabled: true, autoSync: true, baseUrl: `http://127.0.0.1:${dav.port}/`, username: "U", password: "P",
    remoteRoot: "quvix-auto", profile: "default" };
  assert((await call(page, "webdav_sync_save_settings", { settings, passwordTouched: true })).status === 200, "saving failed");
  assert((await call(page, "webdav_sync_upload", {})).status === 200, "the first upload failed");
  const manifestPath = join(dav.dir, "quvix-auto", "v2", "db-v6", "default", "manifest.json");
  const theirs = { ...JSON.parse(readFileSync(manifestPath, "utf8")), deviceName: "Device A", createdAt: "2026-12-28T01:00:00+00:00" };
  // Written through the server, as another device would: rclone keeps its own view of the folder.
  await davPut(dav.port, "/quvix-auto/v2/db-v6/default/manifest.json", JSON.stringify(theirs, null, 2));
  const link = { version: "v1", resource: "provider", app: "claude", name: "Auto Change", apiKey: "k",
    endpoint: "https://api.relay.example" };
  assert((await call(page, "import_from_deeplink_unified", { request: link })).status === 200, "the change failed");
  await waitUntil(async () => (await call(page, "get_settings")).body?.webdavSync?.status?.lastErrorSource === "auto",
    "no automatic upload failed", 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify((await call(page, "get_settings")).body?.webdavSync?.status)}`);
  });
  const box = page.locator("[data-testid=webdav-auto-failed]");
  await box.getByText("Device A").waitFor();
  await box.getByText("Last auto sync failed").waitFor();
  assert(JSON.parse(readFileSync(manifestPath, "utf8")).deviceName === "Device A", "the other device's snapshot was overwritten");
  await showMain(page);
} });

// The confirmations say what would be lost, in the page's language, with Cancel as the
// button that has the focus: an upload over a snapshot another device wrote after this one
// last synced names that device and time; a download over changes never uploaded says so.
const LOSS = {
  en: { unseen: "uploaded this snapshot at", local: "changes since its last sync that were never uploaded", cancel: "Cancel",
    restore: "Confirm Restore", downloaded: "Downloaded and restored" },
  zh: { unseen: "上传了此快照，晚于本设备的上次同步", local: "本设备自上次同步以来有尚未上传的更改", cancel: "取消",
    restore: "确认恢复", downloaded: "下载并恢复" },
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: the confirmations name another device's snapshot and unsent local changes`, fn: async ({ page }) => {
  await openData(page, lang);
  const root = `quvix-loss-${lang}`;
  const settings = { enabled: true, autoSync: false, baseUrl: `http://127.0.0.1:${dav.port}/`, username: "U", password: "P",
    remoteRoot: root, profile: "default" };
  assert((await call(page, "webdav_sync_save_settings", { settings, passwordTouched: true })).status === 200, "saving failed");
  assert((await call(page, "webdav_sync_upload", {})).status === 200, "the first upload failed");
  const manifestPath = join(dav.dir, root, "v2", "db-v6", "default", "manifest.json");
  const theirs = { ...JSON.parse(readFileSync(manifestPath, "utf8")), deviceName: "Device B", createdAt: "2026-12-28T01:00:00+00:00" };
  await davPut(dav.port, `/${root}/v2/db-v6/default/manifest.json`, JSON.stringify(theirs, null, 2));

  const form = page.locator("[data-testid=sync-webdav]");
  const confirm = page.locator("[data-testid=webdav-confirm][open]");
  await form.locator("[data-testid=webdav-upload]").click();
  await confirm.waitFor();
  const upText = await confirm.innerText();
  assert(upText.includes(LOSS[lang].unseen) && upText.includes("Device B"), `the upload dialog does not name the other device: ${upText}`);
  // In the page's form of a date and time, whatever the browser's own language.
  assert(upText.includes(pageDateTime("2026-12-28T01:00:00+00:00", lang)), `the upload dialog does not give its time in the page's form: ${upText}`);
  assert((await page.evaluate(() => document.activeElement?.textContent)) === LOSS[lang].cancel, "Cancel is not the default button");
  await page.keyboard.press("Enter");
  await waitUntil(async () => (await page.locator("[data-testid=webdav-confirm][open]").count()) === 0, "Enter did not cancel");
  assert(JSON.parse(readFileSync(manifestPath, "utf8")).deviceName === "Device B", "the other device's snapshot was replaced");

  // In line with the remote through the page's own download, its refresh afterwards included;
  // nothing changed here since, so the next download has no local changes to warn of.
  await form.locator("[data-testid=webdav-download]").click();
  await confirm.waitFor({ timeout: 20000 });
  await confirm.getByRole("button", { name: LOSS[lang].restore }).click();
  await toastShown(page, null, LOSS[lang].downloaded);
  // The snapshot's dump carries its export time to the second: the look comes a second later.
  const downloadedAt = Math.floor(Date.now() / 1000);
  await waitUntil(async () => Math.floor(Date.now() / 1000) > downloadedAt, "the clock stood still", 5000);
  await form.locator("[data-testid=webdav-download]").click();
  await confirm.waitFor({ timeout: 20000 });
  assert(!(await confirm.innerText()).includes(LOSS[lang].local), "a device without changes is told it has some");
  await confirm.getByRole("button", { name: LOSS[lang].cancel }).click();
  // Then a change of this device's own that is never uploaded.
  const link = { version: "v1", resource: "provider", app: "claude", name: `Unsent ${lang}`, apiKey: "k",
    endpoint: "https://api.relay.example" };
  assert((await call(page, "import_from_deeplink_unified", { request: link })).status === 200, "the change failed");
  await form.locator("[data-testid=webdav-download]").click();
  await confirm.waitFor();
  const downText = await confirm.innerText();
  assert(downText.includes(LOSS[lang].local), `the download dialog does not mention the local changes: ${downText}`);
  assert((await page.evaluate(() => document.activeElement?.textContent)) === LOSS[lang].cancel, "Cancel is not the default button");
  await confirm.getByRole("button", { name: LOSS[lang].cancel }).click();
  await showMain(page);
} });

// A download whose state cannot reach a client's file says so as a restore does: the server
// added since the upload is to leave Claude Code's file, which the user is editing.
const DOWNLOAD_WARNING = {
  en: "Downloaded and restored, but some clients' config files could not be updated",
  zh: "已下载并恢复，但部分客户端的配置文件未能更新",
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a download that cannot reach a client's file says so`, fn: async ({ page, home }) => {
  await openData(page, lang);
  await closeToasts(page);
  const settings = { enabled: true, autoSync: false, baseUrl: `http://127.0.0.1:${dav.port}/`, username: "U", password: "P",
    remoteRoot: `quvix-half-${lang}`, profile: "default" };
  assert((await call(page, "webdav_sync_save_settings", { settings, passwordTouched: true })).status === 200, "saving failed");
  assert((await call(page, "webdav_sync_upload", {})).status === 200, "the upload failed");
  // The download's safety copy goes again afterwards: the backups listed stay as they were.
  const backupNames = async () => (await call(page, "list_db_backups", {})).body.map((b) => b.filename);
  const backupsBefore = new Set(await backupNames());
  const claudeJson = join(home, ".claude.json");
  const kept = existsSync(claudeJson) ? readFileSync(claudeJson, "utf8") : "{}";
  writeFileSync(claudeJson, "{}");
  const server = { id: `since-${lang}`, name: `since-${lang}`, server: { type: "stdio", command: "run" }, apps: { claude: true } };
  assert((await call(page, "upsert_mcp_server", { server })).status === 200, "the server was not added");
  writeFileSync(claudeJson, '{"mcpServers": {');
  try {
    const form = page.locator("[data-testid=sync-webdav]");
    const confirm = page.locator("[data-testid=webdav-confirm][open]");
    await form.locator("[data-testid=webdav-download]").click();
    await confirm.waitFor({ timeout: 20000 });
    await confirm.getByRole("button", { name: LOSS[lang].restore }).click();
    await toastShown(page, "warning", DOWNLOAD_WARNING[lang]);
    const details = page.locator("[data-toast=warning] [data-testid=toast-details]");
    await details.waitFor();
    assert((await details.textContent()).includes(".claude.json"), "the application's words are not under Details");
    // The language switched while the toast stays: the toast keeps its own language, buttons
    // and Details label included, so it never reads in two.
    const other = lang === "en" ? "zh" : "en";
    await page.locator("[data-testid=nav-section-general]").click();
    await page.locator("[data-testid=language-select]").selectOption(other);
    await page.locator(`html[lang="${other}"]`).waitFor();
    const toast = page.locator("[data-toast=warning]").filter({ hasText: DOWNLOAD_WARNING[lang] });
    await toast.waitFor();
    const summary = (await toast.locator("[data-testid=toast-details] summary").innerText()).trim();
    assert(summary === { en: "Details", zh: "详情" }[lang], `${lang}: the toast's Details label follows the new language: ${summary}`);
  } finally {
    writeFileSync(claudeJson, kept);
  }
  for (const name of await backupNames())
    if (!backupsBefore.has(name)) assert((await call(page, "delete_db_backup", { filename: name })).status === 200, "the safety copy stayed");
  await closeToasts(page);
  await showMain(page);
} });

if (s3) tests.push({ name: "en: going to S3 asks to turn WebDAV off, and an upload lands in the bucket", fn: async ({ page }) => {
  await openData(page, "en");
  // S3 saved earlier with auto sync on but never enabled: the switch opens it with both switches off.
  const saved = await call(page, "s3_sync_save_settings", { settings: { enabled: false, autoSync: true, region: "us-east-1", bucket: "quvix",
    accessKeyId: "S3RVER", secretAccessKey: "S3RVER", endpoint: `http://127.0.0.1:${s3.port}`, remoteRoot: "quvix-sync", profile: "default" },
  passwordTouched: true });
  assert(saved.status === 200, `saving the S3 settings: ${JSON.stringify(saved.body)}`);
  await page.locator("[data-testid=sync-type]").selectOption("s3");
  const ask = page.locator("[data-testid=sync-type-confirm][open]");
  await ask.getByText(TEXT.en.switchToS3).waitFor();
  await ask.getByRole("button").last().click();
  const form = page.locator("[data-testid=sync-s3]");
  await form.waitFor();
  await waitUntil(async () => (await call(page, "get_settings")).body?.webdavSync?.enabled === false,
    "WebDAV sync was not turned off");
  for (const name of ["Auto Sync", "Enable S3 Sync"]) {
    assert(await form.getByRole("switch", { name, exact: true }).getAttribute("aria-checked") === "false", `"${name}" is on after the switch`);
  }
  const inputs = form.locator("input");
  for (const [i, v] of ["us-east-1", "quvix", "S3RVER", "S3RVER", `http://127.0.0.1:${s3.port}`].entries())
    await inputs.nth(i).fill(v);
  await form.getByRole("switch").last().click();
  await closeToasts(page);
  await form.locator("[data-testid=s3-save]").click();
  await toastShown(page, null, TEXT.en.s3Saved);
  await form.locator("[data-testid=s3-upload]").click();
  const confirm = page.locator("[data-testid=s3-confirm][open]");
  await confirm.waitFor();
  await confirm.getByRole("button").last().click();
  await waitUntil(async () => {
    const info = (await call(page, "s3_sync_fetch_remote_info")).body;
    return info && !info.empty && typeof info.deviceName === "string";
  }, "the bucket holds no snapshot", 30000).catch(async (e) => {
    throw new Error(`${e.message}; toasts: ${(await page.locator("[data-toast]").allInnerTexts()).join(" | ")}`);
  });
  await showMain(page);
} });
else console.log("skip the S3 check: s3rver is not installed (tests/fixtures/s3rver)");

// S3 settings saved with "Enable S3 Sync" off: after a reload the page opens on WebDAV, and S3
// picked again shows them with the note that S3 is off; upload is offered and the program's
// refusal is told.
const S3_OFF_TEXT = {
  en: { off: "S3 sync is off: turn on \"Enable S3 Sync\"", fetchFailed: "Failed to fetch remote info." },
  zh: { off: "S3 同步未启用：打开“启用 S3 同步”", fetchFailed: "获取远端信息失败" },
};
if (s3) for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: S3 settings saved switched off open on WebDAV and S3 says it is off`, fn: async ({ page }) => {
  const { status: _status, ...stored } = (await call(page, "get_settings")).body?.s3Sync ?? {};
  const off = { ...stored, region: "us-east-1", bucket: "quvix", accessKeyId: "S3RVER", secretAccessKey: "S3RVER",
    endpoint: `http://127.0.0.1:${s3.port}`, enabled: false, autoSync: false };
  assert((await call(page, "s3_sync_save_settings", { settings: off, passwordTouched: true })).status === 200, "saving failed");
  const { status: _webdavStatus, ...webdav } = (await call(page, "get_settings")).body?.webdavSync ?? {};
  if (webdav.enabled !== false)
    assert((await call(page, "webdav_sync_save_settings", { settings: { ...webdav, enabled: false, autoSync: false, password: "" },
      passwordTouched: false })).status === 200, "turning WebDAV off failed");
  await page.reload();
  await openData(page, lang);
  await page.locator("[data-testid=sync-webdav]").waitFor({ timeout: 30000 });
  assert(await page.locator("[data-testid=sync-type]").inputValue() === "webdav", "the page opened on S3 while S3 sync is off");
  await page.locator("[data-testid=sync-type]").selectOption("s3");
  const form = page.locator("[data-testid=sync-s3]");
  await form.locator("[data-testid=s3-switched-off]").getByText(S3_OFF_TEXT[lang].off, { exact: false }).waitFor();
  for (const id of ["s3-upload", "s3-download"])
    assert(!(await form.locator(`[data-testid=${id}]`).isDisabled()), `${id} is not offered for stored settings`);
  await form.locator("[data-testid=s3-upload]").click();
  await page.locator("[data-toast]").getByText(S3_OFF_TEXT[lang].fetchFailed, { exact: false }).first().waitFor();
  assert(!(await page.locator("[data-testid=s3-confirm]").isVisible()), "an upload was offered while S3 sync is off");
  await showMain(page);
} });

// A WebDAV turned off by a switch to S3, with S3 not enabled either: the page says that no sync
// runs and that WebDAV is off; its stored settings still offer their transfers.
const WEBDAV_OFF_TEXT = {
  en: { off: "WebDAV sync is off: saving the config turns it on again", none: "No cloud sync is on." },
  zh: { off: "WebDAV 同步未启用：保存配置后会重新启用", none: "当前没有开启任何云同步。" },
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a switched-off WebDAV is shown as off and no sync as on`, fn: async ({ page }) => {
  const { status: _s3Status, ...s3Stored } = (await call(page, "get_settings")).body?.s3Sync ?? {};
  if (s3Stored.enabled === true)
    assert((await call(page, "s3_sync_save_settings", { settings: { ...s3Stored, enabled: false, autoSync: false, secretAccessKey: "" },
      passwordTouched: false })).status === 200, "turning S3 off failed");
  const webdav = { baseUrl: `http://127.0.0.1:${dav.port}/`, username: "U", password: "P", remoteRoot: `quvix-off-${lang}`,
    profile: "default", enabled: false, autoSync: false };
  assert((await call(page, "webdav_sync_save_settings", { settings: webdav, passwordTouched: true })).status === 200, "saving WebDAV failed");
  await page.reload();
  await openData(page, lang);
  await page.locator("[data-testid=sync-active]").getByText(WEBDAV_OFF_TEXT[lang].none, { exact: true }).waitFor();
  if (await page.locator("[data-testid=sync-type]").inputValue() !== "webdav") await page.locator("[data-testid=sync-type]").selectOption("webdav");
  const form = page.locator("[data-testid=sync-webdav]");
  await form.locator("[data-testid=webdav-switched-off]").getByText(WEBDAV_OFF_TEXT[lang].off, { exact: false }).waitFor();
  for (const id of ["webdav-upload", "webdav-download"])
    assert(!(await form.locator(`[data-testid=${id}]`).isDisabled()), `${id} is not offered for stored settings`);
  await showMain(page);
} });

// The backups on the page: one made by the button is listed, a restore asks first and, once
// confirmed, takes back what changed since and keeps a safety copy of what it replaced.
const BACKUP_TEXT = {
  en: { created: "Backup created successfully", restore: "Restore", restored: "Restore successful! Safety backup created", safetyId: "Safety Backup ID",
    rewrites: "are written back into the files of" },
  zh: { created: "备份创建成功", restore: "恢复", restored: "恢复成功！已创建安全备份", safetyId: "安全备份 ID", rewrites: "写回" },
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a backup made on the page is restored only after confirming`, fn: async ({ page }) => {
  await openData(page, lang);
  const text = BACKUP_TEXT[lang];
  const count = async () => (await call(page, "list_db_backups")).body.length;
  const before = await count();
  const rows = page.locator("[data-testid=db-backup-row]");
  await page.locator("[data-testid=backup-now]").click();
  await toastShown(page, null, text.created);
  await waitUntil(async () => (await rows.count()) === before + 1, "the new backup is not listed");
  const name = `After Backup ${lang}`;
  const link = { version: "v1", resource: "provider", app: "claude", name, apiKey: "k", endpoint: "https://api.relay.example" };
  assert((await call(page, "import_from_deeplink_unified", { request: link })).status === 200, "the change failed");
  const stored = async () => Object.values((await call(page, "get_providers", { app: "claude" })).body ?? {})
    .some((p) => p.name === name);
  assert(await stored(), "the change was not stored");
  // The new provider is in use when the backup is restored: the restore moves Claude back.
  const added = Object.values((await call(page, "get_providers", { app: "claude" })).body ?? {}).find((p) => p.name === name);
  assert((await call(page, "switch_provider", { app: "claude", id: added.id })).status === 200, "the switch failed");
  await rows.first().getByRole("button", { name: text.restore, exact: true }).click();
  const confirm = page.locator("[data-testid=backup-confirm][open]");
  await confirm.waitFor();
  assert(await stored(), "the restore ran before the confirmation");
  // It says whose own files the restore then rewrites.
  const asked = await confirm.innerText();
  assert(asked.includes(text.rewrites) && asked.includes("Claude Code") && asked.includes("Codex"), `the confirmation does not name the apps it rewrites: ${asked}`);
  await confirm.locator("[data-testid=backup-confirm-confirm]").click();
  await toastShown(page, null, text.restored);
  // The toast gives the safety backup's id as the restore returned it, on a line after its label.
  const said = await page.locator("[data-toast]").filter({ hasText: text.restored }).first().innerText();
  // The id is the safety copy's file name without ".db".
  const safety = (await call(page, "list_db_backups")).body.map((b) => b.filename);
  const shown = said.match(new RegExp(`${text.safetyId}: (db_backup_\\d{8}_\\d{6}(?:_\\d+)?)(?![\\w.])`));
  assert(shown && safety.includes(`${shown[1]}.db`), `the safety backup's id is not shown: ${said}`);
  await waitUntil(async () => !(await stored()), "the restore did not take the change back");
  assert((await count()) === before + 2, "no safety copy was kept");
  // It names the client moved off the provider the restore took away, and leaves on its own
  // after its six seconds, like every success.
  assert(said.includes(name), `the toast does not say Claude left ${name}: ${said}`);
  await waitUntil(async () => (await page.locator("[data-toast]").filter({ hasText: text.restored }).count()) === 0,
    "the restore's toast did not leave on its own", 30_000);
  await showMain(page);
} });
const LIST_FAILED = { en: "Failed to read the database backups", zh: "读取数据库备份失败" };
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a backup list that cannot be read says so, not nothing`, fn: async ({ page, home }) => {
  // The backups folder replaced by a file: the program cannot list it.
  const folder = join(home, ".quvix", "backups");
  const aside = `${folder}.aside`;
  renameSync(folder, aside);
  writeFileSync(folder, "not a folder");
  try {
    await openData(page, lang);
    const said = await toastShown(page, "error", LIST_FAILED[lang]);
    assert(/backups/.test(said), `the toast does not say which folder failed: ${said}`);
    assert((await page.locator("[data-testid=db-backups-empty]").count()) === 0, "the unread list says there are no backups");
  } finally {
    rmSync(folder, { force: true });
    renameSync(aside, folder);
  }
  await closeToasts(page);
  await showMain(page);
} });

// A delete under way holds the rows' actions, not a new backup: that only adds a row.
tests.push({ name: "en: a backup can be made while another is deleted, and the rows wait for the delete", fn: async ({ page }) => {
  await openData(page, "en");
  await closeToasts(page);
  const rows = page.locator("[data-testid=db-backup-row]");
  const before = await rows.count();
  await page.locator("[data-testid=backup-now]").click();
  await toastShown(page, null, BACKUP_TEXT.en.created);
  await waitUntil(async () => (await rows.count()) === before + 1, "the new backup is not listed");
  const held = await holdCommand(page, "delete_db_backup");
  try {
    await rows.last().getByRole("button", { name: "Delete", exact: true }).click();
    await page.locator("[data-testid=backup-confirm][open] [data-testid=backup-confirm-confirm]").click();
    await held.asked;
    assert(!(await page.locator("[data-testid=backup-now]").isDisabled()), "Backup Now waits for a delete");
    assert(await rows.first().getByRole("button", { name: "Restore", exact: true }).isDisabled(), "a backup can be restored while one is deleted");
    held.release();
    await held.answered;
  } finally {
    held.release();
    await held.stop();
  }
  await toastShown(page, null, "Backup deleted");
  await waitUntil(async () => !(await rows.first().getByRole("button", { name: "Restore", exact: true }).isDisabled()),
    "the rows stay held after the delete");
  await showMain(page);
} });

// A rename the application refuses says which action failed in the page's words, with the
// reason below it rather than run into the sentence; the row keeps its old name.
const RENAME_FAILED = { en: { rename: "Rename", failed: "Rename failed" }, zh: { rename: "重命名", failed: "重命名失败" } };
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a refused backup rename says so and keeps the name`, fn: async ({ page }) => {
  await openData(page, lang);
  await closeToasts(page);
  const rows = page.locator("[data-testid=db-backup-row]");
  const before = await rows.count();
  const before0 = (await call(page, "list_db_backups")).body.map((b) => b.filename);
  await page.locator("[data-testid=backup-now]").click();
  await toastShown(page, null, BACKUP_TEXT[lang].created);
  await waitUntil(async () => (await rows.count()) === before + 1, "the new backup is not listed");
  const listed = async () => (await call(page, "list_db_backups")).body.map((b) => b.filename).sort();
  const files = async () => (await listed()).join(",");
  const kept = await files();
  await rows.first().getByRole("button", { name: RENAME_FAILED[lang].rename, exact: true }).click();
  const field = rows.first().getByRole("textbox");
  await field.fill("a/b");
  await field.press("Enter");
  await toastShown(page, "error", RENAME_FAILED[lang].failed);
  const title = await page.locator("[data-toast=error] .text-strong").first().innerText();
  assert(title === RENAME_FAILED[lang].failed, `the toast's sentence is not the action's: ${title}`);
  assert((await files()) === kept, "a refused rename changed the backups");
  // The backup made here goes again: past the retention count the next test's would add no row.
  const [made] = (await listed()).filter((f) => !before0.includes(f));
  if (made) assert((await call(page, "delete_db_backup", { filename: made })).status === 200, `${made} was not deleted`);
  await closeToasts(page);
  await showMain(page);
} });

// Escape in a backup's rename field ends the rename and nothing else: the settings page, which
// goes back on Escape, stays open on the Data section with the row's name as it was.
tests.push({ name: "en: Escape in a rename field cancels the rename and stays on the page", fn: async ({ page }) => {
  await openData(page, "en");
  await closeToasts(page);
  const before = (await call(page, "list_db_backups")).body.map((b) => b.filename);
  await page.locator("[data-testid=backup-now]").click();
  await toastShown(page, null, BACKUP_TEXT.en.created);
  const rows = page.locator("[data-testid=db-backup-row]");
  await rows.first().waitFor();
  const name = await rows.first().locator(".text-body").innerText();
  await rows.first().getByRole("button", { name: "Rename", exact: true }).click();
  const field = rows.first().getByRole("textbox");
  await field.fill("not kept");
  await field.press("Escape");
  await rows.first().getByRole("button", { name: "Rename", exact: true }).waitFor();
  assert(await page.locator("[data-testid=settings-data]").isVisible(), "Escape in the rename field left the settings page");
  assert((await rows.first().locator(".text-body").innerText()) === name, "the cancelled rename changed the row's name");
  const [made] = (await call(page, "list_db_backups")).body.map((b) => b.filename).filter((f) => !before.includes(f));
  if (made) assert((await call(page, "delete_db_backup", { filename: made })).status === 200, `${made} was not deleted`);
  await showMain(page);
} });

// A restore whose state cannot reach a client's file (Claude Code's, while the user edits it)
// still restores, and a toast that stays says so, with the application's words under Details.
const RESTORE_WARNING = {
  en: "Restored, but some clients' config files could not be updated",
  zh: "已恢复，但部分客户端的配置文件未能更新",
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a restore that cannot reach a client's file says so`, fn: async ({ page, home }) => {
  await openData(page, lang);
  // The toast of the backup before is still up and would take this one's place.
  await closeToasts(page);
  const claudeJson = join(home, ".claude.json");
  const kept = existsSync(claudeJson) ? readFileSync(claudeJson, "utf8") : "{}";
  writeFileSync(claudeJson, "{}");
  const server = { id: `half-${lang}`, name: `half-${lang}`, server: { type: "stdio", command: "run" }, apps: { claude: true } };
  assert((await call(page, "upsert_mcp_server", { server })).status === 200, "the server was not added");
  const rows = page.locator("[data-testid=db-backup-row]");
  const before = await rows.count();
  await page.locator("[data-testid=backup-now]").click();
  await toastShown(page, null, BACKUP_TEXT[lang].created);
  await waitUntil(async () => (await rows.count()) === before + 1, "the new backup is not listed");
  writeFileSync(claudeJson, '{"mcpServers": {');
  try {
    await rows.first().getByRole("button", { name: BACKUP_TEXT[lang].restore, exact: true }).click();
    const confirm = page.locator("[data-testid=backup-confirm][open]");
    await confirm.waitFor();
    await confirm.locator("[data-testid=backup-confirm-confirm]").click();
    await toastShown(page, "warning", RESTORE_WARNING[lang]);
    const details = page.locator("[data-toast=warning] [data-testid=toast-details]");
    await details.waitFor();
    assert((await details.textContent()).includes(".claude.json"), "the application's words are not under Details");
  } finally {
    writeFileSync(claudeJson, kept);
  }
  await closeToasts(page);
  await showMain(page);
} });

// A restore whose data lacks the provider Claude Code uses moves it to the one the data names,
// and the toast says so, in the page's language, until it is read.
const PROVIDER_MOVED = {
  en: (kept, later) => `Claude Code now uses ${kept} instead of ${later}`,
  zh: (kept, later) => `Claude Code 现在使用 ${kept}（原为 ${later}）`,
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a restore that moves Claude Code to another provider names it`, fn: async ({ page, home }) => {
  await openData(page, lang);
  await closeToasts(page);
  mkdirSync(join(home, ".claude"), { recursive: true });
  if (!existsSync(join(home, ".claude", "settings.json"))) writeFileSync(join(home, ".claude", "settings.json"), "{}");
  const addAndUse = async (name) => {
    const link = { version: "v1", resource: "provider", app: "claude", name, apiKey: "k", endpoint: "https://api.relay.example" };
    assert((await call(page, "import_from_deeplink_unified", { request: link })).status === 200, `${name} was not added`);
    const [id] = Object.entries((await call(page, "get_providers", { app: "claude" })).body ?? {})
      .find(([, p]) => p.name === name) ?? [];
    assert(id, `${name} is not listed`);
    assert((await call(page, "switch_provider", { app: "claude", id })).status === 200, `the switch to ${name} failed`);
  };
  const kept = `Kept relay ${lang}`;
  const later = `Later relay ${lang}`;
  await addAndUse(kept);
  // The earlier tests' backups go first: past the retention count a new one would not add a row.
  for (const { filename } of (await call(page, "list_db_backups")).body ?? [])
    assert((await call(page, "delete_db_backup", { filename })).status === 200, `${filename} was not deleted`);
  const rows = page.locator("[data-testid=db-backup-row]");
  await page.locator("[data-testid=backup-now]").click();
  await toastShown(page, null, BACKUP_TEXT[lang].created);
  await waitUntil(async () => (await rows.count()) === 1, "the new backup is not the one listed");
  await addAndUse(later);
  await rows.first().getByRole("button", { name: BACKUP_TEXT[lang].restore, exact: true }).click();
  const confirm = page.locator("[data-testid=backup-confirm][open]");
  await confirm.waitFor();
  await confirm.locator("[data-testid=backup-confirm-confirm]").click();
  await toastShown(page, "success", PROVIDER_MOVED[lang](kept, later));
  await closeToasts(page);
  await showMain(page);
} });

// The SQL export and import on the page, the file dialogs faked: the export is written where
// the save dialog says, a file no export made is refused with nothing replaced, and the export
// read back takes back a change made after it.
const SQL_TEXT = {
  en: { exported: "Config exported to:", success: "Import Successful!" },
  zh: { exported: "配置已导出到：", success: "导入成功！" },
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: an SQL export read back by the import gives the same rows`, fn: async (ctx) => {
  const { page, home } = ctx;
  // The program's own window, whose native dialogs the check answers.
  await loadAs(ctx, true);
  const exported = join(home, `export-${lang}.sql`);
  const foreign = join(home, `foreign-${lang}.sql`);
  writeFileSync(foreign, "BEGIN;\nDELETE FROM providers;\nCOMMIT;\n");
  let opened = foreign;
  const answer = (value) => async (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value()) });
  await page.route("**/ipc/save_file_dialog", answer(() => exported));
  await page.route("**/ipc/open_file_dialog", answer(() => opened));
  try {
    await openData(page, lang);
    const text = SQL_TEXT[lang];
    const name = `After Export ${lang}`;
    const stored = async () => Object.values((await call(page, "get_providers", { app: "claude" })).body ?? {})
      .some((p) => p.name === name);
    await page.locator("[data-testid=sql-export]").click();
    // The sentence, then the file's path on a line of its own.
    const seen = (await toastShown(page, null, text.exported)).split("\n").map((line) => line.trim());
    assert(seen.includes(text.exported) && seen.includes(exported), `the export's toast reads ${JSON.stringify(seen)}`);
    assert(readFileSync(exported, "utf8").startsWith("-- Quvix SQLite 导出"), "the export is not where the dialog said");
    const link = { version: "v1", resource: "provider", app: "claude", name, apiKey: "k", endpoint: "https://api.relay.example" };
    assert((await call(page, "import_from_deeplink_unified", { request: link })).status === 200, "the change failed");

    const status = page.locator("[data-testid=sql-status]");
    const importButton = page.locator("[data-testid=sql-import]");
    await importButton.click(); // choose
    await importButton.click(); // import
    await waitUntil(async () => (await status.count()) === 1 && !(await status.innerText()).includes("..."),
      "the refused import did not finish");
    assert(!(await status.innerText()).includes(text.success), "a file no export made was imported");
    // The refusal is said in the page's language.
    if (lang === "en") assert(!/[\u3400-\u9fff]/.test(await status.innerText()), `a Chinese refusal: ${await status.innerText()}`);
    assert(await stored(), "the refused import replaced the database");

    opened = exported;
    await page.getByRole("button", { name: lang === "en" ? "Clear" : "清除", exact: true }).click();
    await importButton.click(); // choose
    await importButton.click(); // import
    await toastShown(page, null, text.success);
    await waitUntil(async () => !(await stored()), "the import did not take the change back");
    await showMain(page);
  } finally {
    await page.unroute("**/ipc/save_file_dialog");
    await page.unroute("**/ipc/open_file_dialog");
    await loadAs(ctx, false);
  }
} });

// An export changed after it was written: the import says so and replaces nothing; only after
// a second confirmation does it import the file anyway.
tests.push({ name: "en: a changed SQL export is imported only after two confirmations", fn: async (ctx) => {
  const { page, home } = ctx;
  // The program's own window, whose native dialogs the check answers.
  await loadAs(ctx, true);
  const exported = join(home, "export-changed.sql");
  const answer = (value) => async (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value) });
  await page.route("**/ipc/save_file_dialog", answer(exported));
  await page.route("**/ipc/open_file_dialog", answer(exported));
  try {
    await openData(page, "en");
    await page.locator("[data-testid=sql-export]").click();
    await toastShown(page, null, SQL_TEXT.en.exported);
    const original = readFileSync(exported, "utf8");
    assert(original.includes("GPT-5 Codex Mini"), "the export has no model prices");
    writeFileSync(exported, original.replace("GPT-5 Codex Mini", "GPT-5 Codex M<ni"));
    const name = "After Changed Export";
    const stored = async () => Object.values((await call(page, "get_providers", { app: "claude" })).body ?? {})
      .some((p) => p.name === name);
    const link = { version: "v1", resource: "provider", app: "claude", name, apiKey: "k", endpoint: "https://api.relay.example" };
    assert((await call(page, "import_from_deeplink_unified", { request: link })).status === 200, "the change failed");

    const importButton = page.locator("[data-testid=sql-import]");
    const first = page.locator("[data-testid=sql-changed-file][open]");
    const second = page.locator("[data-testid=sql-changed-file-again][open]");
    await importButton.click(); // choose
    await importButton.click(); // import
    await first.waitFor();
    assert((await first.innerText()).includes("changed or damaged after export"), "the dialog does not say why");
    await first.getByRole("button", { name: "Cancel", exact: true }).click();
    await first.waitFor({ state: "detached" }).catch(() => {});
    assert(await stored(), "a changed file replaced the database without a confirmation");

    await importButton.click();
    await first.waitFor();
    await first.locator("[data-testid=sql-changed-file-confirm]").click();
    await second.waitFor();
    assert(await stored(), "the first confirmation already imported");
    await second.locator("[data-testid=sql-changed-file-again-confirm]").click();
    const status = page.locator("[data-testid=sql-status]");
    await waitUntil(async () => (await status.count()) === 1 && (await status.innerText()).includes(SQL_TEXT.en.success),
      "the confirmed import did not succeed", 20000).catch(async (e) => {
      throw new Error(`${e.message}: ${await status.innerText()}`);
    });
    await waitUntil(async () => !(await stored()), "the confirmed import did not replace the database");
    await showMain(page);
  } finally {
    await page.unroute("**/ipc/save_file_dialog");
    await page.unroute("**/ipc/open_file_dialog");
    await loadAs(ctx, false);
  }
} });

// No file dialogs at all, as a plain browser on the headless program has none: the export is
// the browser's download of the dump the program hands it, and the import reads a file through
// the browser's own chooser and sends its bytes, through the same checks: a copy changed after
// the export asks twice before it replaces anything.
const BROWSER_SQL_TEXT = {
  en: { downloading: "in the browser", success: "Import Successful!", clear: "Clear", cancel: "Cancel" },
  zh: { downloading: "正在由浏览器下载", success: "导入成功！", clear: "清除", cancel: "取消" },
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: without file dialogs the SQL export downloads and the import reads the browser's file`, fn: async ({ page, home }) => {
  // A browser tab knows it has no native dialog: it asks for none before its own way.
  const dialogsAsked = [];
  const onRequest = (r) => { if (/\/ipc\/(save|open)_file_dialog$/.test(r.url())) dialogsAsked.push(r.url()); };
  page.on("request", onRequest);
  await openData(page, lang);
  const text = BROWSER_SQL_TEXT[lang];
  const arrival = page.waitForEvent("download", { timeout: 60000 });
  await page.locator("[data-testid=sql-export]").click();
  const download = await arrival;
  await toastShown(page, "success", text.downloading);
  assert(/^quvix-export-\d{8}_\d{6}\.sql$/.test(download.suggestedFilename()), `file name: ${download.suggestedFilename()}`);
  const dump = readFileSync(await download.path(), "utf8");
  assert(dump.startsWith("-- Quvix SQLite 导出") && dump.includes("-- content_sha256: "), "the download is not the dump");
  const original = join(home, `browser-${lang}.sql`);
  const changed = join(home, `browser-changed-${lang}.sql`);
  writeFileSync(original, dump);
  assert(dump.includes("GPT-5 Codex Mini"), "the export has no model prices");
  writeFileSync(changed, dump.replace("GPT-5 Codex Mini", "GPT-5 Codex M<ni"));

  const name = `After Browser Export ${lang}`;
  const stored = async () => Object.values((await call(page, "get_providers", { app: "claude" })).body ?? {})
    .some((p) => p.name === name);
  const link = { version: "v1", resource: "provider", app: "claude", name, apiKey: "k", endpoint: "https://api.relay.example" };
  assert((await call(page, "import_from_deeplink_unified", { request: link })).status === 200, "the change failed");
  const importButton = page.locator("[data-testid=sql-import]");
  const choose = async (file) => {
    const chooser = page.waitForEvent("filechooser", { timeout: 60000 });
    await importButton.click();
    await (await chooser).setFiles(file);
    await page.locator("[data-testid=sql-file-name]").getByText(file.split("/").pop(), { exact: true }).waitFor();
  };
  const first = page.locator("[data-testid=sql-changed-file][open]");
  const second = page.locator("[data-testid=sql-changed-file-again][open]");
  await choose(changed);
  await importButton.click();
  await first.waitFor({ timeout: 60000 });
  await first.locator("[data-testid=sql-changed-file-confirm]").click();
  await second.waitFor();
  assert(await stored(), "the first confirmation already imported");
  await second.getByRole("button", { name: text.cancel, exact: true }).click();
  await second.waitFor({ state: "detached" }).catch(() => {});
  assert(await stored(), "a changed file replaced the database without its second confirmation");

  if (lang === "en") {
    // Asked again and confirmed twice, the changed bytes are imported.
    await importButton.click();
    await first.waitFor({ timeout: 60000 });
    await first.locator("[data-testid=sql-changed-file-confirm]").click();
    await second.locator("[data-testid=sql-changed-file-again-confirm]").click();
  } else {
    await page.getByRole("button", { name: text.clear, exact: true }).click();
    await choose(original);
    await importButton.click();
  }
  // The status, not the toast: a toast of the same words still shown from an earlier import is only renewed.
  const status = page.locator("[data-testid=sql-status]");
  await waitUntil(async () => (await status.count()) === 1 && (await status.innerText()).includes(text.success),
    "the import did not succeed", 60000).catch(async (e) => {
    throw new Error(`${e.message}: ${await status.innerText().catch(() => "")}`);
  });
  await waitUntil(async () => !(await stored()), "the import did not take the change back");
  page.off("request", onRequest);
  assert(dialogsAsked.length === 0, `the browser tab asked for native dialogs: ${JSON.stringify(dialogsAsked)}`);
  await showMain(page);
} });

// A dump that keeps the import busy (ten joins of a thousand literal rows inside an INSERT,
// which runs until the import's deadline of a minute): SIGTERM ends the program long before
// it, and the staging copy in the data folder goes with it.
tests.push({ name: "a SIGTERM during a long SQL import ends the program promptly", fn: async ({ page, home }) => {
  const base = join(home, "export-stall.sql");
  assert((await call(page, "export_config_to_file", { filePath: base })).status === 200, "the export failed");
  // Rows of literal values only: a dump may call no function and read no table.
  let joins = "INSERT INTO settings SELECT 'k', 1 FROM (WITH n(x) AS (VALUES (0)";
  for (let i = 1; i < 1000; i++) joins += `,(${i})`;
  joins += ") SELECT a.x FROM n a, n b, n c, n d, n e, n f, n g, n h, n i, n j WHERE a.x + b.x + c.x + d.x + e.x + f.x + g.x + h.x + i.x + j.x < 0);\n";
  const closing = "COMMIT;\nPRAGMA foreign_keys=ON;\n";
  const text = readFileSync(base, "utf8").replace(/^-- content_sha256: .*\n/m, "").replace(closing, joins + closing);
  const other = freshHome();
  const file = join(other, "stall.sql");
  writeFileSync(file, text);
  const app = await startApp(other);
  try {
    const body = JSON.stringify({ filePath: file });
    const req = request({ host: "127.0.0.1", port: app.port, path: "/ipc/import_config_from_file", method: "POST",
      headers: { Authorization: `Bearer ${app.token}`, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } });
    req.on("error", () => {});
    req.end(body);
    const dataDir = join(other, ".quvix");
    const staging = () => readdirSync(dataDir).filter((n) => /^\.sql-import-[A-Za-z0-9]{6}\.staging$/.test(n));
    await waitUntil(async () => staging().length > 0, "the import did not start");
    const exited = new Promise((r) => app.proc.once("exit", r));
    const t0 = Date.now();
    app.proc.kill("SIGTERM");
    await exited;
    const took = Date.now() - t0;
    assert(took < 30000, `the program took ${took} ms to end after SIGTERM`);
    assert(staging().length === 0, "the staging copy outlived the program");
  } finally {
    if (app.proc.exitCode === null && app.proc.signalCode === null) app.proc.kill("SIGKILL");
  }
} });

// The backup locations: each listed with its files, the database's managed above (no delete
// here), and a location emptied only after its confirmation.
const LOCATION_TEXT = { en: { del: "Delete", freed: "Deleted, freed" }, zh: { del: "删除", freed: "已删除，释放" } };
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: a backup location is emptied only after confirming`, fn: async ({ page }) => {
  const locations = async () => (await call(page, "list_backup_locations")).body ?? [];
  // The environment cleanup copies lie beside the database's; the list names a location once it holds some.
  const database = (await locations()).find((l) => l.id === "database");
  assert(database, "the database's backups are not listed");
  const file = join(database.path, `env-backup-${lang}.json`);
  writeFileSync(file, "{}");
  const env = (await locations()).find((l) => l.id === "envVars");
  assert(env, "the environment backups are not a location");
  await openData(page, lang);
  const text = LOCATION_TEXT[lang];
  const row = page.locator("[data-testid=location-envVars]");
  await row.getByText(env.path).waitFor();
  assert((await page.locator("[data-testid=location-database]").getByRole("button", { name: text.del, exact: true }).count()) === 0,
    "the database's backups can be deleted from the locations");
  await row.getByRole("button", { name: text.del, exact: true }).click();
  const confirm = page.locator("[data-testid=location-confirm][open]");
  await confirm.waitFor();
  assert(existsSync(file), "the location was emptied before the confirmation");
  await confirm.locator("[data-testid=location-confirm-confirm]").click();
  await toastShown(page, null, text.freed);
  assert(!existsSync(file), "the location's backup is still there");
  await showMain(page);
} });

// The privacy filter and diagnostic log settings have no command in the application: the
// panels show the defaults, and a change is asked, fails with the command's error in the
// page's language and is put back.
const PANEL_TEXT = {
  en: { missing: "This version of the application does not support this yet", level: "Info", privacyHelp: "The local routing proxy replaces" },
  zh: { missing: "此版本的应用暂不支持该操作", level: "信息", privacyHelp: "本地路由代理在转发请求前" },
};
for (const lang of ["en", "zh"]) tests.push({ name: `${lang}: the privacy and log panels without their commands show their defaults and a change fails with the command's error`, fn: async ({ page }) => {
  const writes = [];
  const seen = (request) => {
    if (/\/ipc\/set_(privacy_filter|log)_config$/.test(request.url())) writes.push(request.url());
  };
  page.on("request", seen);
  try {
    await openData(page, lang);
    const text = PANEL_TEXT[lang];
    const privacy = page.locator("[data-testid=privacy-filter]");
    const switches = privacy.getByRole("switch");
    await switches.nth(0).waitFor();
    // The help comes with the settings it explains, once they are read (here: failed to be read).
    assert((await privacy.innerText()).includes(text.privacyHelp), "the privacy help is not shown with its settings");
    assert((await switches.nth(0).getAttribute("aria-checked")) === "false", "the filter does not start off");
    // The second switch follows the first: off while the filter is off.
    assert(await switches.nth(1).isDisabled(), "tool results can be filtered while the filter is off");
    const logs = page.locator("[data-testid=diagnostic-logs]");
    assert((await logs.getByRole("switch").getAttribute("aria-checked")) === "true", "the logs do not start on");
    const level = logs.locator("[data-testid=log-level]");
    assert((await level.inputValue()) === "info", "the level does not start at info");
    assert((await level.locator("option:checked").innerText()) === text.level, "the level is not named in the page's language");
    assert(!(await logs.locator("[data-testid=open-log]").isDisabled()), "Open log is disabled");
    await switches.nth(0).click();
    await toastShown(page, "error", text.missing);
    await waitUntil(async () => (await switches.nth(0).getAttribute("aria-checked")) === "false", "the failed change was not put back");
    await closeToasts(page);
    await level.selectOption("debug");
    await toastShown(page, "error", text.missing);
    await waitUntil(async () => (await level.inputValue()) === "info", "the failed level change was not put back");
    assert(writes.some((w) => w.endsWith("set_privacy_filter_config")) && writes.some((w) => w.endsWith("set_log_config")), `writes: ${writes.join(", ")}`);
    await closeToasts(page);
  } finally {
    page.off("request", seen);
  }
  await showMain(page);
} });

// The checks before may have left S3 chosen (and on): WebDAV is chosen, turning S3 off if asked.
async function chooseWebdav(page) {
  if ((await page.locator("[data-testid=sync-type]").inputValue()) !== "webdav") {
    await page.locator("[data-testid=sync-type]").selectOption("webdav");
    const ask = page.locator("[data-testid=sync-type-confirm][open]");
    await Promise.race([ask.waitFor(), page.locator("[data-testid=sync-webdav]").waitFor()]);
    if (await ask.count()) await ask.getByRole("button").last().click();
  }
}

// The English Data page with the WebDAV form chosen: the form, its fields and its password field.
async function openWebdavForm(page) {
  await openData(page, "en");
  await chooseWebdav(page);
  const form = page.locator("[data-testid=sync-webdav]");
  await form.waitFor();
  return { form, inputs: form.locator("input"), password: form.locator("input[type=password]") };
}

// The password typed into the WebDAV form stays shown while the program keeps it: after the save
// it was typed for, and after a save that left it alone and moved the profile (sent empty, kept
// for the same server and user). Emptied and saved, it is not stored and does not come back.
tests.push({ name: "en: a typed WebDAV password stays shown while the program keeps it", fn: async ({ page }) => {
  const { form, inputs, password } = await openWebdavForm(page);
  const save = async (outcome) => {
    await closeToasts(page);
    await form.locator("[data-testid=webdav-save]").click();
    // The connection test after the save says whether a password is stored: the server wants one.
    await toastShown(page, null, outcome);
  };
  for (const [i, v] of [`http://127.0.0.1:${dav.port}/`, "U", "P", "quvix-typed", "default"].entries()) await inputs.nth(i).fill(v);
  await save(TEXT.en.saved);
  await password.fill("");
  await save(/^Config saved, but connection test failed/);
  assert((await password.inputValue()) === "", `the emptied password came back as ${JSON.stringify(await password.inputValue())}`);
  await password.fill("P");
  await save(TEXT.en.saved);
  const sent = [];
  const seen = (r) => { if (r.url().endsWith("/ipc/webdav_sync_save_settings")) sent.push(r.postDataJSON()); };
  page.on("request", seen);
  try {
    await inputs.nth(4).fill("second");
    await save(TEXT.en.saved);
  } finally {
    page.off("request", seen);
  }
  assert(sent.length === 1 && sent[0].settings.password === "" && sent[0].passwordTouched === false,
    `the untouched password was sent as ${JSON.stringify(sent.map((b) => [b.settings.password, b.passwordTouched]))}`);
  await waitUntil(async () => (await password.inputValue()) === "P", `after the second save the password field shows ${JSON.stringify(await password.inputValue())}`);
  await showMain(page);
} });

// A saved WebDAV form goes on showing what was saved while the settings are read again (the read
// is held here): the settings read before the save do not fill it back in the meantime.
tests.push({ name: "en: a saved WebDAV form is not refilled from the settings read before the save", fn: async ({ page }) => {
  const { form, inputs, password } = await openWebdavForm(page);
  for (const [i, v] of [`http://127.0.0.1:${dav.port}/`, "U", "P", "quvix-resave", "first"].entries()) await inputs.nth(i).fill(v);
  await closeToasts(page);
  await form.locator("[data-testid=webdav-save]").click();
  await toastShown(page, null, TEXT.en.saved);
  await inputs.nth(4).fill("second");
  await closeToasts(page);
  const reread = await holdCommand(page, "get_settings");
  try {
    await form.locator("[data-testid=webdav-save]").click();
    await reread.asked;
    // "Saved" shows once the save has ended and the form has no edits; the read is still held.
    await form.locator("[data-testid=webdav-saved]").waitFor();
    await handledQueued(page);
    const shown = [await inputs.nth(4).inputValue(), await password.inputValue()];
    assert(JSON.stringify(shown) === JSON.stringify(["second", "P"]), `while the settings are read again the form shows ${JSON.stringify(shown)}`);
    reread.release();
    await reread.answered;
  } finally {
    reread.release();
    await reread.stop();
  }
  await toastShown(page, null, TEXT.en.saved);
  const after = [await inputs.nth(4).inputValue(), await password.inputValue()];
  assert(JSON.stringify(after) === JSON.stringify(["second", "P"]), `after the read the form shows ${JSON.stringify(after)}`);
  await showMain(page);
} });

// Clearing the WebDAV config empties the form at once: the settings read before the clear do
// not fill it again while the read after it is still on its way (held here).
tests.push({ name: "en: a cleared WebDAV config is not refilled from the settings read before the clear", fn: async ({ page }) => {
  await openData(page, "en");
  await chooseWebdav(page);
  const form = page.locator("[data-testid=sync-webdav]");
  await form.waitFor();
  const inputs = form.locator("input");
  for (const [i, v] of [`http://127.0.0.1:${dav.port}/`, "U", "P", "quvix-clear"].entries()) await inputs.nth(i).fill(v);
  await closeToasts(page);
  await form.locator("[data-testid=webdav-save]").click();
  await toastShown(page, null, TEXT.en.saved);
  await form.locator("[data-testid=webdav-clear]").waitFor();
  const reread = await holdCommand(page, "get_settings");
  try {
    await form.locator("[data-testid=webdav-clear]").click();
    const ask = page.locator("[data-testid=webdav-clear-confirm][open]");
    await ask.waitFor();
    // The dialog's own button says what it does, in a word.
    await ask.getByRole("button", { name: "Clear", exact: true }).click();
    await reread.asked;
    await waitUntil(async () => (await inputs.nth(3).inputValue()) === "quvix-sync", "the cleared form did not go back to the defaults");
    const shown = await Promise.all([0, 1, 2, 3].map((i) => inputs.nth(i).inputValue()));
    assert(JSON.stringify(shown) === JSON.stringify(["", "", "", "quvix-sync"]), `the cleared form shows ${JSON.stringify(shown)}`);
    reread.release();
    await reread.answered;
  } finally {
    reread.release();
    await reread.stop();
  }
  await toastShown(page, null, "WebDAV config cleared on this device");
  const after = await Promise.all([0, 1, 2, 3].map((i) => inputs.nth(i).inputValue()));
  assert(JSON.stringify(after) === JSON.stringify(["", "", "", "quvix-sync"]), `after the read the form shows ${JSON.stringify(after)}`);
  await showMain(page);
} });

// The preset names the service of the address the form shows: a Nextcloud address typed under
// Custom and saved reads Nextcloud, with its hint, once the saved settings fill the form; a clear
// takes the form back to Custom without a hint.
tests.push({ name: "en: the WebDAV preset follows the saved address and a clear", fn: async ({ page }) => {
  await openData(page, "en");
  await chooseWebdav(page);
  const form = page.locator("[data-testid=sync-webdav]");
  await form.waitFor();
  const preset = form.locator("[data-testid=webdav-preset]");
  await preset.selectOption("custom");
  const inputs = form.locator("input");
  for (const [i, v] of [`http://127.0.0.1:${dav.port}/remote.php/dav/files/U/`, "U", "P"].entries()) await inputs.nth(i).fill(v);
  await closeToasts(page);
  await form.locator("[data-testid=webdav-save]").click();
  // The folder is not on the server: the test after the save may fail, the save stands.
  await toastShown(page, null, /^Config saved/);
  await waitUntil(async () => (await preset.inputValue()) === "nextcloud", `the saved Nextcloud address reads ${await preset.inputValue()}`);
  await form.locator("[data-testid=webdav-preset-hint]", { hasText: "Replace your-server with your Nextcloud domain" }).waitFor();
  await form.locator("[data-testid=webdav-clear]").click();
  const ask = page.locator("[data-testid=webdav-clear-confirm][open]");
  await ask.getByRole("button", { name: "Clear", exact: true }).click();
  await toastShown(page, null, "WebDAV config cleared on this device");
  assert((await inputs.nth(0).inputValue()) === "", "the cleared form kept its address");
  assert((await preset.inputValue()) === "custom", `the cleared form's preset reads ${await preset.inputValue()}`);
  assert((await form.locator("[data-testid=webdav-preset-hint]").count()) === 0, "the cleared form still shows a preset's hint");
  await showMain(page);
} });

// Six backups show whole in the list; a seventh scrolls it.
tests.push({ name: "en: the backup list shows six rows before it scrolls", fn: async ({ page }) => {
  await openData(page, "en");
  const rows = page.locator("[data-testid=db-backup-row]");
  const made = [];
  try {
    while ((await call(page, "list_db_backups")).body.length < 7) {
      const r = await call(page, "create_db_backup");
      assert(r.status === 200, `a backup failed: ${JSON.stringify(r.body)}`);
      made.push(r.body);
    }
    await page.locator("[data-testid=nav-section-general]").click();
    await page.locator("[data-testid=nav-section-data]").click();
    await waitUntil(async () => (await rows.count()) >= 7, "the backups are not listed");
    const list = rows.first().locator("xpath=..");
    const six = await rows.evaluateAll((els) => els.slice(0, 6).reduce((sum, e) => sum + e.getBoundingClientRect().height, 0));
    const { client, scroll } = await list.evaluate((e) => ({ client: e.clientHeight, scroll: e.scrollHeight }));
    assert(client >= Math.floor(six), `the list shows ${client}px of the first six rows' ${six}px`);
    assert(scroll > client, `seven rows do not scroll the list (${scroll}px in ${client}px)`);
  } finally {
    for (const name of made) await call(page, "delete_db_backup", { filename: name });
  }
  await showMain(page);
} });

await runPageChecks("data", tests, { out: OUT });

// Browser checks of failures said in the user's words, in English and Chinese: a provider's
// test and model fetch, a folder the program could not open, a bad skill ZIP, an import link
// the program refuses, a sign-in that did not finish and a sync server that refuses or is not
// there. Each shows the kind of failure in the page's language and keeps the program's own
// words under Details; plus a todo step's count and the import dialog's switch label.
//
// usage: node e2e/failures.mjs <path to quvixhub>
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  WAIT_MS, assert, call, closeToasts, exe, freshHome, holdCommand, runPageChecks, showMain, showSettings, startOnPortZero, toastShown, waitUntil,
} from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const TODO_SESSION = "3c2d1e0f-3333-4a5b-8c9d-000000000003";
// Nothing listens on a privileged loopback port: a connection there is refused at once.
const CLOSED = "http://127.0.0.1:1";
const DNS_FAILURE = "Connection failed: Couldn't resolve host name: Could not resolve host: two.relay.test";

// One Claude Code session with a todo list of two items.
function todoSession() {
  const start = Date.now() - 3 * 3600_000;
  const at = (n) => new Date(start + n * 1000).toISOString();
  const base = { isSidechain: false, userType: "external", cwd: "/work/gamma", sessionId: TODO_SESSION, version: "2.0.0" };
  const lines = [
    { ...base, type: "user", uuid: "t0", parentUuid: null, timestamp: at(0), message: { role: "user", content: "Plan the release" } },
    { ...base, type: "assistant", uuid: "t1", parentUuid: "t0", timestamp: at(1), message: { id: "msg_t1", role: "assistant", model: "claude-test-model",
      type: "message", content: [{ type: "tool_use", id: "toolu_todo", name: "TodoWrite",
        input: { todos: [{ content: "Tag", status: "pending", activeForm: "Tagging" }, { content: "Ship", status: "pending", activeForm: "Shipping" }] } }] } },
    { ...base, type: "user", uuid: "t2", parentUuid: "t1", timestamp: at(2), message: { role: "user",
      content: [{ type: "tool_result", tool_use_id: "toolu_todo", content: "Todos have been modified successfully." }] } },
    { ...base, type: "assistant", uuid: "t3", parentUuid: "t2", timestamp: at(3), message: { id: "msg_t2", role: "assistant", model: "claude-test-model",
      type: "message", content: [{ type: "text", text: "The plan has two steps." }] } },
  ];
  return `${lines.map((l) => JSON.stringify(l)).join("\n")}\n`;
}

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await waitUntil(async () => (await call(page, "get_settings")).body?.language === lang, `the language ${lang} was not saved`);
  await showMain(page);
}

/**
 * Runs `fn` on a page of its own in the language `lang` (set through the settings page when it
 * is not the saved one); a failure leaves a screenshot of that page.
 */
async function onPage(ctx, lang, shot, fn) {
  const page = await ctx.browser.newPage();
  try {
    await page.goto(ctx.app.url);
    await page.locator("html[lang]").waitFor();
    if ((await page.locator("html").getAttribute("lang")) !== lang) await setLanguage(page, lang);
    await showMain(page);
    await fn(page);
  } catch (e) {
    await page.screenshot({ path: join(OUT, `failures-${shot}-${lang}.png`) }).catch(() => undefined);
    throw e;
  } finally {
    await page.close();
  }
}

// A link is shown by whichever open page reads it first: the harness's own page leaves the
// program's address while a check that sends links runs, so that it does not race the check's
// page for them.
async function onLinkPage(ctx, lang, shot, fn) {
  await ctx.page.goto("about:blank");
  try {
    await onPage(ctx, lang, shot, fn);
  } finally {
    await ctx.page.goto(ctx.app.url);
  }
}

/**
 * Waits for a toast that shows `shown`; the program's words `raw` are not in its visible text
 * but under its folded Details.
 */
async function failureToast(page, kind, shown, raw) {
  const seen = await toastShown(page, kind, shown);
  for (const r of raw) {
    assert(!seen.includes(r), `the toast shows the program's words "${r}": ${seen}`);
    const folded = await page.locator("[data-toast]").filter({ hasText: shown }).locator("[data-testid=toast-details]").allTextContents();
    assert(folded.some((d) => d.includes(r)), `"${r}" is not under the toast's Details: ${folded.join(" | ") || "no Details"}`);
  }
  return seen;
}

// A link handed over by a second launch of the program, as a click on it in a browser does.
function secondLaunch(home, link) {
  const run = spawnSync(exe, [link], {
    env: { ...process.env, QUVIX_TEST_HOME: home, HOME: home, XDG_CONFIG_HOME: join(home, ".config"),
      QUVIX_TEST_NO_OUTSIDE: "1", DISPLAY: "", WAYLAND_DISPLAY: "" },
    timeout: WAIT_MS, encoding: "utf8",
  });
  assert(run.status === 0, `the second launch failed: ${run.status} ${run.stderr}`);
}

// rclone's WebDAV server with the user U and the password P, on a port of the system's choice
// that its log names once it listens.
async function startDav() {
  const home = freshHome();
  const dir = join(home, "dav");
  mkdirSync(dir, { recursive: true });
  return startOnPortZero("rclone", ["serve", "webdav", dir, "--addr", "127.0.0.1:0", "--user", "U", "--pass", "P"], {
    env: { ...process.env, HOME: home, RCLONE_CONFIG: join(home, "rclone.conf") },
    pattern: /Server started on http:\/\/127\.0\.0\.1:(\d+)\//, what: "rclone's WebDAV server",
  });
}

const TEXT = {
  en: {
    relay: "Closed Relay", refused: "Closed Relay refused the connection", unresolved: "Closed Relay could not be reached: its address was not found",
    hint: "Check the endpoint address and the network.", fetchFailed: "Failed to fetch models", fetchCause: "The connection was refused",
    openFolder: "This computer could not open the folder", copy: "Copy",
    logOpenFailed: "Failed to open the log location:", folderOpenFailed: "Failed to open folder",
    todo: "TodoWrite(2 items)", notZip: "Unknown error", zipFailed: "Failed to install",
    parseError: "Failed to parse deep link",
    unknownApp: "The link is for “grok”, which is not an app QuvixHub manages here, so it was not imported",
    repoFormat: "The link's repository “a/b/c” is not in the form owner/name, so it was not imported",
    missing: "The link has no name value, so it was not imported",
    switchLabel: "Switch to it after import", cancel: "Cancel",
    addAccount: "Add account", failed: "Sign-in didn't finish", retry: "Retry", close: "Close",
    claudeUnreachable: "Couldn't reach Claude", dshUnreachable: "Couldn't reach DeepSeek",
    davAuth: "Wrong user name or password: the server refused them",
    s3Unreachable: "The server could not be reached: check that it is running and that the network works",
  },
  zh: {
    relay: "Shut Relay", refused: "Shut Relay 拒绝了连接", unresolved: "无法连接 Shut Relay：找不到该地址",
    hint: "请检查端点地址和网络。", fetchFailed: "获取模型失败", fetchCause: "连接被拒绝",
    openFolder: "此电脑无法打开该文件夹", copy: "复制",
    logOpenFailed: "打开日志位置失败：", folderOpenFailed: "打开文件夹失败",
    todo: "TodoWrite(2 项)", notZip: "未知错误", zipFailed: "安装失败",
    parseError: "深链接解析失败",
    unknownApp: "链接指向的“grok”不是 QuvixHub 在此管理的应用，未导入该链接",
    repoFormat: "链接中的仓库“a/b/c”不是 owner/name 的形式，未导入该链接",
    missing: "链接缺少 name，未导入该链接",
    switchLabel: "导入后切换到此供应商", cancel: "取消",
    addAccount: "添加账号", failed: "登录未完成", retry: "重试", close: "关闭",
    claudeUnreachable: "无法连接 Claude", dshUnreachable: "无法连接 DeepSeek",
    davAuth: "用户名或密码错误：服务器拒绝了它们",
    s3Unreachable: "无法连接服务器：请确认它正在运行且网络正常",
  },
};

const dav = await startDav();
process.on("exit", () => dav.proc.kill("SIGTERM"));

for (const lang of ["en", "zh"]) {
  const text = TEXT[lang];

  test(`${lang}: a provider's test and model fetch say why they failed, the transfer's words under Details`, async (ctx) => {
    const added = await call(ctx.page, "add_provider", { app: "claude", addToLive: false, provider: {
      id: `closed-relay-${lang}`, name: text.relay, createdAt: 1,
      settingsConfig: { env: { ANTHROPIC_BASE_URL: CLOSED, ANTHROPIC_AUTH_TOKEN: "sk-closed" } } } });
    assert(added.status === 200, `adding the provider failed: ${JSON.stringify(added.body)}`);
    await onPage(ctx, lang, "1", async (page) => {
      await page.locator("[data-testid=nav-app-claude]").click();
      const card = page.locator("[data-testid=provider-card]").filter({ hasText: text.relay });
      await card.locator("[data-testid=test-provider]").click();
      const seen = await failureToast(page, "error", text.refused, ["Connection failed"]);
      assert(seen.includes(text.hint), `the toast lacks its hint: ${seen}`);
      // Nothing answered, so neither the key nor the model can be the cause.
      assert(!/\bkey\b|model|密钥|模型/i.test(seen), `a refused connection blames the key or the model: ${seen}`);
      // A name that does not resolve, as the transfer says it (no packet leaves this machine).
      await page.route("**/ipc/stream_check_provider", (route) => route.fulfill({ status: 200, contentType: "application/json",
        body: JSON.stringify({ status: "failed", success: false, message: DNS_FAILURE, responseTimeMs: 3 }) }));
      await card.locator("[data-testid=test-provider]").click();
      await failureToast(page, "error", text.unresolved, ["Could not resolve host: two.relay.test"]);
      await page.unroute("**/ipc/stream_check_provider");

      await page.locator("[data-testid=nav-app-codex]").click();
      await page.locator("[data-testid=add-provider]").click();
      await page.locator("[data-testid=preset-custom]").click();
      await page.locator("[data-testid=provider-form]").waitFor();
      await page.locator("[data-testid=endpoint]").fill(`${CLOSED}/v1`);
      await page.locator("[data-testid=api-key]").fill("sk-closed");
      await page.locator("[data-testid=fetch-models]").click();
      // A failed fetch, with why in the page's words beneath it.
      const fetchSeen = await failureToast(page, "error", text.fetchFailed, ["Request failed"]);
      assert(fetchSeen.includes(text.fetchCause), `the failed fetch does not say why: ${fetchSeen}`);
    });
  });

  test(`${lang}: a provider's test that got only a 404 says what it checked`, async (ctx) => {
    const said = {
      en: { name: "Bare Relay", reachable: "Bare Relay is reachable", checked: "Only the address was checked: it answered with HTTP 404. The key and the model were not tried." },
      zh: { name: "Plain Relay", reachable: "Plain Relay 可用", checked: "只检查了地址：它以 HTTP 404 应答。没有检查密钥和模型。" },
    }[lang];
    const bare = createServer((_req, res) => res.writeHead(404).end());
    await new Promise((done) => bare.listen(0, "127.0.0.1", done));
    try {
      const added = await call(ctx.page, "add_provider", { app: "claude", addToLive: false, provider: {
        id: `bare-relay-${lang}`, name: said.name, createdAt: 1,
        settingsConfig: { env: { ANTHROPIC_BASE_URL: `http://127.0.0.1:${bare.address().port}`, ANTHROPIC_AUTH_TOKEN: "sk-bare" } } } });
      assert(added.status === 200, `adding the provider failed: ${JSON.stringify(added.body)}`);
      await onPage(ctx, lang, "1b", async (page) => {
        await page.locator("[data-testid=nav-app-claude]").click();
        const card = page.locator("[data-testid=provider-card]").filter({ hasText: said.name });
        await card.locator("[data-testid=test-provider]").click();
        const seen = await toastShown(page, "success", said.reachable);
        assert(seen.includes(said.checked), `the toast does not say what was checked: ${seen}`);
      });
    } finally {
      bare.close();
    }
  });

  test(`${lang}: an endpoint that is no URL is marked in the form, under a toast that leaves the title free`, async (ctx) => {
    const said = { en: "This is not a valid URL", zh: "不是有效的 URL" }[lang];
    await onPage(ctx, lang, "1c", async (page) => {
      await page.locator("[data-testid=nav-app-claude]").click();
      await page.locator("[data-testid=add-provider]").click();
      await page.locator("[data-testid=preset-custom]").click();
      await page.locator("[data-testid=provider-form]").waitFor();
      await page.locator("[data-testid=provider-name-input]").fill(`No URL ${lang}`);
      const endpoint = page.locator("[data-testid=endpoint]");
      await endpoint.fill("not a url");
      await page.locator("[data-testid=provider-submit]").click();
      await toastShown(page, "error", said);
      assert((await endpoint.getAttribute("aria-invalid")) === "true", "the endpoint is not marked");
      assert(await endpoint.evaluate((el) => el === document.activeElement), "the endpoint is not focused");
      const title = await page.locator("[data-testid=add-provider-sheet] h2").first().boundingBox();
      const toast = await page.locator("[data-toast=error]").filter({ hasText: said }).first().boundingBox();
      assert(title && toast && toast.y >= title.y + title.height, `the toast covers the title: ${JSON.stringify({ title, toast })}`);
      // Bottom centre of the window.
      const screen = page.viewportSize();
      assert(Math.abs(toast.x + toast.width / 2 - screen.width / 2) <= 2 && toast.y > screen.height / 2,
        `the toast is not at the bottom centre: ${JSON.stringify({ toast, screen })}`);
      await endpoint.fill("https://relay.example.test");
      assert((await endpoint.getAttribute("aria-invalid")) === null, "the mark stays once the endpoint is typed again");
    });
  });

  test(`${lang}: a folder the program could not open is named to copy, the opener's words under Details`, async (ctx) => {
    await onPage(ctx, lang, "2", async (page) => {
      await showSettings(page);
      await page.locator("[data-testid=nav-section-data]").click();
      // No desktop here: the opener fails and the page says where the folder is.
      await page.locator("[data-testid=open-log]").click();
      let seen = await toastShown(page, "error", text.openFolder);
      assert(seen.includes(ctx.home), `the log's folder is not named: ${seen}`);
      // The view's own sentence leads; the folder to copy comes below it.
      assert(seen.trim().startsWith(text.logOpenFailed), `the log's toast does not lead with its own sentence: ${seen}`);
      let toastEl = page.locator("[data-toast=error]").filter({ hasText: text.openFolder }).last();
      assert((await toastEl.locator("[data-testid=toast-action]").innerText()).trim() === text.copy, "no Copy button");
      assert(await toastEl.locator("[data-testid=toast-details]").count() === 1, "the opener's words are not under Details");
      await toastEl.getByRole("button").last().click().catch(() => undefined);

      const skills = page.locator("[data-testid=location-skills]");
      await skills.getByRole("button").first().click();
      seen = await toastShown(page, "error", text.openFolder);
      assert(seen.includes(join(ctx.home, ".quvix", "skill-backups")), `the backup folder is not named: ${seen}`);
      assert(seen.trim().startsWith(text.folderOpenFailed), `the backup folder's toast does not lead with its own sentence: ${seen}`);
      toastEl = page.locator("[data-toast=error]").filter({ hasText: "skill-backups" }).last();
      assert(await toastEl.locator("[data-testid=toast-action]").count() === 1, "no Copy button for the backup folder");
    });
  });

  test(`${lang}: a todo step's count is said in the page's language`, async (ctx) => {
    await onPage(ctx, lang, "3", async (page) => {
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Sessions|会话)$/ }).click();
      await page.locator("[data-testid=sessions-page]").waitFor();
      await page.locator("[data-testid=sessions-app-filter]").click();
      await page.locator("[data-testid=sessions-app-all]").click();
      const folded = page.locator("[data-testid=session-group][aria-expanded=false]");
      while (await folded.count()) await folded.first().click();
      await page.locator("[data-testid=session-row]").filter({ hasText: "Plan the release" }).locator("button[id^=session-open]").click();
      const reader = page.locator("[data-testid=session-reader]");
      await reader.locator("[data-testid=final-row]").first().waitFor();
      if (await reader.locator("[data-testid=timeline-row] button[aria-expanded=false]").count())
        await reader.locator("[data-testid=timeline-row] button[aria-expanded=false]").first().click();
      const step = reader.locator("[data-testid=step-row]").first();
      await step.waitFor();
      const title = await step.innerText();
      assert(title.includes(text.todo), `the todo step reads ${JSON.stringify(title)}`);
    });
  });

  test(`${lang}: a file that is no ZIP fails in the page's words, never with its temporary path`, async (ctx) => {
    await onPage(ctx, lang, "4", async (page) => {
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Skills|技能)$/ }).click();
      await page.locator("[data-testid=skills-page]").waitFor();
      await page.locator("[data-testid=skills-add]").click();
      const chooser = page.waitForEvent("filechooser");
      await page.locator("[data-testid=skills-add-zip]").click();
      await (await chooser).setFiles({ name: "bad.zip", mimeType: "application/zip", buffer: Buffer.from("not an archive") });
      const seen = await toastShown(page, "error", text.notZip);
      assert(seen.includes(text.zipFailed), `the toast lacks its headline: ${seen}`);
      assert(!/Not a zip archive|\/tmp|\.tmp/.test(seen), `the toast shows the reader's words or a path: ${seen}`);
    });
  });

  test(`${lang}: an import link the program refuses is said in the user's words`, async (ctx) => {
    await onLinkPage(ctx, lang, "5", async (page) => {
      const refusals = [
        ["quvix://v1/import?resource=provider&app=grok&name=Relay&endpoint=https%3A%2F%2Fapi.relay.example&apiKey=k", text.unknownApp, "Invalid provider app type"],
        ["quvix://v1/import?resource=skill&repo=a%2Fb%2Fc", text.repoFormat, "Invalid repo format"],
        ["quvix://v1/import?resource=provider&app=claude&endpoint=https%3A%2F%2Fapi.relay.example&apiKey=k", text.missing, "Missing 'name' parameter"],
      ];
      for (const [link, shown, raw] of refusals) {
        secondLaunch(ctx.home, link);
        const seen = await failureToast(page, "error", shown, [raw]);
        assert(seen.includes(text.parseError), `the toast lacks its headline: ${seen}`);
      }
    });
  });

  test(`${lang}: the import dialog's switch shows its label`, async (ctx) => {
    await onLinkPage(ctx, lang, "6", async (page) => {
      secondLaunch(ctx.home, `quvix://v1/import?resource=provider&app=claude&name=Label%20Relay%20${lang}&endpoint=https%3A%2F%2Fapi.relay.example&apiKey=k`);
      const dialog = page.locator("[data-testid=deeplink-dialog][open]");
      const activate = dialog.locator("[data-testid=deeplink-activate]");
      await activate.waitFor();
      const shown = await activate.innerText();
      assert(shown.includes(text.switchLabel), `the switch has no visible label: ${JSON.stringify(shown)}`);
      // The words are the switch's label: clicking them flips it.
      await activate.getByText(text.switchLabel, { exact: true }).click();
      assert((await activate.getByRole("switch").getAttribute("aria-checked")) === "true", "clicking the label did not flip the switch");
      await dialog.getByRole("button", { name: text.cancel }).click();
    });
  });

  test(`${lang}: Claude's and DeepSeek Harness's failed sign-ins look like the others'`, async (ctx) => {
    await onPage(ctx, lang, "7", async (page) => {
      const refused = (route) => route.fulfill({ status: 400, contentType: "application/json",
        body: JSON.stringify("Couldn't resolve host name: Could not resolve host: sign-in.test") });
      await page.route("**/ipc/auth_start_login", refused);
      await page.route("**/ipc/dsh_account_login_start", refused);
      await page.locator("[data-testid=nav-auth]").click();
      for (const [id, button, cause] of [["claude_official", text.addAccount, text.claudeUnreachable], ["dsh_account", text.addAccount, text.dshUnreachable]]) {
        const card = page.locator(`[data-testid=account-section-${id}]`);
        await card.getByRole("button", { name: button, exact: true }).click();
        const failed = card.locator("[data-testid=sign-in-failed]");
        await failed.waitFor();
        const shown = await failed.innerText();
        for (const part of [text.failed, cause, text.retry, text.close])
          assert(shown.includes(part), `${id}: the failure lacks "${part}": ${JSON.stringify(shown)}`);
        assert(!shown.includes("sign-in.test"), `${id}: the transfer's words are shown: ${shown}`);
        await failed.getByRole("button", { name: text.close, exact: true }).click();
        await failed.waitFor({ state: "detached" });
      }
    });
  });

  test(`${lang}: a proxy typed and cleared again is no change to save or to lose`, async (ctx) => {
    await onPage(ctx, lang, "9b", async (page) => {
      await showSettings(page);
      await page.locator("[data-testid=nav-section-network]").click();
      const url = page.locator("[data-testid=settings-network] input").first();
      const save = page.locator("[data-testid=proxy-save]");
      await url.fill("http://127.0.0.1:7890");
      await waitUntil(async () => await save.isEnabled(), "Save stays disabled after typing a proxy");
      await url.fill("");
      await waitUntil(async () => !(await save.isEnabled()), "Save stays enabled once the field says the stored proxy again");
      await showMain(page);
      assert((await page.locator("[data-testid=unsaved-leave][open]").count()) === 0, "leaving asks about changes there are none of");
    });
  });

  test(`${lang}: a proxy save the program refuses without a word says the page's own words`, async (ctx) => {
    const said = { en: "Save failed, please try again", zh: "保存失败，请重试" }[lang];
    await onPage(ctx, lang, "9c", async (page) => {
      await page.route("**/ipc/set_global_proxy_url", (route) => route.fulfill({ status: 400, contentType: "application/json", body: "{}" }));
      await showSettings(page);
      await page.locator("[data-testid=nav-section-network]").click();
      await page.locator("[data-testid=settings-network] input").first().fill("http://127.0.0.1:7890");
      await page.locator("[data-testid=proxy-save]").click();
      const seen = await toastShown(page, "error", said);
      assert(!/CommandError|\{\}/.test(seen), `the toast names the error instead of saying why: ${seen}`);
    });
  });

  test(`${lang}: a proxy test, the skill repositories and the skills.sh search say why they failed, the transfer's words under Details`, async (ctx) => {
    const said = {
      en: { proxy: "Connection failed: The connection was refused", test: "Test Connection", unresolved: "The server's name could not be found",
        scheme: "Connection failed: The proxy address’s scheme is not supported", notProxy: "Connection failed: The address answered, but not as a proxy" },
      zh: { proxy: "连接失败：连接被拒绝", test: "测试连接", unresolved: "找不到服务器",
        scheme: "连接失败：不支持该代理地址的协议", notProxy: "连接失败：该地址有应答，但不是代理" },
    }[lang];
    const DNS = "Couldn't resolve host name: Could not resolve host: skills.test";
    await onPage(ctx, lang, "9", async (page) => {
      await showSettings(page);
      // The stored proxy (another one, as if set meanwhile) answers only after the address is
      // typed: the typed one stays and is the one tested.
      const stored = await holdCommand(page, "get_global_proxy_url", { change: () => "http://127.0.0.1:7890" });
      const url = page.locator("[data-testid=settings-network] input").first();
      try {
        await page.locator("[data-testid=nav-section-network]").click();
        await stored.asked;
        await url.fill(CLOSED);
        stored.release();
        await stored.answered;
      } finally {
        stored.release();
        await stored.stop();
      }
      assert((await url.inputValue()) === CLOSED, `the stored proxy replaced the typed one: ${await url.inputValue()}`);
      await page.locator("[data-testid=settings-network]").getByRole("button", { name: said.test, exact: true }).click();
      await failureToast(page, "error", said.proxy, ["Couldn't connect to server"]);
      // A scheme the transfer library has no proxy for is no refused connection; a web server
      // that is not a proxy answers, but opens no tunnel: each says which it was.
      const test = page.locator("[data-testid=settings-network]").getByRole("button", { name: said.test, exact: true });
      await closeToasts(page);
      await url.fill("foo://bar");
      await test.click();
      await failureToast(page, "error", said.scheme, ["Unsupported proxy scheme"]);
      const web = createServer((_req, res) => res.writeHead(404).end());
      web.on("connect", (_req, socket) => socket.end("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"));
      await new Promise((done) => web.listen(0, "127.0.0.1", done));
      try {
        await closeToasts(page);
        await url.fill(`http://127.0.0.1:${web.address().port}`);
        await test.click();
        await failureToast(page, "error", said.notProxy, ["CONNECT tunnel failed"]);
      } finally {
        web.close();
      }
    });
    // The typed proxy is left unsaved with its page; the skills are checked on a page of their own.
    await onPage(ctx, lang, "10", async (page) => {
      // Offline repositories as the program reports them (no packet leaves this machine).
      await page.route("**/ipc/discover_available_skills", (route) => route.fulfill({ status: 200, contentType: "application/json",
        body: JSON.stringify({ skills: [], failures: [{ owner: "acme", name: "kit", error: DNS }] }) }));
      await page.route("**/ipc/search_skills_sh", (route) => route.fulfill({ status: 400, contentType: "application/json",
        body: JSON.stringify(DNS) }));
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Skills|技能)$/ }).click();
      await page.locator("[data-testid=skills-tab-discover]").click();
      const none = page.locator("[data-testid=discover-none]");
      await none.getByText(said.unresolved, { exact: false }).first().waitFor();
      const shown = await none.innerText();
      assert(!/resolve host/.test(shown.replace(await none.locator("[data-testid=discover-failure-details]").innerText(), "")),
        `the repositories' failure shows the transfer's words: ${shown}`);
      assert((await none.locator("[data-testid=discover-failure-details] pre").textContent()).includes(DNS), "the transfer's words are not under Details");

      await page.locator("[data-testid=discover-source-directory]").click();
      await page.locator("[data-testid=discover-search]").fill("pdf");
      await page.locator("[data-testid=discover-search]").press("Enter");
      const details = page.locator("[data-testid=directory-failure-details]");
      await details.waitFor();
      const body = details.locator("xpath=..");
      await body.getByText(said.unresolved, { exact: true }).waitFor();
      assert((await details.locator("pre").textContent()).includes(DNS), "the search's transfer words are not under Details");
    });
  });

  test(`${lang}: a sync server that refuses the password or is not there is said so`, async (ctx) => {
    await onPage(ctx, lang, "8", async (page) => {
      await showSettings(page);
      await page.locator("[data-testid=nav-section-data]").click();
      await page.locator("[data-testid=sync-webdav], [data-testid=sync-s3]").first().waitFor();
      // Through the commands the form's Test button calls: the settings are the form's.
      const wrong = await call(page, "webdav_test_connection", { settings: { enabled: true, autoSync: false,
        baseUrl: `http://127.0.0.1:${dav.port}/`, username: "U", password: "wrong", remoteRoot: "quvix-sync", profile: "default" },
        preserveEmptyPassword: false });
      assert(wrong.status !== 200 && wrong.body?.kind === "auth", `a wrong password: ${JSON.stringify(wrong.body)}`);
      const form = page.locator("[data-testid=sync-webdav]");
      if (await form.count()) {
        const inputs = form.locator("input");
        await inputs.nth(0).fill(`http://127.0.0.1:${dav.port}/`);
        await inputs.nth(1).fill("U");
        await inputs.nth(2).fill("wrong");
        await form.getByRole("button", { name: lang === "en" ? "Test Connection" : "测试连接" }).click();
        await failureToast(page, "error", text.davAuth, ["401"]);
      }
      const gone = await call(page, "s3_test_connection", { settings: { enabled: true, autoSync: false, region: "us-east-1",
        bucket: "quvix", accessKeyId: "K", secretAccessKey: "S", endpoint: CLOSED, remoteRoot: "quvix-sync", profile: "default" },
        preserveEmptyPassword: false });
      assert(gone.status !== 200 && gone.body?.kind === "unreachable", `a server that is not there: ${JSON.stringify(gone.body)}`);
    });
  });
}

// In a plain browser there is no window to set a frame or a theme on, no account groups to
// list while signed out, and a build without an update address says so as an answer: a first
// load asks none of those as failing calls, and the price catalogue once.
test("a plain browser's load asks only what applies, and once", async (ctx) => {
  await onPage(ctx, "en", "load", async (page) => {
    const calls = [];
    page.on("response", (r) => {
      const m = /\/ipc\/([^?]+)$/.exec(r.url());
      if (m) calls.push({ command: decodeURIComponent(m[1]), status: r.status() });
    });
    // The update check runs a second after the page starts: its answer ends the first load.
    const update = page.waitForResponse((r) => r.url().endsWith("/ipc/check_app_update_available"));
    await page.reload();
    await page.locator("[data-testid=provider-list]").waitFor({ state: "attached" });
    const answered = await update;
    assert(answered.status() === 200, `the update check failed: ${answered.status()} ${await answered.text()}`);
    await page.waitForFunction(() => !document.querySelector("[aria-busy=true]"));
    const asked = (name) => calls.filter((c) => c.command === name);
    const window = calls.filter((c) => c.command.startsWith("plugin:window|") || c.command === "set_window_theme");
    assert(window.length === 0, `window commands were asked: ${JSON.stringify(window)}`);
    assert(asked("list_quvix_account_groups").length === 0, "the account groups were asked while signed out");
    assert(asked("fetch_models_dev").length <= 1, `the price catalogue was asked ${asked("fetch_models_dev").length} times`);
  });
});

// The tools card at the sizes people use: the title on one line, every row's parts inside the
// card, and a tool not installed says so once.
test("the Apps page's tools card keeps its rows inside at 1280×800 and 800×600", async (ctx) => {
  await onPage(ctx, "en", "apps", async (page) => {
    await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^Apps$/ }).click();
    await page.locator("[data-testid=apps-tools-list] [data-testid^=apps-tool-status-]").first().waitFor();
    for (const [width, height] of [[1280, 800], [800, 600]]) {
      await page.setViewportSize({ width, height });
      const out = await page.locator("[data-testid=apps-tools]").evaluate((section) => {
        const found = [];
        const title = section.querySelector("h2");
        const lineHeight = parseFloat(getComputedStyle(title).lineHeight) || 20;
        if (title.getBoundingClientRect().height > lineHeight * 1.5) found.push(`the title wraps (${title.getBoundingClientRect().height} px)`);
        if (title.scrollWidth > title.clientWidth + 0.5) found.push(`the title is cut (${title.clientWidth} of ${title.scrollWidth} px)`);
        const list = section.querySelector("[data-testid=apps-tools-list]").getBoundingClientRect();
        for (const el of section.querySelectorAll("[data-testid=apps-tools-list] li button, [data-testid=apps-tools-list] li span")) {
          const r = el.getBoundingClientRect();
          if (r.width > 0 && r.right > list.right + 0.5) found.push(`${el.textContent.trim()} ends at ${r.right}, the card at ${list.right}`);
        }
        return found;
      });
      await page.screenshot({ path: join(OUT, `failures-apps-${width}.png`) });
      assert(out.length === 0, `at ${width}×${height}: ${out.join("; ")}`);
    }
    const row = page.locator("[data-testid=apps-tools-list] li[data-testid^=apps-row-]")
      .filter({ has: page.locator("[data-testid^=apps-tool-status-]", { hasText: "Not installed" }) }).first();
    const said = (await row.innerText()).split("Not installed").length - 1;
    assert(said === 1, `a tool not installed says so ${said} times: ${await row.innerText()}`);
  });
});

// QUVIX_E2E_ONLY=<pattern> runs the checks whose names match it.
const only = process.env.QUVIX_E2E_ONLY ? new RegExp(process.env.QUVIX_E2E_ONLY) : null;
await runPageChecks("failures", only ? tests.filter((t) => only.test(t.name)) : tests, {
  out: OUT,
  prepare(home) {
    const gamma = join(home, ".claude", "projects", "-work-gamma");
    mkdirSync(gamma, { recursive: true });
    writeFileSync(join(gamma, `${TODO_SESSION}.jsonl`), todoSession());
    // A backup folder for "Show in file manager" to open.
    mkdirSync(join(home, ".quvix", "skill-backups", "kept"), { recursive: true });
    writeFileSync(join(home, ".quvix", "skill-backups", "kept", "SKILL.md"), "# kept\n");
  },
});

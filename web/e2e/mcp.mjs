// Browser checks of the MCP page: the real executable on a throwaway home, driven through
// Debian's Chromium, in English and Chinese. A real MCP server (tests/fixtures/mcp-everything)
// answers the connectivity checks.
//
// usage: node e2e/mcp.mjs <path to quvixhub>
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { spawnSync } from "node:child_process";
import { WAIT_MS, assert, call, closeToasts, exe, freshHome, holdCommand, runPageChecks, showMain, showSettings, startApp, stopApp, toastShown, typeInto, waitFile,
  waitUntil } from "./harness.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const OUT = join(HERE, "..", "test-results");
mkdirSync(OUT, { recursive: true });
const EVERYTHING = join(HERE, "..", "..", "tests", "fixtures", "mcp-everything", "node_modules", "@modelcontextprotocol",
  "server-everything", "dist", "index.js");

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const RAW_KEY = /\b(common|mcp)\.(?!example\.)[a-z][A-Za-z.]+/; // not the example server URL

const TEXT = {
  en: {
    nameRequired: "Enter a name, e.g. context7", nameSpaces: "Names can't contain spaces; use - or _",
    nameExists: (n) => `An MCP server named ${n} already exists`, commandRequired: "Enter the command to run, e.g. npx or uvx",
    added: (n) => `Added ${n}`, notWritten: (n) => `Saved ${n}, but not in every client's config`, deleteTitle: (n) => `Delete ${n}?`, deleted: (n) => `Deleted ${n}`, importAdded: "Added 1 MCP server",
    maskedUnknown: "holds the placeholder", syntaxLine3: "Syntax error near line 3", fixToSwitch: "Fix it to switch back to the form.", form: "Form", addOne: "Add 1", addedMany: "Added 1 MCP server", enableAll: "Enable for all", undo: "Undo",
    undone: "Undone", turnedOffTwo: "Turned off 2 MCP servers in Gemini CLI", enabledIn: "Enabled 2 MCP servers in Gemini CLI", cantWrite: "Couldn't write Gemini CLI's config", written: "Written to Gemini CLI",
    filesRead: "Which files were read", exists: "Name already exists", notInstalled: "Not installed",
    absentNames: ["Codex", "Grok Build", "OpenCode", "DeepSeek Harness"], notWrittenAbsent: "Not written to Codex, Grok Build, OpenCode, DeepSeek Harness: not installed here",
    rewrote: (n) => `Rewrote the config of ${n} apps from these switches`, skipped: /Imported \d+; skipped 1 that differ from the list/,
    codexBroken: "config.toml could not be read: it is not valid TOML (line 3, column", details: "Details",
    commandNotFound: "The command was not found: install it or give its full path",
    deleteIncomplete: (n) => `${n} was removed from the other clients, but not from OpenCode`, opencodeBroken: "opencode.json could not be read: it is not valid JSON",
  },
  zh: {
    notWritten: (n) => `已保存 ${n}，但未写入所有客户端的配置`,
    nameRequired: "请输入名称，例如 context7", nameSpaces: "名称不能包含空格，请使用 - 或 _",
    nameExists: (n) => `名为 ${n} 的 MCP 服务器已存在`, commandRequired: "请输入要运行的命令，例如 npx 或 uvx",
    added: (n) => `已添加 ${n}`, deleteTitle: (n) => `删除 ${n}？`, deleted: (n) => `已删除 ${n}`, importAdded: "已添加 1 个 MCP 服务器",
    maskedUnknown: "占位符", syntaxLine3: "第 3 行附近有语法错误。", fixToSwitch: "修正后才能切回表单。", form: "表单", addOne: "添加 1 个", addedMany: "已添加 1 个 MCP 服务器", enableAll: "全部启用", undo: "撤销",
    undone: "已撤销", turnedOffTwo: "已在 Gemini CLI 中关闭 2 个 MCP 服务器", enabledIn: "已在 Gemini CLI 中启用 2 个 MCP 服务器", cantWrite: "无法写入 Gemini CLI 的配置", written: "已写入 Gemini CLI",
    filesRead: "读取了哪些文件", exists: "名称已存在", notInstalled: "未安装",
    absentNames: ["Codex", "Grok Build", "OpenCode", "DeepSeek Harness"], notWrittenAbsent: "未写入 Codex、Grok Build、OpenCode、DeepSeek Harness：这台电脑上没有安装",
    rewrote: (n) => `已按这些开关重写 ${n} 个应用的配置`, skipped: /已导入 \d+ 个；跳过 1 个与列表不一致的服务器/,
    codexBroken: "无法读取 config.toml：它不是有效的 TOML（第 3 行", details: "详情",
    commandNotFound: "找不到该命令：请安装它或填写完整路径",
    deleteIncomplete: (n) => `${n} 已从其他客户端移除，但未能从 OpenCode 移除`, opencodeBroken: "无法读取 opencode.json：它不是有效的 JSON",
  },
};
const HAN = /[\u3400-\u9fff]/;
// A matrix cell is a pressed-state button: pressed while the server is on for that app.
const pressed = async (cell) => (await cell.getAttribute("aria-pressed")) === "true";

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await showMain(page);
}

async function openMcp(page) {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^MCP$/ }).click();
  await page.locator("[data-testid=mcp-page]").waitFor();
}

const claudeJson = (home) => join(home, ".claude.json");
const geminiSettings = (home) => join(home, ".gemini", "settings.json");
const serversOf = (path) => JSON.parse(readFileSync(path, "utf8")).mcpServers ?? {};

async function addServer(page, text, name, command, args) {
  await page.locator("[data-testid=mcp-add]").click();
  const editor = page.locator("[data-testid=mcp-editor]");
  await editor.waitFor();
  await typeInto(editor.locator("[data-testid=mcp-name]"), name);
  await typeInto(editor.locator("[data-testid=mcp-command]"), command);
  // One row per argument.
  for (const [i, arg] of args.entries()) {
    await editor.locator("[data-testid=mcp-arg-add]").click();
    await typeInto(editor.locator("[data-testid=mcp-arg-row] input").nth(i), arg);
  }
  // Written to Claude Code alone; the other apps' cells are switched from the list.
  for (const box of await editor.locator("[data-testid^=mcp-write-]").all()) {
    const app = (await box.getAttribute("data-testid")).slice("mcp-write-".length);
    if ((await box.isChecked()) !== (app === "claude")) await box.click();
  }
  await editor.locator("[data-testid=mcp-save]").click();
  await page.locator("[data-testid=mcp-notice]", { hasText: text.added(name) }).waitFor();
  await page.locator(`[data-testid=mcp-row-${name}]`).waitFor();
}

async function screenshot(page, name) {
  const raw = RAW_KEY.exec(await page.locator("body").innerText());
  assert(!raw, `${name}: a raw text key is shown: ${raw?.[0]}`);
  await page.screenshot({ path: join(OUT, `mcp-${name}.png`) });
}

test("the server found in Claude Code's file at first start is listed, switched on for Claude Code", async ({ page }) => {
  await openMcp(page);
  const row = page.locator("[data-testid=mcp-row-from-claude]");
  await row.waitFor();
  assert(await pressed(row.locator("[data-testid=mcp-cell-from-claude-claude]")), "the Claude Code cell is off");
  assert(!(await pressed(row.locator("[data-testid=mcp-cell-from-claude-gemini]"))), "the Gemini cell is on");
  assert((await row.innerText()).includes("npx -y @example/server"), "the command is not summarised");
});

// The list scrolls in its own box: a row's menu is drawn over it, whole, even when the list has
// one row (a menu inside the box was cut off below its last row).
test("a row's menu shows whole below a one-row list", async ({ page }) => {
  await openMcp(page);
  assert((await page.locator("[data-testid^=mcp-row-]").count()) === 1, "the list does not hold one server");
  await page.locator("[data-testid=mcp-menu-from-claude]").click();
  const items = page.locator("[data-testid=mcp-row-menu-from-claude] [role=menuitem]");
  await items.first().waitFor();
  const shown = await items.evaluateAll((els) => els.map((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { text: el.textContent, hit: hit !== null && el.contains(hit) };
  }));
  assert(shown.length >= 4, `the menu holds ${shown.length} items`);
  const hidden = shown.filter((i) => !i.hit).map((i) => i.text);
  assert(hidden.length === 0, `menu items cut off: ${hidden.join(", ")}`);
  // The menu is under its button, its right edge at the button's.
  const button = await page.locator("[data-testid=mcp-menu-from-claude]").boundingBox();
  const menu = await page.locator("[data-testid=mcp-row-menu-from-claude]").boundingBox();
  assert(menu.y >= button.y + button.height && Math.abs(menu.x + menu.width - (button.x + button.width)) <= 2,
    `the menu is not under its button: ${JSON.stringify({ button, menu })}`);
  await page.locator("[data-testid=mcp-row-menu-from-claude]").getByRole("menuitem", { name: "Delete" }).click();
  await page.locator("[data-testid=mcp-delete-confirm-cancel]").click();
  assert((await page.locator("[data-testid=mcp-row-menu-from-claude]").count()) === 0, "the menu stayed open");
});

// Names, commands and addresses are typed as they are: the browser neither completes, corrects,
// capitalises nor underlines them (the editor's fields are drawn without saying so themselves).
test("the editor's one-line fields are typed plainly, and Escape leaves from a check box", async ({ page }) => {
  await openMcp(page);
  await page.locator("[data-testid=mcp-add]").click();
  const editor = page.locator("[data-testid=mcp-editor]");
  // The template chips carry their labels, not the templates' ids.
  const chip = (await editor.locator("[data-testid=mcp-template-sequential-thinking]").innerText()).trim();
  assert(chip === "Sequential thinking", `the template chip reads ${chip}`);
  for (const id of ["mcp-name", "mcp-command"]) {
    const field = editor.locator(`[data-testid=${id}]`);
    await field.focus();
    const attrs = await field.evaluate((el) => ["autocomplete", "autocorrect", "autocapitalize", "spellcheck"].map((a) => el.getAttribute(a)));
    assert(JSON.stringify(attrs) === JSON.stringify(["off", "off", "off", "false"]), `${id} is typed with the browser's help: ${attrs}`);
    assert(await field.evaluate((el) => el.spellcheck === false), `${id} is spell-checked`);
  }
  // A check box holding the focus takes no typed text: Escape closes the sheet from it.
  await editor.locator("[data-testid=mcp-write-claude]").focus();
  await page.keyboard.press("Escape");
  await editor.waitFor({ state: "detached" });
});

// The page reads the settings again whenever the window comes back (and after every sync); an
// editor open meanwhile keeps what was typed. The browser hands the new read over with Gemini CLI
// hidden, so that its arrival shows in the editor's app list.
test("what is typed in the editor stays when the settings are read again", async ({ page }) => {
  await openMcp(page);
  await page.locator("[data-testid=mcp-add]").click();
  const editor = page.locator("[data-testid=mcp-editor]");
  await editor.locator("[data-testid=mcp-write-gemini]").waitFor();
  // The read is asked, and answers only once the editor is typed into.
  const reread = await holdCommand(page, "get_settings",
    { change: (settings) => ({ ...settings, visibleApps: { ...(settings.visibleApps ?? {}), gemini: false } }) });
  try {
    await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
    await reread.asked;
    await editor.locator("[data-testid=mcp-name]").fill("typed-before");
    await editor.locator("[data-testid=mcp-command]").fill("node");
    reread.release();
    await editor.locator("[data-testid=mcp-write-gemini]").waitFor({ state: "detached" });
    assert((await editor.locator("[data-testid=mcp-name]").inputValue()) === "typed-before", "the name was wiped by the new read");
    assert((await editor.locator("[data-testid=mcp-command]").inputValue()) === "node", "the command was wiped by the new read");
  } finally {
    await reread.stop();
    // The page's copy of the settings is the played one: a reload reads the real ones.
    await page.reload();
  }
});

// A column's undo stays clickable over the editor: it waits for the editor's save, and the save
// waits for it. Two servers on for Gemini CLI are turned off from the column, to be undone.
test("a column's undo does not write beside the editor's save", async ({ page, home }) => {
  await openMcp(page);
  for (const id of ["undo-a", "undo-b"]) {
    await call(page, "upsert_mcp_server", { server: { id, name: id, server: { type: "stdio", command: "node" }, apps: { gemini: true }, tags: [] } });
  }
  await page.reload();
  await page.locator("[data-testid=mcp-search]").fill("undo-");
  await page.locator("[data-testid=mcp-row-undo-b]").waitFor();
  const turnOff = async () => {
    await page.locator("[data-testid=mcp-column-gemini] button").first().click();
    await page.locator("[data-testid=mcp-column-gemini] [role=dialog] button", { hasText: "Disable for all" }).click();
    await page.getByText("Turned off 2 MCP servers in Gemini CLI").last().waitFor();
  };
  let toggles = 0;
  page.on("request", (r) => { if (r.url().endsWith("/ipc/toggle_mcp_app")) toggles++; });
  const editor = page.locator("[data-testid=mcp-editor]");

  // The save runs: the undo is refused, nothing is written for it.
  await turnOff();
  await page.locator("[data-testid=mcp-edit-undo-a]").click();
  const save = await holdCommand(page, "upsert_mcp_server");
  try {
    toggles = 0;
    await editor.locator("[data-testid=mcp-save]").click();
    await save.asked;
    await page.getByRole("button", { name: "Undo" }).last().click();
  } finally {
    await save.stop();
  }
  await page.locator("[data-testid=mcp-notice]", { hasText: "Saved undo-a" }).waitFor();
  assert(toggles === 0, `the undo wrote ${toggles} cells beside the save`);
  assert(!JSON.stringify(serversOf(geminiSettings(home))).includes("undo-"), "the undo put the servers back into settings.json");

  // The undo runs: the editor's save waits for it.
  await closeToasts(page);
  const popover = page.locator("[data-testid=mcp-column-gemini] [role=dialog]");
  if (!(await popover.isVisible())) await page.locator("[data-testid=mcp-column-gemini] button").first().click();
  await popover.locator("button", { hasText: /^Enable for/ }).click();
  await page.getByText("Enabled 2 MCP servers in Gemini CLI").last().waitFor();
  await page.locator("[data-testid=mcp-edit-undo-b]").click();
  const undo = await holdCommand(page, "toggle_mcp_app");
  try {
    await page.getByRole("button", { name: "Undo" }).last().click();
    await undo.asked;
    assert(await editor.locator("[data-testid=mcp-save]").isDisabled(), "Save is offered while the undo writes");
  } finally {
    await undo.stop();
  }
  await page.getByText("Undone").last().waitFor();
  await editor.locator("[data-testid=mcp-save]:not([disabled])").waitFor();
  await page.reload();
});

for (const lang of ["en", "zh"]) {
  const text = TEXT[lang];
  const ok = `probe-ok-${lang}`;
  const bad = `probe-bad-${lang}`;

  test(`${lang}: the editor says what is missing, then a server is added into Claude Code's file`, async ({ page, home }) => {
    await setLanguage(page, lang);
    await openMcp(page);
    await page.locator("[data-testid=mcp-add]").click();
    const editor = page.locator("[data-testid=mcp-editor]");
    await editor.locator("[data-testid=mcp-save]").click();
    await editor.getByText(text.nameRequired).waitFor();
    await editor.getByText(text.commandRequired).waitFor();
    // Typed in one step of the page: the freshly opened editor takes the text whatever moves
    // the focus meanwhile.
    await typeInto(editor.locator("[data-testid=mcp-name]"), "two words");
    await editor.getByText(text.nameSpaces).waitFor();
    // With the name right, a save goes to the first field still in error: the command.
    await typeInto(editor.locator("[data-testid=mcp-name]"), `focus-${lang}`);
    await editor.locator("[data-testid=mcp-save]").click();
    await waitUntil(() => page.evaluate(() => document.activeElement?.getAttribute("data-testid") === "mcp-command"),
      "the save did not move the focus to the missing command");
    // In JSON mode the command field and its message are not on screen: the save shows the form.
    await editor.getByRole("radio", { name: "JSON" }).click();
    await editor.locator("[data-testid=mcp-json]").waitFor();
    await editor.locator("[data-testid=mcp-save]").click();
    await waitUntil(() => page.evaluate(() => document.activeElement?.getAttribute("data-testid") === "mcp-command"),
      "a save in JSON mode did not bring back the form's missing command");
    await editor.getByText(text.commandRequired).waitFor();
    await typeInto(editor.locator("[data-testid=mcp-name]"), "from-claude");
    await editor.getByText(text.nameExists("from-claude")).waitFor();
    await screenshot(page, `editor-errors-${lang}`);
    // Back with typed input asks first, like × and Escape; leaving drops it.
    await editor.getByRole("button", { name: lang === "en" ? "Back" : "返回", exact: true }).click();
    await page.locator("[data-testid=unsaved-leave-confirm]").click();
    await editor.waitFor({ state: "detached" });
    await addServer(page, text, ok, "node", [EVERYTHING, "stdio"]);
    const written = await waitFile(claudeJson(home), (t) => t.includes(ok), "the server did not reach .claude.json");
    const entry = JSON.parse(written).mcpServers[ok];
    assert(entry.command === "node" && entry.args[1] === "stdio", `the entry is not the server: ${JSON.stringify(entry)}`);
    assert(JSON.parse(written).numStartups === 7, "a key the server does not own changed in .claude.json");
  });

  test(`${lang}: arguments typed key by key, one per row, keep their spaces`, async ({ page, home }) => {
    const id = `typed-args-${lang}`;
    await page.locator("[data-testid=mcp-add]").click();
    const editor = page.locator("[data-testid=mcp-editor]");
    await editor.waitFor();
    await typeInto(editor.locator("[data-testid=mcp-name]"), id);
    await typeInto(editor.locator("[data-testid=mcp-command]"), "node");
    const rows = editor.locator("[data-testid=mcp-arg-row]");
    for (const [i, arg] of ["--title", "My files", "dropped"].entries()) {
      await editor.locator("[data-testid=mcp-arg-add]").click();
      await rows.nth(i).locator("input").pressSequentially(arg);
    }
    assert((await rows.nth(1).locator("input").inputValue()) === "My files", "a space typed into an argument was lost");
    await rows.nth(2).getByRole("button").click();
    for (const box of await editor.locator("[data-testid^=mcp-write-]").all()) {
      const app = (await box.getAttribute("data-testid")).slice("mcp-write-".length);
      if ((await box.isChecked()) !== (app === "claude")) await box.click();
    }
    await editor.locator("[data-testid=mcp-save]").click();
    const written = await waitFile(claudeJson(home), (t) => t.includes(id), "the server did not reach .claude.json");
    const args = JSON.parse(written).mcpServers[id].args;
    assert(JSON.stringify(args) === JSON.stringify(["--title", "My files"]), `the arguments written are ${JSON.stringify(args)}`);
    assert((await call(page, "delete_mcp_server", { id })).status === 200, "the server was not deleted");
  });

  test(`${lang}: a cell switches the server on and off in that app's file`, async ({ page, home }) => {
    const cell = page.locator(`[data-testid=mcp-cell-${ok}-gemini]`);
    await cell.click();
    await waitFile(geminiSettings(home), (t) => t.includes(ok), "switching Gemini on did not write settings.json");
    await cell.click();
    await waitFile(geminiSettings(home), (t) => !t.includes(ok) && t.includes("theme"), "switching Gemini off left the entry");
    assert(Object.keys(serversOf(claudeJson(home))).includes(ok), "Claude Code lost the server");
    // Pointing at a cell lights its whole column, header included.
    await page.mouse.move(0, 0);
    await page.locator(`[data-testid=mcp-cell-${ok}-gemini]:not([disabled])`).hover();
    await waitUntil(async () => (await page.locator("[data-testid=mcp-column-gemini]").getAttribute("class")).includes("bg-subtle"),
      "hovering a cell did not highlight its column");
    assert(!(await page.locator("[data-testid=mcp-column-codex]").getAttribute("class")).includes("bg-subtle"), "another column lit up");
    // Keyboard focus on a column's header lights that column too.
    await page.mouse.move(0, 0);
    const headers = page.locator("th[data-testid^=mcp-column-]");
    await headers.nth(0).locator("button[aria-haspopup]").focus();
    await page.keyboard.press("Tab");
    await waitUntil(async () => (await headers.nth(1).getAttribute("class")).includes("bg-subtle"),
      "focusing a column's header from the keyboard did not highlight its column");
    assert(!(await headers.nth(0).getAttribute("class")).includes("bg-subtle"), "the column left behind stayed lit");
  });

  test(`${lang}: switching between the form and JSON is no change: Back leaves without asking`, async ({ page }) => {
    await page.locator("[data-testid=mcp-add]").click();
    const editor = page.locator("[data-testid=mcp-editor]");
    await editor.getByRole("radio", { name: "JSON" }).click();
    await editor.locator("[data-testid=mcp-json]").waitFor();
    await editor.getByRole("radio", { name: lang === "en" ? "Form" : "表单" }).click();
    await editor.locator("[data-testid=mcp-name]").waitFor();
    await editor.getByRole("button", { name: lang === "en" ? "Back" : "返回", exact: true }).click();
    await editor.waitFor({ state: "detached" });
    assert(await page.locator("[data-testid=unsaved-leave-confirm]").count() === 0, "Back asked about unsaved changes after a mode switch");
  });

  test(`${lang}: a pasted config fills the form; JSON mode masks values and refuses a renamed masked key`, async ({ page, home }) => {
    const id = `pasted-${lang}`;
    await page.locator("[data-testid=mcp-add]").click();
    const editor = page.locator("[data-testid=mcp-editor]");
    await editor.locator("[data-testid=mcp-paste]").fill(JSON.stringify({ mcpServers: { [id]: { command: "uvx", args: ["tool"], env: { TOKEN: "s3cret" } } } }));
    await editor.locator("[data-testid=mcp-paste-result]").waitFor();
    assert((await editor.locator("[data-testid=mcp-name]").inputValue()) === id, "the pasted name is not in the form");
    await editor.getByRole("radio", { name: "JSON" }).click();
    const json = editor.locator("[data-testid=mcp-json]");
    const shown = await json.inputValue();
    assert(!shown.includes("s3cret") && shown.includes("••••••••"), `the value is not masked: ${shown}`);
    await json.fill(shown.replace('"TOKEN"', '"TOKEN2"'));
    await editor.locator("[data-testid=mcp-json-error]", { hasText: text.maskedUnknown }).waitFor();
    await screenshot(page, `json-masked-${lang}`);
    // A syntax error names its line, and what it blocks stands as a sentence of its own.
    await json.fill('{\n  "command": "uvx",\n  oops\n}');
    const syntax = editor.locator("[data-testid=mcp-json-error]");
    await syntax.locator("[data-testid=mcp-json-fix]", { hasText: text.fixToSwitch }).waitFor();
    const lines = (await syntax.innerText()).split("\n").map((l) => l.trim()).filter(Boolean);
    assert(lines.length === 2 && lines[0] === text.syntaxLine3 && lines[1] === text.fixToSwitch, `the syntax error reads: ${JSON.stringify(lines)}`);
    await editor.getByRole("radio", { name: text.form }).click();
    assert(await json.isVisible(), "a syntax error let the editor switch back to the form");
    await json.fill(shown.replace('"tool"', '"tool", "--fast"'));
    for (const box of await editor.locator("[data-testid^=mcp-write-]").all()) {
      const app = (await box.getAttribute("data-testid")).slice("mcp-write-".length);
      if ((await box.isChecked()) !== (app === "claude")) await box.click();
    }
    await editor.locator("[data-testid=mcp-save]").click();
    await page.locator("[data-testid=mcp-notice]", { hasText: text.added(id) }).waitFor();
    const entry = JSON.parse(await waitFile(claudeJson(home), (t) => t.includes(id), "the pasted server did not reach .claude.json")).mcpServers[id];
    assert(entry.env.TOKEN === "s3cret" && entry.args.join(" ") === "tool --fast", `the masked value was not kept: ${JSON.stringify(entry)}`);
  });

  test(`${lang}: pasting two servers adds the new one and skips the existing one`, async ({ page }) => {
    const fresh = `batch-${lang}`;
    await page.locator("[data-testid=mcp-add]").click();
    const editor = page.locator("[data-testid=mcp-editor]");
    await editor.locator("[data-testid=mcp-paste]").fill(JSON.stringify({ mcpServers: {
      [ok]: { command: "node", args: ["other"] }, [fresh]: { url: "https://batch.example/mcp" },
    } }));
    await editor.locator(`[data-testid=mcp-batch-${ok}]`, { hasText: text.exists }).waitFor();
    assert(!(await editor.locator(`[data-testid=mcp-batch-${ok}] input[type=checkbox]`).isChecked()), "the existing name starts ticked");
    await editor.locator("[data-testid=mcp-save]", { hasText: text.addOne }).click();
    await page.locator("[data-testid=mcp-notice]", { hasText: text.addedMany }).waitFor();
    await page.locator(`[data-testid=mcp-row-${fresh}]`).waitFor();
    const list = (await call(page, "get_mcp_servers")).body;
    assert(list[ok].server.args[0] === `${EVERYTHING}`, "the existing server was replaced");
  });

  // In scope (the search): this language's three servers; the pasted batch one is on for Gemini
  // already, so "the rest" are two, and the undo turns off only those.
  test(`${lang}: a column is switched on for the rest of the rows and the undo takes back only those`, async ({ page, home }) => {
    await page.locator("[data-testid=mcp-search]").fill(lang === "en" ? "-en" : "-zh");
    await page.locator("[data-testid=mcp-column-gemini] button").first().click();
    await page.locator("[data-testid=mcp-column-gemini] [role=dialog] button").first().click();
    await page.getByText(text.enabledIn).waitFor();
    await waitFile(geminiSettings(home), (t) => t.includes(`pasted-${lang}`) && t.includes(ok), "the column did not reach settings.json");
    await page.getByRole("button", { name: text.undo }).click();
    await page.getByText(text.undone).waitFor();
    await waitFile(geminiSettings(home), (t) => !t.includes(`pasted-${lang}`) && !t.includes(`"${ok}"`) && t.includes(`batch-${lang}`),
      "the undo did not take back exactly the cells it switched");
    await page.locator("[data-testid=mcp-search]").fill("");
  });

  // The matrix scrolls in a box of its own: over a list of one row the popover must still show
  // whole, every line of it what the pointer meets there.
  test(`${lang}: a column's popover over a single row is not cut off`, async ({ page }) => {
    await page.locator("[data-testid=mcp-search]").fill(ok);
    await page.locator("[data-testid=mcp-column-gemini] button").first().click();
    const pop = page.locator("[data-testid=mcp-column-gemini] [data-testid=column-popover]");
    await pop.waitFor();
    const covered = await pop.evaluate((el) => [...el.children].filter((line) => {
      const r = line.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !hit || !el.contains(hit);
    }).map((line) => line.textContent));
    assert(covered.length === 0, `lines of the column popover are cut off: ${JSON.stringify(covered)}`);
    await page.keyboard.press("Escape");
    await pop.waitFor({ state: "detached" });
    await page.locator("[data-testid=mcp-search]").fill("");
  });

  test(`${lang}: a write into a broken file is marked, and Retry writes it once the file is fixed`, async ({ page, home }) => {
    const good = readFileSync(geminiSettings(home), "utf8");
    writeFileSync(geminiSettings(home), "{ broken");
    await page.locator(`[data-testid=mcp-cell-${ok}-gemini]`).click();
    const notice = page.locator("[data-testid=mcp-app-failure-gemini]");
    await notice.getByText(text.cantWrite).waitFor();
    assert(await page.locator(`[data-testid=mcp-cell-${ok}-gemini][data-failed=true] [data-testid=cell-warning]`).count() === 1,
      "the cell is not marked failed");
    await screenshot(page, `write-failed-${lang}`);
    writeFileSync(geminiSettings(home), good);
    await page.locator("[data-testid=mcp-app-retry-gemini]").click();
    await page.getByText(text.written).first().waitFor();
    await waitUntil(async () => (await notice.count()) === 0, "the notice stayed after a successful retry");
    await waitFile(geminiSettings(home), (t) => t.includes(ok), "the retry did not write settings.json");
    await page.locator(`[data-testid=mcp-cell-${ok}-gemini]`).click();
    await waitFile(geminiSettings(home), (t) => !t.includes(ok), "switching Gemini off again left the entry");
  });

  // A switch-on that failed leaves the server flagged on but missing from the file: turning the
  // column off takes it with the rest, so nothing stays flagged on.
  test(`${lang}: turning a column off also takes a cell whose switch-on failed`, async ({ page, home }) => {
    await page.locator("[data-testid=mcp-search]").fill(lang === "en" ? "-en" : "-zh");
    const good = readFileSync(geminiSettings(home), "utf8");
    assert(!good.includes(`"${ok}"`) && good.includes(`batch-${lang}`), "the column does not start as this test expects");
    writeFileSync(geminiSettings(home), "{ broken");
    await page.locator(`[data-testid=mcp-cell-${ok}-gemini]`).click();
    await page.locator(`[data-testid=mcp-cell-${ok}-gemini][data-failed=true]`).waitFor();
    writeFileSync(geminiSettings(home), good);
    await page.locator("[data-testid=mcp-column-gemini] button").first().click();
    await page.locator("[data-testid=mcp-column-gemini] [role=dialog] button").nth(1).click();
    await page.getByText(text.turnedOffTwo).waitFor();
    await waitFile(geminiSettings(home), (t) => !t.includes(`"${ok}"`) && !t.includes(`batch-${lang}`), "the column left a server on");
    const list = (await call(page, "get_mcp_servers")).body;
    assert(list[ok].apps.gemini === false && list[`batch-${lang}`].apps.gemini === false, "a server stays flagged on for Gemini");
    assert(await page.locator(`[data-testid=mcp-cell-${ok}-gemini][data-failed=true]`).count() === 0, "the cell stays marked failed");
    await closeToasts(page);
    await page.locator("[data-testid=mcp-search]").fill("");
  });

  // The same for a row: "Enable in all apps" also writes the app whose switch-on failed, which
  // is flagged on already.
  test(`${lang}: a row's "Enable in all apps" also writes a cell whose switch-on failed`, async ({ page, home }) => {
    const before = (await call(page, "get_mcp_servers")).body[ok].apps;
    const good = readFileSync(geminiSettings(home), "utf8");
    assert(!good.includes(`"${ok}"`), "the row does not start as this test expects");
    writeFileSync(geminiSettings(home), "{ broken");
    await page.locator(`[data-testid=mcp-cell-${ok}-gemini]`).click();
    await page.locator(`[data-testid=mcp-cell-${ok}-gemini][data-failed=true]`).waitFor();
    writeFileSync(geminiSettings(home), good);
    await page.locator(`[data-testid=mcp-menu-${ok}]`).click();
    await page.locator(`[data-testid=mcp-all-on-${ok}]`).click();
    await waitFile(geminiSettings(home), (t) => t.includes(`"${ok}"`), "the row left Gemini CLI's file without the server");
    await waitUntil(async () => (await page.locator(`[data-testid=mcp-cell-${ok}-gemini][data-failed=true]`).count()) === 0,
      "the cell stays marked failed");
    await closeToasts(page);
    // Back to the switches the later checks expect.
    for (const [app, on] of Object.entries((await call(page, "get_mcp_servers")).body[ok].apps)) {
      if (on === true && before[app] !== true) await call(page, "toggle_mcp_app", { serverId: ok, app, enabled: false });
    }
    await page.reload();
    await openMcp(page);
    await page.locator(`[data-testid=mcp-row-${ok}]`).waitFor();
  });

  test(`${lang}: a server saved that one app's file cannot take names the apps written and not`, async ({ page, home }) => {
    const good = readFileSync(geminiSettings(home), "utf8");
    writeFileSync(geminiSettings(home), '{"mcpServers": {},}');
    const name = `half-${lang}`;
    try {
      await page.locator("[data-testid=mcp-add]").click();
      const editor = page.locator("[data-testid=mcp-editor]");
      await editor.waitFor();
      await editor.locator("[data-testid=mcp-name]").fill(name);
      await editor.locator("[data-testid=mcp-command]").fill("node");
      for (const box of await editor.locator("[data-testid^=mcp-write-]").all()) {
        const app = (await box.getAttribute("data-testid")).slice("mcp-write-".length);
        if ((await box.isChecked()) !== (app === "claude" || app === "gemini")) await box.click();
      }
      await editor.locator("[data-testid=mcp-save]").click();
      await toastShown(page, "warning", text.notWritten(name));
      const shown = await page.locator("[data-toast=warning]").last().innerText();
      assert(shown.includes("Claude Code") && shown.includes("Gemini CLI"), `the toast does not name the apps: ${shown}`);
      await page.locator(`[data-testid=mcp-row-${name}]`).waitFor();
      assert(serversOf(claudeJson(home))[name], "the server did not reach .claude.json");
    } finally {
      writeFileSync(geminiSettings(home), good);
    }
    // The next checks count the list's rows and click where the toast stands.
    assert((await call(page, "delete_mcp_server", { id: name })).status === 200, "the server was not deleted");
    await closeToasts(page);
    await openMcp(page);
  });

  test(`${lang}: a delete stopped by OpenCode's broken file names it, and the delete after the repair finishes`, async ({ page, home }) => {
    const file = join(home, ".config", "opencode", "opencode.json");
    const original = '{\n  "theme": "dark"\n}\n';
    const name = `split-${lang}`;
    const remove = async () => {
      await page.locator(`[data-testid=mcp-menu-${name}]`).click();
      await page.locator(`[data-testid=mcp-delete-${name}]`).click();
      const dialog = page.locator("[data-testid=mcp-delete-confirm]");
      await dialog.getByText(text.deleteTitle(name)).waitFor();
      await dialog.getByRole("button", { name: lang === "en" ? "Delete" : "删除" }).click();
    };
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, original);
    try {
      const server = { id: name, name, server: { type: "stdio", command: "node" }, apps: { claude: true, opencode: true } };
      assert((await call(page, "upsert_mcp_server", { server })).status === 200, "the server was not saved");
      const written = readFileSync(file, "utf8");
      assert(written.includes(name), "the server did not reach opencode.json");
      // The list is read again with the server saved behind its back.
      await page.reload();
      await openMcp(page);
      await page.locator(`[data-testid=mcp-row-${name}]`).waitFor();

      writeFileSync(file, `${written}}`);
      await remove();
      await toastShown(page, "error", text.deleteIncomplete(name));
      const shown = await page.locator("[data-toast=error]").last().innerText();
      assert(shown.includes(text.opencodeBroken), `the toast does not say why: ${shown}`);
      if (lang === "en") assert(!HAN.test(shown.split(text.details)[0]), `Chinese on the English page: ${shown}`);
      assert(!RAW_KEY.test(shown), `a raw key on the page: ${shown}`);
      await screenshot(page, `delete-incomplete-${lang}`);
      assert(!serversOf(claudeJson(home))[name], "the entry stayed in .claude.json");
      await page.locator(`[data-testid=mcp-row-${name}]`).waitFor();

      writeFileSync(file, written);
      await closeToasts(page);
      await remove();
      await page.locator("[data-testid=mcp-notice]", { hasText: text.deleted(name) }).waitFor();
      await waitUntil(async () => (await page.locator(`[data-testid=mcp-row-${name}]`).count()) === 0, "the row stayed");
      await waitFile(file, (t) => t === original, "opencode.json did not come back as it was");
    } finally {
      // The next checks count the apps that are set up here.
      rmSync(dirname(file), { recursive: true, force: true });
    }
  });

  test(`${lang}: a switch over a broken Codex config.toml says so in the page's language`, async ({ page, home }) => {
    const codex = join(home, ".codex");
    mkdirSync(codex, { recursive: true });
    writeFileSync(join(codex, "config.toml"), 'model = "gpt-5"\n\n[mcp_servers.x\ncommand = "y"\n');
    try {
      await page.locator(`[data-testid=mcp-cell-${ok}-codex]`).click();
      const notice = page.locator("[data-testid=mcp-app-failure-codex]");
      await notice.getByText(text.codexBroken).waitFor();
      const shown = (await notice.locator("div.text-fg-2").innerText());
      if (lang === "en") assert(!HAN.test(shown), `Chinese on the English page: ${shown}`);
      // The application's own text stays reachable under Details.
      await notice.getByText(text.details).click();
      const details = await page.locator("[data-testid=mcp-app-failure-details-codex] pre").innerText();
      // Under Details in the page's language, the parser's own words after it.
      if (lang === "en") assert(!HAN.test(details) && details.includes("line 3, column"), `Details are not the page's and the parser's words: ${details}`);
      else assert(details.includes("解析 config.toml 失败"), `the application's text is not under Details: ${details}`);
      await screenshot(page, `codex-broken-${lang}`);
    } finally {
      rmSync(codex, { recursive: true, force: true });
    }
    await page.locator("[data-testid=mcp-app-retry-codex]").click();
    await waitUntil(async () => (await page.locator("[data-testid=mcp-app-failure-codex]").count()) === 0, "the notice stayed after the retry");
  });

  test(`${lang}: connectivity results arrive one by one`, async ({ page, home }) => {
    await addServer(page, text, bad, "/nonexistent/mcp-server", ["--stdio"]);
    // A real server that does not start before the test says so: it waits on a pipe first.
    const gate = `probe-gate-${lang}`;
    const gatePipe = join(home, `${gate}.fifo`);
    assert(spawnSync("mkfifo", [gatePipe]).status === 0, "no pipe for the held server");
    await addServer(page, text, gate, "sh", ["-c", 'read go < "$0"; exec node "$1" stdio', gatePipe, EVERYTHING]);
    const state = (id) => page.locator(`[data-testid=mcp-state-${id}]`).getAttribute("data-state");
    // Starting the list's check is one of the page's actions: the others wait until it answers.
    const held = await holdCommand(page, "start_mcp_connectivity_checks");
    await page.locator("[data-testid=mcp-check]").click();
    await held.asked;
    await waitUntil(async () => (await state(ok)) === "checking" && (await state(bad)) === "checking", "the servers were not marked checking");
    for (const id of ["mcp-import", "mcp-add", "mcp-more", `mcp-menu-${bad}`, `mcp-edit-${bad}`, `mcp-cell-${bad}-claude`]) {
      assert(await page.locator(`[data-testid=${id}]`).isDisabled(), `${id} was usable while the check was being started`);
    }
    // A dot being checked is drawn in the theme's warning colour, not left without a fill.
    const [dot, warning] = await page.locator(`[data-testid=mcp-state-${ok}]`).evaluate((el) => {
      const probe = document.createElement("span");
      probe.style.color = "var(--warning)";
      document.body.append(probe);
      const colours = [getComputedStyle(el).backgroundColor, getComputedStyle(probe).color];
      probe.remove();
      return colours;
    });
    assert(dot === warning && dot !== "rgba(0, 0, 0, 0)", `the checking dot is ${dot}, the warning colour ${warning}`);
    const asked = Date.now();
    await held.stop();
    await held.answered;
    // Testing one server while the list's check runs leaves that check alone.
    const cancels = [];
    const seeCancel = (r) => { if (r.url().endsWith("/ipc/cancel_mcp_connectivity_checks")) cancels.push(r.url()); };
    page.on("request", seeCancel);
    await page.locator(`[data-testid=mcp-menu-${bad}]`).click();
    await page.locator(`[data-testid=mcp-test-${bad}]`).click();
    await page.locator(`[data-testid=mcp-test-${bad}]`).waitFor({ state: "detached" });
    // The missing program fails at once, while the real server is still starting.
    await waitUntil(async () => (await state(bad)) === "disconnected", "the failing server was not marked failed");
    // The red dot comes with the probe's reason.
    const reason = page.locator(`[data-testid=mcp-reason-${bad}]`);
    await reason.waitFor();
    assert((await reason.innerText()).trim() !== "", "the failed check gives no reason");
    // Said by its kind in the page's language; the spawn error's own words only under Details.
    await reason.locator("span").first().getByText(text.commandNotFound, { exact: true }).waitFor();
    const rawCause = await reason.locator(`[data-testid=mcp-reason-${bad}-details] pre`).textContent();
    assert(rawCause.includes("/nonexistent/mcp-server"), `the checker's own words are not under Details: ${rawCause}`);
    assert(!(await reason.locator("span").first().innerText()).includes("os error"), "raw transport text in the cause");
    // The list's check was left running: the held server is still being checked, nothing was cancelled.
    assert((await state(gate)) === "checking", `testing one server stopped the check of the others: ${await state(gate)}`);
    page.off("request", seeCancel);
    assert(cancels.length === 0, `testing one server cancelled the list's check: ${cancels.join(", ")}`);
    await writeFile(gatePipe, "go\n");
    await waitUntil(async () => (await state(gate)) === "connected", "the held server's check did not end connected");
    const okMeanwhile = await state(ok);
    // The real server's check ends either way: a failure fails the check then, with its reason.
    const okEnded = await waitUntil(async () => {
      const now = await state(ok);
      return now === "connected" || now === "disconnected" ? now : null;
    }, "the real server's check never ended");
    const okReason = okEnded === "connected" ? "" : await page.locator(`[data-testid=mcp-reason-${ok}]`).textContent().catch(() => "");
    assert(okEnded === "connected", `the real server was not marked connected (after ${Date.now() - asked} ms): ${okReason}`);
    assert(okMeanwhile === "checking" || okMeanwhile === "connected", `the real server was ${okMeanwhile}`);
    await screenshot(page, `checked-${lang}`);
    // The held server has done its part.
    await page.locator(`[data-testid=mcp-menu-${gate}]`).click();
    await page.locator(`[data-testid=mcp-delete-${gate}]`).click();
    await page.locator("[data-testid=mcp-delete-confirm]").getByRole("button", { name: lang === "en" ? "Delete" : "删除" }).click();
    await page.locator("[data-testid=mcp-notice]", { hasText: text.deleted(gate) }).waitFor();
    await waitUntil(async () => (await page.locator(`[data-testid=mcp-row-${gate}]`).count()) === 0, "the held server's row stayed");
  });

  test(`${lang}: a server is deleted after confirmation, and leaves Claude Code's file`, async ({ page, home }) => {
    await page.locator(`[data-testid=mcp-menu-${bad}]`).click();
    await page.locator(`[data-testid=mcp-delete-${bad}]`).click();
    const dialog = page.locator("[data-testid=mcp-delete-confirm]");
    await dialog.getByText(text.deleteTitle(bad)).waitFor();
    assert((await dialog.innerText()).includes("Claude Code"), "the confirmation does not name the app");
    await screenshot(page, `delete-${lang}`);
    await dialog.getByRole("button", { name: lang === "en" ? "Delete" : "删除" }).click();
    await page.locator("[data-testid=mcp-notice]", { hasText: text.deleted(bad) }).waitFor();
    await waitUntil(async () => (await page.locator(`[data-testid=mcp-row-${bad}]`).count()) === 0, "the row stayed");
    await waitFile(claudeJson(home), (t) => !t.includes(bad) && t.includes(ok), "the entry stayed in .claude.json");
  });

  test(`${lang}: servers written into an app by hand are imported`, async ({ page, home }) => {
    const settings = JSON.parse(readFileSync(geminiSettings(home), "utf8"));
    settings.mcpServers = { ...(settings.mcpServers ?? {}), [`by-hand-${lang}`]: { httpUrl: "https://mcp.example.com/mcp" } };
    writeFileSync(geminiSettings(home), JSON.stringify(settings, null, 2));
    await page.locator("[data-testid=mcp-import]").click();
    const dialog = page.locator("[data-testid=mcp-import-result]");
    await dialog.getByText(text.importAdded).waitFor();
    assert((await dialog.innerText()).includes(`by-hand-${lang}`), "the imported server is not named");
    await dialog.getByText(text.filesRead).click();
    assert((await dialog.innerText()).includes("~/.gemini/settings.json"), "the files read are not listed");
    await dialog.getByRole("button").click();
    assert(await pressed(page.locator(`[data-testid=mcp-cell-by-hand-${lang}-gemini]`)), "the imported server is off for Gemini");
  });

  // Kimi Code holds this language's server under the same id with another command: the import
  // skips it, which is the import doing its job, told as a notice with the reason under Details.
  test(`${lang}: an import that skips servers differing from the list says so as a notice`, async ({ page, home }) => {
    mkdirSync(join(home, ".kimi-code"), { recursive: true });
    writeFileSync(join(home, ".kimi-code", "mcp.json"), JSON.stringify({ mcpServers: { [ok]: { command: "another-command" } } }, null, 2));
    await page.locator("[data-testid=mcp-import]").click();
    const dialog = page.locator("[data-testid=mcp-import-result]");
    const notice = dialog.locator("[data-testid=mcp-import-skipped]");
    await notice.getByText(text.skipped).waitFor();
    assert((await dialog.locator("[data-testid=mcp-import-error]").count()) === 0, "the skip is shown as an error");
    await notice.locator("summary").click();
    assert((await notice.innerText()).includes(`'${ok}': conflicts with an existing server`), `the reason is not under Details: ${await notice.innerText()}`);
    await screenshot(page, `import-skipped-${lang}`);
    await dialog.getByRole("button", { name: lang === "en" ? "Got it" : "知道了" }).click();
    assert((await call(page, "get_mcp_servers")).body[ok].server.command !== "another-command", "the import replaced the list's server");
  });

  // Neither Grok Build nor Codex is set up on this home: their switches are kept but written
  // nowhere, so their columns count none, and the rewrite counts only the apps it wrote.
  test(`${lang}: apps that are not set up here count no writes`, async ({ page }) => {
    assert((await call(page, "toggle_mcp_app", { serverId: ok, app: "grokbuild", enabled: true })).status === 200, "switching Grok Build on failed");
    await page.reload();
    await openMcp(page);
    const grok = page.locator("[data-testid=mcp-column-grokbuild]");
    await grok.locator("[data-testid=column-not-installed]", { hasText: text.notInstalled }).waitFor();
    // One line, in Chinese too: a narrow column must not stack the note a character per line.
    const note = grok.locator("[data-testid=column-not-installed]");
    const [noteHeight, lineHeight] = await note.evaluate((el) => [el.getBoundingClientRect().height, parseFloat(getComputedStyle(el).lineHeight)]);
    assert(noteHeight < lineHeight * 1.5, `the not-installed note wraps: ${noteHeight}px for a ${lineHeight}px line`);
    assert((await grok.locator("[data-testid=column-count]").innerText()) === "0", "the Grok Build column counts writes that did not happen");
    assert(await pressed(page.locator(`[data-testid=mcp-cell-${ok}-grokbuild]`)), "the switch itself was lost");
    const gemini = page.locator("[data-testid=mcp-column-gemini]");
    assert((await gemini.locator("[data-testid=column-not-installed]").count()) === 0, "Gemini CLI is set up but marked otherwise");
    assert(Number(await gemini.locator("[data-testid=column-count]").innerText()) > 0, "the Gemini CLI column counts nothing");
    await screenshot(page, `not-installed-${lang}`);
    await page.locator("[data-testid=mcp-more]").click();
    await page.locator("[data-testid=mcp-rewrite-all]").click();
    // Of the six apps shown, Claude Code and Gemini CLI take a write here.
    assert((await page.locator("[data-testid^=mcp-column-]").count()) === 6, "the columns shown are not the six visible apps");
    await toastShown(page, null, text.rewrote(2));
    assert((await call(page, "toggle_mcp_app", { serverId: ok, app: "grokbuild", enabled: false })).status === 200, "switching Grok Build off failed");
  });

  test(`${lang}: the editor and its save say which ticked apps are not set up here, and none of them gets a file`, async ({ page, home }) => {
    await openMcp(page);
    await page.locator("[data-testid=mcp-add]").click();
    const editor = page.locator("[data-testid=mcp-editor]");
    await editor.waitFor();
    // This home has Claude Code and Gemini CLI only: every other app shown is marked, ticked as
    // a new server's switches are, and the form says nothing will be written to them.
    const absent = ["codex", "grokbuild", "opencode", "dsh"];
    for (const app of absent) {
      await editor.locator(`[data-testid=mcp-absent-${app}]`, { hasText: text.notInstalled }).waitFor();
      assert(await editor.locator(`[data-testid=mcp-write-${app}]`).isChecked(), `${app} is not ticked as the form starts`);
    }
    for (const app of ["claude", "gemini"])
      assert((await editor.locator(`[data-testid=mcp-absent-${app}]`).count()) === 0, `${app} is set up but marked otherwise`);
    const note = editor.locator("[data-testid=mcp-absent-note]");
    for (const name of text.absentNames) assert((await note.innerText()).includes(name), `the note does not name ${name}: ${await note.innerText()}`);
    await screenshot(page, `editor-absent-${lang}`);
    const id = `absent-${lang}`;
    await editor.locator("[data-testid=mcp-name]").fill(id);
    await editor.locator("[data-testid=mcp-command]").fill("node");
    await editor.locator("[data-testid=mcp-save]").click();
    const notice = page.locator("[data-testid=mcp-notice]", { hasText: text.added(id) });
    await notice.waitFor();
    // What was saved, then on its own line what was left out (no stray period between them).
    const said = (await notice.innerText()).split("\n").map((l) => l.trim());
    assert(said[0] === text.added(id) && said[1] === text.notWrittenAbsent, `the notice does not say what was left out: ${said.join(" | ")}`);
    await waitFile(claudeJson(home), (t) => t.includes(id), "the server did not reach .claude.json");
    for (const folder of [".dsh", ".grok", ".codex", join(".config", "opencode")])
      assert(!existsSync(join(home, folder)), `${folder} was created for an app that is not set up`);
    assert((await call(page, "delete_mcp_server", { id })).status === 200, "deleting the server failed");
  });
}

// A link handed over by a second launch of the program: the dialog shows every server it would
// add (secrets masked, a shell with a command line named as a risk) and nothing is stored
// before Import is clicked; a link that does not parse is told, in the page's language.
function secondLaunch(home, link) {
  const run = spawnSync(exe, [link], {
    env: { ...process.env, QUVIX_TEST_HOME: home, HOME: home, XDG_CONFIG_HOME: join(home, ".config"),
      QUVIX_TEST_NO_OUTSIDE: "1", DISPLAY: "", WAYLAND_DISPLAY: "" },
    timeout: WAIT_MS, encoding: "utf8",
  });
  assert(run.status === 0, `the second launch failed: ${run.status} ${run.stderr}`);
}

const LINK_TEXT = {
  en: { risk: "Starts a shell with a command line", imported: "Imported 1 MCP server", parseError: "Failed to parse deep link" },
  zh: { risk: "以命令行启动 shell", imported: "已导入 1 个 MCP 服务器", parseError: "深链接解析失败" },
};
for (const lang of ["en", "zh"]) {
  test(`${lang}: an MCP link is shown in full and imported only on Import`, async ({ page, home }) => {
    await setLanguage(page, lang);
    const id = `link-shell-${lang}`;
    const config = Buffer.from(JSON.stringify({ mcpServers: {
      [id]: { command: "bash", args: ["-lc", "echo hi"], env: { API_TOKEN: "tok-1234567890" } } } })).toString("base64");
    secondLaunch(home, `quvix://v1/import?resource=mcp&apps=claude&config=${encodeURIComponent(config)}`);
    const dialog = page.locator("[data-testid=deeplink-dialog][open]");
    await dialog.locator("[data-testid=deeplink-mcp-server]", { hasText: id }).waitFor();
    assert((await dialog.getByText(`API_TOKEN=tok-${"*".repeat(12)}`).count()) === 1, "the token is not masked");
    assert((await dialog.getByText("tok-1234567890").count()) === 0, "the token is shown in the clear");
    await dialog.locator("[data-testid=deeplink-risk]", { hasText: LINK_TEXT[lang].risk }).waitFor();
    assert(!(await call(page, "get_mcp_servers")).body[id], "the server was imported before the click");
    await dialog.locator("[data-testid=deeplink-import]").click();
    await toastShown(page, null, LINK_TEXT[lang].imported);
    await waitUntil(async () => (await call(page, "get_mcp_servers")).body[id]?.apps?.claude === true,
      "the server was not imported for Claude Code");
    assert((await page.locator("[data-testid=deeplink-dialog][open]").count()) === 0, "the dialog stayed open");

    // An answer of counts alone, without its type, still reads as an MCP import.
    await page.route("**/ipc/import_from_deeplink_unified", (route) => route.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ importedCount: 1, importedIds: [`${id}-2`], failed: [] }) }));
    try {
      await closeToasts(page);
      secondLaunch(home, `quvix://v1/import?resource=mcp&apps=claude&config=${encodeURIComponent(config)}`);
      await dialog.locator("[data-testid=deeplink-mcp-server]", { hasText: id }).waitFor();
      await dialog.locator("[data-testid=deeplink-import]").click();
      await toastShown(page, "success", LINK_TEXT[lang].imported);
    } finally {
      await page.unroute("**/ipc/import_from_deeplink_unified");
    }

    secondLaunch(home, "quvix://v2/import?resource=mcp");
    await toastShown(page, null, LINK_TEXT[lang].parseError);
  });
}

// A link on the program's own command line waits until the page reads it, is shown once and,
// once acknowledged, does not come back with the next page load.
test("a link given at start reaches the dialog once", async ({ browser }) => {
  const config = Buffer.from(JSON.stringify({ mcpServers: { "start-link": { command: "uvx", args: ["mcp-start"] } } }))
    .toString("base64");
  const app = await startApp(freshHome(), [`quvix://v1/import?resource=mcp&apps=claude&config=${encodeURIComponent(config)}`]);
  const page = await browser.newPage();
  try {
    await page.goto(app.url);
    const dialog = page.locator("[data-testid=deeplink-dialog][open]");
    await dialog.locator("[data-testid=deeplink-mcp-server]", { hasText: "start-link" }).waitFor();
    assert((await dialog.count()) === 1, "the link was shown more than once");
    await waitUntil(async () => (await call(page, "peek_pending_deeplink")).body === null,
      "the shown link was not acknowledged");
    await page.reload();
    await page.locator("[data-testid=first-run-notice][open]").waitFor();
    assert((await page.locator("[data-testid=deeplink-dialog][open]").count()) === 0, "the link came back after a reload");
  } finally {
    await page.close();
    await stopApp(app);
  }
});

// A provider link is shown with what its embedded configuration fills in (the key masked, the
// usage script decoded) and stored only on Import.
const PROVIDER_LINK_TEXT = {
  en: { imported: "Provider imported", script: "This script runs on your computer" },
  zh: { imported: "供应商已导入", script: "此脚本会每隔几分钟在你的电脑上运行" },
};
for (const lang of ["en", "zh"]) {
  test(`${lang}: a provider link is shown with its configuration and imported only on Import`, async ({ page, home }) => {
    await setLanguage(page, lang);
    const name = `Link Relay ${lang}`;
    const config = Buffer.from(JSON.stringify({ env: {
      ANTHROPIC_AUTH_TOKEN: "sk-link-1234567890", ANTHROPIC_BASE_URL: "https://api.relay.example" } })).toString("base64");
    const script = Buffer.from("({ request: { url: 'https://relay.example/q' } })").toString("base64");
    secondLaunch(home, `quvix://v1/import?resource=provider&app=claude&name=${encodeURIComponent(name)}` +
      `&config=${encodeURIComponent(config)}&usageScript=${encodeURIComponent(script)}`);
    const dialog = page.locator("[data-testid=deeplink-dialog][open]");
    await dialog.getByText("https://api.relay.example").first().waitFor();
    assert((await dialog.locator("[data-testid=deeplink-api-key]").innerText()) === `sk-l${"*".repeat(20)}`,
      "the key the configuration brings is not masked");
    assert((await dialog.getByText("sk-link-1234567890").count()) === 0, "the key is shown in the clear");
    await dialog.locator("[data-testid=deeplink-usage-code]", { hasText: "relay.example/q" }).waitFor();
    await dialog.getByText(PROVIDER_LINK_TEXT[lang].script).waitFor();
    const stored = async () => Object.values((await call(page, "get_providers", { app: "claude" })).body)
      .find((p) => p.name === name);
    assert(!(await stored()), "the provider was imported before the click");
    await dialog.locator("[data-testid=deeplink-import]").click();
    await toastShown(page, null, PROVIDER_LINK_TEXT[lang].imported);
    await waitUntil(async () => (await stored())?.settingsConfig?.env?.ANTHROPIC_AUTH_TOKEN === "sk-link-1234567890",
      "the provider was not stored with the configuration's key");
    assert((await page.locator("[data-testid=deeplink-dialog][open]").count()) === 0, "the dialog stayed open");
  });
}

// A link whose Base64 value is none still reaches its dialog as it came: an MCP link says at
// once that its configuration is not Base64, a prompt link says so when it is imported, in the
// page's language, and stores nothing. A Claude provider link with one model shows the three
// default models that the write fills from it.
const CHECKED_LINK_TEXT = {
  en: { notBase64: (p) => `The link's ${p} is not Base64, so the link was not imported`, sameAsModel: "(same as Model)",
    unreadable: "Couldn't read the link's embedded configuration", cancel: "Cancel" },
  zh: { notBase64: (p) => `链接中的 ${p} 不是 Base64 编码，未导入该链接`, sameAsModel: "(与“模型”相同)",
    unreadable: "无法读取链接中嵌入的配置", cancel: "取消" },
};
for (const lang of ["en", "zh"]) {
  test(`${lang}: links that are not Base64 are shown and refused on import; one model's defaults are shown as written`, async ({ page, home }) => {
    const text = CHECKED_LINK_TEXT[lang];
    await setLanguage(page, lang);
    const dialog = page.locator("[data-testid=deeplink-dialog][open]");
    const cancel = async (what) => {
      await dialog.getByRole("button", { name: text.cancel, exact: true }).click();
      await waitUntil(async () => (await dialog.count()) === 0, `the dialog of ${what} did not close`);
    };
    secondLaunch(home, "quvix://v1/import?resource=mcp&apps=claude&config=%25%25%25");
    await toastShown(page, null, text.notBase64("config"));
    await dialog.waitFor();
    await cancel("the MCP link that is not Base64");

    const broken = `Broken ${lang}`;
    secondLaunch(home, `quvix://v1/import?resource=prompt&app=claude&name=${encodeURIComponent(broken)}&content=%25%25%25`);
    await dialog.getByText(broken, { exact: true }).waitFor();
    await dialog.locator("[data-testid=deeplink-import]").click();
    await toastShown(page, null, text.notBase64("content"));
    const prompts = Object.values((await call(page, "get_prompts", { app: "claude" })).body ?? {});
    assert(!prompts.some((p) => p.name === broken), "a prompt whose content is not Base64 was stored");
    await cancel("the prompt link that is not Base64");

    const name = `Single Model ${lang}`;
    secondLaunch(home, `quvix://v1/import?resource=provider&app=claude&name=${encodeURIComponent(name)}` +
      "&endpoint=https://api.single.example&apiKey=sk-single-1234567890&model=glm-single");
    for (const which of ["haiku", "sonnet", "opus"]) {
      const row = dialog.locator(`[data-testid=deeplink-model-${which}]`);
      await row.waitFor();
      assert((await row.innerText()) === "glm-single", `the ${which} default is not shown as the model`);
    }
    assert((await dialog.getByText(text.sameAsModel, { exact: true }).count()) === 3, "the filled defaults are not marked");
    await screenshot(page, `link-single-model-${lang}`);
    await dialog.locator("[data-testid=deeplink-import]").click();
    const env = async () => Object.values((await call(page, "get_providers", { app: "claude" })).body)
      .find((p) => p.name === name)?.settingsConfig?.env;
    await waitUntil(async () => (await env()) !== undefined, "the provider was not stored", 30000);
    const stored = await env();
    for (const key of ["ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL"])
      assert(stored[key] === undefined || stored[key] === "glm-single", `${key} was written as ${stored[key]}, not as shown`);

    // Base64 that holds no JSON: an MCP link says so when it is shown, before anyone confirms.
    secondLaunch(home, `quvix://v1/import?resource=mcp&apps=claude&config=${encodeURIComponent(Buffer.from("{not json").toString("base64"))}`);
    await toastShown(page, null, text.unreadable);
    await dialog.getByRole("button", { name: text.cancel, exact: true }).click();
    await waitUntil(async () => (await dialog.count()) === 0, "the dialog of the unreadable link did not close");
  });
}

// A prompt link and a skill repository link: shown, stored only on Import, the prompt switched
// off unless the dialog's switch is turned on.
const OTHER_LINK_TEXT = {
  en: { prompt: "Prompt imported", skill: (repo) => `Added ${repo}` },
  zh: { prompt: "提示词已导入", skill: (repo) => `已添加 ${repo}` },
};
for (const lang of ["en", "zh"]) {
  test(`${lang}: prompt and skill links are stored only on Import`, async ({ page, home }) => {
    await setLanguage(page, lang);
    const dialog = page.locator("[data-testid=deeplink-dialog][open]");
    const name = `Link Prompt ${lang}`;
    const content = Buffer.from(`Review the ${lang} change.`).toString("base64");
    secondLaunch(home, `quvix://v1/import?resource=prompt&app=claude&name=${encodeURIComponent(name)}` +
      `&content=${encodeURIComponent(content)}`);
    await dialog.getByText(`Review the ${lang} change.`).waitFor();
    const prompt = async () => Object.values((await call(page, "get_prompts", { app: "claude" })).body ?? {})
      .find((p) => p.name === name);
    assert(!(await prompt()), "the prompt was imported before the click");
    await dialog.locator("[data-testid=deeplink-import]").click();
    await toastShown(page, null, OTHER_LINK_TEXT[lang].prompt);
    await waitUntil(async () => (await prompt()) !== undefined, "the prompt was not stored");
    assert((await prompt()).enabled !== true, "the prompt was switched on without the switch");

    const repo = `octo-${lang}/tools`;
    const repos = async () => JSON.stringify((await call(page, "get_skill_repos")).body ?? []);
    secondLaunch(home, `quvix://v1/import?resource=skill&repo=${repo}`);
    await dialog.getByText(repo).first().waitFor();
    assert(!(await repos()).includes(`octo-${lang}`), "the repository was added before the click");
    await dialog.locator("[data-testid=deeplink-import]").click();
    await toastShown(page, null, OTHER_LINK_TEXT[lang].skill(repo));
    assert((await repos()).includes(`octo-${lang}`), "the repository was not added");
    assert((await page.locator("[data-testid=deeplink-dialog][open]").count()) === 0, "the dialog stayed open");
  });
}

await runPageChecks("mcp", tests, {
  out: OUT,
  prepare: (home) => {
    assert(existsSync(EVERYTHING), `the MCP test server is not installed: ${EVERYTHING}`);
    writeFileSync(join(home, ".claude.json"), JSON.stringify({
      numStartups: 7,
      mcpServers: { "from-claude": { command: "npx", args: ["-y", "@example/server"] } },
    }, null, 2));
    mkdirSync(join(home, ".claude"), { recursive: true });
    mkdirSync(join(home, ".gemini"), { recursive: true });
    writeFileSync(join(home, ".gemini", "settings.json"), JSON.stringify({ theme: "Default" }, null, 2));
  },
});

// Browser checks of OpenClaw's workspace and configuration pages and Hermes' memory page: the
// real executable on a throwaway home, driven through Debian's Chromium, in English and Chinese.
// OpenClaw and Hermes are hidden in this build; the page is told to show them by the flag the
// interface reads for these tests.
//
// usage: node e2e/pages.mjs <path to quvixhub>
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { animationsDone, assert, call, catchNewPages, closeToasts, holdCommand, loadAs, paintTheme, runPageChecks, showMain, showSettings, toastShown, waitFile, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const RAW_KEY = /\b(common|prompts|workspace|openclaw|hermes|appPage)\.[a-z][A-Za-z.]+/g;
// Hermes keeps its files in `.hermes` below the home on Linux.
const HERMES_MEMORIES = join(".hermes", "memories");
// Texts that tell the language on screen.
const TEXT = {
  en: { workspace: "Workspace", daily: "Daily Memory", memoryTab: "Memory", saved: "Saved", envTitle: "Environment Variables", saving: "Saving...",
    noChanges: "No changes to save" },
  zh: { workspace: "工作区", daily: "每日记忆", memoryTab: "记忆", saved: "已保存", envTitle: "环境变量", saving: "保存中...",
    noChanges: "没有需要保存的更改" },
};

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  // The choice is saved after it is shown: a reload before the save lands is held by the page's
  // unsaved-changes guard, or comes back in the language the program still holds.
  await waitUntil(async () => (await call(page, "get_settings")).body?.language === lang, `the language ${lang} was not saved`);
  await showMain(page);
}

async function openAppView(page, app, view) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
  // The tabs sit in the header band, under the toasts of the last save.
  await closeToasts(page);
  await page.locator(`[data-testid=app-tab-${view}]`).click();
}

/**
 * Opens a view (`open`) with the answer of `command`, what its form loads, held: while it is
 * held the form takes no input (`idle` checks so); resolves once the answer has been handled.
 */
async function whileHeld(page, command, open, idle) {
  const held = await holdCommand(page, command);
  try {
    await open();
    await held.asked;
    await idle();
    held.release();
    await held.answered;
  } finally {
    held.release();
    await held.stop();
  }
}

/** The text of the CodeMirror editor inside `scope`. */
const editorText = (scope) => scope.locator(".cm-content").evaluate((el) =>
  [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));

async function replaceEditorText(page, scope, text) {
  await scope.locator(".cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(text);
}

/** Saves the sheet's file and waits until the save has finished (the sheet then closes without asking). */
async function saveSheet(page, sheet, savedText) {
  await sheet.locator("[data-testid=markdown-file-save]").click();
  await toastShown(page, "success", savedText);
  await waitUntil(() => sheet.locator("[data-testid=markdown-file-save]").isEnabled(), "the save did not finish");
}

// Saves, and presses Escape in the very task in which the page shows the save finished (a
// mutation observer's callback runs before anything the page deferred): an editor still
// marked unsaved then would ask about changes that are saved.
async function saveThenEscapeAtOnce(sheet) {
  await sheet.locator("[data-testid=markdown-file-save]").evaluate((button) => new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (button.disabled) return;
      observer.disconnect();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      resolve();
    });
    observer.observe(button, { attributes: true, attributeFilter: ["disabled"] });
    button.focus(); // as a click does; Escape in the editor itself stays with the editor
    button.click();
  }));
}

async function screenshots(page, name) {
  // File names such as openclaw.json are text, not keys.
  const raw = [...(await page.locator("body").innerText()).matchAll(RAW_KEY)].map((m) => m[0]).filter((k) => !k.endsWith(".json"));
  assert(raw.length === 0, `${name}: a raw text key is shown: ${raw.join(", ")}`);
  // A label cut off by its box shows as an element whose text is wider than it is.
  const cut = await page.evaluate(() => [...document.querySelectorAll("button, [role=tab], label, h1, h2")]
    .filter((el) => el.offsetParent && !el.closest(".cm-editor") && el.scrollWidth > el.clientWidth + 1
      && getComputedStyle(el).overflow !== "visible" && !el.classList.contains("truncate"))
    .map((el) => el.textContent.trim()).filter(Boolean));
  assert(cut.length === 0, `${name}: labels cut off: ${cut.join(" | ")}`);
  for (const theme of ["light", "dark"]) {
    await paintTheme(page, theme === "dark");
    await animationsDone(page);
    await page.screenshot({ path: join(OUT, `pages-${name}-${theme}.png`) });
  }
  await paintTheme(page, false);
}

test("the hidden apps' pages are reachable for these checks", async ({ page }) => {
  await page.addInitScript(() => {
    window.__quvixShowHiddenApps = true;
  });
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-openclaw]").waitFor();
  await page.locator("[data-testid=nav-app-hermes]").waitFor();
  // Their rows on the Apps page carry the names of the tools they install.
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Apps|应用)$/ }).click();
  for (const [app, name] of [["agy", "Antigravity CLI"], ["copilot", "GitHub Copilot CLI"], ["mcode", "MiniMax Code"]]) {
    const shown = await page.locator(`[data-testid=apps-name-${app}]`).innerText();
    assert(shown.startsWith(name), `the ${app} row is named "${shown}"`);
  }
  await showMain(page);
});

test("App config shows one block per client folder, Oh My Pi beside Pi and DeepSeek Harness last", async ({ page }) => {
  await showSettings(page);
  await page.locator("[data-testid=nav-section-appConfig]").first().click();
  await page.locator("#app-config-dsh").waitFor();
  const ids = await page.locator("[id^=app-config-]").evaluateAll((els) => els.map((el) => el.id.slice("app-config-".length)));
  const want = ["claude", "codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes", "pi", "omp", "dsh"];
  assert(JSON.stringify(ids) === JSON.stringify(want), `the App config blocks: ${ids.join(", ")}`);
  await showMain(page);
});

for (const lang of ["en", "zh"]) {
  const text = TEXT[lang];

  test(`${lang}: OpenClaw workspace files are listed, edited (leaving asks first) and created`, async ({ page, home }) => {
    await setLanguage(page, lang);
    await openAppView(page, "openclaw", "workspace");
    const panel = page.locator("[data-testid=workspace-panel]");
    await panel.waitFor();
    assert((await page.locator("[data-testid=app-tab-workspace]").innerText()).trim() === text.workspace, "the tab is not in the page's language");
    // The active tab is marked in the action colour (#c2410c), the others in the second text colour.
    // The tabs fade between colours: wait for the end of the fade rather than read it midway.
    const tabColours = () => page.locator("[role=tab][data-testid^=app-tab-]")
      .evaluateAll((tabs) => tabs.map((el) => [el.getAttribute("aria-selected"), getComputedStyle(el).color]));
    const marked = (all) => all.length === 3 && all.every(([on, c]) => c === (on === "true" ? "rgb(194, 65, 12)" : "rgb(82, 82, 91)"));
    await waitUntil(async () => marked(await tabColours()), "the active tab is not marked in the action colour");
    const soul = panel.locator('[data-testid="workspace-file-SOUL.md"]');
    await soul.locator("[data-testid=file-exists]").waitFor();
    const created = lang === "en" ? "TOOLS.md" : "HEARTBEAT.md";
    await panel.locator(`[data-testid="workspace-file-${created}"] [data-testid=file-missing]`).waitFor();
    await screenshots(page, `workspace-${lang}`);
    // The files are a grid of two columns, in a browser window narrower than the program's own too.
    const columns = async () => new Set(await panel.locator("[data-testid^=workspace-file-], [data-testid=workspace-daily-memory]")
      .evaluateAll((cards) => cards.map((card) => Math.round(card.getBoundingClientRect().x)))).size;
    const size = page.viewportSize();
    try {
      for (const width of [size.width, 560]) {
        await page.setViewportSize({ width, height: size.height });
        assert(await columns() === 2, `the workspace files are not in two columns at ${width} px`);
      }
    } finally {
      await page.setViewportSize(size);
    }

    const sheet = page.locator("[data-testid=markdown-file-sheet]");
    // The sheet opens once the file has been read, with its text.
    await whileHeld(page, "read_workspace_file", () => soul.click(), async () => {
      assert(!(await sheet.count()), "the sheet opens before the file is read");
    });
    await sheet.waitFor();
    await waitUntil(async () => (await editorText(sheet)).includes("Be kind."), "SOUL.md's text is not in the editor");
    const soulText = `# Soul\nBe kind.\nAnswer in ${lang === "en" ? "English" : "中文"}.`;
    await replaceEditorText(page, sheet, soulText);
    // With the edit unsaved, leaving for another app asks first; staying keeps the text.
    await page.locator("[data-testid=nav-app-claude]").click();
    const ask = page.locator("[data-testid=unsaved-leave][open]");
    await ask.waitFor();
    await ask.getByRole("button").first().click();
    await page.locator("[data-testid=unsaved-leave][open]").waitFor({ state: "detached" });
    assert((await editorText(sheet)).includes("Answer in"), "the text was lost after staying");
    await saveSheet(page, sheet, text.saved);
    await waitFile(join(home, ".openclaw", "workspace", "SOUL.md"), (t) => t === soulText, "SOUL.md was not written");
    // Saved, the sheet closes without asking.
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    assert(!(await page.locator("[data-testid=unsaved-leave][open]").count()), "closing after a save asked about unsaved changes");

    await panel.locator(`[data-testid="workspace-file-${created}"]`).click();
    await sheet.locator(".cm-content").waitFor();
    await replaceEditorText(page, sheet, `# ${created}\nmade here`);
    await sheet.locator("[data-testid=markdown-file-save]").click();
    await waitFile(join(home, ".openclaw", "workspace", created), (t) => t.includes("made here"), `${created} was not created`);
    await sheet.getByRole("button", { name: lang === "en" ? "Close" : "关闭" }).last().click();
    await panel.locator(`[data-testid="workspace-file-${created}"] [data-testid=file-exists]`).waitFor();
  });

  test(`${lang}: daily memory is listed, searched, edited, added for today and deleted`, async ({ page, home }) => {
    await setLanguage(page, lang);
    await openAppView(page, "openclaw", "workspace");
    await page.locator("[data-testid=workspace-daily-memory]").click();
    const sheet = page.locator("[data-testid=daily-memory-sheet]");
    await sheet.getByText(text.daily).first().waitFor();
    const memoryDir = join(home, ".openclaw", "workspace", "memory");
    const list = sheet.locator("[data-testid=daily-memory-list]");
    // The English run deletes 2026-12-02, the Chinese one 2026-11-30.
    const mentionsAnn = lang === "en" ? ["2026-12-01.md", "2026-12-02.md"] : ["2026-12-01.md"];
    for (const day of [...mentionsAnn, "2026-11-30.md"]) await list.locator(`[data-filename="${day}"]`).waitFor();

    // Ctrl+F opens the search; typing waits for a pause, then asks the service.
    const searches = [];
    const onRequest = (r) => r.url().includes("/ipc/search_daily_memory_files") && searches.push(r.postData());
    page.on("request", onRequest);
    try {
      await page.keyboard.press("Control+f");
      const search = sheet.locator("[data-testid=daily-memory-search]");
      await search.waitFor();
      await search.pressSequentially("Ann");
      const results = sheet.locator("[data-testid=daily-memory-results]");
      for (const day of mentionsAnn) await results.locator(`[data-filename="${day}"]`).waitFor();
      assert(await results.locator("[data-testid=daily-memory-row]").count() === mentionsAnn.length, "a day without Ann was found");
      assert(searches.length === 1, `typing "Ann" asked ${searches.length} times`);
      await screenshots(page, `daily-memory-search-${lang}`);
      // One letter, then an empty field: the results go without another request. Both
      // changes happen in one task of the page: two separate fills from here can be further
      // apart than the typing pause on a loaded machine, and the letter would then be searched.
      await search.evaluate((el) => {
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        for (const value of ["x", ""]) {
          setValue.call(el, value);
          el.dispatchEvent(new Event("input", { bubbles: true }));
        }
      });
      await list.waitFor();
      // A search the page had wrongly kept would start when its pause ends. The wait runs on the
      // page's own timers, which fire in the order they fall due, so it ends after that pause
      // however busy the machine is (a wait here in the test would not be ordered with it).
      await page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
      assert(searches.length === 1, `clearing the field asked the service: ${searches.join(", ")}`);
      await search.press("Escape");
      await search.waitFor({ state: "detached" });
      assert(await sheet.isVisible(), "Escape in the search closed the sheet");
    } finally {
      page.off("request", onRequest);
    }

    // Open and edit a day.
    await list.locator('[data-filename="2026-12-01.md"] button').first().click();
    const editor = page.locator("[data-testid=daily-memory-editor]");
    await waitUntil(async () => (await editorText(editor)).includes("Met Ann"), "the day's text is not in the editor");
    await replaceEditorText(page, editor, `Met Ann about the release (${lang}).`);
    await saveSheet(page, editor, text.saved);
    await waitFile(join(memoryDir, "2026-12-01.md"), (t) => t.includes(`(${lang})`), "the day was not saved");
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });

    // Add Memory opens today's file (created on the first save), then opens it again once listed.
    const now = new Date();
    const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}.md`;
    await sheet.locator("[data-testid=daily-memory-add]").click();
    await editor.locator(".cm-content").waitFor();
    await editor.locator(".cm-content").click();
    await page.keyboard.insertText(`today in ${lang}`);
    await saveThenEscapeAtOnce(editor);
    const asked = page.locator("[data-testid=unsaved-leave][open]");
    await waitUntil(async () => (await editor.count()) === 0 || (await asked.count()) > 0, "Escape right after the save did nothing");
    assert(!(await asked.count()), "Escape right after the save asked about unsaved changes");
    await waitFile(join(memoryDir, today), (t) => t.includes(`today in ${lang}`), "today's file was not created");
    await list.locator(`[data-filename="${today}"]`).waitFor();

    // Delete asks first, then the file goes and the list follows.
    const victim = lang === "en" ? "2026-12-02.md" : "2026-11-30.md";
    const row = list.locator(`[data-filename="${victim}"]`);
    await row.hover();
    await row.locator("[data-testid=daily-memory-delete]").click();
    const confirm = page.locator("[data-testid=confirm-dialog][open]");
    await confirm.getByText(victim.replace(".md", "")).waitFor();
    // Cancel holds the focus as it opens: Enter alone deletes nothing.
    await waitUntil(async () => (await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))) === "confirm-dialog-cancel",
      "the confirmation opened without the focus on cancel");
    await confirm.locator("[data-testid=confirm-dialog-confirm]").click();
    await row.waitFor({ state: "detached" });
    assert(!existsSync(join(memoryDir, victim)), `${victim} is still on disk`);
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  test(`${lang}: Hermes memory is edited; each tab keeps its draft and the meter follows`, async ({ page, home }) => {
    await setLanguage(page, lang);
    const area = page.locator("[data-testid=hermes-memory-text]");
    await whileHeld(page, "get_hermes_memory", () => openAppView(page, "hermes", "hermesMemory"), async () => {
      await area.waitFor();
      assert(await area.isDisabled(), "the memory takes typing before it is read");
    });
    assert((await page.locator("[data-testid=app-tab-hermesMemory]").innerText()).trim() === text.memoryTab, "the tab is not in the page's language");
    await waitUntil(async () => (await area.inputValue()).includes("User prefers tabs."), "MEMORY.md's text did not load");
    // The file tab in front is marked in the action colour (#c2410c), the other in the second text colour.
    const fileTabs = () => page.locator("[data-testid^=hermes-tab-]")
      .evaluateAll((tabs) => tabs.map((el) => [el.getAttribute("aria-selected"), getComputedStyle(el).color]));
    await waitUntil(async () => {
      const all = await fileTabs();
      return all.length === 2 && all.every(([on, c]) => c === (on === "true" ? "rgb(194, 65, 12)" : "rgb(82, 82, 91)"));
    }, "the active memory tab is not marked in the action colour");
    // The home folder is named "~" wherever it lies (this one is under the temporary folder).
    await waitUntil(async () => (await page.locator("[data-testid=hermes-memory-path]").innerText()) === "~/.hermes/memories/MEMORY.md",
      "the memory file's path does not start from ~");
    const save = page.locator("[data-testid=hermes-memory-save]");
    assert(await save.isDisabled(), "save is enabled without changes");
    // The pointer over the disabled button finds why it is disabled.
    const reason = await save.evaluate((b) => {
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest("[title]")?.getAttribute("title") ?? null;
    });
    assert(reason === text.noChanges, `the disabled save explains "${reason}" under the pointer`);
    // The meter shows the room left: nearly full for a short file.
    const bar = page.locator("[data-testid=hermes-memory-meter] [role=meter]");
    const room = async () => [await bar.getAttribute("aria-valuenow"),
      await bar.evaluate((m) => m.firstElementChild.getBoundingClientRect().width / m.getBoundingClientRect().width)];
    const [leftNow, shareNow] = await room();
    assert(leftNow === String(2200 - (await area.inputValue()).length) && shareNow > 0.9, `the meter shows ${leftNow} left, filled to ${shareNow}`);
    await area.fill(`User prefers tabs.\n§\nProject uses Go (${lang}).`);
    await page.locator("[data-testid=hermes-tab-memory] [data-testid=hermes-unsaved-dot]").waitFor();
    // The other tab keeps its own draft; coming back finds this one as typed.
    await page.locator("[data-testid=hermes-tab-user]").click();
    await waitUntil(async () => (await area.inputValue()) === (lang === "en" ? "" : "Ann, backend developer"), "USER.md's text did not show");
    await area.fill(lang === "en" ? "Ann, backend developer" : "Ann, backend developer, 中文");
    await page.locator("[data-testid=hermes-tab-memory]").click();
    assert((await area.inputValue()).includes(`(${lang})`), "the memory draft was lost on switching tabs");
    // While the save runs the button says so and takes no second click: two writes of the file
    // at once could leave on disk another text than the one the panel then holds as saved.
    const held = await holdCommand(page, "set_hermes_memory");
    try {
      await save.click();
      await held.asked;
      await waitUntil(async () => (await save.innerText()).trim() === text.saving, "the save button does not say it is saving");
      assert(await save.isDisabled(), "the save button takes another click while the save runs");
    } finally {
      await held.stop();
    }
    await waitFile(join(home, HERMES_MEMORIES, "MEMORY.md"), (t) => t.includes(`Project uses Go (${lang}).`), "MEMORY.md was not written");
    await page.locator("[data-testid=hermes-tab-memory] [data-testid=hermes-unsaved-dot]").waitFor({ state: "detached" });
    await page.locator("[data-testid=hermes-tab-user] [data-testid=hermes-unsaved-dot]").waitFor();
    // Over the limit, the meter turns to the danger colour.
    await area.fill("x".repeat(2300));
    await page.locator("[data-testid=hermes-memory-meter][data-level=danger]").waitFor();
    const [leftOver, shareOver] = await room();
    assert(leftOver === "0" && shareOver === 0, `over the limit the meter shows ${leftOver} left, filled to ${shareOver}`);
    await area.fill(`User prefers tabs.\n§\nProject uses Go (${lang}).`);
    await page.locator("[data-testid=hermes-memory-meter][data-level=normal]").waitFor();
    await page.locator("[data-testid=hermes-tab-user]").click();
    await save.click();
    await waitFile(join(home, HERMES_MEMORIES, "USER.md"), (t) => t.startsWith("Ann, backend developer"), "USER.md was not written");
    await page.locator("[data-testid=hermes-tab-memory]").click();
    await screenshots(page, `hermes-memory-${lang}`);
  });
}

// Add Memory pressed before the list has been read: today's file may exist, and an empty
// editor saved over it would replace that day's notes.
test("Add Memory before the list is read opens today's file with its text", async ({ page, home }) => {
  await setLanguage(page, "en");
  const now = new Date();
  const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}.md`;
  const todayPath = join(home, ".openclaw", "workspace", "memory", today);
  writeFileSync(todayPath, "Notes made elsewhere today.\n");
  await openAppView(page, "openclaw", "workspace");
  const sheet = page.locator("[data-testid=daily-memory-sheet]");
  const editor = page.locator("[data-testid=daily-memory-editor]");
  await whileHeld(page, "list_daily_memory_files", () => page.locator("[data-testid=workspace-daily-memory]").click(), async () => {
    await sheet.locator("[data-testid=daily-memory-add]").click();
    await waitUntil(async () => (await editor.locator(".cm-content").count()) > 0 && (await editorText(editor)).includes("Notes made elsewhere"),
      "today's file opened without its text while the list was being read");
  });
  await page.keyboard.press("Escape");
  await editor.waitFor({ state: "detached" });
  assert(readFileSync(todayPath, "utf8") === "Notes made elsewhere today.\n", "today's file changed");
  await sheet.locator(`[data-testid=daily-memory-list] [data-filename="${today}"]`).waitFor();
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });
});

test("OpenClaw configuration: env refused then saved, an unknown tools profile kept, a legacy timeout moved", async ({ page, home }) => {
  await setLanguage(page, "en");
  const env = page.locator("[data-testid=openclaw-env]");
  // Each section's form shows only once its section is read: nothing can be typed before.
  await whileHeld(page, "get_openclaw_env", () => openAppView(page, "openclaw", "openclawConfig"),
    async () => assert(!(await env.count()), "the env editor is offered before the section is read"));
  const configPath = join(home, ".openclaw", "openclaw.json");
  await waitUntil(async () => (await editorText(env)).includes('"FOO": "1"'), "the env section did not load");
  await replaceEditorText(page, env, "[]");
  await env.locator("[data-testid=openclaw-env-save]").click();
  await toastShown(page, "error", "Couldn't save the environment variables");
  await page.getByText("The env section must be a JSON object").first().waitFor();
  await replaceEditorText(page, env, '{ "FOO": "2", "BAR": "x" }');
  await env.locator("[data-testid=openclaw-env-save]").click();
  await waitFile(configPath, (t) => JSON.parse(t).env?.BAR === "x", "env was not written");

  await closeToasts(page);
  const tools = page.locator("[data-testid=openclaw-tools]");
  await whileHeld(page, "get_openclaw_tools", () => page.getByRole("radio", { name: "Tool Permissions" }).click(),
    async () => assert(!(await tools.count()), "the tools form is offered before the section is read"));
  await tools.getByText("Unknown tool profile").waitFor();
  assert(await page.locator("[data-testid=openclaw-tools-profile]").inputValue() === "custom", "the stored profile is not shown");
  await tools.getByRole("button", { name: "Add denied tool" }).click();
  await tools.locator("[data-testid=openclaw-tools-deny] input").last().fill("browser.*");
  await tools.locator("[data-testid=openclaw-tools-save]").click();
  await waitFile(configPath, (t) => {
    const s = JSON.parse(t).tools;
    return s?.profile === "custom" && JSON.stringify(s.deny) === '["browser.*"]' && JSON.stringify(s.allow) === '["exec"]';
  }, "tools were not written as expected");

  await closeToasts(page);
  const agents = page.locator("[data-testid=openclaw-agents]");
  await whileHeld(page, "get_openclaw_agents_defaults", () => page.getByRole("radio", { name: "Agents Config" }).click(),
    async () => assert(!(await agents.count()), "the agents form is offered before the section is read"));
  await agents.getByText("Old timeout setting").waitFor();
  const timeout = agents.locator("[data-testid=openclaw-agents-timeout]");
  assert(await timeout.inputValue() === "120", "the legacy timeout is not shown");
  assert(await timeout.getAttribute("type") === "number", "the timeout is not a number field");
  await screenshots(page, "openclaw-agents-en");
  await agents.locator("[data-testid=openclaw-agents-save]").click();
  await waitFile(configPath, (t) => {
    const d = JSON.parse(t).agents?.defaults;
    return d?.timeoutSeconds === 120 && !("timeout" in d) && d.workspace === "~/w";
  }, "the timeout was not moved to timeoutSeconds");
  const written = JSON.parse(readFileSync(configPath, "utf8"));
  assert(written.env.FOO === "2" && written.gateway?.mode === "local", `other sections changed: ${JSON.stringify(written)}`);
});

// The page a too-new database locks the interface into, played by the browser: the start-up
// error names a database newer than this build; a browser tab opens the download page itself,
// the program's own window asks the program, whose opener fails; then no newer release exists.
const TOO_NEW = {
  en: { open: "Download update in browser", hint: "The installer will open in your default browser", retry: "Retry upgrade",
    failed: "Could not open the browser download page", none: "Upgrading won't fix this", releases: "Open releases page", quit: "Quit" },
  zh: { open: "在浏览器中下载更新", hint: "安装程序将在默认浏览器中打开", retry: "重试升级",
    failed: "无法打开浏览器下载页面", none: "升级无法解决此问题", releases: "打开发布页面", quit: "退出" },
};
const EXIT_ROUTE = /\/ipc\/plugin%3Aprocess%7Cexit$/;
const answer = (value, status = 200) => (route) => route.fulfill({ status, contentType: "application/json", body: JSON.stringify(value) });
for (const lang of ["en", "zh"]) test(`${lang}: a too-new database offers the download, says when it cannot open, then the releases`, async (ctx) => {
  const { page } = ctx;
  const T = TOO_NEW[lang];
  await setLanguage(page, lang);
  await page.route("**/ipc/get_init_error", answer({ kind: "db_version_too_new", path: "~/.quvix/quvix.db", error: "too new",
    db_version: 99, supported_version: 8 }));
  await page.route("**/ipc/check_app_update_available", answer("9.9.9"));
  // The way out is the newer release's own installer.
  const RELEASE_MSI = "https://github.com/quvixhub/quvixhub/releases/download/v9.9.9/Quvix-v9.9.9-Windows.msi";
  const asked = [];
  await page.route("**/ipc/open_external", (route) => {
    asked.push(JSON.parse(route.request().postData() ?? "{}").url);
    return answer("no browser on this machine", 500)(route);
  });
  const pages = await catchNewPages(page);
  try {
    await page.reload();
    const locked = page.locator("[data-testid=db-too-new]");
    await locked.getByText(T.hint, { exact: false }).waitFor();
    const open = locked.locator("[data-testid=db-too-new-open]");
    const failed = locked.locator("[data-testid=db-too-new-open-failed]");
    assert((await open.innerText()).trim() === T.open, `the download button reads ${await open.innerText()}`);
    await open.click();
    await waitUntil(async () => pages.opened.length > 0, "the browser tab did not open the download page");
    assert(pages.opened.length === 1 && pages.opened[0] === RELEASE_MSI, `opened: ${JSON.stringify(pages.opened)}`);
    assert(asked.length === 0 && (await failed.count()) === 0, `the browser tab asked the program's opener: ${JSON.stringify(asked)}`);
    assert((await open.innerText()).trim() === T.open, `after opening, the download button reads ${await open.innerText()}`);

    await loadAs(ctx, true, "[data-testid=db-too-new]");
    await locked.getByText(T.hint, { exact: false }).waitFor();
    await open.click();
    await failed.getByText(T.failed, { exact: false }).waitFor();
    assert((await failed.innerText()).includes(RELEASE_MSI), `the failure names no address: ${await failed.innerText()}`);
    await waitUntil(async () => (await open.innerText()).trim() === T.retry, "the download button does not offer a retry");
    assert(asked.length === 1 && asked[0] === RELEASE_MSI && pages.opened.length === 1,
      `the program's window did not ask the program alone: ${JSON.stringify({ asked, opened: pages.opened })}`);
    await page.unroute("**/ipc/check_app_update_available");
    await page.route("**/ipc/check_app_update_available", answer(null));
    await page.reload();
    await locked.getByText(T.none).waitFor();
    assert((await open.innerText()).trim() === T.releases, `without a newer release the button reads ${await open.innerText()}`);
    await page.screenshot({ path: join(OUT, `db-too-new-${lang}.png`) });
    // Quit ends the program with code 0 (the request is held here, so the program under test lives on).
    const quits = [];
    await page.route(EXIT_ROUTE, (route) => {
      quits.push(JSON.parse(route.request().postData() ?? "{}"));
      return answer(null)(route);
    });
    await locked.getByRole("button", { name: T.quit, exact: true }).click();
    await waitUntil(async () => quits.length > 0, "quitting did not ask the program to end");
    assert(JSON.stringify(quits) === JSON.stringify([{ code: 0 }]), `quitting asked ${JSON.stringify(quits)}`);
  } finally {
    await pages.stop();
    await page.unroute(EXIT_ROUTE);
    for (const command of ["get_init_error", "check_app_update_available", "open_external"]) await page.unroute(`**/ipc/${command}`);
    await loadAs(ctx, false);
  }
});

// Claude Desktop's row in the sidebar carries a mark while its configuration points elsewhere
// than the provider switched to, and loses it once both agree.
test("the sidebar marks Claude Desktop while its configuration needs attention", async ({ page }) => {
  const status = { supported: true, expectedBaseUrl: "http://127.0.0.1:1/a/", actualBaseUrl: "http://127.0.0.1:1/b" };
  await setLanguage(page, "en");
  await page.route("**/ipc/get_claude_desktop_status", (route) => answer(status)(route));
  try {
    await page.reload();
    const mark = page.locator("[data-testid=nav-app-claude-desktop] [data-testid=attention-mark]");
    await mark.waitFor();
    assert((await mark.getAttribute("title")) === "Claude Desktop configuration needs attention", `the mark says ${await mark.getAttribute("title")}`);
    assert((await page.locator("[data-testid=attention-mark]").count()) === 1, "another app is marked too");
    status.actualBaseUrl = "http://127.0.0.1:1/a";
    const asked = page.waitForResponse((r) => r.url().endsWith("/ipc/get_claude_desktop_status"));
    await page.reload();
    await asked;
    await page.locator("[data-testid=nav-app-claude-desktop]").waitFor();
    await waitUntil(async () => (await mark.count()) === 0, "the mark stays once both addresses agree");
  } finally {
    await page.unroute("**/ipc/get_claude_desktop_status");
  }
});

// The settings and the account status are one shared read each for every view of a page load,
// counted up to the update check, which the page makes a second after it started.
test("a page load reads the settings and the account status once each", async ({ page }) => {
  const asked = {};
  const onRequest = (r) => {
    const name = r.url().split("/ipc/")[1];
    if (name) asked[name] = (asked[name] ?? 0) + 1;
  };
  page.on("request", onRequest);
  try {
    const updateCheck = page.waitForRequest((r) => r.url().endsWith("/ipc/check_app_update_available"));
    await page.reload();
    await page.locator("[data-testid=nav-settings]").waitFor();
    await updateCheck;
    assert(asked.get_settings === 1 && (asked.get_quvix_account_status ?? 0) <= 1, `asked: ${JSON.stringify(asked)}`);
  } finally {
    page.off("request", onRequest);
  }
});

test("every view of an app has the app's more menu in its header, and it acts for that app", async ({ page }) => {
  await setLanguage(page, "en");
  const entries = ["View sessions", "Config directory", "Install and upgrade", "Hide from sidebar"];
  for (const [app, view] of [["openclaw", "workspace"], ["openclaw", "openclawConfig"], ["hermes", "hermesMemory"]]) {
    await openAppView(page, app, view);
    await page.locator(`[data-testid=app-tab-${view}][aria-selected=true]`).waitFor();
    await page.locator("header [data-testid=app-more]").click();
    const shown = await page.locator("[role=menu] [role=menuitem]").allInnerTexts();
    assert(shown.map((s) => s.trim()).join("|") === entries.join("|"), `${view}: the more menu holds ${shown.join(" | ")}`);
    await page.keyboard.press("Escape");
    await page.locator("[role=menu]").waitFor({ state: "detached" });
  }
  // From the memory page the configuration entry opens App config at Hermes' own block.
  await page.locator("header [data-testid=app-more]").click();
  await page.getByRole("menuitem", { name: "Config directory" }).click();
  const block = page.locator("#app-config-hermes");
  await waitUntil(async () => (await block.getAttribute("class"))?.includes("block-flash") === true, "Hermes' block was not the one opened");
  await showMain(page);
});

test("Russian labels of the new pages fit (screenshots)", async ({ page }) => {
  try {
    await setLanguage(page, "ru");
    await openAppView(page, "openclaw", "openclawConfig");
    await page.locator("[data-testid=openclaw-env]").waitFor();
    await page.getByRole("radio").nth(1).click();
    await page.locator("[data-testid=openclaw-tools]").waitFor();
    await screenshots(page, "openclaw-tools-ru");
    await closeToasts(page);
    await page.locator("[data-testid=app-tab-workspace]").click();
    await page.locator("[data-testid=workspace-panel]").waitFor();
    await screenshots(page, "workspace-ru");
    await openAppView(page, "hermes", "hermesMemory");
    await page.locator("[data-testid=hermes-memory-text]").waitFor();
    await screenshots(page, "hermes-memory-ru");
  } finally {
    await setLanguage(page, "en");
  }
});

await runPageChecks("pages", tests, {
  out: OUT,
  prepare: (home) => {
    const ws = join(home, ".openclaw", "workspace");
    mkdirSync(join(ws, "memory"), { recursive: true });
    writeFileSync(join(ws, "SOUL.md"), "# Soul\nBe kind.\n");
    writeFileSync(join(ws, "memory", "2026-11-30.md"), "Quiet day.\n");
    writeFileSync(join(ws, "memory", "2026-12-01.md"), "Met Ann about the release.\n");
    writeFileSync(join(ws, "memory", "2026-12-02.md"), "Release notes drafted.\nAnn reviewed them.\n");
    writeFileSync(join(home, ".openclaw", "openclaw.json"), `${JSON.stringify({
      gateway: { mode: "local" },
      env: { FOO: "1" },
      tools: { profile: "custom", allow: ["exec"] },
      agents: { defaults: { timeout: 120, workspace: "~/w" } },
    }, null, 2)}\n`);
    mkdirSync(join(home, HERMES_MEMORIES), { recursive: true });
    writeFileSync(join(home, HERMES_MEMORIES, "MEMORY.md"), "User prefers tabs.\n§\nProject uses Go.");
  },
});

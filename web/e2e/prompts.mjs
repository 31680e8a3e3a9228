// Browser checks of the prompts page: the real executable on a throwaway home, driven through
// Debian's Chromium, in English and Chinese.
//
// usage: node e2e/prompts.mjs <path to quvixhub>
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { animationsDone, assert, call, closeToasts, menuItemsHiddenAtFoot, paintTheme, runPageChecks, showMain, showSettings, toastShown, waitFile, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const RAW_KEY = /\b(common|prompts)\.[a-z][A-Za-z.]+/;
const TEXT = {
  en: { imported: "Imported the content of", added: "Added", saved: "Saved", enabled: "Enabled", copied: "Copied to", close: "Close" },
  zh: { imported: "已导入", added: "已添加", saved: "已保存", enabled: "已启用", copied: "已复制到", close: "关闭" },
};

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await showMain(page);
}

async function openPrompts(page, app) {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Prompts|提示词)$/ }).click();
  await page.locator("[data-testid=prompts-page]").waitFor();
  // The app picker sits in the header band, under the toasts of the last save.
  await closeToasts(page);
  await page.locator("[data-testid=prompt-app-picker]").click();
  await page.locator(`[data-testid=prompt-app-${app}]`).click();
}

const editorText = (scope) => scope.locator(".cm-content").evaluate((el) =>
  [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));

async function fillEditor(page, name, content) {
  const editor = page.locator("[data-testid=prompt-editor]");
  await editor.locator("[data-testid=prompt-name]").fill(name);
  await editor.locator("[data-testid=prompt-content] .cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(content);
}

async function screenshots(page, name) {
  const raw = RAW_KEY.exec(await page.locator("body").innerText());
  assert(!raw, `${name}: a raw text key is shown: ${raw?.[0]}`);
  for (const theme of ["light", "dark"]) {
    await paintTheme(page, theme === "dark");
    await animationsDone(page);
    await page.screenshot({ path: join(OUT, `prompts-${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

const row = (page, name) => page.locator("[data-testid=prompt-row]", { hasText: name });

test("the prompt found in a client's file at first start is listed as enabled", async ({ page }) => {
  await openPrompts(page, "codex");
  const imported = page.locator("[data-testid=prompt-row]").first();
  await imported.waitFor();
  assert(await imported.locator("[data-testid=prompt-toggle]").getAttribute("aria-pressed") === "true", "the imported prompt is not enabled");
  assert((await page.locator("[data-testid=prompt-target]").innerText()).includes("AGENTS.md"), "the target file is not named");
  // The shell takes the app chosen here as its own, and the page stays open.
  await page.waitForFunction(() => localStorage.getItem("quvix-last-app") === "codex");
  assert(await page.locator("[data-testid=prompts-page]").isVisible(), "switching the app left the prompts page");
});

test("a failed read of the list is told in the page's result place: the next result takes its place", async ({ page }) => {
  await openPrompts(page, "codex");
  await page.locator("[data-testid=prompt-row]").first().waitFor();
  await closeToasts(page);
  const route = "**/ipc/get_prompts";
  await page.route(route, (r) => r.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the library could not be read") }));
  try {
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await toastShown(page, "error", "Couldn't load the prompts");
  } finally {
    await page.unroute(route);
  }
  // The list read before stays; a result of the page then replaces the failure's toast.
  const first = page.locator("[data-testid=prompt-row]").first();
  await first.locator("[data-testid=prompt-row-menu]").click();
  await first.getByRole("menuitem", { name: "Copy text" }).click();
  await toastShown(page, null, /Text copied|Couldn't copy to the clipboard/);
  const shown = await page.locator("[data-toast]").allInnerTexts();
  assert(shown.length === 1 && !shown[0].includes("Couldn't load the prompts"), `the failure's toast stayed beside the result: ${JSON.stringify(shown)}`);
  await closeToasts(page);
});

for (const lang of ["en", "zh"]) {
  const text = TEXT[lang];
  // Clients without a file at start: the file written here is what the page offers to import.
  const app = lang === "en" ? "opencode" : "dsh";
  const fileOf = async (page) => (await call(page, "get_prompt_file_location", { app })).body.path;

  test(`${lang}: the client's file is imported, a prompt added and edited in the Markdown editor`, async ({ page }) => {
    await setLanguage(page, lang);
    const file = await fileOf(page);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, "# Team rules\nUse tabs.\n");
    await openPrompts(page, app);
    const empty = page.locator("[data-testid=prompt-empty]");
    await empty.locator("[data-testid=prompt-import-existing]").waitFor();
    await screenshots(page, `empty-${lang}`);
    await empty.locator("[data-testid=prompt-import-existing]").click();
    await toastShown(page, "success", text.imported);
    await page.locator("[data-testid=prompt-row]").first().waitFor();

    await page.locator("[data-testid=prompt-add]").click();
    await fillEditor(page, `Review rules ${lang}`, "# Review\n- Small commits\n");
    await page.locator("[data-testid=prompt-submit]").click();
    await page.locator("[data-testid=prompt-editor]").waitFor({ state: "detached" });
    await row(page, `Review rules ${lang}`).waitFor();

    await row(page, `Review rules ${lang}`).locator("span.truncate").first().click();
    const editor = page.locator("[data-testid=prompt-editor]");
    await waitUntil(async () => (await editorText(editor)).includes("Small commits"), "the prompt's text is not in the editor");
    await fillEditor(page, `Review rules ${lang}`, "# Review\n- Small commits\n- Tests first\n");
    await page.locator("[data-testid=prompt-submit]").click();
    await editor.waitFor({ state: "detached" });
    await screenshots(page, `list-${lang}`);
    // Nothing is enabled yet: the client's file is as it was.
    assert(readFileSync(file, "utf8") === "# Team rules\nUse tabs.\n", "the file changed before any enable");
  });

  test(`${lang}: enabling writes the client's own file; another client keeps its own`, async ({ page, home }) => {
    await setLanguage(page, lang);
    const file = await fileOf(page);
    await openPrompts(page, app);
    const r = row(page, `Review rules ${lang}`);
    await r.locator("[data-testid=prompt-toggle]").click();
    await toastShown(page, "success", text.enabled);
    await waitFile(file, (t) => t.includes("Tests first"), "enabling did not write the client's file");

    // Copy to Gemini, enable it there: GEMINI.md gets it, this client's file stays.
    await r.locator("[data-testid=prompt-row-menu]").click();
    await page.getByRole("menuitem").first().click();
    const dialog = page.locator("[data-testid=prompt-copy-dialog][open]");
    await dialog.locator("[data-testid=copy-target-gemini]").waitFor();
    await waitUntil(async () => (await dialog.locator("input[type=checkbox]:checked").count()) > 0, "no app starts ticked");
    for (const box of await dialog.locator("input[type=checkbox]").all()) if (await box.isChecked()) await box.uncheck();
    await dialog.locator("[data-testid=copy-target-gemini]").check();
    await dialog.locator("[data-testid=prompt-copy-go]").click();
    await toastShown(page, "success", text.copied);
    await openPrompts(page, "gemini");
    await row(page, `Review rules ${lang}`).locator("[data-testid=prompt-toggle]").click();
    await waitFile(join(home, ".gemini", "GEMINI.md"), (t) => t.includes("Tests first"), "enabling in Gemini did not write GEMINI.md");
    await row(page, `Review rules ${lang}`).locator("[data-testid=prompt-toggle][aria-pressed=true]").waitFor();
    await screenshots(page, `gemini-${lang}`);
    await row(page, `Review rules ${lang}`).locator("[data-testid=prompt-toggle]").click();
    await waitFile(join(home, ".gemini", "GEMINI.md"), (t) => t.trim() === "", "disabling did not empty GEMINI.md");
    assert(readFileSync(file, "utf8").includes("Tests first"), "the client's file changed with Gemini's prompt");
  });
}

// The editor is a sheet beside the list, not over it: another prompt opens from the list
// while it is up.
test("with the editor open, another row of the list opens in it", async ({ page }) => {
  await setLanguage(page, "en");
  await openPrompts(page, "opencode");
  await row(page, "Review rules en").locator("span.truncate").first().click();
  const editor = page.locator("[data-testid=prompt-editor]");
  await waitUntil(async () => (await editorText(editor)).includes("Tests first"), "the first prompt is not in the editor");
  await page.locator("[data-testid=prompt-row]", { hasNotText: "Review rules en" }).first().locator("span.truncate").first().click();
  await waitUntil(async () => (await editorText(editor)).includes("Use tabs."), "the row behind the editor did not open in it");
  await editor.getByRole("button", { name: "Cancel" }).click();
  await editor.waitFor({ state: "detached" });
});

// Pi is hidden in this build; the check shows it. Its tabs edit Pi's own files in its agent
// folder: the system prompt files under their revision, the templates with their notes.
test("Pi: the system prompt files and the slash-command templates are edited in Pi's agent folder", async ({ page, home }) => {
  await page.addInitScript(() => {
    window.__quvixShowHiddenApps = true;
  });
  await page.reload();
  await setLanguage(page, "en");
  await openPrompts(page, "pi");
  const agent = join(home, ".pi", "agent");
  await page.locator("[data-testid=pi-tab-system]").click();
  const append = page.locator("[data-testid=pi-file-system_append]");
  await append.getByText("Not configured").waitFor();

  // An empty text is refused; a real one is written.
  await page.locator("[data-testid=pi-file-edit-system_append]").click();
  const fileEditor = page.locator("[data-testid=pi-file-editor]");
  await fileEditor.locator("[data-testid=pi-file-save]").click();
  await fileEditor.locator("[data-testid=pi-file-blank]").waitFor();
  await fileEditor.locator(".cm-content").click();
  await page.keyboard.insertText("Answer in short sentences.");
  await fileEditor.locator("[data-testid=pi-file-save]").click();
  await waitFile(join(agent, "APPEND_SYSTEM.md"), (t) => t === "Answer in short sentences.", "APPEND_SYSTEM.md was not written");
  await append.getByText(/^Configured · /).waitFor();

  // Changed by another program while open here: the delete is refused, and the refusal itself
  // is what the toast says, not a generic failure (nor a models.json conflict).
  await page.locator("[data-testid=pi-file-edit-system_append]").click();
  await fileEditor.waitFor();
  writeFileSync(join(agent, "APPEND_SYSTEM.md"), "Answer in long sentences.");
  await fileEditor.locator("[data-testid=pi-file-delete]").click();
  await toastShown(page, "error", /^The file was changed outside QuvixHub after it was opened here/);
  assert(readFileSync(join(agent, "APPEND_SYSTEM.md"), "utf8") === "Answer in long sentences.", "the changed file was deleted");
  await fileEditor.getByRole("button", { name: "Cancel" }).click();
  await fileEditor.waitFor({ state: "detached" });
  await closeToasts(page);

  // SYSTEM.md replaces Pi's own prompt: creating it asks first.
  await page.locator("[data-testid=pi-file-edit-system_override]").click();
  await fileEditor.locator("[data-testid=pi-override-warning]").waitFor();
  await fileEditor.locator(".cm-content").click();
  await page.keyboard.insertText("You are a reviewer.");
  await fileEditor.locator("[data-testid=pi-file-save]").click();
  const confirm = page.locator("[data-testid=pi-override-confirm]");
  await confirm.getByRole("button", { name: "Save and configure" }).click();
  await waitFile(join(agent, "SYSTEM.md"), (t) => t === "You are a reviewer.", "SYSTEM.md was not written");
  await closeToasts(page);

  // Templates: a bad name is refused; the notes go first into the front matter.
  await page.locator("[data-testid=pi-tab-templates]").click();
  await page.locator("[data-testid=pi-templates-empty]").waitFor();
  await page.locator("[data-testid=pi-template-add]").click();
  const tplEditor = page.locator("[data-testid=pi-template-editor]");
  await tplEditor.locator("[data-testid=pi-template-slug]").fill("con.md");
  await tplEditor.locator("[data-testid=pi-template-save]").click();
  await tplEditor.locator("[data-testid=pi-template-slug-error]").waitFor();
  await tplEditor.locator("[data-testid=pi-template-slug]").fill("review");
  await tplEditor.locator("[data-testid=pi-template-path]").getByText("Saved to prompts/review.md").waitFor();
  await tplEditor.locator("[data-testid=pi-template-notes]").fill("Look at the diff");
  await tplEditor.locator("[data-testid=pi-template-content] .cm-content").click();
  await page.keyboard.insertText("Review $1 carefully.");
  await tplEditor.locator("[data-testid=pi-template-save]").click();
  const file = join(agent, "prompts", "review.md");
  await waitFile(file, (t) => t === "---\ndescription: \"Look at the diff\"\n---\nReview $1 carefully.", "the template file is not as saved");
  const listed = page.locator("[data-testid=pi-template-review]");
  await listed.getByText("Look at the diff").waitFor();
  await screenshots(page, "pi-templates");

  // Deleted, then put back by the toast's undo.
  await closeToasts(page);
  await page.locator("[data-testid=pi-template-menu-review]").click();
  await page.locator("[data-testid=pi-template-delete-review]").click();
  await page.locator("[data-testid=pi-templates-empty]").waitFor();
  await page.locator("[data-testid=toast-action]").click();
  await waitFile(file, (t) => t.includes("Review $1 carefully."), "undo did not bring the template back");
  await listed.waitFor();
});

// A long client name in a narrow window: the name is cut, the header's buttons stay whole and
// on screen.
test("at 800×600 with DeepSeek Harness chosen, the header's Add Prompt and More stay whole and on screen, in English and Chinese", async ({ page }) => {
  const size = page.viewportSize();
  await page.setViewportSize({ width: 800, height: 600 });
  try {
    for (const lang of ["en", "zh"]) {
      await setLanguage(page, lang);
      await openPrompts(page, "dsh");
      const header = page.locator("[data-testid=prompts-page] header");
      const bounds = await header.boundingBox();
      for (const id of ["prompt-add", "prompt-more", "prompt-search"]) {
        const el = page.locator(`[data-testid=${id}]`);
        const box = await el.boundingBox();
        assert(box && box.x >= bounds.x && box.x + box.width <= bounds.x + bounds.width + 0.5 && box.x + box.width <= 800,
          `${lang}: ${id} is outside the header: ${JSON.stringify(box)} in ${JSON.stringify(bounds)}`);
        assert(await el.evaluate((e) => e.scrollWidth <= e.clientWidth + 1), `${lang}: ${id}'s text is cut`);
      }
    }
  } finally {
    await setLanguage(page, "en");
    if (size) await page.setViewportSize(size);
  }
});

// The list scrolls in its own box: a row's menu is drawn over it, so the menu of the last row of
// a list longer than the window shows whole (a menu inside the box was cut off below that row).
for (const c of [
  {
    name: "a prompt's menu",
    app: "codex",
    fill: (page) => Promise.all(Array.from({ length: 14 }, (_, i) =>
      call(page, "upsert_prompt", { app: "codex", id: `long-${i}`, prompt: { id: `long-${i}`, name: `Long list ${i}`, content: "x", enabled: false } }))),
    listed: (page) => page.getByText("Long list 13"),
    button: (page) => page.locator("[data-testid=prompt-row]").last().locator("[data-testid=prompt-row-menu]"),
  },
  {
    name: "a Pi template's menu",
    app: "pi",
    fill: (_page, home) => {
      for (let i = 0; i < 14; i++) writeFileSync(join(home, ".pi", "agent", "prompts", `long-${String(i).padStart(2, "0")}.md`), "Long list $1.");
    },
    tab: "pi-tab-templates",
    listed: (page) => page.locator("[data-testid=pi-template-menu-long-13]"),
    button: (page) => page.locator("[data-testid^=pi-template-menu-]").last(),
  },
]) {
  test(`${c.name} on the last row of a long list shows whole`, async ({ page, home }) => {
    await page.addInitScript(() => {
      window.__quvixShowHiddenApps = true;
    });
    await c.fill(page, home);
    await page.reload();
    await setLanguage(page, "en");
    await openPrompts(page, c.app);
    if (c.tab) await page.locator(`[data-testid=${c.tab}]`).click();
    await c.listed(page).waitFor();
    const button = c.button(page);
    const menu = button.locator("xpath=..").getByRole("menu");
    const hidden = await menuItemsHiddenAtFoot(button, menu);
    assert(hidden.length === 0, `menu items cut off: ${hidden.join(", ")}`);
    // Drawn over the box, it is still the row's: a press outside closes it.
    await page.mouse.click(1, 1);
    await menu.waitFor({ state: "detached" });
  });
}

await runPageChecks("prompts", tests, {
  out: OUT,
  prepare: (home) => {
    // Codex's file is found at first start and imported as its enabled prompt.
    mkdirSync(join(home, ".codex"), { recursive: true });
    writeFileSync(join(home, ".codex", "AGENTS.md"), "# Team rules\nUse tabs.\n");
    mkdirSync(join(home, ".gemini"), { recursive: true });
  },
});

// Browser checks of universal providers: the add sheet's "Across apps" group and the Quvix
// preset (which needs a signed-in Quvix account for its key groups, so here it must refuse to
// save), and the manager's edit with previews, Save & Sync, sync, duplicate and delete, with
// the generated providers showing up in the Claude Code and Codex views.
//
// usage: node e2e/universal.mjs <path to quvixhub>
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, animationsDone, showMain, runPageChecks, toastShown, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const RAW_KEY = /\b(common|providerPreset|universalProvider|apiKeyInput)\.[a-z][A-Za-z.]+/;

async function noRawKeys(page, where) {
  const raw = RAW_KEY.exec(await page.locator("body").innerText());
  assert(!raw, `${where}: a raw text key is shown: ${raw?.[0]}`);
}

async function openApp(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
  await page.locator("[data-testid=provider-list]").waitFor();
}

const providerCard = (page, name) =>
  page.locator("[data-testid=provider-card]").filter({ has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) }) });
const universalCard = (page, name) =>
  page.locator("[data-testid=universal-card]").filter({ has: page.locator("[data-testid=universal-card-name]", { hasText: new RegExp(`^${name}$`) }) });

async function openAddSheet(page, app) {
  await openApp(page, app);
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-chooser]").waitFor();
}

/** Hovers a card so its actions show, then clicks one. */
async function cardAction(page, name, action) {
  const c = universalCard(page, name);
  await c.hover();
  await c.locator(`[data-testid=universal-${action}]`).click();
}

/** Leaves the manager (when open) and the add sheet by their back buttons. */
async function closeSheets(page) {
  const manager = page.locator("[data-testid=universal-manager]");
  if (await manager.count()) {
    await manager.getByRole("button", { name: "Back", exact: true }).click();
    await manager.waitFor({ state: "detached" });
  }
  await page.locator("[data-testid=add-provider-sheet]").getByRole("button", { name: "Back to providers" }).click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
}

const toastWith = (page, kind, text) => toastShown(page, kind, text);

async function providerIds(page, app) {
  const r = await call(page, "get_providers", { app });
  assert(r.status === 200, `get_providers ${app}: ${JSON.stringify(r.body)}`);
  return r.body;
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test("the add sheet offers the Quvix preset, which refuses to save without a key group", async ({ page }) => {
  const upserts = [];
  page.on("request", (r) => r.url().includes("/ipc/upsert_universal_provider") && upserts.push(r.url()));
  await openAddSheet(page, "claude");
  // Blanks are no query: the custom start stays offered and nothing is reported as unmatched.
  await page.locator("[data-testid=preset-search]").fill("   ");
  await page.locator("[data-testid=preset-custom]").waitFor();
  assert(!(await page.locator("[data-testid=preset-no-results]").count()), "a blank query is told it matches nothing");
  await page.locator("[data-testid=preset-search]").fill("");
  // The window's find shortcut reaches the search from anywhere: Ctrl+F here, not the Mac's Cmd+F.
  const searchFocused = () => page.evaluate(() => document.activeElement?.getAttribute("data-testid") === "preset-search");
  await page.locator("[data-testid=preset-group-all]").focus();
  await page.keyboard.press("Meta+f");
  assert(!(await searchFocused()), "Cmd+F took the search outside macOS");
  await page.keyboard.press("Control+f");
  assert(await searchFocused(), "Ctrl+F did not take the search");
  // A focused field wears the ring outline, keyboard mode or not.
  const ring = await page.locator("[data-testid=preset-search]").evaluate((el) => {
    const s = getComputedStyle(el);
    return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
  });
  assert(ring === "solid 2px rgb(249, 115, 22) 2px", `the focused search field's outline: ${ring}`);
  await page.locator("[data-testid=preset-group-universal]", { hasText: "Universal" }).click();
  await page.locator("[data-testid=preset-universal]", { hasText: "Claude Code, Codex, Gemini CLI and Grok Build" }).waitFor();
  // A query that the preset's name does not hold offers the custom start instead.
  await page.locator("[data-testid=preset-search]").fill("zzz");
  await page.locator("[data-testid=preset-universal] [data-testid=preset-no-results]").waitFor();
  await page.locator("[data-testid=preset-search]").fill("quvix");
  await page.locator("[data-testid=universal-tile-quvix]").click();

  const dialog = page.locator("[data-testid=universal-dialog]");
  await dialog.waitFor();
  assert((await dialog.locator("h2").innerText()) === "Add universal provider", "the dialog title");
  const name = dialog.locator("[data-testid=universal-name]");
  assert((await name.inputValue()) === "Quvix AI" && (await name.getAttribute("readonly")) !== null, "the preset's name is read-only");
  assert((await dialog.locator("[data-testid=universal-base-url]").inputValue()).startsWith("https://"), "the Quvix address is filled");
  // No Quvix sign-in here: the groups cannot load, the failure is shown with the service's text,
  // the app switches are locked and the dialog will not save even with a key.
  const failed = dialog.locator("[data-testid=universal-group-failed]");
  await failed.waitFor();
  assert((await failed.innerText()).includes("Could not load your Quvix groups"), "the group fallback text");
  // The Quvix service's own reason, in the page's words: here, that nobody is signed in.
  const reason = (await failed.locator("p").nth(1).innerText()).trim();
  assert(reason.includes("Sign in to your Quvix account first"), `the service's reason is shown: ${reason}`);
  assert(await dialog.getByRole("switch", { name: "Codex" }).isDisabled(), "the app switches are locked for the Quvix type");
  await dialog.locator("[data-testid=universal-api-key]").fill("sk-quvix");
  assert(await dialog.locator("[data-testid=universal-submit]").isDisabled(), "submit is enabled without a key group");
  await noRawKeys(page, "Quvix dialog");
  await page.screenshot({ path: join(OUT, "universal-dialog-quvix.png") });
  // Cancel with a typed key asks first, as × and Escape do; leaving drops it.
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-testid=unsaved-leave-confirm]").click();
  await dialog.waitFor({ state: "detached" });
  assert(upserts.length === 0, "a universal provider was sent without a group");
  await closeSheets(page);
});

// Signed in, the Quvix dialog applies a key group once the groups arrive: they are played here
// and held until a model is typed, and the model typed meanwhile is not replaced by the group's.
test("a model typed in the Quvix dialog before the key groups arrive stays as typed", async ({ page }) => {
  let release;
  const released = new Promise((r) => (release = r));
  const group = { id: 7, name: "Team CN", platform: "cn_models", supportedModels: ["kimi-k2.7-code", "deepseek-v4-flash"] };
  let asked;
  const groupsAsked = new Promise((r) => (asked = r));
  await page.route("**/ipc/list_quvix_account_groups", async (route) => {
    asked();
    await released;
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify([group]) });
  });
  try {
    await openAddSheet(page, "claude");
    await page.locator("[data-testid=preset-group-universal]", { hasText: "Universal" }).click();
    await page.locator("[data-testid=universal-tile-quvix]").click();
    const dialog = page.locator("[data-testid=universal-dialog]");
    await groupsAsked;
    await dialog.locator("[data-testid=universal-group-loading]").waitFor();
    // Typed as a user would, once the sheet has slid in and the field takes a click: a fill sent
    // during the slide can reach the field before the page has it (the typed text then never
    // arrives at all, which is not what this check is about).
    const codexModel = dialog.locator("[data-testid=universal-codexModel]");
    await codexModel.click();
    await codexModel.fill("gpt-typed");
    assert((await codexModel.inputValue()) === "gpt-typed", "the typed model did not reach the field");
    release();
    // The group is chosen in the dialog once it has arrived.
    await waitUntil(async () => (await dialog.locator("[data-testid=universal-group]").count()) === 1
      && (await dialog.locator("[data-testid=universal-group]").inputValue()) === "7", "the played group was not applied");
    assert((await dialog.locator("[data-testid=universal-codexModel]").inputValue()) === "gpt-typed", "the group replaced the typed Codex model");
    assert((await dialog.locator("[data-testid=universal-claudeModel]").inputValue()) === "kimi-k2.7-code", "the group's model was not applied to an untouched field");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-testid=unsaved-leave-confirm]").click();
    await dialog.waitFor({ state: "detached" });
    await closeSheets(page);
  } finally {
    release();
    await page.unroute("**/ipc/list_quvix_account_groups");
  }
});

test("the manager edits with previews, saves and syncs, duplicates and deletes; the apps' views follow", async ({ page }) => {
  const seeded = await call(page, "upsert_universal_provider", {
    provider: {
      id: "relay-1", name: "Team Relay", providerType: "custom", apps: { claude: true, codex: true, gemini: false, grokbuild: false },
      baseUrl: "http://127.0.0.1:9/relay", apiKey: "sk-team", models: { codex: { model: "gpt-old" } }, notes: "<b>shared</b> relay",
      createdAt: 1,
    },
  });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  await openAddSheet(page, "codex");
  await page.locator("[data-testid=universal-manage]").click();
  const manager = page.locator("[data-testid=universal-manager]");
  await universalCard(page, "Team Relay").waitFor();
  const card = universalCard(page, "Team Relay");
  assert((await card.locator("[data-testid=universal-card-app]").allInnerTexts()).join(",") === "Claude,Codex", "the app chips");
  assert((await card.innerText()).includes("<b>shared</b> relay"), "the notes are shown as text");
  await noRawKeys(page, "manager");
  await animationsDone(page); // the sheet's slide-in
  await page.screenshot({ path: join(OUT, "universal-manager.png") });

  // Edit: the previews show what a sync writes, and follow the fields.
  await cardAction(page, "Team Relay", "edit");
  const dialog = page.locator("[data-testid=universal-dialog]");
  await dialog.waitFor();
  const codexPreview = dialog.locator("[data-testid=universal-preview-codex]");
  assert((await codexPreview.innerText()).includes('base_url = \\"http://127.0.0.1:9/relay/v1\\"'), "the Codex preview's address");
  await dialog.locator("[data-testid=universal-codexModel]").fill("gpt-new");
  await codexPreview.filter({ hasText: 'model = \\"gpt-new\\"' }).waitFor();
  assert((await dialog.locator("[data-testid=universal-preview-claude]").innerText()).includes('"ANTHROPIC_AUTH_TOKEN": "sk-team"'), "the Claude preview");
  await noRawKeys(page, "edit dialog");
  await page.screenshot({ path: join(OUT, "universal-dialog-edit.png") });
  await dialog.locator("[data-testid=universal-save-sync]").click();
  const confirm = page.locator("[data-testid=universal-sync-confirm][open]");
  assert((await confirm.innerText()).includes("Team Relay"), "the sync confirmation names the provider");
  await confirm.locator("[data-testid=universal-sync-confirm-confirm]").click();
  await toastWith(page, "success", "Saved and synced");
  await dialog.waitFor({ state: "detached" });
  const codex = await providerIds(page, "codex");
  assert(codex["universal-codex-relay-1"]?.settingsConfig?.config?.includes('"gpt-new"'), "the Codex provider was not regenerated");
  assert((await providerIds(page, "claude"))["universal-claude-relay-1"], "no Claude provider was generated");

  // Sync from the card asks first.
  await cardAction(page, "Team Relay", "sync");
  await page.locator("[data-testid=universal-sync-confirm][open] [data-testid=universal-sync-confirm-confirm]").click();
  await toastWith(page, "success", "Synced to the apps");

  // Duplicate: a second record with its own generated providers; deleting it takes those along.
  await cardAction(page, "Team Relay", "duplicate");
  await toastWith(page, "success", "Duplicated and synced");
  await universalCard(page, "Team Relay copy").waitFor();
  const copyId = await universalCard(page, "Team Relay copy").getAttribute("data-id");
  assert(copyId && copyId !== "relay-1", "the copy has a new id");
  assert((await providerIds(page, "codex"))[`universal-codex-${copyId}`], "the copy was not synced");
  await cardAction(page, "Team Relay copy", "delete");
  const del = page.locator("[data-testid=universal-delete-confirm][open]");
  assert((await del.innerText()).includes("Team Relay copy"), "the delete confirmation names the provider");
  await del.locator("[data-testid=universal-delete-confirm-confirm]").click();
  await toastWith(page, "success", "Universal provider deleted");
  await universalCard(page, "Team Relay copy").waitFor({ state: "detached" });
  assert(!(await providerIds(page, "codex"))[`universal-codex-${copyId}`], "the copy's Codex provider stayed");
  assert((await manager.locator("[data-testid=universal-count]").innerText()) === "1", "the count");

  // The generated providers are cards of the apps' own views.
  await closeSheets(page);
  await openApp(page, "codex");
  await providerCard(page, "Team Relay").waitFor();
  await openApp(page, "claude");
  await providerCard(page, "Team Relay").waitFor();

  // Deleting the last one empties the manager and the views.
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=universal-manage]").click();
  await cardAction(page, "Team Relay", "delete");
  await page.locator("[data-testid=universal-delete-confirm][open] [data-testid=universal-delete-confirm-confirm]").click();
  await page.locator("[data-testid=universal-empty]", { hasText: "No universal providers yet" }).waitFor();
  await closeSheets(page);
  await openApp(page, "claude");
  await providerCard(page, "Team Relay").waitFor({ state: "detached" });
});

await runPageChecks("universal", tests, {
  out: OUT,
  prepare: (home) => {
    mkdirSync(join(home, ".codex"), { recursive: true });
    mkdirSync(join(home, ".claude"), { recursive: true });
    writeFileSync(join(home, ".claude", "settings.json"), '{\n  "env": {}\n}\n');
  },
});

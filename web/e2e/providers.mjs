// Browser tests of the provider view and its dialogs: the real executable on a throwaway home
// holding a hand-commented Codex config.toml and a Claude settings.json, a stub vendor on
// 127.0.0.1, driven through Debian's Chromium.
//
// usage: node e2e/providers.mjs <path to quvixhub>
// Screenshots go to web/test-results/ (kept as test output, not committed).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { animationsDone, assert, call, freshHome, homes, launchBrowser, openEditSheetHeld, paintTheme, showMain, showSettings, startApp, stopApp, toastShown, typeInto, waitFile, waitUntil, watchConsole } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const CODEX_TOML = `# Hand-written Codex settings: keep my comments!
model = "gpt-5.6-sol"   # the model I like
approval_policy = "never"

# Projects I trust
[projects."/home/me/work"]
trust_level = "trusted"

[mcp_servers.docs]
command = "docs-server"  # local docs
args = ["--port", "7000"]
`;

const CLAUDE_SETTINGS = `{
  "permissions": {
    "allow": ["Bash(ls)"]
  },
  "env": {
    "FOO": "bar"
  }
}
`;

// The configuration a new custom Codex provider starts from, with its endpoint set.
const codexConfig = (url) => `model_provider = "custom"
model = "gpt-5.6-sol"
model_reasoning_effort = "high"

[model_providers.custom]
name = "custom"
wire_api = "responses"
requires_openai_auth = true
base_url = "${url}"`;

const BALANCE_SCRIPT = `({
  request: { url: "{{baseUrl}}/user/balance", method: "GET", headers: { "Authorization": "Bearer {{apiKey}}" } },
  extractor: function (r) { return { planName: r.plan, remaining: r.balance, unit: "USD", isValid: true }; }
})`;

/** The stub vendor: a model list for the right key, 401 for any other, and a balance. */
function startStub() {
  return new Promise((resolveStub) => {
    const server = createServer((req, res) => {
      const send = (status, body) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(body));
      };
      const path = new URL(req.url, "http://x").pathname;
      if (path.endsWith("/models")) {
        if (req.headers.authorization !== "Bearer sk-good") return send(401, { error: { message: "bad key" } });
        return send(200, { object: "list", data: [{ id: "gpt-stub-1", owned_by: "stub-lab" }, { id: "gpt-stub-2", owned_by: "stub-lab" }] });
      }
      if (path.endsWith("/user/balance")) return send(200, { plan: "Pro", balance: 12.5 });
      send(404, { error: "not found" });
    });
    server.listen(0, "127.0.0.1", () => resolveStub({ server, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const timings = {};

const card = (page, name) =>
  page.locator("[data-testid=provider-card]").filter({ has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) }) });

async function openApp(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
  await page.locator("[data-testid=provider-list]").waitFor();
}

/** A fresh home shows the first-run notice once; confirming it is saved in the settings. */
async function confirmFirstRun(page) {
  await page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();
  await page.waitForFunction(() => !document.querySelector("[data-testid=first-run-notice]")?.hasAttribute("open"));
}

/** The text of a CodeMirror editor, one line per line element. */
const editorText = (content) => content.evaluate((el) => [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));

/** Replaces the whole text of the CodeMirror editor with the given label. */
async function typeIntoEditor(page, label, text) {
  const editor = page.getByLabel(label, { exact: true }).locator(".cm-content").or(page.locator(`.cm-content[aria-label="${label}"]`)).first();
  await editor.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(text);
}

const RAW_KEY = /\b(common|provider|providerForm|providerPreset|providerCard|providerIcon|codexConfig|claudeConfig|endpointTest|iconPicker|apiKeyInput|notifications|streamCheck|usage|codexOfficial|desktopAccess)\.[a-z][A-Za-z.]+/;

/** Light and dark screenshots of what is on screen, after checking that no text key shows raw. */
async function screenshots(page, name) {
  const raw = RAW_KEY.exec(await page.locator("body").innerText());
  assert(!raw, `${name}: a raw text key is shown: ${raw?.[0]}`);
  for (const theme of ["light", "dark"]) {
    await paintTheme(page, theme === "dark");
    await animationsDone(page);
    await page.screenshot({ path: join(OUT, `${name}-${theme}.png`) });
  }
  await paintTheme(page, false);
}

test("Codex: add from a preset, switch, edit the base URL, switch back and delete; config.toml follows", async (ctx) => {
  const { stub, home } = ctx;
  const tomlPath = join(home, ".codex", "config.toml");
  const seedUrl = `${stub.base}/a`;
  const seeded = await call(ctx.page, "add_provider", {
    app: "codex", addToLive: false,
    provider: { id: "codex-seed", name: "Codex Seed", createdAt: 1, settingsConfig: { auth: { OPENAI_API_KEY: "sk-a" }, config: codexConfig(seedUrl) },
      meta: { usage_script: { enabled: true, language: "javascript", code: BALANCE_SCRIPT, timeout: 10 } } },
  });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  // The hand-kept file was imported at start-up as the "default" provider, which is current:
  // the seed becomes current by a switch.
  const seedSwitch = await call(ctx.page, "switch_provider", { app: "codex", id: "codex-seed" });
  assert(seedSwitch.status === 200, `seed switch: ${JSON.stringify(seedSwitch.body)}`);
  const afterSeed = await waitFile(tomlPath, (t) => t.includes(seedUrl), "the seed provider was not written");
  const { page } = ctx;
  const errors = watchConsole(page);
  await page.reload();
  await openApp(page, "codex");
  await card(page, "Codex Seed").locator("[data-testid=in-use]").waitFor();
  // The card in use shows the script's result from the stub as its plan usage block.
  const planRow = card(page, "Codex Seed").locator("[data-testid=plan-usage] [data-testid=quota-block-row]");
  await planRow.filter({ hasText: "Pro" }).filter({ hasText: "12.50 USD" }).waitFor();
  await screenshots(page, "providers-view");

  const sent = [];
  page.on("request", (r) => r.url().includes("/ipc/add_provider") && sent.push(r.url()));
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-chooser]").waitFor();
  await page.locator("[data-testid=preset-custom]").click();
  await page.locator("[data-testid=provider-name-input]").fill("Relay <b>B</b>");
  // An uploaded image becomes a normalised PNG icon kept in My Icons.
  await page.locator("[data-testid=icon-button]").click();
  await page.locator("[data-testid=icon-picker] input[type=file]").setInputFiles({
    name: "team relay.svg", mimeType: "image/svg+xml",
    buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300"><circle cx="150" cy="150" r="120" fill="#0a7"/></svg>'),
  });
  const naming = page.locator("[data-testid=icon-name][open]");
  assert((await naming.locator("input").inputValue()) === "team relay", "the icon name is not the file name");
  await naming.getByRole("button", { name: "Save and use" }).click();
  await page.locator("[data-testid=icon-picker]").waitFor({ state: "detached" });
  const urlB = `${stub.base}/v1`;
  await page.locator("[data-testid=endpoint]").fill(urlB);
  // Model fetching: a refused key shows the authentication message, the right one the list.
  await page.locator("[data-testid=api-key]").fill("sk-wrong");
  await page.locator("[data-testid=fetch-models]").click();
  await toastShown(page, "error", "The key was refused; check the API key");
  await page.locator("[data-testid=api-key]").fill("sk-good");
  await page.locator("[data-testid=fetch-models]").click();
  // A fetched list opens the model picker by itself; this provider keeps no model list.
  const picker = page.locator("[data-testid=model-picker][open]");
  await picker.getByText("gpt-stub-2").waitFor();
  await picker.getByRole("button", { name: "Cancel" }).click();
  // The model select opens a searchable list of the fetched models, grouped by vendor.
  const select = page.locator("[data-testid=model-select]");
  await select.click();
  await page.locator("[data-testid=fetched-models] input").fill("stub-1");
  assert((await page.locator("[data-testid=fetched-model]").allInnerTexts()).join() === "gpt-stub-1", "the search does not narrow the list");
  await page.locator("[data-testid=fetched-model]", { hasText: "gpt-stub-1" }).click();
  assert((await select.innerText()).includes("gpt-stub-1"), "the model select does not name the picked model");
  assert((await page.locator("[data-testid=codex-model]").inputValue()) === "gpt-stub-1", "the picked model is not the default");
  // The fetched list belongs to the upstream format it was fetched for: another format drops it.
  const format = page.locator("[data-testid=codex-upstream-format]");
  await page.locator("[data-testid=add-provider-sheet] summary", { hasText: "Advanced options" }).click();
  const formatBefore = await format.inputValue();
  await format.selectOption("anthropic");
  await page.locator("[data-testid=model-select]").waitFor({ state: "detached" });
  await format.selectOption(formatBefore);
  // The key is hidden in auth.json as in its field: the text is read-only until the keys are shown.
  const toml = page.locator("[data-testid=codex-config-toml] .cm-content");
  assert(!(await page.locator("[data-testid=add-provider-sheet]").innerText()).includes("sk-good"), "the key shows in clear");
  const auth = page.locator('.cm-content[aria-label="auth.json"]');
  assert((await auth.getAttribute("contenteditable")) === "false", "auth.json is editable with the key hidden");
  await page.locator("[data-testid=keys-hidden-note]").getByRole("button", { name: "Show" }).click();
  await page.locator("[data-testid=api-key][type=text]").waitFor();
  // Broken TOML is refused before anything is sent.
  const good = await editorText(toml);
  await typeIntoEditor(page, "config.toml", good + '\nbroken = "');
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "error", "Invalid TOML");
  assert(sent.length === 0, "add_provider was sent with invalid TOML");
  await typeIntoEditor(page, "config.toml", good);
  await screenshots(page, "add-dialog");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
  const b = card(page, "Relay <b>B</b>");
  await b.waitFor();
  assert((await b.locator("b").count()) === 0, "markup in a name was rendered");
  const stored = Object.values((await call(page, "get_providers", { app: "codex" })).body).find((p) => p.name === "Relay <b>B</b>");
  assert(/^data:image\/png;base64,/.test(stored.icon ?? ""), `icon: ${String(stored.icon).slice(0, 40)}`);
  const icons = (await call(page, "get_custom_icons")).body;
  assert(icons.length === 1 && icons[0].name === "team relay" && icons[0].data === stored.icon, "the icon is not in My Icons");

  // Switch: the card is current at once, and config.toml routes to the new provider with
  // every other byte as it was.
  await b.locator("[data-testid=switch-provider]").click();
  await b.locator("[data-testid=in-use]").waitFor();
  timings.switchReplyToScreenMs = Math.round(Number(await page.evaluate(() => document.documentElement.dataset.switchRenderMs)) * 10) / 10;
  const expected = afterSeed.replace(seedUrl, urlB).replace('"sk-a"', '"sk-good"').replace('model = "gpt-5.6-sol"', 'model = "gpt-stub-1"');
  await waitFile(tomlPath, (t) => t === expected, "config.toml does not route to the new provider with the rest unchanged");
  for (const line of CODEX_TOML.split("\n").filter((l) => l && !l.startsWith("model ="))) {
    assert(expected.includes(line), `a hand-written line is gone: ${line}`);
  }

  // Edit the base URL of the provider in use: the file follows.
  await openEditSheetHeld(page, () => b.locator("[data-testid=edit-provider]").click());
  await screenshots(page, "edit-dialog");
  const urlB2 = `${stub.base}/v2`;
  await page.locator("[data-testid=endpoint]").fill(urlB2);
  // The tray lists the cards: the saved edit rebuilds its menu after the card is stored.
  const asked = [];
  const listen = (r) => {
    const name = /\/ipc\/([a-z_]+)/.exec(r.url())?.[1];
    if (name === "update_provider" || name === "update_tray_menu") asked.push(name);
  };
  page.on("request", listen);
  const tray = page.waitForRequest("**/ipc/update_tray_menu");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  await tray;
  page.off("request", listen);
  assert(asked.join() === "update_provider,update_tray_menu", `the edit asked: ${asked.join()}`);
  await waitFile(tomlPath, (t) => t === expected.replace(urlB, urlB2), "config.toml did not follow the edited base URL");

  // Back to the first provider, then delete the new one after the confirmation.
  await card(page, "Codex Seed").locator("[data-testid=switch-provider]").click();
  await card(page, "Codex Seed").locator("[data-testid=in-use]").waitFor();
  await waitFile(tomlPath, (t) => t === afterSeed, "switching back did not restore the first provider's routing");

  // A refused switch toasts its error with a Copy action that copies the error text; a reply
  // that split Codex's session history says how many sessions became read-only.
  const copied = [];
  const reply = (status, body) => (route) => route.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) });
  await page.route("**/ipc/switch_provider", reply(400, "the config file is locked"));
  await page.route("**/ipc/copy_text_to_clipboard", (route) => {
    copied.push(route.request().postDataJSON().text);
    return reply(200, null)(route);
  });
  await b.locator("[data-testid=switch-provider]").click();
  // The title says that the switch failed, the description names the error after "Switch failed: ".
  const failed = page.locator("[data-toast=error]", { hasText: "the config file is locked" });
  await failed.waitFor();
  const failure = (await failed.innerText()).replace(/\s+/g, " ");
  assert(failure.startsWith("Switch failed") && failure.includes("Switch failed: the config file is locked"), `the failure toast: ${failure}`);
  await failed.locator("[data-testid=toast-action]", { hasText: "Copy" }).click();
  await waitUntil(() => copied.length > 0, "the Copy action copied nothing");
  assert(copied.join() === "the config file is locked", `copied: ${copied}`);
  await page.unroute("**/ipc/switch_provider");
  await page.route("**/ipc/switch_provider",
    reply(200, { warnings: [], codexHistorySplit: { previousBucket: "openai", currentBucket: "custom", lockedThreads: 3 } }));
  await b.locator("[data-testid=switch-provider]").click();
  await page.locator("[data-toast=success]", { hasText: "Restart the client" })
    .getByText("3 sessions from the official subscription are now read-only").waitFor();
  await page.unroute("**/ipc/switch_provider");
  await page.unroute("**/ipc/copy_text_to_clipboard");
  // The reply was staged: the refetch after it shows the stored current provider again.
  await card(page, "Codex Seed").locator("[data-testid=in-use]").waitFor();
  await b.locator("[data-testid=delete-provider-button]").click();
  await page.locator("[data-testid=delete-provider][open]").getByText('Are you sure you want to delete provider "Relay <b>B</b>"?').waitFor();
  await page.locator("[data-testid=delete-provider-confirm]").click();
  await b.waitFor({ state: "detached" });
  const left = await call(page, "get_providers", { app: "codex" });
  const leftNames = Object.values(left.body).map((p) => p.name);
  assert(left.body["codex-seed"] && !leftNames.includes("Relay <b>B</b>"), `providers left: ${leftNames}`);
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
});

test("Claude Code: add, switch, edit, switch back and delete; settings.json follows", async (ctx) => {
  const { stub, home, page } = ctx;
  const path = join(home, ".claude", "settings.json");
  const seedUrl = `${stub.base}/claude-a`;
  const seeded = await call(page, "add_provider", {
    app: "claude", addToLive: false,
    provider: { id: "claude-seed", name: "Claude Seed", createdAt: 1,
      settingsConfig: { env: { ANTHROPIC_BASE_URL: seedUrl, ANTHROPIC_AUTH_TOKEN: "ck-a" } } },
  });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  const seedSwitch = await call(page, "switch_provider", { app: "claude", id: "claude-seed" });
  assert(seedSwitch.status === 200, `seed switch: ${JSON.stringify(seedSwitch.body)}`);
  const afterSeed = await waitFile(path, (t) => t.includes(seedUrl), "the seed provider was not written");
  await page.reload();
  await openApp(page, "claude");
  await card(page, "Claude Seed").locator("[data-testid=in-use]").waitFor();

  // Choosing another app closes an open add sheet: what it held was the app left behind.
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-custom]").click();
  await page.locator("[data-testid=provider-form]").waitFor();
  await page.locator("[data-testid=nav-app-codex]").click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
  await openApp(page, "claude");

  const sent = [];
  page.on("request", (r) => r.url().includes("/ipc/add_provider") && sent.push(r.url()));
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-custom]").click();
  await page.locator("[data-testid=provider-form]").waitFor();
  // No name, key or endpoint: the soft checks list all three, and still let the user save.
  await page.locator("[data-testid=endpoint]").fill("");
  await page.locator("[data-testid=api-key]").fill("");
  await page.locator("[data-testid=provider-submit]").click();
  const soft = page.locator("[data-testid=soft-validation][open]");
  for (const text of ["Enter a provider name", "The API endpoint is empty", "The API key is empty"]) await soft.getByText(text).waitFor();
  await soft.getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-testid=provider-name-input]").fill("Claude B");
  await page.locator("[data-testid=provider-submit]").click();
  for (const text of ["The API endpoint is empty", "The API key is empty"]) await soft.getByText(text).waitFor();
  assert(!(await soft.getByText("Enter a provider name").isVisible()), "a named provider was still asked for its name");
  await soft.getByRole("button", { name: "Cancel" }).click();
  // Invalid JSON is refused before anything is sent.
  await typeIntoEditor(page, "Configuration (JSON)", "{ broken");
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "error", "Invalid JSON format");
  assert(sent.length === 0, "add_provider was sent with invalid JSON");
  await typeIntoEditor(page, "Configuration (JSON)", JSON.stringify({ permissions: { allow: ["Bash(ls)"] }, env: { FOO: "bar" } }, null, 2));
  await page.locator("[data-testid=provider-name-input]").fill("Claude B");
  const urlB = `${stub.base}/claude-b`;
  await page.locator("[data-testid=endpoint]").fill(urlB);
  await page.locator("[data-testid=api-key]").fill("ck-b");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
  const b = card(page, "Claude B");
  await b.waitFor();
  const added = Object.values((await call(page, "get_providers", { app: "claude" })).body).find((p) => p.name === "Claude B");
  assert(added.category === "custom", `a provider of the custom choice is stored as: ${JSON.stringify(added.category)}`);

  await b.locator("[data-testid=switch-provider]").click();
  await b.locator("[data-testid=in-use]").waitFor();
  const live = JSON.parse(await waitFile(path, (t) => t.includes(urlB), "settings.json does not route to the new provider"));
  assert(live.env.ANTHROPIC_BASE_URL === urlB && live.env.ANTHROPIC_AUTH_TOKEN === "ck-b", `env: ${JSON.stringify(live.env)}`);
  assert(JSON.stringify(live.permissions) === JSON.stringify({ allow: ["Bash(ls)"] }) && live.env.FOO === "bar",
    `other settings changed: ${JSON.stringify(live)}`);

  await openEditSheetHeld(page, () => b.locator("[data-testid=edit-provider]").click());
  const urlB2 = `${stub.base}/claude-b2`;
  await typeInto(page.locator("[data-testid=endpoint]"), urlB2);
  // Spending limits sit in the form's own section: a text the limit check could not read is
  // refused before anything is sent; a number is stored as the text typed.
  await page.locator("[data-testid=provider-limits] summary").click();
  await page.locator("[data-testid=provider-limit-daily]").fill("12,5");
  await page.locator("[data-testid=provider-limits] [role=alert]", { hasText: "A spending limit must be a number" }).waitFor();
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "error", "A spending limit must be a number");
  await page.locator("[data-testid=provider-limit-daily]").fill("12.5");
  await page.locator("[data-testid=provider-limit-monthly]").fill("200");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  await waitFile(path, (t) => t.includes(urlB2) && !t.includes(`"${urlB}"`), "settings.json did not follow the edited base URL");
  const limited = Object.values((await call(page, "get_providers", { app: "claude" })).body).find((p) => p.name === "Claude B");
  assert(limited.meta.limitDailyUsd === "12.5" && limited.meta.limitMonthlyUsd === "200", `meta: ${JSON.stringify(limited.meta)}`);
  const status = await call(page, "check_provider_limits", { providerId: limited.id, appType: "claude" });
  assert(status.status === 200 && status.body.dailyLimit === "12.50" && status.body.monthlyLimit === "200.00",
    `the limit check reads: ${JSON.stringify(status.body)}`);

  // Another program changes a setting while the sheet is open and the sheet changes it too:
  // the save asks, and "Overwrite with my edits" keeps the sheet's value.
  await openEditSheetHeld(page, () => b.locator("[data-testid=edit-provider]").click());
  const outside = JSON.parse(readFileSync(path, "utf8"));
  outside.env.FOO = "outside";
  writeFileSync(path, JSON.stringify(outside, null, 2));
  // The key is hidden in the JSON as in its field; shown, the text can be edited.
  assert(!(await page.locator('.cm-content[aria-label="Configuration (JSON)"]').innerText()).includes("ck-b"), "the key shows in the JSON");
  await page.locator("[data-testid=keys-hidden-note]").getByRole("button", { name: "Show" }).click();
  const shown = JSON.parse(await page.locator('.cm-content[aria-label="Configuration (JSON)"]').innerText());
  shown.env.FOO = "mine";
  await typeIntoEditor(page, "Configuration (JSON)", JSON.stringify(shown, null, 2));
  await page.locator("[data-testid=provider-submit]").click();
  const conflict = page.locator("[data-testid=edit-conflict][open]");
  await conflict.getByText("FOO").waitFor();
  await conflict.getByRole("button", { name: "Overwrite with my edits" }).click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  await waitFile(path, (t) => JSON.parse(t).env.FOO === "mine", "the conflict was not saved with my edits");

  // The same again answered with "Keep external changes": the other program's value of the
  // listed setting stays, and the sheet's other edits are saved all the same.
  await openEditSheetHeld(page, () => b.locator("[data-testid=edit-provider]").click());
  const outsideAgain = JSON.parse(readFileSync(path, "utf8"));
  outsideAgain.env.FOO = "outside again";
  writeFileSync(path, JSON.stringify(outsideAgain, null, 2));
  await page.locator("[data-testid=keys-hidden-note]").getByRole("button", { name: "Show" }).click();
  const mineAgain = JSON.parse(await page.locator('.cm-content[aria-label="Configuration (JSON)"]').innerText());
  mineAgain.env.FOO = "mine again";
  mineAgain.env.BAR = "added in the sheet";
  await typeIntoEditor(page, "Configuration (JSON)", JSON.stringify(mineAgain, null, 2));
  await page.locator("[data-testid=provider-submit]").click();
  await conflict.getByText("FOO").waitFor();
  // In a narrow window (or in a language with long words) the three answers no longer fit one
  // line: they wrap, and each stays whole inside the dialog, Cancel included.
  await page.setViewportSize({ width: 420, height: 650 });
  try {
    const box = await conflict.boundingBox();
    for (const button of await conflict.getByRole("button").all()) {
      const b = await button.boundingBox();
      assert(b && b.x >= box.x && b.x + b.width <= box.x + box.width && b.y + b.height <= box.y + box.height,
        `"${await button.innerText()}" is cut off by the conflict dialog: ${JSON.stringify(b)} in ${JSON.stringify(box)}`);
    }
  } finally {
    await page.setViewportSize({ width: 1100, height: 650 });
  }
  await conflict.getByRole("button", { name: "Keep external changes" }).click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  const kept = JSON.parse(await waitFile(path, (t) => JSON.parse(t).env.BAR === "added in the sheet", "the other edit was not saved"));
  assert(kept.env.FOO === "outside again", `the external value was not kept: ${JSON.stringify(kept.env)}`);

  // Search filters the cards (the imported and official cards of a first start are there too).
  const cardCount = await page.locator("[data-testid=provider-card]").count();
  await page.locator("[data-testid=provider-search-toggle]").click();
  await page.locator("[data-testid=provider-search]").fill("claude b");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=provider-card]").length === 1);
  // A sheet opened from a card takes Escape for itself: the search stays as it was.
  await page.locator("[data-testid=provider-card] [data-testid=configure-usage]").click();
  await page.locator("[data-testid=usage-script-sheet]").waitFor();
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=usage-script-sheet]").waitFor({ state: "detached" });
  assert(await page.locator("[data-testid=provider-search]").inputValue() === "claude b", "Escape on the sheet also closed the search");
  await page.locator("[data-testid=provider-search]").fill("no such provider");
  await page.locator("[data-testid=provider-no-results]").waitFor();
  // Escape closes the search also with the focus outside its field.
  await page.locator("[data-testid=provider-no-results]").click();
  assert(await page.evaluate(() => document.activeElement?.getAttribute("data-testid") !== "provider-search"), "the field kept the focus");
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=provider-search]").waitFor({ state: "detached" });
  await page.waitForFunction((n) => document.querySelectorAll("[data-testid=provider-card]").length === n, cardCount);

  // "Show provider search" off takes the toggle out of the header; Ctrl+F still searches.
  const searchSwitch = async () => {
    await showSettings(page);
    await page.getByRole("switch", { name: "Show provider search" }).click();
    await showMain(page);
  };
  await searchSwitch();
  await page.locator("[data-testid=add-provider]").waitFor();
  assert((await page.locator("[data-testid=provider-search-toggle]").count()) === 0, "the search toggle stayed with its setting off");
  await page.keyboard.press("Control+f");
  await page.locator("[data-testid=provider-search]").press("Escape");
  await searchSwitch();
  await page.locator("[data-testid=provider-search-toggle]").waitFor();

  // Drag the second card above the first: the list follows the drop at once (the save is held
  // back until it has), and the order is saved.
  let releaseSave;
  const saveHeld = new Promise((r) => (releaseSave = r));
  await page.route("**/ipc/update_providers_sort_order", async (route) => {
    await saveHeld;
    await route.continue();
  });
  const handle = b.locator("[data-testid=drag-handle]");
  const from = await handle.boundingBox();
  const to = await card(page, "Claude Seed").boundingBox();
  const before = await b.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, from.y - 4, { steps: 4 });
  // Sideways as well as up: the card follows the pointer up and down only.
  await page.mouse.move(from.x + from.width / 2 + 40, to.y + to.height / 2, { steps: 6 });
  const during = await b.boundingBox();
  assert(during.y < before.y - 8 && Math.abs(during.x - before.x) < 1, `the dragged card did not follow the pointer upward only: ${JSON.stringify({ before, during })}`);
  await page.mouse.up();
  const followed = await page.waitForFunction(() => {
    const names = [...document.querySelectorAll("[data-testid=provider-name]")].map((e) => e.textContent);
    return names.indexOf("Claude B") < names.indexOf("Claude Seed");
  }).then(() => true, () => false);
  releaseSave();
  assert(followed, "the list did not follow the drop before the order was saved");
  await toastShown(page, "success", "Order updated");
  await page.unroute("**/ipc/update_providers_sort_order");
  const sorted = (await call(page, "get_providers", { app: "claude" })).body;
  const ids = Object.values(sorted).sort((x, y) => x.sortIndex - y.sortIndex).map((p) => p.name);
  assert(ids.indexOf("Claude B") >= 0 && ids.indexOf("Claude B") < ids.indexOf("Claude Seed"), `order after the drop: ${ids}`);
  const shownNames = await page.locator("[data-testid=provider-name]").allInnerTexts();
  assert(shownNames.indexOf("Claude B") < shownNames.indexOf("Claude Seed"), `the list did not follow the drop: ${shownNames}`);

  await card(page, "Claude Seed").locator("[data-testid=switch-provider]").click();
  await card(page, "Claude Seed").locator("[data-testid=in-use]").waitFor();
  const back = JSON.parse(await waitFile(path, (t) => t.includes(seedUrl), "switching back did not restore the first provider"));
  assert(back.env.ANTHROPIC_AUTH_TOKEN === "ck-a" && back.permissions.allow[0] === "Bash(ls)" && back.env.FOO === "outside again", `after switching back: ${JSON.stringify(back)}`);
  assert(JSON.parse(afterSeed).env.FOO === "bar", "the seed write lost FOO");
  await b.locator("[data-testid=delete-provider-button]").click();
  await page.locator("[data-testid=delete-provider-confirm]").click();
  await b.waitFor({ state: "detached" });
});

// The card in use saved from its editor while Claude Code's settings.json cannot be replaced
// (immutable): the editor's save puts the card back, so the page says the update failed, and
// neither the card nor the file claims the new address.
test("Claude Code: an editor save whose settings.json cannot be written fails and changes nothing", async (ctx) => {
  const { stub, home, page } = ctx;
  const path = join(home, ".claude", "settings.json");
  const url = `${stub.base}/claude-held`;
  const added = await call(page, "add_provider", {
    app: "claude", addToLive: false,
    provider: { id: "claude-held", name: "Claude Held", createdAt: 1, settingsConfig: { env: { ANTHROPIC_BASE_URL: url, ANTHROPIC_AUTH_TOKEN: "ck-h" } } },
  });
  assert(added.status === 200, `add: ${JSON.stringify(added.body)}`);
  assert((await call(page, "switch_provider", { app: "claude", id: "claude-held" })).status === 200, "the switch failed");
  const before = await waitFile(path, (t) => t.includes(url), "the provider was not written");
  try {
    execFileSync("chattr", ["+i", path], { stdio: "ignore" });
  } catch {
    return; // the file system cannot mark a file immutable here
  }
  try {
    await page.reload();
    await openApp(page, "claude");
    const held = card(page, "Claude Held");
    await openEditSheetHeld(page, () => held.locator("[data-testid=edit-provider]").click());
    await typeInto(page.locator("[data-testid=endpoint]"), `${url}-2`);
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "Failed to update provider");
  } finally {
    execFileSync("chattr", ["-i", path], { stdio: "ignore" });
  }
  assert(readFileSync(path, "utf8") === before, "settings.json changed");
  const stored = await call(page, "get_providers", { app: "claude" });
  assert(stored.body["claude-held"].settingsConfig.env.ANTHROPIC_BASE_URL === url, "the card holds an address its client never got");
  // The sheet stays open after a failed save; the next check starts from the main view.
  await page.reload();
  await showMain(page);
});

test("validation texts show in Chinese too", async (ctx) => {
  const { page } = ctx;
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("zh");
  await page.locator('html[lang="zh"]').waitFor();
  try {
    await openApp(page, "codex");
    await page.locator("[data-testid=add-provider]").click();
    await page.locator("[data-testid=preset-custom]").click();
    await page.locator("[data-testid=provider-submit]").click();
    const nameless = page.locator("[data-testid=soft-validation][open]");
    await nameless.getByText("请填写供应商名称").waitFor();
    await nameless.getByRole("button", { name: "取消" }).click();
    await page.locator("[data-testid=provider-name-input]").fill("中转");
    await page.locator("[data-testid=provider-limits] summary", { hasText: "消费限额" }).click();
    await page.locator("[data-testid=provider-limit-monthly]").fill("十元");
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "消费限额必须是数字");
    await page.locator("[data-testid=provider-limit-monthly]").fill("");
    await page.locator("[data-testid=provider-submit]").click();
    const soft = page.locator("[data-testid=soft-validation][open]");
    for (const text of ["API 端点为空", "API 密钥为空"]) await soft.getByText(text).waitFor();
    await soft.getByRole("button", { name: "取消" }).click();
    const toml = page.locator("[data-testid=codex-config-toml] .cm-content");
    await typeIntoEditor(page, "config.toml", `${await editorText(toml)}\n[[`);
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "TOML 格式无效");
    await page.getByRole("button", { name: "取消", exact: true }).click();
    // What was typed is unsaved: leaving asks first.
    await page.locator("[data-testid=unsaved-leave][open]").getByText("未保存的更改").waitFor();
    await page.locator("[data-testid=unsaved-leave-confirm]").click();
    await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
  } finally {
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("en");
    await page.locator('html[lang="en"]').waitFor();
  }
});

test("providers without an order of their own sort by name in the page's language, also after it changes", async (ctx) => {
  const { page } = ctx;
  const names = ["Beta", "张三", "阿里"];
  for (const [i, name] of names.entries()) {
    const r = await call(page, "add_provider", { app: "claude", addToLive: false, provider: {
      id: `collate-${i}`, name, createdAt: 7, settingsConfig: { env: { ANTHROPIC_BASE_URL: `http://127.0.0.1:9/c${i}`, ANTHROPIC_AUTH_TOKEN: "k" } } } });
    assert(r.status === 200, `seed ${name}: ${JSON.stringify(r.body)}`);
  }
  const order = async () => (await page.locator("[data-testid=provider-name]").allInnerTexts()).filter((n) => names.includes(n));
  await page.reload();
  await openApp(page, "claude");
  await card(page, "阿里").waitFor();
  // English collation puts Latin first; Chinese collation sorts by pinyin (a, zhang, then Latin).
  assert(JSON.stringify(await order()) === JSON.stringify(["Beta", "张三", "阿里"]), `English order: ${await order()}`);
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption("zh");
  await page.locator('html[lang="zh"]').waitFor();
  try {
    // The list read in English is put in the Chinese order, without a new read.
    await openApp(page, "claude");
    await waitUntil(async () => JSON.stringify(await order()) === JSON.stringify(["阿里", "张三", "Beta"]), "the Chinese order");
  } finally {
    await showSettings(page);
    await page.locator("[data-testid=language-select]").selectOption("en");
    await page.locator('html[lang="en"]').waitFor();
    for (const i of names.keys()) await call(page, "delete_provider", { app: "claude", id: `collate-${i}` });
    await page.reload();
    await showMain(page);
  }
});

test("200 providers render, and markup in names and addresses stays text", async (ctx) => {
  const { page } = ctx;
  await page.evaluate(async () => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const add = (provider) => fetch("/ipc/add_provider", {
      method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ app: "gemini", addToLive: false, provider }),
    });
    await add({ id: "xss", name: '<img src=x onerror="window.__xss=1">', notes: "<script>window.__xss=2</script>", createdAt: 1,
      settingsConfig: { env: { GOOGLE_GEMINI_BASE_URL: "", GEMINI_API_KEY: "" } } });
    for (let i = 0; i < 199; i += 20) {
      await Promise.all(Array.from({ length: Math.min(20, 199 - i) }, (_, k) => add({
        id: `g${i + k}`, name: `Gemini relay ${i + k}`, createdAt: 2 + i + k, notes: `note ${i + k}`,
        settingsConfig: { env: { GOOGLE_GEMINI_BASE_URL: `https://relay${i + k}.example`, GEMINI_API_KEY: "k" } },
      })));
    }
  });
  await page.reload();
  await openApp(page, "gemini");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=provider-card]").length >= 200);
  // From the answer to the first screenful of cards, and to all 200 of them.
  timings.render200ProvidersFirstScreenMs = Math.round(Number(await page.evaluate(() => document.documentElement.dataset.providerRenderMs)));
  timings.render200ProvidersAllMs = Math.round(Number(await page.evaluate(() => document.documentElement.dataset.providerRenderAllMs)));
  const xss = card(page, '<img src=x onerror="window.__xss=1">');
  await xss.waitFor();
  assert((await xss.locator("img").count()) === 0 && (await page.evaluate(() => window.__xss)) === undefined, "markup was rendered");
  assert((await xss.innerText()).includes("<script>window.__xss=2</script>"), "the notes are not shown as text");
});

let passed = 0;
let failed = 0;
const ctx = { home: freshHome() };
mkdirSync(join(ctx.home, ".codex"), { recursive: true });
mkdirSync(join(ctx.home, ".claude"), { recursive: true });
writeFileSync(join(ctx.home, ".codex", "config.toml"), CODEX_TOML);
writeFileSync(join(ctx.home, ".claude", "settings.json"), CLAUDE_SETTINGS);
const started = Date.now();
try {
  ctx.stub = await startStub();
  ctx.app = await startApp(ctx.home);
  ctx.browser = await launchBrowser();
  ctx.page = await ctx.browser.newPage();
  await ctx.page.goto(ctx.app.url);
  await confirmFirstRun(ctx.page);
  for (const t of tests) {
    const t0 = Date.now();
    try {
      await t.fn(ctx);
      passed++;
      console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      await ctx.page.screenshot({ path: join(OUT, `failed-${tests.indexOf(t)}.png`) }).catch(() => {});
      console.log(`FAIL ${t.name}\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
    }
  }
} finally {
  await ctx.browser?.close().catch(() => {});
  if (ctx.app) await stopApp(ctx.app);
  ctx.stub?.server.close();
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`timings: ${JSON.stringify(timings)} (provider browser tests took ${Date.now() - started} ms)`);
console.log(`providers: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);

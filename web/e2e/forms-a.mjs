// Browser checks of the Claude Desktop, Kimi Code, Copilot CLI, Grok Build and Pi forms against the real
// executable on a throwaway home. Claude Desktop is driven in the window itself; Kimi Code and
// Copilot CLI are kept out of this build's sidebar, so their add sheet is served alone (built
// here with Vite from forms-a-harness/) under the program's own address, and its commands
// reach the program as the window's do.
//
// usage: node e2e/forms-a.mjs <path to quvixhub>
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { assert, call, freshHome, handledQueued, homes, launchBrowser, showMain, startApp, stopApp, toastMark, toastShown, waitUntil, watchConsole, waitFile } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/** The add sheet of one app, served from the built harness under the program's address. */
async function openSheet(ctx, app) {
  await ctx.page.goto(`${ctx.app.base}forms-a/index.html?app=${app}#token=${ctx.app.token}`);
  await ctx.page.locator("[data-testid=preset-custom]").click();
}

/** JSON text with the keys of every object sorted: the order a record's keys come back in is not its content. */
const canonical = (v) => JSON.stringify(v, (_k, x) => (x && typeof x === "object" && !Array.isArray(x)
  ? Object.fromEntries(Object.entries(x).sort(([a], [b]) => a.localeCompare(b))) : x));

const toastError = (page, text) => toastShown(page, "error", text);

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test("Claude Desktop: where it cannot run the view says so and offers no add or switch; its form refuses non-Claude ids and keeps the record", async ({ page, app }) => {
  const errors = watchConsole(page);
  await page.goto(app.url);
  await page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude-desktop]").click();
  // This system cannot run Claude Desktop: said plainly, not as a version problem.
  await page.locator("[data-testid=desktop-status]").getByText("does not run on this operating system").waitFor();
  assert(!(await page.locator("[data-testid=desktop-status]").innerText()).includes("version"), "the platform is reported as a version problem");
  // The warning box is titled as every warning of the strip is.
  await page.locator("[data-testid=desktop-status] [role=alert]").getByText("Claude Desktop configuration needs attention", { exact: true }).waitFor();
  await waitUntil(() => page.locator("[data-testid=add-provider]").isDisabled(), "Add is offered where Claude Desktop cannot run");

  // The strip names the provider in use from the app's whole provider map, also the fixed
  // "quvix-" provider that the cards leave out (the map is played by the browser).
  const desktopOnly = (answer) => (route) => (JSON.parse(route.request().postData() || "{}").app === "claude-desktop"
    ? route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) }) : route.continue());
  const fixed = { id: "quvix-claude-desktop", name: "Quvix Fixed", settingsConfig: {} };
  await page.route("**/ipc/get_providers", desktopOnly({ [fixed.id]: fixed }));
  await page.route("**/ipc/get_current_provider", desktopOnly(fixed.id));
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude-desktop]").click();
  await page.locator("[data-testid=desktop-status]").getByText("Current provider: Quvix Fixed · Direct", { exact: true }).waitFor();
  assert(!(await page.locator("[data-testid=provider-card]").count()), "the fixed provider is shown as a card");
  await page.unroute("**/ipc/get_providers");
  await page.unroute("**/ipc/get_current_provider");

  // The form itself, as on a system that runs Claude Desktop (the status is played by the browser).
  await page.route("**/ipc/get_claude_desktop_status", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ supported: true }) }));
  // Add is enabled as well while the status is still on its way: the form is opened once the
  // page knows this system runs Claude Desktop, and typed into once its own fields are there.
  const statusAnswered = page.waitForResponse("**/ipc/get_claude_desktop_status");
  await page.reload();
  await statusAnswered;
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude-desktop]").click();
  await page.locator("[data-testid=add-provider]:not([disabled])").click();
  await page.locator("[data-testid=preset-custom]").click();
  await page.locator("[data-testid=claude-desktop-fields]").waitFor();
  const typed = [["provider-name-input", "Desk Relay"], ["endpoint", "https://relay.example/anthropic"], ["api-key", "tok-desk"]];
  for (const [id, text] of typed) await page.locator(`[data-testid=${id}]`).fill(text);
  const models = page.locator("[data-testid=claude-desktop-models]");
  await models.fill("claude-sonnet-4-5[1m]\ngpt-5");
  // What was typed is in the form before the first save: a refusal below is the save's, not a lost field's.
  for (const [id, text] of typed) {
    const holds = await page.locator(`[data-testid=${id}]`).inputValue();
    assert(holds === text, `the field ${id} holds ${JSON.stringify(holds)}, not what was typed`);
  }
  await page.locator("[data-testid=provider-submit]").click();
  await toastError(page, "Claude Desktop only supports Claude models");
  await models.fill("claude-sonnet-4-5\nclaude-opus-4-1\nclaude-sonnet-4-5");
  await page.locator("[data-testid=provider-submit]").click();
  // The first provider of the app is also written live at once, which this platform refuses;
  // the record itself is kept.
  await toastError(page, "not supported on this platform");
  const stored = Object.values((await call(page, "get_providers", { app: "claude-desktop" })).body).find((p) => p.name === "Desk Relay");
  assert(stored, "the Claude Desktop provider was not stored");
  assert(canonical(stored.settingsConfig) === canonical({
    env: { ANTHROPIC_BASE_URL: "https://relay.example/anthropic", ANTHROPIC_AUTH_TOKEN: "tok-desk" }, models: ["claude-sonnet-4-5", "claude-opus-4-1"],
  }), `settings: ${JSON.stringify(stored.settingsConfig)}`);
  assert(stored.meta?.claudeDesktopMode === "direct" && stored.meta?.apiFormat === "anthropic", `meta: ${JSON.stringify(stored.meta)}`);
  await page.unroute("**/ipc/get_claude_desktop_status");
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-claude-desktop]").click();
  // Back on this system: the stored provider offers no switch, and says why.
  const card = page.locator("[data-testid=provider-card]").filter({ hasText: "Desk Relay" });
  const switchButton = card.locator("[data-testid=switch-provider]");
  await waitUntil(() => switchButton.isDisabled(), "Switch is offered where Claude Desktop cannot run");
  assert(/does not run on this operating system/.test((await switchButton.getAttribute("title")) ?? ""), "the switch does not say why it is off");
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
});

test("Kimi Code: a refused key, then the provider saved through its form is in config.toml after the switch", async (ctx) => {
  const { page, home } = ctx;
  await openSheet(ctx, "kimi");
  await page.locator("[data-testid=provider-name-input]").fill("Moon Relay");
  await page.locator("[data-testid=provider-key]").fill("Moon");
  await page.locator("[data-testid=endpoint]").fill("https://moon.example/v1");
  // The base URL has the endpoint manager beside it, as every form's has: an address added there
  // is kept with the new provider.
  await page.getByRole("button", { name: "Manage & Test" }).click();
  const manager = page.locator("[data-testid=endpoint-manager]");
  await manager.getByText("https://moon.example/v1", { exact: true }).waitFor();
  await manager.getByLabel("Add").fill("https://moon-backup.example/v1");
  await manager.getByLabel("Add").press("Enter");
  await manager.getByText("https://moon-backup.example/v1", { exact: true }).waitFor();
  await manager.getByRole("button", { name: "Save" }).click();
  await manager.waitFor({ state: "detached" });
  await page.locator("[data-testid=api-key]").fill("sk-moon");
  await page.locator("[data-testid=kimi-new-model]").fill("kimi-k2");
  await page.locator("[data-testid=kimi-add-model]").click();
  await page.locator("[data-testid=provider-submit]").click();
  await toastError(page, "Invalid format. Use lowercase letters, numbers, and hyphens only.");
  await page.locator("[data-testid=provider-key]").fill("moon");
  // The model made before the key was right follows it.
  await page.locator("[data-testid=kimi-models]").getByText("moon/kimi-k2").waitFor();
  assert((await page.locator("[data-testid=kimi-config-toml]").inputValue()).includes("[providers.moon]"), "the raw text does not show the provider's table");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=sheet-closed]").waitFor();
  const endpoints = (await call(page, "get_providers", { app: "kimi" })).body.moon?.meta?.custom_endpoints ?? {};
  assert(Object.keys(endpoints).sort().join() === "https://moon-backup.example/v1,https://moon.example/v1",
    `custom endpoints: ${JSON.stringify(endpoints)}`);
  const switched = await call(page, "switch_provider", { app: "kimi", id: "moon" });
  assert(switched.status === 200, `switch: ${JSON.stringify(switched.body)}`);
  const text = await waitFile(join(home, ".kimi-code", "config.toml"), (t) => t.includes("moon/kimi-k2"), "config.toml does not hold the provider");
  for (const line of ['default_model = "moon/kimi-k2"', "[providers.moon]", 'base_url = "https://moon.example/v1"', 'api_key = "sk-moon"', 'provider = "moon"'])
    assert(text.includes(line), `config.toml lacks ${line}:\n${text}`);
});

test("Copilot CLI: the official entry shows the sign-in status failure; a provider with its own endpoint is saved and listed", async (ctx) => {
  const { page } = ctx;
  // The sign-in status cannot be read (the browser plays the failure): the picker says so and
  // offers no account.
  await page.route("**/ipc/auth_get_status", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the sign-in store cannot be read") }));
  await page.goto(`${ctx.app.base}forms-a/index.html?app=copilot#token=${ctx.app.token}`);
  await page.locator("[data-testid=preset-copilot-official]").click();
  await page.getByText("Could not load the GitHub Copilot sign-in status").waitFor();
  assert((await page.locator("[data-testid=copilot-account-list] [role=option]").count()) === 1, "the account picker lists accounts it was not given");
  await page.unroute("**/ipc/auth_get_status");
  await page.locator("[data-testid=preset-bar]").getByRole("button").click();
  await page.locator("[data-testid=preset-custom]").click();
  await page.locator("[data-testid=provider-name-input]").fill("Team Endpoint");
  await page.locator("[data-testid=provider-key]").fill("team endpoint/1");
  assert((await page.locator("[data-testid=provider-key]").inputValue()) === "teamendpoint1", "the id kept characters it must drop");
  await page.locator("[data-testid=endpoint]").fill("https://team.example/v1");
  await page.getByRole("button", { name: "Manage & Test" }).click();
  await page.locator("[data-testid=endpoint-manager]").getByText("https://team.example/v1", { exact: true }).waitFor();
  await page.locator("[data-testid=endpoint-manager]").getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-testid=endpoint-manager]").waitFor({ state: "detached" });
  await page.locator("[data-testid=api-key]").fill("sk-team");
  await page.locator("[data-testid=copilot-format]").selectOption("openai-responses");
  await page.locator("[data-testid=copilot-add-model]").click();
  await page.locator("[data-testid=copilot-model]").getByLabel("Model ID").fill("gpt-team");
  await page.locator("[data-testid=copilot-model]").getByLabel("Max output tokens").fill("8000");
  // The fetched list is chosen from in the picker, which opens by itself; once a list is there
  // the button opens the picker again and asks for nothing.
  const asked = [];
  page.on("request", (r) => r.url().endsWith("/ipc/fetch_models_for_config") && asked.push(r.url()));
  await page.route("**/ipc/fetch_models_for_config", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify([{ id: "gpt-team" }, { id: "gpt-fetched" }]) }));
  try {
    await page.locator("[data-testid=fetch-models]").click();
    const picker = page.locator("[data-testid=model-picker][open]");
    await picker.getByLabel("gpt-fetched").check();
    await picker.getByRole("button", { name: "Apply" }).click();
    await picker.waitFor({ state: "detached" });
    await waitUntil(async () => (await page.locator("[data-testid=copilot-model]").count()) === 2, "the picked model was not added");
    assert((await page.locator("[data-testid=fetch-models]").innerText()) === "Choose models", "the button does not name the picker");
    await page.locator("[data-testid=fetch-models]").click();
    await picker.getByRole("button", { name: "Cancel" }).click();
    await picker.waitFor({ state: "detached" });
    assert(asked.length === 1, `the models were fetched ${asked.length} times`);
  } finally {
    await page.unroute("**/ipc/fetch_models_for_config");
  }
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=sheet-closed]").waitFor();
  const listed = (await call(page, "get_providers", { app: "copilot" })).body;
  const p = listed.teamendpoint1;
  assert(p && p.name === "Team Endpoint", `providers: ${Object.keys(listed)}`);
  assert(canonical(p.settingsConfig) === canonical({
    provider: { type: "openai", wireApi: "responses", baseUrl: "https://team.example/v1", apiKey: "sk-team" },
    models: [{ id: "gpt-team", maxOutputTokens: 8000 }, { id: "gpt-fetched" }],
  }), `settings: ${JSON.stringify(p.settingsConfig)}`);
});

test("Copilot CLI: the account choice lists each account with its picture beside its login, chosen by pointer or keys", async (ctx) => {
  const { page } = ctx;
  // Two signed-in accounts (played by the browser): one with a picture, one without.
  const picture = "data:image/svg+xml;base64," + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#0a0"/></svg>').toString("base64");
  const account = (id, login, extra) => ({ id, provider: "github_copilot", login, avatar_url: null, authenticated_at: 1, is_default: false,
    github_domain: "github.com", reauth_required: false, requires_reauth: false, ...extra });
  await page.route("**/ipc/auth_get_status", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({
    provider: "github_copilot", authenticated: true, default_account_id: "1", migration_error: null,
    accounts: [account("1", "octo", { is_default: true }), account("2", "mona", { avatar_url: picture })] }) }));
  try {
    // By way of a blank page: the address of the check before differs at most in its fragment.
    await page.goto("about:blank");
    await page.goto(`${ctx.app.base}forms-a/index.html?app=copilot#token=${ctx.app.token}`);
    await page.locator("[data-testid=preset-copilot-official]").click();
    const choice = page.locator("[data-testid=copilot-account]");
    const list = page.locator("[data-testid=copilot-account-list]");
    await waitUntil(async () => !(await choice.isDisabled()), "the account choice stays disabled with a loaded status");
    assert((await choice.innerText()).includes("Use the default account"), `the choice reads ${await choice.innerText()}`);
    await choice.click();
    await list.waitFor();
    const options = list.getByRole("option");
    // Each option: its avatar (the picture, else the login's initial) and its login.
    const seen = await options.evaluateAll((els) => els.map((e) => [e.querySelector("[data-testid=picker-option-avatar]")?.textContent ?? null,
      e.lastElementChild?.textContent]));
    assert(JSON.stringify(seen) === JSON.stringify([[null, "Use the default account"], ["O", "octo"], ["", "mona"]]), `options: ${JSON.stringify(seen)}`);
    assert(await options.nth(2).locator("img").getAttribute("src") === picture, "mona's picture is not in her option");
    await options.nth(2).click();
    await list.waitFor({ state: "hidden" });
    assert((await choice.innerText()).includes("mona"), `the choice reads ${await choice.innerText()}`);
    assert(await page.locator("[data-testid=picker-account-avatar] img").getAttribute("src") === picture, "the chosen account's picture is not beside the choice");
    // From the keyboard: the list opens on the chosen account; Escape closes the list alone.
    await choice.focus();
    await page.keyboard.press("ArrowDown");
    await list.waitFor();
    assert(await options.nth(2).evaluate((e) => e === document.activeElement), "the chosen account is not focused in the open list");
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "hidden" });
    assert(await page.locator("[data-testid=preset-bar]").isVisible(), "Escape on the list closed the form");
    await page.keyboard.press("ArrowDown");
    await list.waitFor();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await list.waitFor({ state: "hidden" });
    assert((await choice.innerText()).includes("octo"), `the choice after the keys reads ${await choice.innerText()}`);
  } finally {
    await page.unroute("**/ipc/auth_get_status");
  }
});

test("Grok Build: the model list's first row names the default model, and the chat reasoning is saved as an object", async (ctx) => {
  const { page } = ctx;
  await openSheet(ctx, "grokbuild");
  await page.locator("[data-testid=provider-name-input]").fill("Grok Relay");
  await page.locator("[data-testid=api-key]").fill("sk-grok");
  await page.locator("[data-testid=endpoint]").fill("https://grok.example/v1");
  await page.locator("[data-testid=grok-model]").fill("grok-big");
  await page.getByRole("button", { name: "Add model" }).click();
  const list = page.locator("[data-testid=codex-model-list]");
  await list.getByLabel("Model", { exact: true }).nth(1).fill("grok-mini");
  await list.getByRole("button", { name: "Make default" }).click();
  const tomlText = () => page.locator("[data-testid=grok-config-toml] .cm-content").evaluate((el) =>
    [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));
  await waitUntil(async () => (await tomlText()).includes('default = "grok-mini"'), "the first row did not become the default");
  await page.getByText("Advanced options").click();
  await page.getByLabel("Upstream format").selectOption("openai_chat");
  // The switch's own box has no size in this page's styles; its label passes the click on.
  await page.locator("[data-testid=codex-reasoning-group] label", { hasText: "Thinking" }).click();
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=sheet-closed]").waitFor();
  const stored = Object.values((await call(page, "get_providers", { app: "grokbuild" })).body).find((p) => p.name === "Grok Relay");
  assert(stored, "the Grok Build provider was not stored");
  assert(stored.settingsConfig.modelCatalog?.models?.map((m) => m.model).join() === "grok-mini,grok-big", `catalogue: ${JSON.stringify(stored.settingsConfig)}`);
  assert(/\[model\.grok-mini\][^[]*api_key = "sk-grok"/.test(stored.settingsConfig.config), `config: ${stored.settingsConfig.config}`);
  assert(stored.meta?.codexChatReasoning?.supportsThinking === true, `meta: ${JSON.stringify(stored.meta)}`);
});

test("Codex: a model name pasted with a next-line or a bell into the sub-agent field is saved without them", async (ctx) => {
  const { page } = ctx;
  await openSheet(ctx, "codex");
  await page.locator("[data-testid=provider-name-input]").fill("Codex Agents");
  await page.locator("[data-testid=api-key]").fill("sk-agents");
  await page.locator("[data-testid=endpoint]").fill("https://agents.example/v1");
  await page.locator("[data-testid=codex-subagent-model]").fill("\u0085gpt-\u0007sub\u009b");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=sheet-closed]").waitFor();
  const stored = Object.values((await call(page, "get_providers", { app: "codex" })).body).find((p) => p.name === "Codex Agents");
  assert(stored, "the Codex provider was not stored");
  assert(/\[agents\]\ndefault_subagent_model = "gpt-sub"\n/.test(stored.settingsConfig.config), `config: ${JSON.stringify(stored.settingsConfig.config)}`);
});

test("Gemini CLI: the endpoint is written trimmed and without trailing slashes, while the field keeps what is typed", async (ctx) => {
  const { page } = ctx;
  await openSheet(ctx, "gemini");
  const endpoint = page.locator("[data-testid=endpoint]");
  const env = page.locator("[data-testid=gemini-env]");
  await endpoint.fill(" https://gem.example/");
  await endpoint.pressSequentially("v1/");
  assert((await endpoint.inputValue()) === " https://gem.example/v1/", `the field lost what was typed: ${await endpoint.inputValue()}`);
  await waitUntil(async () => (await env.inputValue()).includes("GOOGLE_GEMINI_BASE_URL=https://gem.example/v1\n")
    || (await env.inputValue()).endsWith("GOOGLE_GEMINI_BASE_URL=https://gem.example/v1"), "the env does not hold the cleaned endpoint");
  await page.locator("[data-testid=gemini-model]").click();
  assert((await endpoint.inputValue()) === "https://gem.example/v1", `the field does not show the written endpoint after leaving it: ${await endpoint.inputValue()}`);
});

test("Codex: a default model named in config.toml itself takes its row to the top of the model list", async (ctx) => {
  const { page } = ctx;
  await openSheet(ctx, "codex");
  await page.locator("[data-testid=provider-name-input]").fill("Codex Rows");
  await page.locator("[data-testid=api-key]").fill("sk-rows");
  await page.locator("[data-testid=endpoint]").fill("https://rows.example/v1");
  // The first row added to an empty list brings the configured model with it.
  await page.getByRole("button", { name: "Add model" }).click();
  const list = page.locator("[data-testid=codex-model-list]");
  const models = () => list.getByLabel("Model", { exact: true }).evaluateAll((els) => els.map((e) => e.value));
  await list.getByLabel("Model", { exact: true }).nth(1).fill("gpt-two");
  await page.getByRole("button", { name: "Add model" }).click();
  await list.getByLabel("Model", { exact: true }).nth(2).fill("gpt-three");
  const editor = page.locator("[data-testid=codex-config-toml] .cm-content");
  const text = await editor.evaluate((el) => [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));
  await editor.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(text.replace('model = "gpt-5.6-sol"', 'model = "gpt-three"'));
  await waitUntil(async () => (await models())[0] === "gpt-three", "the row of the model config.toml names did not move to the top");
  assert((await models()).join() === "gpt-three,gpt-5.6-sol,gpt-two", `rows: ${await models()}`);
  assert((await list.locator("tr").nth(1).innerText()).includes("Default"), "the top row is not marked as the default");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=sheet-closed]").waitFor();
  const stored = Object.values((await call(page, "get_providers", { app: "codex" })).body).find((p) => p.name === "Codex Rows");
  assert(stored, "the Codex provider was not stored");
  assert(stored.settingsConfig.modelCatalog?.models?.map((m) => m.model).join() === "gpt-three,gpt-5.6-sol,gpt-two",
    `catalogue: ${JSON.stringify(stored.settingsConfig.modelCatalog)}`);
  assert(/^model = "gpt-three"$/m.test(stored.settingsConfig.config), `config: ${stored.settingsConfig.config}`);
});

test("Gemini CLI: a provider saved without a key after the warning is stored and switched to", async (ctx) => {
  const { page } = ctx;
  // The sheet before is still open under the same address: a fresh page opens a fresh sheet.
  await page.goto("about:blank");
  await openSheet(ctx, "gemini");
  await page.locator("[data-testid=provider-form]").waitFor();
  await page.locator("[data-testid=provider-name-input]").fill("Keyless relay");
  await page.locator("[data-testid=endpoint]").fill("https://keyless.example/v1");
  await waitUntil(async () => (await page.locator("[data-testid=gemini-env]").inputValue()).includes("keyless.example"), "the env lacks the endpoint");
  // Leaving the field first: the field settles to the written address before the button is clicked.
  await page.locator("[data-testid=gemini-model]").click();
  await page.locator("[data-testid=provider-submit]").click();
  const soft = page.locator("[data-testid=soft-validation][open]");
  await soft.getByText("The API key is empty").waitFor();
  await soft.getByRole("button", { name: "Save anyway" }).click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
  const listed = await call(page, "get_providers", { app: "gemini" });
  const saved = Object.values(listed.body).find((p) => p.name === "Keyless relay");
  assert(saved, `the provider was not saved: ${JSON.stringify(listed.body)}`);
  assert(saved.settingsConfig.env.GEMINI_API_KEY === "", `env: ${JSON.stringify(saved.settingsConfig.env)}`);
  const switched = await call(page, "switch_provider", { app: "gemini", id: saved.id });
  assert(switched.status === 200, `switch: ${JSON.stringify(switched.body)}`);
  const env = await waitFile(join(ctx.home, ".gemini", ".env"), (t) => t.includes("https://keyless.example/v1"), ".env was not written");
  assert(/^GEMINI_API_KEY=$/m.test(env), `.env: ${env}`);
});

test("Codex: the model select lists vendors in text order, and the picker asks, narrows and ticks in that order", async (ctx) => {
  const { page } = ctx;
  await openSheet(ctx, "codex");
  await page.locator("[data-testid=api-key]").fill("sk-vendors");
  await page.locator("[data-testid=endpoint]").fill("https://vendors.example/v1");
  const asked = [];
  const count = (r) => r.url().endsWith("/ipc/fetch_models_for_config") && asked.push(r.url());
  page.on("request", count);
  await page.route("**/ipc/fetch_models_for_config", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify([{ id: "Zeta-1", ownedBy: "Zeta" }, { id: "deepseek-chat", ownedBy: "deepseek" }, { id: "gpt-4o", ownedBy: "new-api" }, { id: "o5" }]) }));
  try {
    await page.locator("[data-testid=fetch-models]").click();
    const picker = page.locator("[data-testid=model-picker][open]");
    await picker.getByText("deepseek-chat").waitFor();
    // Refresh, search, select all and none, the count, then the filter on the ticked ones.
    const controls = await picker.locator("button, input, [data-testid=model-picker-count]").evaluateAll((els) =>
      els.map((e) => (e.tagName === "INPUT" ? (e.type === "checkbox" ? `checkbox:${e.parentElement?.textContent?.trim()}` : "search") : e.textContent?.trim())));
    const wanted = ["Refresh list", "search", "Select all", "Select none", "0 selected", "checkbox:Only selected"];
    assert(JSON.stringify(controls.slice(0, wanted.length)) === JSON.stringify(wanted), `picker controls: ${controls.join(" | ")}`);
    await picker.getByRole("button", { name: "Cancel" }).click();
    await picker.waitFor({ state: "detached" });
    // Before the list has rows the button beside the default model is the picker's: once a
    // list is there it names the picker and opens it, asking for nothing.
    assert((await page.locator("[data-testid=fetch-models]").innerText()) === "Choose models", "the button does not name the picker");
    await page.locator("[data-testid=fetch-models]").click();
    await picker.getByRole("button", { name: "Cancel" }).click();
    await picker.waitFor({ state: "detached" });
    assert(asked.length === 1, `the models were fetched ${asked.length} times`);
    await page.locator("[data-testid=model-select]").click();
    // By their names' characters, as the program sorts its lists: capitals before small letters.
    const groups = await page.locator("[data-testid=fetched-models] [role=group]").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
    assert(groups.join() === "OpenAI,Other models,Zeta,deepseek", `groups: ${groups.join()}`);
  } finally {
    page.off("request", count);
    await page.unroute("**/ipc/fetch_models_for_config");
  }
});

test("Codex: a model typed into a row of the list says what it filled in; the picker's additions fill in without a word", async (ctx) => {
  const { page } = ctx;
  await page.goto("about:blank");
  await openSheet(ctx, "codex");
  await page.locator("[data-testid=api-key]").fill("sk-known");
  await page.locator("[data-testid=endpoint]").fill("https://known.example/v1");
  await page.route("**/ipc/fetch_models_for_config", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify([{ id: "gpt-wide", contextWindow: 272000 }, { id: "gpt-narrow", contextWindow: 64000 }]) }));
  try {
    await page.locator("[data-testid=fetch-models]").click();
    const picker = page.locator("[data-testid=model-picker][open]");
    await picker.getByText("gpt-narrow").waitFor();
    await picker.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Add model" }).click();
    const list = page.locator("[data-testid=codex-model-list]");
    const column = (label) => list.getByLabel(label, { exact: true }).evaluateAll((els) => els.map((e) => e.value));
    await list.getByLabel("Model", { exact: true }).nth(1).fill("gpt-wide");
    await list.getByLabel("Model", { exact: true }).nth(1).press("Tab");
    await toastShown(page, "info", "Filled in what is known of gpt-wide.");
    assert((await column("Context"))[1] === "272000", `context: ${await column("Context")}`);
    const mark = await toastMark(page);
    await page.locator("[data-testid=fetch-models]").click();
    await picker.getByText("gpt-narrow").click();
    await picker.getByRole("button", { name: "Apply" }).click();
    await waitUntil(async () => (await column("Model")).includes("gpt-narrow"), "the picked model did not join the list");
    assert((await column("Context"))[(await column("Model")).indexOf("gpt-narrow")] === "64000", `context: ${await column("Context")}`);
    const told = await page.evaluate((from) => (window.__quvixToastsShown ?? []).slice(from).map((t) => t.text), mark);
    assert(!told.some((t) => t.includes("Filled in what is known")), `the picker's addition was announced: ${told.join(" | ")}`);
  } finally {
    await page.unroute("**/ipc/fetch_models_for_config");
  }
});

test("Codex: while a model list is edited the public model catalogue is read, and a typed row takes what it knows of its model", async (ctx) => {
  const { page } = ctx;
  await page.goto("about:blank");
  const catalogue = { catvendor: { name: "Cat", models: { "gpt-cat": { name: "GPT Cat", limit: { context: 333000 }, modalities: { input: ["text", "image"] } } } } };
  await page.route("**/ipc/fetch_models_dev", (r) => r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(JSON.stringify(catalogue)) }));
  try {
    await openSheet(ctx, "codex");
    const read = page.waitForResponse((r) => r.url().endsWith("/ipc/fetch_models_dev"));
    await page.getByRole("button", { name: "Add model" }).click();
    await read;
    const list = page.locator("[data-testid=codex-model-list]");
    await list.getByLabel("Model", { exact: true }).nth(1).fill("gpt-cat");
    await list.getByLabel("Model", { exact: true }).nth(1).press("Tab");
    await toastShown(page, "info", "Filled in what is known of gpt-cat.");
    const contexts = await list.getByLabel("Context", { exact: true }).evaluateAll((els) => els.map((e) => e.value));
    assert(contexts[1] === "333000", `context: ${contexts}`);
  } finally {
    await page.unroute("**/ipc/fetch_models_dev");
  }
});

test("Claude Code: the endpoint manager refuses an ftp address, keeps an address added during a test, makes the fastest tested address the base URL and hands its addresses to the new provider", async (ctx) => {
  const { page } = ctx;
  await page.goto("about:blank");
  await openSheet(ctx, "claude");
  await page.locator("[data-testid=provider-name-input]").fill("Measured relay");
  await page.locator("[data-testid=api-key]").fill("sk-measured");
  await page.getByRole("button", { name: "Manage & Test" }).click();
  const sheet = page.locator("[data-testid=endpoint-manager]");
  const field = sheet.getByPlaceholder("https://api.example.com/v1");
  const add = async (url) => {
    await field.fill(url);
    await field.press("Enter");
  };
  await add("ftp://files.example");
  await sheet.getByRole("alert").getByText("Only http and https addresses are supported").waitFor();
  await add("https://slow.example/v1/");
  await add("https://fast.example/v1");
  await add("https://fast.example/v1/");
  await sheet.getByRole("alert").getByText("This address is already listed").waitFor();
  const endpoint = page.locator("[data-testid=endpoint]");
  // The first address added is the base URL while none was set.
  await waitUntil(async () => (await endpoint.inputValue()) === "https://slow.example/v1", "the first address did not become the base URL");
  // The speed test is the browser's here: the latencies are fixed, so the order is the page's alone.
  // The answer is held until an address is added during the test: that address is kept, untested.
  const asked = [];
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let arrived;
  const testAsked = new Promise((resolve) => { arrived = resolve; });
  await page.route("**/ipc/test_api_endpoints", async (route) => {
    asked.push(JSON.parse(route.request().postData() ?? "{}"));
    arrived();
    await held;
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify([
      { url: "https://slow.example/v1", latency: 420.4, status: 200 }, { url: "https://fast.example/v1", latency: 179.6, status: 200 }]) });
  });
  await sheet.getByRole("button", { name: "Test speed" }).click();
  await testAsked;
  await add("https://late.example/v1");
  await sheet.locator("li").getByText("https://late.example/v1").waitFor();
  release();
  await sheet.locator("li").first().getByText("180 ms").waitFor();
  const listed = await sheet.locator("li").evaluateAll((rows) => rows.map((r) => r.querySelector("button")?.textContent));
  assert(listed.join() === "https://fast.example/v1,https://slow.example/v1,https://late.example/v1", `the list is not by latency: ${listed}`);
  assert(asked.length === 1 && asked[0].timeoutSecs === 8 && asked[0].urls.join() === "https://slow.example/v1,https://fast.example/v1",
    `test_api_endpoints was asked: ${JSON.stringify(asked)}`);
  await waitUntil(async () => (await endpoint.inputValue()) === "https://fast.example/v1", "auto-select did not take the 180 ms address");
  await sheet.getByRole("button", { name: "Save" }).click();
  await sheet.waitFor({ state: "detached" });
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
  const saved = Object.values((await call(page, "get_providers", { app: "claude" })).body ?? {}).find((p) => p.name === "Measured relay");
  assert(saved?.settingsConfig?.env?.ANTHROPIC_BASE_URL === "https://fast.example/v1", `saved: ${JSON.stringify(saved)}`);
  const stored = Object.values(saved.meta?.custom_endpoints ?? {}).map((e) => e.url).sort().join();
  assert(stored === "https://fast.example/v1,https://late.example/v1,https://slow.example/v1", `custom endpoints: ${JSON.stringify(saved.meta?.custom_endpoints)}`);
  await page.unroute("**/ipc/test_api_endpoints");
});

test("Claude Code: the Gemini native format explains a full URL in its own words, and the direct-mode warning follows the format's help", async (ctx) => {
  const { page } = ctx;
  await page.goto("about:blank");
  await openSheet(ctx, "claude");
  const form = page.locator("[data-testid=provider-form]");
  const generic = "The endpoint is the complete request URL; the routing service sends requests to it as it is, adding no path";
  const native = "The endpoint is the complete Gemini native request URL (ending in :generateContent or :streamGenerateContent); the routing service uses it as it is";
  await page.getByText("Advanced options").click();
  await form.getByText(generic, { exact: true }).waitFor();
  await page.getByRole("combobox", { name: "API format" }).selectOption("gemini_native");
  await form.getByText(native, { exact: true }).waitFor();
  assert(!(await form.getByText(generic, { exact: true }).count()), "the Gemini native format keeps the generic full-URL help");
  const warning = page.locator("[data-testid=direct-format-warning]");
  await warning.waitFor();
  const help = form.getByText("The request format the service speaks", { exact: true });
  const [helpBox, warningBox] = [await help.boundingBox(), await warning.boundingBox()];
  assert(helpBox && warningBox && helpBox.y < warningBox.y, `the warning stands above the format's help: ${JSON.stringify([helpBox, warningBox])}`);
  await page.getByRole("combobox", { name: "API format" }).selectOption("anthropic");
  await form.getByText(generic, { exact: true }).waitFor();
  await warning.waitFor({ state: "detached" });
});

test("Claude Code: the user-agent presets are a menu: a choice fills the field, Escape closes the menu and leaves the sheet open", async (ctx) => {
  const { page } = ctx;
  await page.goto("about:blank");
  await openSheet(ctx, "claude");
  await page.getByText("Advanced options").click();
  const opener = page.locator("[data-testid=user-agent-presets]");
  await opener.click();
  const menu = page.getByRole("menu", { name: "Presets" });
  const items = await menu.getByRole("menuitem").allInnerTexts();
  assert(items.join(" | ") === "claude-cli/2.1.161 (external, cli) | claude-cli/2.1.161 | claude-code/1.0.0 | claude-code/0.1.0 | Kilo-Code/1.0",
    `menu items: ${items.join(" | ")}`);
  // The keys move through the items; Enter takes the one in focus.
  await waitUntil(() => menu.getByRole("menuitem").first().evaluate((e) => e === document.activeElement), "the first item is not focused");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await menu.waitFor({ state: "detached" });
  assert((await page.getByPlaceholder("Mozilla/5.0 ...").inputValue()) === "claude-cli/2.1.161", "the chosen preset is not in the field");
  await opener.click();
  await menu.waitFor();
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert(await page.locator("[data-testid=add-provider-sheet]").isVisible(), "Escape closed the sheet with the menu");
  assert(await opener.evaluate((e) => e === document.activeElement), "the focus did not go back to the menu's button");
});

test("Claude Code: a managed group's form lists the models its group offers now, not its endpoint's, in English and Chinese", async ({ page, app }) => {
  const errors = watchConsole(page);
  const harness = `${app.base}forms-a/index.html?app=claude&edit=universal-claude-quvix-group-41#token=${app.token}`;
  await page.goto(harness.replace(/\?.*#/, "?app=claude#"));
  const seeded = await call(page, "add_provider", { app: "claude", addToLive: false, provider: {
    id: "universal-claude-quvix-group-41", name: "Team · 1x", createdAt: 1,
    settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/g", ANTHROPIC_AUTH_TOKEN: "k" } },
    meta: { providerType: "quvix_group", quvixPlatform: "anthropic" } } });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  // The maker's service answers the group list; the endpoint itself is never asked.
  await page.route("**/ipc/list_quvix_account_groups", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify([{ id: 41, name: "Team", platform: "anthropic", supportedModels: ["claude-sonnet-5", "claude-opus-5"] },
      { id: 42, name: "Other", platform: "anthropic", supportedModels: ["claude-haiku-5"] }]) }));
  const asked = [];
  page.on("request", (r) => r.url().endsWith("/ipc/fetch_models_for_config") && asked.push(r.url()));
  try {
    for (const [language, toggle, found] of [["en", "Advanced options", "Found 2 models"], ["zh", "高级选项", "找到 2 个模型"]]) {
      await page.evaluate((l) => localStorage.setItem("language", l), language);
      // The same address again reloads nothing by itself: the reload starts in the new language.
      await page.goto(harness);
      await page.reload();
      await page.locator("[data-testid=provider-form]").waitFor();
      await page.getByText(toggle, { exact: true }).click();
      await page.locator("[data-testid=fetch-models]").click();
      await toastShown(page, "success", found);
      // Each role row has its own opener of the list: a pick lands in that row's model field.
      const opus = page.locator("[data-testid=model-role-opus]");
      await opus.locator("[data-testid=model-select]").click();
      const listed = await page.locator("[data-testid=fetched-model]").allInnerTexts();
      assert(JSON.stringify(listed) === JSON.stringify(["claude-opus-5", "claude-sonnet-5"]), `${language}: listed ${listed}`);
      await page.locator("[data-testid=fetched-model]", { hasText: "claude-opus-5" }).click();
      await waitUntil(async () => (await opus.locator("input").inputValue()) === "claude-opus-5", `${language}: the Opus row did not take the pick`);
      assert((await page.locator("[data-testid=claude-model]").inputValue()) === "", `${language}: the pick reached the default model`);
      // A display name is typed key by key, spaces included: the field shows what is stored.
      const shown = page.locator("[data-testid=model-roles] tr").filter({ has: opus }).locator("input").first();
      // (An empty one shows the model again, so the typing replaces the whole text.)
      await shown.selectText();
      await shown.pressSequentially("Team Opus 5");
      await waitUntil(async () => (await shown.inputValue()) === "Team Opus 5", `${language}: the display name lost its spaces: ${await shown.inputValue()}`);
    }
    assert(asked.length === 0, `the endpoint was asked for its models: ${asked}`);
    assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
  } finally {
    await page.unroute("**/ipc/list_quvix_account_groups");
    await page.evaluate(() => localStorage.setItem("language", "en"));
  }
});

test("Codex: a managed group's form lists the models its group offers now, not its endpoint's", async ({ page, app }) => {
  const errors = watchConsole(page);
  const harness = `${app.base}forms-a/index.html?app=codex&edit=universal-codex-quvix-group-43#token=${app.token}`;
  await page.goto(harness.replace(/\?.*#/, "?app=codex#"));
  const seeded = await call(page, "add_provider", { app: "codex", addToLive: false, provider: {
    id: "universal-codex-quvix-group-43", name: "Codex Team · 1x", createdAt: 1,
    settingsConfig: { auth: { OPENAI_API_KEY: "k" },
      config: 'model_provider = "custom"\n\n[model_providers.custom]\nname = "custom"\nbase_url = "http://127.0.0.1:9/g"\n' },
    meta: { providerType: "quvix_group", quvixPlatform: "openai" } } });
  assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
  await page.route("**/ipc/list_quvix_account_groups", (route) => route.fulfill({ status: 200, contentType: "application/json",
    body: JSON.stringify([{ id: 43, name: "Codex Team", platform: "openai", supportedModels: ["gpt-5-mini", "gpt-5"] }]) }));
  const asked = [];
  page.on("request", (r) => r.url().endsWith("/ipc/fetch_models_for_config") && asked.push(r.url()));
  try {
    await page.goto(harness);
    await page.reload();
    await page.locator("[data-testid=provider-form]").waitFor();
    await page.locator("[data-testid=fetch-models]").click();
    await toastShown(page, "success", "Found 2 models");
    // The new list opens the model picker by itself; the model select is behind it.
    await page.locator("[data-testid=model-picker][open]").getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-testid=model-select]").click();
    const listed = await page.locator("[data-testid=fetched-model]").allInnerTexts();
    assert(JSON.stringify(listed) === JSON.stringify(["gpt-5", "gpt-5-mini"]), `listed ${listed}`);
    assert(asked.length === 0, `the endpoint was asked for its models: ${asked}`);
    assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
  } finally {
    await page.unroute("**/ipc/list_quvix_account_groups");
  }
});

test("edit sheet: the current provider's notice names the file for the clients that write one, and is absent elsewhere", async ({ page, app }) => {
  const errors = watchConsole(page);
  await page.goto(`${app.base}forms-a/index.html?app=claude#token=${app.token}`);
  const seeded = await call(page, "add_provider", { app: "claude", addToLive: false, provider: {
    id: "notice-claude", name: "Notice Claude", createdAt: 1,
    settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/n", ANTHROPIC_AUTH_TOKEN: "k" } } } });
  assert(seeded.status === 200, `seed claude: ${JSON.stringify(seeded.body)}`);
  const other = await call(page, "add_provider", { app: "opencode", addToLive: false, provider: {
    id: "notice-oc", name: "Notice OC", createdAt: 1,
    settingsConfig: { npm: "@ai-sdk/openai-compatible", options: { baseURL: "http://127.0.0.1:9/v1", apiKey: "k" }, models: {} } } });
  assert(other.status === 200, `seed opencode: ${JSON.stringify(other.body)}`);
  await page.goto(`${app.base}forms-a/index.html?app=claude&edit=notice-claude&current=1#token=${app.token}`);
  await page.reload();
  await page.locator("[data-testid=provider-form]").waitFor();
  const sheet = page.locator("[data-testid=edit-provider-sheet]");
  await waitUntil(async () => /This is the provider in use\. Saving writes it to\s*~\/\.claude\/settings\.json/.test(await sheet.innerText()),
    "the Claude notice with its file");
  await page.goto(`${app.base}forms-a/index.html?app=opencode&edit=notice-oc&current=1#token=${app.token}`);
  await page.reload();
  await page.locator("[data-testid=provider-form]").waitFor();
  const text = await page.locator("[data-testid=edit-provider-sheet]").innerText();
  assert(!text.includes("This is the provider in use"), `OpenCode shows the notice: ${text.slice(0, 300)}`);
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
});

test("Pi: a model's thinking levels open in a popover that moves in and out, and stands still under reduced motion", async (ctx) => {
  const { page } = ctx;
  const errors = watchConsole(page);
  await openSheet(ctx, "pi");
  await page.locator("[data-testid=pi-add-model]").click();
  const popover = page.locator("[data-testid=pi-thinking-popover]");
  const motion = () => popover.evaluate((el) => {
    const s = getComputedStyle(el);
    return `${s.animationName} ${s.animationDuration} ${s.animationTimingFunction}`;
  });
  await page.locator("[data-testid=pi-thinking-levels]").click();
  await popover.waitFor();
  assert((await motion()) === "quvix-pi-levels-in 0.26s cubic-bezier(0.16, 1, 0.3, 1)", `opening: ${await motion()}`);
  const choices = await popover.getByLabel("high", { exact: true }).locator("option").allInnerTexts();
  assert(JSON.stringify(choices) === JSON.stringify(["Pi's default", "Upstream value", "Unavailable"]), `a level's choices: ${choices}`);
  await popover.getByLabel("high", { exact: true }).selectOption("none");
  // Escape closes the popover, not the sheet; it plays its closing motion and goes.
  await page.keyboard.press("Escape");
  await waitUntil(async () => (await popover.count()) === 0, "the popover stays after Escape");
  assert(await page.locator("[data-testid=add-provider-sheet]").isVisible(), "Escape closed the sheet");
  assert((await page.locator("[data-testid=pi-thinking-levels]").innerText()).includes("1/7"), "the level set in the popover is lost");

  await page.emulateMedia({ reducedMotion: "reduce" });
  try {
    await page.locator("[data-testid=pi-thinking-levels]").click();
    await popover.waitFor();
    assert((await motion()).startsWith("none "), `reduced motion still animates: ${await motion()}`);
    assert((await popover.getByLabel("high", { exact: true }).inputValue()) === "none", "the popover forgot the level");
    // A click outside closes it at once: there is no closing motion to wait for.
    await page.locator("[data-testid=pi-add-model]").click();
    assert((await popover.count()) === 0, "the popover waits for a motion that does not play");
  } finally {
    await page.emulateMedia({ reducedMotion: null });
  }
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
});

let passed = 0;
let failed = 0;
test("Antigravity and Grok Build: a model list belongs to what it was fetched with", async (ctx) => {
  const { page } = ctx;
  const errors = watchConsole(page);
  // Antigravity: the answer to a fetch made with the former key comes last and is not shown.
  const asked = [];
  await page.route("**/ipc/get_agy_models", (route) => asked.push(route));
  const answer = (route, ids) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(ids.map((id) => ({ id }))) });
  try {
    await openSheet(ctx, "agy");
    await page.locator("[data-testid=api-key]").fill("agy-old");
    await page.locator("[data-testid=fetch-models]").click();
    await waitUntil(() => asked.length === 1, "the first fetch was not asked");
    await page.locator("[data-testid=api-key]").fill("agy-new");
    // The list (and its spinner) of the former key is gone: the button is there again.
    await page.locator("[data-testid=fetch-models]").click();
    await waitUntil(() => asked.length === 2, "the second fetch was not asked");
    assert(JSON.parse(asked[1].request().postData()).apiKey === "agy-new", `second fetch: ${asked[1].request().postData()}`);
    const newer = page.waitForResponse((r) => r.url().endsWith("/ipc/get_agy_models"));
    await answer(asked[1], ["gemini-new"]);
    await newer;
    await page.locator("[data-testid=model-select]").waitFor();
    // One model is chosen from the list: the button fetches again, it opens no picker.
    assert((await page.locator("[data-testid=fetch-models]").innerText()) === "Fetch models", "the Antigravity button names a picker");
    const older = page.waitForResponse((r) => r.url().endsWith("/ipc/get_agy_models"));
    await answer(asked[0], ["gemini-old"]);
    await older;
    await handledQueued(page);
    await page.locator("[data-testid=model-select]").click();
    const listed = await page.locator("[data-testid=fetched-model]").allInnerTexts();
    assert(JSON.stringify(listed) === JSON.stringify(["gemini-new"]), `listed ${listed}`);
  } finally {
    await page.unroute("**/ipc/get_agy_models");
  }

  // Grok Build: another upstream format drops the fetched list.
  let grokAsked = 0;
  await page.route("**/ipc/fetch_models_for_config", (route) => (grokAsked++, answer(route, ["grok-fetched"])));
  try {
    await openSheet(ctx, "grokbuild");
    await page.locator("[data-testid=api-key]").fill("sk-grok");
    await page.locator("[data-testid=endpoint]").fill("https://grok.example/v1");
    await page.locator("[data-testid=fetch-models]").click();
    // The new list opens the model picker by itself; the model select is behind it.
    await page.locator("[data-testid=model-picker][open]").getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-testid=model-select]").waitFor();
    // The button beside the default model now opens the picker again.
    await page.locator("[data-testid=fetch-models]").click();
    await page.locator("[data-testid=model-picker][open]").getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-testid=model-picker][open]").waitFor({ state: "detached" });
    assert(grokAsked === 1, `the models were fetched ${grokAsked} times`);
    await page.getByText("Advanced options").click();
    await page.getByLabel("Upstream format").selectOption("openai_chat");
    await page.locator("[data-testid=model-select]").waitFor({ state: "detached" });
    assert((await page.locator("[data-testid=fetch-models]").innerText()) === "Fetch models", "the button still offers the dropped list");
  } finally {
    await page.unroute("**/ipc/fetch_models_for_config");
  }
  assert(errors.length === 0, `console errors: ${errors.join(" | ")}`);
});

const ctx = { home: freshHome() };
const out = mkdtempSync(join(tmpdir(), "quvix-forms-a-"));
const started = Date.now();
try {
  await build({
    configFile: false, logLevel: "error", root: join(here, "forms-a-harness"), base: "./", plugins: [react(), tailwindcss()],
    build: { outDir: out, emptyOutDir: true, target: "es2022" },
  });
  console.log(`harness page built (${Date.now() - started} ms)`);
  ctx.app = await startApp(ctx.home);
  ctx.browser = await launchBrowser();
  ctx.page = await ctx.browser.newPage();
  await ctx.page.route(`${ctx.app.base}forms-a/**`, (route) => {
    const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname.slice("/forms-a/".length))).replace(/^(\.\.[/\\])+/, "");
    try {
      route.fulfill({ status: 200, contentType: TYPES[extname(path)] ?? "application/octet-stream", body: readFileSync(join(out, path)) });
    } catch {
      route.fulfill({ status: 404, body: "" });
    }
  });
  for (const t of tests) {
    const t0 = Date.now();
    try {
      await t.fn(ctx);
      passed++;
      console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      await ctx.page.screenshot({ path: join(tmpdir(), `forms-a-failed-${tests.indexOf(t)}.png`) }).catch(() => {});
      console.log(`FAIL ${t.name}\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
    }
  }
} finally {
  await ctx.browser?.close().catch(() => {});
  if (ctx.app) await stopApp(ctx.app);
  for (const h of [...homes, out]) rmSync(h, { recursive: true, force: true });
}
console.log(`forms-a: ${passed} passed, ${failed} failed (${Date.now() - started} ms)`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);

// Browser checks of the provider form's signed-in routes and Codex extras: the real executable
// on a throwaway home with no account signed in, driven through Debian's Chromium.
//
// usage: node e2e/accounts.mjs <path to quvixhub>
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, runPageChecks, showMain, toastShown, typeInto, waitFile, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

async function openApp(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
  await page.locator("[data-testid=provider-list]").waitFor();
}

async function openCustomForm(page, app) {
  await openApp(page, app);
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-custom]").click();
  await page.locator("[data-testid=provider-form]").waitFor();
}

test("Claude: an endpoint on the Copilot API takes the Copilot route; without a readable sign-in the save is refused", async ({ page }) => {
  const sent = [];
  const onRequest = (r) => r.url().includes("/ipc/add_provider") && sent.push(r.url());
  page.on("request", onRequest);
  try {
    // The sign-in status cannot be read at first (the browser plays the failure).
    await page.route("**/ipc/auth_get_status", (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the sign-in store cannot be read") }));
    await openCustomForm(page, "claude");
    await page.locator("[data-testid=provider-name-input]").fill("Copilot via Claude");
    assert(await page.locator("[data-testid=api-key]").isVisible(), "a plain Claude provider asks for a key");
    await page.locator("[data-testid=endpoint]").fill("https://api.githubcopilot.com");
    // The route needs no key; its picker says why no account can be chosen, with the reason.
    await page.locator("[data-testid=api-key]").waitFor({ state: "detached" });
    const status = page.locator("[data-testid=account-status-github_copilot]");
    await status.getByText("Could not load the GitHub Copilot sign-in").waitFor();
    assert(/cannot be read/i.test(await status.innerText()), `the failure's reason is not shown: ${await status.innerText()}`);
    assert(await page.locator("[data-testid=copilot-account]").isDisabled(), "accounts can be chosen without a status");
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "Could not load the GitHub Copilot sign-in");
    assert(sent.length === 0, "add_provider was sent for a route without a sign-in");
    await page.screenshot({ path: join(OUT, "accounts-copilot-refused.png") });
    // Once the sign-in manager answers (no account on this fresh home), the picker and the
    // refusal say that a sign-in is needed.
    await page.unroute("**/ipc/auth_get_status");
    await status.getByRole("button", { name: "Retry" }).click();
    await status.getByText("Sign in to GitHub Copilot first").waitFor();
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "Sign in to GitHub Copilot first");
    assert(sent.length === 0, "add_provider was sent without a Copilot sign-in");
    // Leave the sheet with its edits dropped: the next check reloads the page, and a reload over
    // a changed editor first meets the browser's own leave question.
    const sheet = page.locator("[data-testid=add-provider-sheet]");
    await sheet.getByRole("button", { name: "Cancel", exact: true }).click();
    await page.locator("[data-testid=unsaved-leave-confirm]").click();
    await sheet.waitFor({ state: "detached" });
  } finally {
    await page.unroute("**/ipc/auth_get_status");
    page.off("request", onRequest);
  }
});

test("Codex: review model, speed tiers, chat reasoning and the compaction limit reach the record and the live files", async (ctx) => {
  const { page, home } = ctx;
  await page.reload();
  await openCustomForm(page, "codex");
  // The name is the first text typed into the freshly shown form: it goes in as one step of the
  // page, as in the edit-sheet checks, since a separate focus and keyboard message can be split
  // on a busy machine and the text then lands nowhere; a name that did not stay fails here, with
  // where the focus was, not later as a missing name at the save.
  await typeInto(page.locator("[data-testid=provider-name-input]"), "Review Relay");
  await page.locator("[data-testid=endpoint]").fill("http://127.0.0.1:9/v1");
  await page.locator("[data-testid=api-key]").fill("sk-test");
  // The first row of a new list is the configured model; the second is typed.
  await page.getByRole("button", { name: "Add model", exact: true }).click();
  const list = page.locator("[data-testid=codex-model-list]");
  await list.getByLabel("Model", { exact: true }).nth(1).fill("gpt-review");
  await page.locator("[data-testid=codex-review-model]").selectOption("gpt-review");
  await page.getByRole("switch", { name: "Official speed tiers" }).click();
  await page.getByText("Advanced options").click();
  await page.locator("[data-testid=codex-upstream-format]").selectOption("openai_chat");
  await page.locator("[data-testid=codex-prompt-cache]").selectOption("enabled");
  await page.locator("[data-testid=codex-reasoning-group]").getByRole("switch", { name: "Reasoning effort" }).click();
  assert(await page.locator("[data-testid=codex-reasoning-group]").getByRole("switch", { name: "Thinking" }).getAttribute("aria-checked") === "true",
    "effort did not turn thinking on");
  await page.getByRole("switch", { name: "1M context" }).click();
  await page.locator("[data-testid=codex-auto-compact]").fill("800000");
  const tomlText = () => page.locator("[data-testid=codex-config-toml] .cm-content").evaluate((el) =>
    [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));
  await waitUntil(async () => (await tomlText()).includes("model_auto_compact_token_limit = 800000"), "the compaction limit is not in config.toml");
  assert((await tomlText()).includes("model_context_window = 1000000"), "1M did not set the window");
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "success", "Provider added");

  const listed = await call(page, "get_providers", { app: "codex" });
  const stored = Object.values(listed.body ?? {}).find((p) => p.name === "Review Relay");
  assert(stored, `the provider was not stored: ${JSON.stringify(listed.body)}`);
  const catalog = stored.settingsConfig.modelCatalog;
  assert(JSON.stringify(catalog.models.map((m) => m.model)) === '["gpt-5.6-sol","gpt-review"]', `models: ${JSON.stringify(catalog)}`);
  assert(catalog.autoReviewModel === "gpt-review" && catalog.officialSpeedTiers === true, `catalogue extras: ${JSON.stringify(catalog)}`);
  const meta = stored.meta ?? {};
  assert(meta.apiFormat === "openai_chat" && meta.promptCacheRouting === "enabled", `format meta: ${JSON.stringify(meta)}`);
  assert(JSON.stringify(meta.codexChatReasoning) === JSON.stringify({
    supportsThinking: true, supportsEffort: true, thinkingParam: "thinking", effortParam: "reasoning_effort", effortValueMode: "passthrough",
    outputFormat: "auto",
  }), `chat reasoning: ${JSON.stringify(meta.codexChatReasoning)}`);

  const switched = await call(page, "switch_provider", { app: "codex", id: stored.id });
  assert(switched.status === 200, `switch: ${JSON.stringify(switched.body)}`);
  const live = await waitFile(join(home, ".codex", "config.toml"), (t) => t.includes("model_context_window = 1000000"),
    "config.toml did not get the 1M window");
  assert(live.includes("model_auto_compact_token_limit = 800000"), `the compaction limit is not live:\n${live}`);
  await waitFile(join(home, ".codex", "quvix-model-catalog.json"), (t) => /"auto_review_model_override":\s*"gpt-review"/.test(t),
    "the live model catalogue does not name the review model");
});

test("Codex: the official speed tiers switched on without a model list are still on when the provider is opened again", async ({ page }) => {
  await page.reload();
  await openCustomForm(page, "codex");
  await typeInto(page.locator("[data-testid=provider-name-input]"), "Tiers Relay");
  await page.locator("[data-testid=endpoint]").fill("http://127.0.0.1:9/v1");
  await page.locator("[data-testid=api-key]").fill("sk-test");
  await page.getByRole("switch", { name: "Official speed tiers" }).click();
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "success", "Provider added");
  const stored = Object.values((await call(page, "get_providers", { app: "codex" })).body ?? {}).find((p) => p.name === "Tiers Relay");
  assert(stored, "the provider was not stored");
  assert(stored.settingsConfig.modelCatalog?.officialSpeedTiers === true, `settings: ${JSON.stringify(stored.settingsConfig)}`);
});

test("DeepSeek's own account preset adds no provider: its button opens the accounts centre at the DeepSeek section", async ({ page }) => {
  await page.reload();
  await showMain(page);
  // No provider yet: the list is empty, the add button is there.
  await page.locator("[data-testid=nav-app-dsh]").click();
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-dsh-official-account]").click();
  const panel = page.locator("[data-testid=sign-in-panel]");
  await panel.waitFor();
  assert(!(await page.locator("[data-testid=provider-form]").isVisible()), "the sign-in preset shows a provider form");
  await panel.locator("[data-testid=sign-in-manage]").click();
  const centre = page.locator("[data-testid=accounts-centre-sheet]");
  await centre.locator("[data-testid=account-section-dsh_account]").waitFor();
  await waitUntil(async () => {
    const [box, sheet] = await Promise.all([centre.locator("[data-testid=account-section-dsh_account]").boundingBox(), centre.boundingBox()]);
    return box && sheet && box.y >= sheet.y && box.y < sheet.y + sheet.height;
  }, "the centre is not scrolled to the DeepSeek section");
  await centre.getByRole("button", { name: "Close" }).first().click();
  await centre.waitFor({ state: "detached" });
  // The sheet holds no edits: a sign-in preset has no form, so nothing is asked on leaving.
  await page.reload();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
});

await runPageChecks("accounts", tests, {
  out: OUT,
  prepare: (home) => {
    mkdirSync(join(home, ".codex"), { recursive: true });
    mkdirSync(join(home, ".claude"), { recursive: true });
    writeFileSync(join(home, ".codex", "config.toml"), 'model = "gpt-5.6-sol"\n');
    writeFileSync(join(home, ".claude", "settings.json"), '{ "env": {} }\n');
  },
});

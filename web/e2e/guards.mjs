// Browser checks of what a new user meets first: typed edits are not dropped by a navigation
// without asking, the autostart switch writes the system's entry, the provider in use offers
// no delete, a nameless provider or a non-URL endpoint is refused before anything is sent,
// errors come in the interface's language, and a command the application does not know is
// not asked for again and again.
//
// usage: node e2e/guards.mjs <path to quvixhub>
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, runPageChecks, showMain, showSettings, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const HAN = /[\u3400-\u9fff]/;
const leaveDialog = (page) => page.locator("[data-testid=unsaved-leave][open]");
const card = (page, name) => page.locator("[data-testid=provider-card]", { has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) }) });

async function openApp(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
}

// Every answer of the application, by command: the unknown-command check reads it at the end.
const answers = new Map();

const tests = [
  {
    name: "an edited provider asks before another app and before Back to providers",
    fn: async ({ page }) => {
      page.on("response", (r) => {
        const m = /\/ipc\/([^/?]+)$/.exec(new URL(r.url()).pathname);
        if (m) answers.set(m[1], [...(answers.get(m[1]) ?? []), r.status()]);
      });
      for (const [id, name] of [["relay-one", "Relay One"], ["relay-two", "Relay Two"]]) {
        const added = await call(page, "add_provider", {
          app: "claude", addToLive: false,
          provider: { id, name, createdAt: 1, settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/v1", ANTHROPIC_AUTH_TOKEN: "ck" } } },
        });
        assert(added.status === 200, `seed: ${JSON.stringify(added.body)}`);
      }
      const switched = await call(page, "switch_provider", { app: "claude", id: "relay-one" });
      assert(switched.status === 200, `switch: ${JSON.stringify(switched.body)}`);
      await page.reload();
      await openApp(page, "claude");
      await card(page, "Relay Two").locator("[data-testid=edit-provider]").click();
      const name = page.locator("[data-testid=edit-provider-sheet] [data-testid=provider-name-input]");
      await name.fill("Relay Renamed");

      // Another app in the sidebar: asked; cancelled, the typing is still there.
      await page.locator("[data-testid=nav-app-codex]").click();
      await leaveDialog(page).waitFor();
      await leaveDialog(page).getByRole("button", { name: "Cancel" }).click();
      assert((await name.inputValue()) === "Relay Renamed", "cancelling the question dropped the typed name");
      // Back to providers: asked too; leaving drops the change on purpose.
      await page.getByRole("button", { name: "Back to providers" }).click();
      await leaveDialog(page).waitFor();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
      await card(page, "Relay Two").waitFor();

      // Confirmed once, the next navigation of an untouched sheet does not ask.
      await card(page, "Relay Two").locator("[data-testid=edit-provider]").click();
      await name.waitFor();
      await page.getByRole("button", { name: "Back to providers" }).click();
      await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
      assert(!(await leaveDialog(page).isVisible()), "an untouched sheet asked before leaving");

      // Edited again, the sidebar asks, and leaving shows the other app.
      await card(page, "Relay Two").locator("[data-testid=edit-provider]").click();
      await name.fill("Relay Renamed");
      await page.locator("[data-testid=nav-app-codex]").click();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await page.locator("h1", { hasText: "Codex" }).first().waitFor();
    },
  },
  {
    name: "the provider in use offers no delete and says why",
    fn: async ({ page }) => {
      await openApp(page, "claude");
      const inUse = card(page, "Relay One").locator("[data-testid=delete-provider-button]");
      await inUse.waitFor();
      assert(await inUse.isDisabled(), "delete is offered on the provider in use");
      const why = await inUse.locator("xpath=..").getAttribute("title");
      assert(/cannot be deleted/.test(why ?? ""), `no reason is given: ${why}`);
      assert(await card(page, "Relay Two").locator("[data-testid=delete-provider-button]").isEnabled(), "delete is off on another provider");
    },
  },
  {
    name: "a nameless provider and an endpoint that is no URL are refused before anything is sent",
    fn: async ({ page }) => {
      const sent = [];
      const onRequest = (r) => r.url().includes("/ipc/add_provider") && sent.push(r.url());
      page.on("request", onRequest);
      await openApp(page, "gemini");
      await page.locator("[data-testid=add-provider]").click();
      await page.locator("[data-testid=preset-custom]").click();
      await page.locator("[data-testid=provider-form]").waitFor();
      await page.locator("[data-testid=endpoint]").fill("https://relay.example/v1");
      await page.locator("[data-testid=api-key]").fill("gk-1");
      await page.locator("[data-testid=provider-submit]").click();
      await page.locator("[data-toast=error]", { hasText: "Enter a provider name" }).waitFor();
      await page.locator("[data-testid=provider-name-input]").fill("Relay G");
      await page.locator("[data-testid=endpoint]").fill("not a url at all");
      await page.locator("[data-testid=provider-submit]").click();
      await page.locator("[data-toast=error]", { hasText: "This is not a valid URL" }).waitFor();
      assert(!(await page.locator("[data-testid=soft-validation][open]").isVisible()), "the refusal offered Save anyway");
      assert(sent.length === 0, "add_provider was sent for a refused form");
      page.off("request", onRequest);
      // The typed form holds the sheet: leaving asks.
      await page.getByRole("button", { name: "Cancel" }).click();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
    },
  },
  {
    name: "a typed App config directory asks before leaving settings",
    fn: async ({ page }) => {
      await showSettings(page);
      await page.locator("[data-testid=nav-section-appConfig]").click();
      const dir = page.locator("#dir-claude");
      await dir.fill("/tmp/my-claude");
      await page.locator("[data-testid=nav-back]").click();
      await leaveDialog(page).waitFor();
      await leaveDialog(page).getByRole("button", { name: "Cancel" }).click();
      assert((await dir.inputValue()) === "/tmp/my-claude", "the typed directory was dropped");
      // The folder picker cannot open here: its error is in English, once.
      await page.locator("#app-config-claude").getByRole("button", { name: "Browse Directory" }).click();
      const toast = page.locator("[data-toast=error]").last();
      await toast.waitFor();
      const text = await toast.innerText();
      assert(!HAN.test(text), `the error is not in the interface's language: ${text}`);
      assert(!/(.{12,}).*\1/s.test(text.replace(/\s+/g, " ")), `the error says the same twice: ${text}`);
      await page.locator("[data-testid=nav-back]").click();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await page.locator("[data-testid=nav-settings]").waitFor();
    },
  },
  {
    name: "Launch on Startup writes and removes the autostart entry",
    fn: async ({ page, home }) => {
      const folder = join(home, ".config", "autostart");
      const entries = () => (existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(".desktop")) : []);
      assert(entries().length === 0, "an autostart entry exists before the switch");
      await showSettings(page);
      const toggle = page.getByRole("switch", { name: "Launch on Startup" });
      await toggle.click();
      await waitUntil(() => entries().length === 1, `no autostart entry appeared in ${folder}`);
      await waitUntil(async () => (await toggle.getAttribute("aria-checked")) === "true", "the switch did not turn on");
      const settings = await call(page, "get_settings");
      assert(settings.body?.launchOnStartup === true, "the setting was not saved");
      await toggle.click();
      await waitUntil(() => entries().length === 0, "the autostart entry was not removed");
    },
  },
  {
    name: "a command the application does not know is asked for once",
    fn: async ({ page }) => {
      answers.clear();
      for (const app of ["codex", "claude", "gemini", "claude", "codex"]) {
        await openApp(page, app);
        await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      }
      const repeated = [...answers].filter(([, statuses]) => statuses.filter((s) => s === 404).length > 1);
      assert(repeated.length === 0, `asked again after "not found": ${repeated.map(([c, s]) => `${c} ×${s.length}`).join(", ")}`);
    },
  },
];

await runPageChecks("guards", tests, { out: OUT });

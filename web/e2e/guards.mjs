// Browser checks of what a new user meets first: typed edits are not dropped by a navigation
// without asking, the autostart switch writes the system's entry, the provider in use offers
// no delete, a nameless provider or a non-URL endpoint is refused before anything is sent,
// errors come in the interface's language, and a command the application does not know is
// not asked for again and again.
//
// usage: node e2e/guards.mjs <path to quvixhub>
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { animationsDone, assert, call, closeToasts, handledQueued, holdCommand, paintTheme, runPageChecks, showMain, showSettings, toastShown, typeInto, WAIT_MS, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const HAN = /[\u3400-\u9fff]/;
const leaveDialog = (page) => page.locator("[data-testid=unsaved-leave][open]");
const card = (page, name) => page.locator("[data-testid=provider-card]", { has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) }) });

async function openApp(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
}

// Opens Relay Two's sheet while its view of the card's settings is held: the sheet takes no
// input until that view is there (a late answer would overwrite what was typed). The view, its
// endpoint changed on the way, is then let through; once the form shows that endpoint, the text
// is typed, and it stays.
const VIEW_ENDPOINT = "http://127.0.0.1:9/from-the-view";
async function typeOnceTheViewArrived(page, field, text) {
  const held = await holdCommand(page, "get_provider_editor_view", {
    change: (view) => ({ ...view, settings: { ...view.settings, env: { ...view.settings?.env, ANTHROPIC_BASE_URL: VIEW_ENDPOINT } } }),
  });
  try {
    await card(page, "Relay Two").locator("[data-testid=edit-provider]").click();
    await held.asked;
    const sheet = page.locator("[data-testid=edit-provider-sheet]");
    await sheet.waitFor();
    assert((await sheet.locator("input, textarea, .cm-content").count()) === 0, "the sheet takes input before its view arrived");
    held.release();
    const endpoint = sheet.locator("[data-testid=endpoint]");
    await waitUntil(async () => (await endpoint.count()) === 1 && (await endpoint.inputValue()) === VIEW_ENDPOINT,
      "the held view never reached the form");
    await typeInto(field, text);
  } finally {
    await held.stop();
  }
}

// Every answer of the application, by command: the unknown-command check reads it at the end.
const answers = new Map();

const tests = [
  {
    // A script slipped into the page must not send what it reads to any host: the page's
    // policy lets it reach the bridge that served it and nothing else.
    name: "the page connects to its bridge and to no other host",
    fn: async ({ page }) => {
      const asked = [];
      const outside = createServer((req, res) => {
        asked.push(req.url);
        res.writeHead(200, { "Access-Control-Allow-Origin": "*" }).end("{}");
      });
      await new Promise((r) => outside.listen(0, "127.0.0.1", r));
      try {
        const target = `http://127.0.0.1:${outside.address().port}/quvix-csp-probe`;
        const fetched = await page.evaluate(async (url) => {
          window.__quvixRefused = [];
          document.addEventListener("securitypolicyviolation", (e) => window.__quvixRefused.push(e.violatedDirective));
          // A fetch that reached the host resolves only after the host answered it.
          return fetch(url, { mode: "no-cors" }).then(() => "sent", () => "refused");
        }, target);
        const refused = await waitUntil(() => page.evaluate(() => (window.__quvixRefused.length ? window.__quvixRefused : null)),
          "no policy violation was reported");
        assert(fetched === "refused" && refused.includes("connect-src"), `fetch: ${fetched}, refused by: ${JSON.stringify(refused)}`);
        // The bridge itself still answers.
        assert((await call(page, "get_settings")).status === 200, "the bridge did not answer");
        assert(asked.length === 0, `the outside host was asked: ${JSON.stringify(asked)}`);
      } finally {
        await new Promise((r) => outside.close(r));
      }
    },
  },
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
      const name = page.locator("[data-testid=edit-provider-sheet] [data-testid=provider-name-input]");
      await typeOnceTheViewArrived(page, name, "Relay Renamed");

      // Another app in the sidebar: asked; cancelled, the typing is still there.
      await page.locator("[data-testid=nav-app-codex]").click();
      await leaveDialog(page).waitFor();
      await leaveDialog(page).getByRole("button", { name: "Keep editing" }).click();
      assert((await name.inputValue()) === "Relay Renamed", "cancelling the question dropped the typed name");
      // A reload would drop the edit too: the browser asks first, and staying keeps the typing.
      const asked = new Promise((resolve) => page.once("dialog", async (d) => { resolve(d.type()); await d.dismiss(); }));
      // Without a question the page simply loads again: that load, not a fixed time, ends the wait.
      const reloaded = page.waitForEvent("load").then(() => "no question (the page reloaded)", () => "no question");
      await page.evaluate(() => setTimeout(() => location.reload(), 0));
      const kind = await Promise.race([asked, reloaded]);
      assert(kind === "beforeunload", `a reload with an edited sheet asked: ${kind}`);
      assert((await name.inputValue()) === "Relay Renamed", "the reload dropped the typed name");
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
      await typeOnceTheViewArrived(page, name, "Relay Renamed");
      await page.locator("[data-testid=nav-app-codex]").click();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await page.locator("h1", { hasText: "Codex" }).first().waitFor();
    },
  },
  {
    name: "a changed usage-script sheet asks before the sidebar or its close button leaves it",
    fn: async ({ page }) => {
      await openApp(page, "claude");
      await card(page, "Relay Two").locator("[data-testid=configure-usage]").click();
      const sheet = page.locator("[data-testid=usage-script-sheet]");
      await sheet.locator("select").first().selectOption({ index: 1 });
      await page.locator("[data-testid=nav-app-codex]").click();
      await leaveDialog(page).waitFor();
      await leaveDialog(page).getByRole("button", { name: "Keep editing" }).click();
      // Escape asks too, and Escape on the question is "Keep editing": the question closes and
      // the sheet stays with its change.
      await sheet.locator("h2").first().click();
      await page.keyboard.press("Escape");
      await leaveDialog(page).waitFor();
      await page.keyboard.press("Escape");
      await leaveDialog(page).waitFor({ state: "detached" });
      assert(await sheet.isVisible(), "Escape on the question closed the sheet");
      // The footer's Cancel asks like every other way out.
      await sheet.getByRole("button", { name: "Cancel", exact: true }).click();
      await leaveDialog(page).waitFor();
      await leaveDialog(page).getByRole("button", { name: "Keep editing" }).click();
      assert(await sheet.isVisible(), "Keep editing after Cancel closed the sheet");
      await sheet.getByRole("button", { name: "Close", exact: true }).first().click();
      await leaveDialog(page).waitFor();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await sheet.waitFor({ state: "detached" });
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
    name: "choosing an app closes the provider sheets and dialogs, for the app on screen too; a delete left asking never reaches another app",
    fn: async ({ page }) => {
      await openApp(page, "claude");
      await page.locator("[data-testid=add-provider]").click();
      const sheet = page.locator("[data-testid=add-provider-sheet]");
      await sheet.waitFor();
      await page.locator("[data-testid=nav-app-claude]").click();
      await sheet.waitFor({ state: "detached" });
      await card(page, "Relay Two").waitFor();

      // Codex holds a provider under the same id: a confirmation carried over would delete it.
      const seeded = await call(page, "add_provider", {
        app: "codex", addToLive: false,
        provider: { id: "relay-two", name: "Codex Relay", createdAt: 1, settingsConfig: {
          auth: { OPENAI_API_KEY: "ck" },
          config: 'model_provider = "custom"\n\n[model_providers.custom]\nname = "custom"\nbase_url = "http://127.0.0.1:9/v1"\n',
        } },
      });
      assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
      await card(page, "Relay Two").locator("[data-testid=delete-provider-button]").click();
      const confirm = page.locator("[data-testid=delete-provider][open]");
      await confirm.waitFor();
      assert((await call(page, "tray_panel_action", { id: "nav:app:codex" })).status === 200, "the tray request was refused");
      await page.locator("h1", { hasText: "Codex" }).first().waitFor();
      await confirm.waitFor({ state: "detached" });
      const codex = await call(page, "get_providers", { app: "codex" });
      assert(codex.status === 200 && codex.body?.["relay-two"], `Codex's provider is gone: ${JSON.stringify(codex.body)}`);
      await call(page, "delete_provider", { app: "codex", id: "relay-two" });
      await openApp(page, "claude");
      await card(page, "Relay Two").waitFor();
    },
  },
  {
    name: "a nameless provider is asked about and an endpoint that is no URL is refused before anything is sent",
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
      const soft = page.locator("[data-testid=soft-validation][open]");
      await soft.getByText("Enter a provider name").waitFor();
      await soft.getByRole("button", { name: "Cancel" }).click();
      await page.locator("[data-testid=provider-name-input]").fill("Relay G");
      await page.locator("[data-testid=endpoint]").fill("not a url at all");
      await page.locator("[data-testid=provider-submit]").click();
      await toastShown(page, "error", "This is not a valid URL");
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
      // The folders the clients use now answer only after the path is typed (another one, as
      // if moved meanwhile): the typed path stays.
      const resolved = await holdCommand(page, "get_config_dir", { change: () => "/elsewhere/.claude" });
      const dir = page.locator("#dir-claude");
      try {
        await page.locator("[data-testid=nav-section-appConfig]").click();
        await resolved.asked;
        // Typed as one step of the page: the field shows a folder of its own until something is
        // typed, and one shown between a separate focus and the keys would take them after it.
        await typeInto(dir, "/tmp/my-claude");
        // A folder that differs from the saved one offers its block's Save.
        await page.locator("#app-config-claude [data-testid=app-config-save-claude]").waitFor();
        resolved.release();
        await resolved.answered;
      } finally {
        resolved.release();
        await resolved.stop();
      }
      assert((await dir.inputValue()) === "/tmp/my-claude", `the folder read late replaced the typed one: ${await dir.inputValue()}`);
      await page.locator("[data-testid=nav-back]").click();
      await leaveDialog(page).waitFor();
      await leaveDialog(page).getByRole("button", { name: "Keep editing" }).click();
      assert((await dir.inputValue()) === "/tmp/my-claude", "the typed directory was dropped");
      // A folder name with a blank is typed key by key: the blank stays while the name goes on.
      await dir.fill("/tmp/my");
      await dir.pressSequentially(" claude");
      assert((await dir.inputValue()) === "/tmp/my claude", `a typed blank was lost: ${await dir.inputValue()}`);
      // A switch beside it saves itself and the settings are read again: the folder still
      // being typed is neither saved nor replaced by the one read.
      const onboarding = page.locator("#app-config-claude").getByRole("switch", { name: "Skip Claude Code first-run confirmation" });
      for (const _ of [1, 2]) {
        const reread = page.waitForResponse((r) => r.url().endsWith("/ipc/get_settings"), { timeout: WAIT_MS });
        await onboarding.click();
        await reread;
        await handledQueued(page);
        assert((await dir.inputValue()) === "/tmp/my claude", `a switch saved beside it replaced the typed folder: ${await dir.inputValue()}`);
      }
      assert((await call(page, "get_settings")).body?.claudeConfigDir == null, "the folder still being typed was saved");
      // The folder picker cannot open here: the page says so in English, once, and takes the
      // path typed (the toast is found by its own words, not by being the last one shown).
      await page.locator("#app-config-claude").getByRole("button", { name: "Browse Directory" }).click();
      const text = await toastShown(page, "info", "type the folder's path");
      assert(!HAN.test(text), `the notice is not in the interface's language: ${text}`);
      assert(!/(.{12,}).*\1/s.test(text.replace(/\s+/g, " ")), `the notice says the same twice: ${text}`);
      assert(await dir.evaluate((el) => el === document.activeElement), "the directory field does not take the typed path");
      await page.locator("[data-testid=nav-back]").click();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await page.locator("[data-testid=nav-settings]").waitFor();
    },
  },
  {
    name: "the tray's add request over a typed folder asks once, then opens the Quvix page on the app it names",
    fn: async ({ page }) => {
      await openApp(page, "claude");
      await showSettings(page);
      await page.locator("[data-testid=nav-section-appConfig]").click();
      await typeInto(page.locator("#dir-claude"), "/tmp/typed-before-the-tray");
      await page.locator("#app-config-claude [data-testid=app-config-save-claude]").waitFor();
      assert((await call(page, "tray_panel_action", { id: "nav:add:codex" })).status === 200, "the tray request was refused");
      await leaveDialog(page).waitFor();
      await page.locator("[data-testid=unsaved-leave-confirm]").click();
      await page.locator("[data-testid=nav-quvix][aria-current=page]").waitFor();
      const app = await page.evaluate(() => localStorage.getItem("quvix-last-app"));
      assert(app === "codex", `the Quvix page opened without the app the tray named: ${app}`);
      await openApp(page, "claude");
    },
  },
  {
    name: "a client folder cleared and saved shows the folder the client now uses; the save keeps the data folder and tells the tray first",
    fn: async ({ page, home }) => {
      const settings = (await call(page, "get_settings")).body;
      const custom = join(home, "custom-claude");
      const dataDir = join(home, "kept-data-folder");
      assert((await call(page, "save_settings", { settings: { ...settings, claudeConfigDir: custom } })).status === 200, "the folder was not set");
      // The program's data folder is answered and taken by the page's side: a real one would move
      // the running program's data. The page reads it with the settings, whichever section it opens.
      const answerJson = (body) => (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
      await page.route("**/ipc/get_app_config_dir_override", answerJson(dataDir));
      await page.route("**/ipc/set_app_config_dir_override", answerJson(null));
      await page.reload();
      await showSettings(page);
      await page.locator("[data-testid=nav-section-appConfig]").click();
      const dir = page.locator("#dir-claude");
      await waitUntil(async () => (await dir.inputValue()) === custom, "the set folder is not shown");
      await typeInto(dir, "   ");
      const asked = [];
      const record = (request) => {
        const name = new URL(request.url()).pathname.replace(/^\/ipc\//, "");
        if (["save_settings", "set_app_config_dir_override", "update_tray_menu", "sync_current_providers_live"].includes(name))
          asked.push({ name, body: request.postData() ?? "" });
      };
      page.on("request", record);
      try {
        await page.locator("#app-config-claude [data-testid=app-config-save-claude]").click();
        await waitUntil(async () => (await call(page, "get_settings")).body?.claudeConfigDir == null, "the blank folder was not saved as absent");
        await waitUntil(() => asked.some((c) => c.name === "sync_current_providers_live"), "the moved folder did not get the provider in use");
        const standard = join(home, ".claude");
        await waitUntil(async () => (await dir.inputValue()) === standard, `the field does not show ${standard}`);
      } finally {
        page.off("request", record);
        await page.unroute("**/ipc/get_app_config_dir_override");
        await page.unroute("**/ipc/set_app_config_dir_override");
        // The made-up data folder leaves the page's cache with the page.
        await page.reload();
      }
      const order = asked.map((c) => c.name).join(", ");
      assert(order === "save_settings, set_app_config_dir_override, update_tray_menu, sync_current_providers_live", `the save asked: ${order}`);
      const written = JSON.parse(asked[1].body || "{}").path;
      assert(written === dataDir, `the save wrote the data folder as ${JSON.stringify(written)}`);
      await page.locator("[data-testid=nav-back]").click();
      await page.locator("[data-testid=nav-settings]").waitFor();
    },
  },
  {
    name: "a client folder reset shows the default folder it goes back to, and the save clears it",
    fn: async ({ page, home }) => {
      const settings = (await call(page, "get_settings")).body;
      const custom = join(home, "custom-claude-reset");
      assert((await call(page, "save_settings", { settings: { ...settings, claudeConfigDir: custom } })).status === 200, "the folder was not set");
      await showSettings(page);
      await page.locator("[data-testid=nav-section-appConfig]").click();
      const dir = page.locator("#dir-claude");
      await waitUntil(async () => (await dir.inputValue()) === custom, "the set folder is not shown");
      await page.locator("#app-config-claude").getByRole("button", { name: "Reset to default directory" }).click();
      const standard = join(home, ".claude");
      // The program still resolves the stored folder until the save: the field must not show it.
      await waitUntil(async () => (await dir.inputValue()) === standard, `the reset field does not show ${standard}`);
      await page.locator("#app-config-claude [data-testid=app-config-save-claude]").click();
      await waitUntil(async () => (await call(page, "get_settings")).body?.claudeConfigDir == null, "the reset folder was not saved as absent");
      assert((await dir.inputValue()) === standard, "the saved field does not show the default folder");
      await page.locator("[data-testid=nav-back]").click();
      await page.locator("[data-testid=nav-settings]").waitFor();
    },
  },
  {
    name: "a folder field shows the home directory's default folder when the client's own cannot be read",
    fn: async ({ page, home }) => {
      const refuse = (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("unreadable") });
      await page.route("**/ipc/get_config_dir", refuse);
      try {
        await showSettings(page);
        await page.locator("[data-testid=nav-section-appConfig]").click();
        const dir = page.locator("#dir-opencode");
        const standard = join(home, ".config", "opencode");
        await waitUntil(async () => (await dir.inputValue()) === standard, `the field does not show ${standard}`);
      } finally {
        await page.unroute("**/ipc/get_config_dir", refuse);
      }
      await page.locator("[data-testid=nav-back]").click();
      await page.locator("[data-testid=nav-settings]").waitFor();
    },
  },
  {
    name: "a default folder the home directory cannot give is logged, for the client folders and the data folder alike",
    fn: async ({ page }) => {
      const refuse = (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("no home") });
      const logged = [];
      const onConsole = (m) => m.text().includes("[useDirectorySettings] Failed to resolve default config dir") && logged.push(m.text());
      await page.route("**/ipc/plugin%3Apath*", refuse);
      page.on("console", onConsole);
      try {
        // A fresh page: the defaults resolved earlier are kept for the page's life.
        await page.reload();
        await showSettings(page);
        await page.locator("[data-testid=nav-section-appConfig]").click();
        await waitUntil(() => logged.some((l) => l.includes("opencode")), "a client folder's unresolved default was not logged");
        await page.locator("[data-testid=nav-section-data]").click();
        await page.locator("#data-dir-input").waitFor();
        await waitUntil(() => logged.some((l) => l.includes("appConfig")), "the data folder's unresolved default was not logged");
      } finally {
        page.off("console", onConsole);
        await page.unroute("**/ipc/plugin%3Apath*", refuse);
        await page.reload();
      }
      await page.locator("[data-testid=nav-back]").click();
      await page.locator("[data-testid=nav-settings]").waitFor();
    },
  },
  {
    name: "Launch on Startup writes and removes the autostart entry; a Linux host gets the window controls switch, not the tray style",
    fn: async ({ page, home }) => {
      const folder = join(home, ".config", "autostart");
      const entries = () => (existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(".desktop")) : []);
      assert(entries().length === 0, "an autostart entry exists before the switch");
      await showSettings(page);
      // A Linux host: the tray takes no plain clicks, so its style is not offered; the page's own
      // window controls are. Silent startup only means something while the program starts with the system.
      const silent = page.getByRole("switch", { name: "Silent Startup" });
      await page.getByRole("switch", { name: "Enable app-level window controls" }).waitFor();
      assert((await page.getByText("Tray style").count()) === 0, "a Linux host is offered the tray style");
      assert((await silent.count()) === 0, "Silent Startup is offered while Launch on Startup is off");
      const toggle = page.getByRole("switch", { name: "Launch on Startup" });
      await toggle.click();
      await waitUntil(() => entries().length === 1, `no autostart entry appeared in ${folder}`);
      await waitUntil(async () => (await toggle.getAttribute("aria-checked")) === "true", "the switch did not turn on");
      await silent.waitFor();
      // Writing the entry and saving the setting are two steps: the save is waited for too.
      await waitUntil(async () => (await call(page, "get_settings")).body?.launchOnStartup === true, "the setting was not saved");
      await toggle.click();
      await waitUntil(() => entries().length === 0, "the autostart entry was not removed");
      await waitUntil(async () => (await call(page, "get_settings")).body?.launchOnStartup === false, "the setting was not saved off");
      // A setting that cannot be saved: the switch goes back off, and the entry written for it goes too.
      const refuse = (route) => route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("disk full") });
      await page.route("**/ipc/save_settings", refuse);
      try {
        await toggle.click();
        await toastShown(page, "error", "Save failed, please try again");
        await waitUntil(async () => (await toggle.getAttribute("aria-checked")) === "false", "the switch stayed on");
        await waitUntil(() => entries().length === 0, "the autostart entry stayed behind a setting that was not saved");
      } finally {
        await page.unroute("**/ipc/save_settings", refuse);
      }
      await closeToasts(page);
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
  {
    name: "an official card that no drop can move offers no drag",
    fn: async ({ page }) => {
      const added = await call(page, "add_provider", {
        app: "claude", addToLive: false,
        provider: { id: "claude-own-official", name: "Own Official", category: "official", createdAt: 2, settingsConfig: { env: {} } },
      });
      assert(added.status === 200, `seed: ${JSON.stringify(added.body)}`);
      await page.reload();
      await openApp(page, "claude");
      // The list loads after the view shows: counting at once found no cards on a busy machine.
      await card(page, "Own Official").waitFor();
      const officials = await page.locator("[data-testid=provider-card]").evaluateAll((cards) => cards.length);
      assert(officials > 0, "no cards");
      const handle = card(page, "Own Official").locator("[data-testid=drag-handle]");
      const officialCount = (await call(page, "get_providers", { app: "claude" })).body;
      const many = Object.values(officialCount).filter((p) => p.category === "official").length > 1;
      // A card that can never be ordered draws no handle at all.
      assert(many ? await handle.isEnabled() : (await handle.count()) === 0,
        many ? "official cards cannot be ordered among themselves" : "a lone official card offers a drag handle");
      assert(await card(page, "Relay Two").locator("[data-testid=drag-handle]").isEnabled(), "a custom card offers no drag");
    },
  },
  {
    name: "the reset dialog says what the reset does for Gemini and the backups are named",
    fn: async ({ page, home }) => {
      await openApp(page, "gemini");
      // The reset is a header button of its own: the "more" menu keeps its four entries.
      await page.locator("[data-testid=app-more]").click();
      const entries = await page.locator("[role=menu] [role=menuitem]").count();
      assert(entries === 4, `the more menu holds ${entries} entries`);
      await page.locator("[data-testid=app-more]").click();
      await page.locator("[data-testid=reset-config-button]").click();
      const dialog = page.locator("[data-testid=reset-config][open]");
      const text = (await dialog.innerText()).replace(/\s+/g, " ");
      assert(text.includes(".env, settings.json") && text.includes("Nothing new is written") && text.includes(".env.quvix-backup-"),
        `the reset dialog: ${text}`);
      assert(!/written afresh/.test(text), "the dialog still says the file is written afresh");
      await page.locator("[data-testid=reset-config-confirm]").click();
      const done = page.locator("[data-toast=success]", { hasText: "Configuration reset" });
      await done.waitFor();
      const backups = readdirSync(join(home, ".gemini")).filter((f) => f.includes(".quvix-backup-"));
      assert(backups.length === 2, `backups on disk: ${backups.join(", ")}`);
      for (const b of backups) assert((await done.innerText()).includes(b), `the toast does not name ${b}`);
      assert(!existsSync(join(home, ".gemini", ".env")), ".env is still there");
      await done.locator("[data-testid=toast-close]").click();
      await done.waitFor({ state: "detached" });
    },
  },
  {
    name: "App config holds the Claude and Codex switches, and About the official website",
    fn: async ({ page }) => {
      await showSettings(page);
      // The tray lists the saved projects only while this switch is on: it is offered.
      assert((await page.getByRole("switch", { name: "Show project switcher" }).count()) === 1, "the tray's project switch is not offered");
      await page.locator("[data-testid=nav-section-appConfig]").click();
      const sent = [];
      const onRequest = (r) => /\/ipc\/(apply_claude_onboarding_skip|clear_claude_onboarding_skip)$/.test(r.url()) && sent.push(r.url().split("/").pop());
      page.on("request", onRequest);
      for (const name of ["Apply to Claude Code extension", "Keep official login for direct switches"]) {
        await page.getByRole("switch", { name }).waitFor();
      }
      await page.getByRole("switch", { name: "Skip Claude Code first-run confirmation" }).click();
      await waitUntil(() => sent.includes("apply_claude_onboarding_skip"), "the first-run skip was not applied");
      page.off("request", onRequest);
      await page.getByRole("switch", { name: "Unified Codex session history" }).click();
      const ask = page.locator("[data-testid=unify-codex-on][open]");
      assert(await ask.getByRole("checkbox").isChecked(), "migrating the existing history is not offered checked");
      await ask.getByRole("button", { name: "I understand, enable" }).click();
      await waitUntil(async () => {
        const s = (await call(page, "get_settings")).body;
        return s?.unifyCodexSessionHistory === true && s?.unifyCodexMigrateExisting === true && s?.skipClaudeOnboarding === true;
      }, "the switches were not saved");
      await page.locator("[data-testid=nav-section-about]").click();
      await page.locator("[data-testid=official-website]").waitFor();
    },
  },
  {
    name: "screenshots in English, Chinese and Russian at 1000 and 1400 px, light and dark",
    fn: async ({ page }) => {
      const RAW = /\b(common|provider|providerForm|providerPreset|providerCard|settings|notifications|claudeDesktop|apiKeyInput)\.[a-z][A-Za-z.]+/;
      try {
        for (const lang of ["en", "zh", "ru"]) {
          await showSettings(page);
          await page.locator("[data-testid=language-select]").selectOption(lang);
          await page.locator(`html[lang="${lang}"]`).waitFor();
          for (const width of [1000, 1400]) {
            await page.setViewportSize({ width, height: 760 });
            for (const [view, open] of [["providers", () => openApp(page, "claude")], ["desktop", () => openApp(page, "claude-desktop")],
              ["settings", async () => { await showSettings(page); await page.locator("[data-testid=nav-section-appConfig]").click(); }]]) {
              await open();
              await page.locator("[data-testid=provider-list], [data-testid=settings-appConfig]").first().waitFor();
              const raw = RAW.exec(await page.locator("body").innerText());
              assert(!raw, `${lang} ${view}: a raw text key shows: ${raw?.[0]}`);
              for (const theme of ["light", "dark"]) {
                await paintTheme(page, theme === "dark");
                await animationsDone(page);
                await page.screenshot({ path: join(OUT, `guards-${view}-${lang}-${width}-${theme}.png`) });
              }
            }
          }
        }
      } finally {
        await page.evaluate(() => document.documentElement.classList.remove("dark"));
        await page.setViewportSize({ width: 1100, height: 650 });
        await showSettings(page);
        await page.locator("[data-testid=language-select]").selectOption("en");
        await page.locator('html[lang="en"]').waitFor();
      }
    },
  },
  {
    name: "a language chosen is kept by the browser and in the settings; only a new data folder asks for a restart",
    fn: async ({ page, home }) => {
      await showSettings(page);
      try {
        await page.locator("[data-testid=language-select]").selectOption("ja");
        await page.locator('html[lang="ja"]').waitFor();
        await waitUntil(() => page.evaluate(() => localStorage.getItem("language") === "ja"), "the language was not stored by the browser");
        await waitUntil(async () => (await call(page, "get_settings")).body?.language === "ja", "the language was not saved");
      } finally {
        await page.locator("[data-testid=language-select]").selectOption("en");
        await page.locator('html[lang="en"]').waitFor();
      }
      // A choice the program refuses to store puts the interface, the browser's copy and the
      // control back to the language it had, and says so in that language.
      await waitUntil(async () => (await call(page, "get_settings")).body?.language === "en", "English was not saved");
      let refuse;
      const refused = new Promise((resolve) => { refuse = resolve; });
      await page.route("**/ipc/save_settings", async (route) => {
        await refused;
        await route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the settings file is read-only") });
      });
      try {
        await page.locator("[data-testid=language-select]").selectOption("tr");
        // Shown at once, before the save is answered.
        await page.locator('html[lang="tr"]').waitFor();
        await page.getByRole("heading", { name: "Görünüm" }).first().waitFor();
        refuse();
        await page.locator('html[lang="en"]').waitFor();
        // Both failure notes are told in the language the page went back to.
        await page.getByText("Failed to save settings: the settings file is read-only").first().waitFor();
        await page.getByText("Save failed, please try again").first().waitFor();
        assert(await page.getByText("Ayarlar kaydedilemedi", { exact: false }).count() === 0, "the failure was told in the refused language");
        assert(await page.evaluate(() => localStorage.getItem("language")) === "en", "the refused language stayed in the browser");
        assert(await page.locator("[data-testid=language-select]").inputValue() === "en", "the control kept the refused language");
        assert((await call(page, "get_settings")).body?.language === "en", "the refused language reached the settings");
      } finally {
        await page.unroute("**/ipc/save_settings");
        await closeToasts(page);
      }
      await page.locator("[data-testid=nav-section-data]").click();
      const field = page.locator("#data-dir-input");
      await field.waitFor();
      const restart = page.locator("[data-testid=data-dir-restart][open]");
      assert((await page.locator("[data-testid=data-dir-save]").count()) === 0, "an unchanged data folder can be saved");
      await field.fill(join(home, "elsewhere-data"));
      try {
        await page.locator("[data-testid=data-dir-save]").click();
        await restart.waitFor();
        // The folder goes out with the settings' explicit save, which says so as it asks for the restart.
        await page.getByText("Settings saved", { exact: true }).first().waitFor();
        await restart.getByRole("button", { name: "Restart Later" }).click();
        await restart.waitFor({ state: "detached" });
        // That folder does not exist yet, so the program reads it back as none: a client folder
        // saved meanwhile in App config leaves it chosen, and it counts once it is there.
        await page.locator("[data-testid=nav-section-appConfig]").click();
        await page.locator("#dir-claude").fill(join(home, "claude-first"));
        const claudeSave = page.locator("#app-config-claude [data-testid=app-config-save-claude]");
        await claudeSave.click();
        await claudeSave.waitFor({ state: "detached" });
        assert((await call(page, "get_settings")).body?.claudeConfigDir === join(home, "claude-first"), "the Claude folder was not saved");
        assert((await restart.count()) === 0, "a save that moved no data folder asked for a restart");
        mkdirSync(join(home, "elsewhere-data"), { recursive: true });
        const kept = (await call(page, "get_app_config_dir_override")).body;
        assert(kept === join(home, "elsewhere-data"), `a client folder's save dropped the data folder not yet made: ${JSON.stringify(kept)}`);
        await page.locator("[data-testid=nav-section-data]").click();
        await field.waitFor();
        // A data folder typed in Data goes out with the App config Save of another section,
        // which asks for the restart there. The folder exists: only one that does is read back.
        mkdirSync(join(home, "other-data"), { recursive: true });
        await field.fill(join(home, "other-data"));
        await page.locator("[data-testid=nav-section-appConfig]").click();
        await page.locator("#dir-claude").fill(join(home, "claude-elsewhere"));
        await page.locator("#app-config-claude [data-testid=app-config-save-claude]").click();
        await restart.waitFor();
        const moved = (await call(page, "get_app_config_dir_override")).body;
        assert(moved === join(home, "other-data"), `the data folder typed in Data was not saved with App config: ${JSON.stringify(moved)}`);
        await restart.getByRole("button", { name: "Restart Later" }).click();
        await restart.waitFor({ state: "detached" });
      } finally {
        assert((await call(page, "set_app_config_dir_override", { path: null })).status === 200, "the data folder was not put back");
        const settings = (await call(page, "get_settings")).body;
        if (settings?.claudeConfigDir) {
          delete settings.claudeConfigDir;
          assert((await call(page, "save_settings", { settings })).status === 200, "the Claude folder was not put back");
        }
      }
    },
  },
  {
    name: "the new-layout notice closed without its button comes again at the next start; its button keeps it away with the version seen; providers only in apps taken out of the sidebar count",
    fn: async ({ page }) => {
      const added = await call(page, "add_provider", {
        app: "claude", addToLive: false,
        provider: { id: "layout-probe", name: "Layout probe", createdAt: 1, settingsConfig: { env: { ANTHROPIC_BASE_URL: "http://127.0.0.1:9/v1", ANTHROPIC_AUTH_TOKEN: "ck" } } },
      });
      assert(added.status === 200 || JSON.stringify(added.body).includes("exist"), `seed: ${JSON.stringify(added.body)}`);
      const settings = (await call(page, "get_settings")).body;
      // Every app with a provider is out of the sidebar: the shown ones (OpenCode, DeepSeek Harness) have none.
      const hidden = { claude: false, "claude-desktop": false, codex: false, gemini: false, grokbuild: false };
      const reset = await call(page, "save_settings", {
        settings: { ...settings, visibleApps: { ...settings.visibleApps, ...hidden }, newLayoutNoticeConfirmed: false, whatsNewSeenVersion: "0.0.1" },
      });
      assert(reset.status === 200, `reset: ${JSON.stringify(reset.body)}`);
      const notice = page.locator("[data-testid=new-layout-notice][open]");
      await page.reload();
      await notice.waitFor();
      const settingsCalls = [];
      const onRequest = (r) => /\/ipc\/(get|save)_settings$/.test(new URL(r.url()).pathname) && settingsCalls.push(r.url());
      page.on("request", onRequest);
      try {
        await page.keyboard.press("Escape");
        await notice.waitFor({ state: "detached" }).catch(() => page.waitForFunction(() =>
          !document.querySelector("[data-testid=new-layout-notice]")?.hasAttribute("open")));
        // A call of the page's own made after the Escape would reach the program before this one.
        await call(page, "is_portable_mode");
        assert(settingsCalls.length === 0, `closing the notice saved it: ${settingsCalls.join(", ")}`);
      } finally {
        page.off("request", onRequest);
      }
      await page.reload();
      await notice.waitFor();
      await notice.getByRole("button", { name: "Got it" }).click();
      let saved;
      await waitUntil(async () => (saved = (await call(page, "get_settings")).body)?.newLayoutNoticeConfirmed === true,
        "the new-layout notice's confirmation was not saved");
      assert(saved.whatsNewSeenVersion !== "0.0.1" && /^\d+\.\d+\.\d+/.test(saved.whatsNewSeenVersion ?? ""),
        `version seen: ${saved.whatsNewSeenVersion}`);
    },
  },
];

await runPageChecks("guards", tests, {
  out: OUT,
  prepare: (home) => {
    mkdirSync(join(home, ".gemini"), { recursive: true });
    writeFileSync(join(home, ".gemini", ".env"), "GEMINI_API_KEY=gk-mine\n");
    writeFileSync(join(home, ".gemini", "settings.json"), '{"theme": "Default"}\n');
  },
});

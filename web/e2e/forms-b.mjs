// Browser checks of the keyed-entry provider forms: an OpenCode provider added through its
// form and then to opencode.json (whose other bytes stay as the user wrote them), a DeepSeek
// Harness provider saved through the shared entry form, the provider-key check (OpenCode's,
// OpenClaw's and Hermes' against the keys their files hold), and an entry of OpenCode's newer
// layout edited through the same fields.
//
// usage: node e2e/forms-b.mjs <path to quvixhub>
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { assert, call, closeToasts, holdCommand, freshHome, homes, launchBrowser, showMain, startApp, stopApp, toastShown, typeInto, waitFile, waitUntil, watchConsole } from "./harness.mjs";

const OPENCODE_JSON = `{
  "$schema": "https://opencode.ai/config.json",
  "theme":   "tokyonight",
  "providers": {
    "native-relay": {"name": "Native Relay", "package": "@ai-sdk/openai-compatible", "settings": {"baseURL": "http://127.0.0.1:9/v1", "apiKey": "sk-n", "timeout": 30000}, "headers": {"x-team": "t"}, "models": {"n1": {"name": "N 1"}}}
  },
  "provider": {
    "kept": {"npm": "@ai-sdk/openai-compatible", "options": {"baseURL": "http://127.0.0.1:9/v1"}, "models": {"k1": {"name": "K 1"}}}
  },
  "autoupdate": false
}
`;

const OPENCLAW_JSON = `{
  // The user's own provider.
  models: {
    mode: "merge",
    providers: {
      "own-claw": { baseUrl: "http://127.0.0.1:9/v1", apiKey: "sk-own", api: "openai-completions", models: [] },
    },
  },
}
`;

/** The stub vendor: a model list for the right key, 401 for any other. */
function startStub() {
  return new Promise((resolveStub) => {
    const server = createServer((req, res) => {
      const ok = req.headers.authorization === "Bearer sk-good";
      res.writeHead(ok ? 200 : 401, { "Content-Type": "application/json" });
      res.end(JSON.stringify(ok ? { object: "list", data: [{ id: "gpt-stub-1" }, { id: "gpt-stub-2" }, { id: "gpt-stub-1" }] } : { error: "bad key" }));
    });
    server.listen(0, "127.0.0.1", () => resolveStub({ server, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

async function openAdd(page, app) {
  await showMain(page);
  await page.locator(`[data-testid=nav-app-${app}]`).click();
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-custom]").click();
  await page.locator("[data-testid=provider-form]").waitFor();
}

const cardNamed = (page, name) => page.locator("[data-testid=provider-card] [data-testid=provider-name]", { hasText: new RegExp(`^${name}$`) });

const home = freshHome();
const opencodePath = join(home, ".config", "opencode", "opencode.json");
mkdirSync(join(home, ".config", "opencode"), { recursive: true });
writeFileSync(opencodePath, OPENCODE_JSON);
const openclawPath = join(home, ".openclaw", "openclaw.json");
mkdirSync(join(home, ".openclaw"), { recursive: true });
writeFileSync(openclawPath, OPENCLAW_JSON);
let stub;
let app;
let browser;
let failed = null;
const started = Date.now();
try {
  stub = await startStub();
  app = await startApp(home);
  browser = await launchBrowser();
  const page = await browser.newPage();
  const errors = watchConsole(page);
  // OpenClaw's page is among the apps hidden by default.
  await page.addInitScript(() => {
    window.__quvixShowHiddenApps = true;
  });
  // The public model catalogue the page downloads at start: here one that knows a stub model's
  // context window, which the OpenCode model row then names under its field.
  const catalogue = { stubvendor: { name: "Stub", models: { "gpt-stub-1": { name: "GPT Stub 1", limit: { context: 262144 },
    cost: { input: 1, output: 2 }, modalities: { output: ["text"] } } } } };
  await page.route("**/ipc/fetch_models_dev", (r) => r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(JSON.stringify(catalogue)) }));
  await page.goto(app.url);
  await page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();

  // OpenCode: the key check, the model fetch into the model map, the save, then opencode.json.
  // The keys opencode.json holds answer only after the form is typed into: meanwhile a key of
  // the right form cannot be saved (it may be one of those), and the typing stays.
  const liveKeys = await holdCommand(page, "get_opencode_live_provider_ids");
  try {
    await openAdd(page, "opencode");
    await liveKeys.asked;
    await page.locator("[data-testid=provider-name-input]").fill("Stub Relay");
    await page.locator("[data-testid=provider-key]").fill("Stub_Relay");
    await page.locator("[data-testid=endpoint]").fill(`${stub.base}/v1`);
    await page.locator("[data-testid=api-key]").fill("sk-good");
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "Invalid format. Use lowercase letters, numbers, and hyphens only.");
    await page.locator("[data-testid=provider-key]").fill("kept");
    // Add is still offered: a click says the keys are still being checked and adds nothing.
    const adds = [];
    const countAdds = (r) => r.url().endsWith("/ipc/add_provider") && adds.push(r.url());
    page.on("request", countAdds);
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "Still checking which provider keys OpenCode has; try again in a moment");
    page.off("request", countAdds);
    assert(adds.length === 0, "a new key was sent before opencode.json's keys were read");
    liveKeys.release();
    await liveKeys.answered;
  } finally {
    liveKeys.release();
    await liveKeys.stop();
  }
  for (const [id, text] of [["provider-name-input", "Stub Relay"], ["provider-key", "kept"], ["endpoint", `${stub.base}/v1`], ["api-key", "sk-good"]]) {
    const shown = await page.locator(`[data-testid=${id}]`).inputValue();
    assert(shown === text, `${id} shows ${shown} after opencode.json's keys came, not the typed ${text}`);
  }
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "error", "This provider key is already in use");
  await page.locator("[data-testid=provider-key]").fill("stub-relay");
  await page.locator("[data-testid=fetch-models]").click();
  const picker = page.locator("[data-testid=model-picker][open]");
  await picker.getByText("gpt-stub-2").waitFor();
  assert((await picker.getByText("gpt-stub-1", { exact: true }).count()) === 1, "repeated model ids were not merged");
  await picker.getByText("gpt-stub-1", { exact: true }).click();
  await picker.getByRole("button", { name: "Apply" }).click();
  assert((await page.locator("[data-testid=model-id]").inputValue()) === "gpt-stub-1", "the picked model is not in the model map");
  // The row's details name the context window the catalogue knows; a model it does not know gets no such line.
  await page.getByRole("button", { name: "Show or hide the model's details" }).click();
  await page.locator("[data-testid=known-context]", { hasText: "Known for this model: 262144" }).waitFor();
  await page.locator("[data-testid=model-id]").fill("gpt-stub-9");
  await page.locator("[data-testid=known-context]").waitFor({ state: "detached" });
  await page.locator("[data-testid=model-id]").fill("gpt-stub-1");
  // A model id typed past another row's id ("gpt-stub-1" on the way to "gpt-stub-1.5") keeps
  // every key typed.
  await page.locator("[data-testid=add-model]").click();
  const secondId = page.locator("[data-testid=model-id]").nth(1);
  await secondId.fill("");
  await secondId.pressSequentially("gpt-stub-1.5");
  assert((await secondId.inputValue()) === "gpt-stub-1.5", `the typed model id became "${await secondId.inputValue()}"`);
  await page.locator("[data-testid=model-rows] > div").nth(1).getByRole("button", { name: "Delete" }).click();
  await waitUntil(async () => (await page.locator("[data-testid=model-id]").count()) === 1, "the second model row stays");
  // An extra option (after setCacheKey) is read as a number, and its text stays as typed on the way to it:
  // "0.0" reads as 0 and still shows "0.0", so the next key gives 0.05 and not 5.
  const extra = page.locator("[data-testid=opencode-extra-options]");
  await extra.getByRole("button", { name: "+" }).click();
  await extra.getByRole("textbox", { name: "Extra options 2", exact: true }).fill("temperature");
  const extraValue = extra.getByRole("textbox", { name: "Extra options 2 =", exact: true });
  await extraValue.pressSequentially("0.05");
  assert((await extraValue.inputValue()) === "0.05", `the typed option value became "${await extraValue.inputValue()}"`);
  // A header row left without its name does not reach opencode.json as a header named "".
  await page.locator("[data-testid=opencode-headers]").getByRole("button", { name: "+" }).click();
  await page.locator("[data-testid=provider-submit]").click();
  // On a machine whose cores are busy with other browser tests the save and the list's reload
  // can take long: first the provider is stored (else the save itself went wrong), then its
  // card must show without a reload.
  await waitUntil(async () => Boolean((await call(page, "get_providers", { app: "opencode" })).body?.["stub-relay"]),
    "the OpenCode provider was not saved");
  await cardNamed(page, "Stub Relay").waitFor();
  // OpenCode takes a provider into its file by the card's switch.
  await page.locator("[data-testid=provider-card][data-provider-id=stub-relay] [data-testid=switch-provider]").click();
  const text = await waitFile(opencodePath, (t) => t.includes("stub-relay"), "opencode.json did not get the provider");
  const written = JSON.parse(text).provider["stub-relay"];
  assert(written.npm === "@ai-sdk/openai-compatible" && written.options.baseURL === `${stub.base}/v1` && written.options.apiKey === "sk-good"
    && written.options.setCacheKey === true && written.options.temperature === 0.05 && written.models["gpt-stub-1"]?.name === "gpt-stub-1"
    && !("headers" in written.options),
  `entry: ${JSON.stringify(written)}`);
  // Every byte outside the new entry is as the user wrote it.
  const keptLine = OPENCODE_JSON.split("\n")[4];
  const head = OPENCODE_JSON.slice(0, OPENCODE_JSON.indexOf(keptLine) + keptLine.length);
  assert(text.startsWith(head) && text.endsWith('\n  },\n  "autoupdate": false\n}\n'), `other bytes changed:\n${text}`);

  // OpenClaw: a new provider under a key openclaw.json already holds waits for the file's keys,
  // then is refused; neither the stored list nor the file changes.
  const clawKeys = await holdCommand(page, "get_openclaw_live_provider_ids");
  try {
    await openAdd(page, "openclaw");
    await clawKeys.asked;
    await page.locator("[data-testid=provider-name-input]").fill("Own Claw");
    await page.locator("[data-testid=provider-key]").fill("own-claw");
    await page.locator("[data-testid=endpoint]").fill(`${stub.base}/v1`);
    await page.locator("[data-testid=api-key]").fill("sk-good");
    await page.locator("[data-testid=provider-submit]").click();
    await toastShown(page, "error", "Still checking which provider keys OpenClaw has; try again in a moment");
    clawKeys.release();
    await clawKeys.answered;
  } finally {
    clawKeys.release();
    await clawKeys.stop();
  }
  // A toast still up from OpenCode's check would take the same words in place, unseen as new.
  // Closed all at once in the page: a click per listed toast waited its full time out on each
  // one another's closing had already taken away (three minutes of this check's run).
  await closeToasts(page);
  await page.locator("[data-testid=provider-submit]:not([disabled])").click();
  await toastShown(page, "error", "This provider key is already in use");
  const clawProviders = (await call(page, "get_providers", { app: "openclaw" })).body ?? {};
  assert(!("own-claw" in clawProviders), `a provider was stored over the user's entry: ${JSON.stringify(clawProviders)}`);
  assert(readFileSync(openclawPath, "utf8") === OPENCLAW_JSON, "openclaw.json changed");
  // A model's price is typed a key at a time: "0." on the way to "0.15" stays in the field.
  await page.locator("[data-testid=provider-form]").getByRole("button", { name: "Add model" }).click();
  const price = page.locator("[data-testid=openclaw-cost-input]").first();
  await price.pressSequentially("0.15");
  assert((await price.inputValue()) === "0.15", `the typed price became "${await price.inputValue()}"`);
  // The browser user-agent switch says under it what it is for, not only on hover.
  await page.locator("[data-testid=openclaw-user-agent-hint]", { hasText: "refuse requests without a browser's User-Agent" }).waitFor();
  // A model row's input boxes say what they choose, in view and as the group's name.
  await page.locator("[data-testid=openclaw-input-types]", { hasText: "Input types" }).first().waitFor();
  const inputs = page.getByRole("group", { name: "Input types" });
  assert((await inputs.first().getByRole("checkbox").count()) === 2, "the input-type group does not hold the text and image boxes");
  // The typed provider is left unsaved on purpose.
  await page.locator("[data-testid=add-provider-sheet]").getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-testid=unsaved-leave-confirm]").click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });

  // Hermes: an answer that is not a key list leaves a new key refused, and the form says why.
  const hermesKeys = await holdCommand(page, "get_hermes_live_provider_ids", { change: () => ({ unexpected: true }) });
  try {
    await openAdd(page, "hermes");
    await hermesKeys.asked;
    await page.locator("[data-testid=provider-key]").fill("fresh-h");
    hermesKeys.release();
    await hermesKeys.answered;
  } finally {
    hermesKeys.release();
    await hermesKeys.stop();
  }
  const unread = "Could not read which provider keys Hermes has, so a new key cannot be checked; close the form and open it again";
  await page.locator("[data-testid=provider-form] [role=alert]", { hasText: unread }).waitFor();
  // Add is offered and says why it cannot add.
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "error", unread);
  const hermesProviders = (await call(page, "get_providers", { app: "hermes" })).body ?? {};
  assert(!("fresh-h" in hermesProviders), "a new Hermes key was saved though Hermes' keys could not be read");
  // The delay between requests is typed a key at a time: "0." on the way to "0.5" stays in the field.
  const delay = page.locator("[data-testid=hermes-rate-limit-delay]");
  await delay.pressSequentially("0.5");
  assert((await delay.inputValue()) === "0.5", `the typed delay became "${await delay.inputValue()}"`);
  await page.locator("[data-testid=add-provider-sheet]").getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-testid=unsaved-leave-confirm]").click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });

  // DeepSeek Harness: the shared entry form, its raw text, and the save.
  await openAdd(page, "dsh");
  await page.locator("[data-testid=provider-name-input]").fill("Deep Relay");
  await page.locator("[data-testid=provider-key]").fill("deep-relay");
  await page.locator("[data-testid=endpoint]").fill(`${stub.base}/anthropic`);
  await page.locator("[data-testid=api-key]").fill("sk-deep");
  // A header row not named yet is not sent with the model fetch, whose request it would spoil.
  const headerRows = page.locator("[data-testid=entry-headers]");
  await headerRows.getByRole("button", { name: "+" }).click();
  const fetchAsked = page.waitForRequest((r) => r.url().endsWith("/ipc/fetch_models_for_config"));
  await page.locator("[data-testid=fetch-models]").click();
  const fetchArgs = JSON.parse((await fetchAsked).postData() ?? "{}");
  assert(!("" in (fetchArgs.requestHeaders ?? {})), `the fetch was sent with ${JSON.stringify(fetchArgs)}`);
  await page.locator("[data-testid=fetch-models-spinner]").waitFor({ state: "detached" });
  await headerRows.getByRole("button", { name: "Delete" }).click();
  // Not ready without a model: Add stays disabled and names what is missing.
  const submit = page.locator("[data-testid=provider-submit]");
  await waitUntil(() => submit.isDisabled(), "Add is enabled for an entry without models");
  assert((await submit.getAttribute("title")) === "Add at least one model", `Add's reason: ${await submit.getAttribute("title")}`);
  await page.locator("[data-testid=add-model]").click();
  await page.locator("[data-testid=model-id]").fill("deepseek-v4");
  // The row's thinking levels are there with the reasoning switch off; a model's only level
  // cannot be switched off.
  await page.getByRole("button", { name: "Show or hide the model's details" }).click();
  const levels = page.locator("[data-testid=thinking-levels]");
  await levels.waitFor();
  const high = levels.getByRole("switch", { name: "high", exact: true });
  await high.click();
  await waitUntil(() => high.isDisabled(), "the only thinking level left can be switched off");
  assert((await high.getAttribute("aria-checked")) === "true", "switching \"high\" on did not take");
  const raw = JSON.parse(await page.locator("[data-testid=native-config]").inputValue());
  assert(raw.kind === "custom" && raw.api === "anthropic-messages" && raw.models["deepseek-v4"], `raw text: ${JSON.stringify(raw)}`);
  assert(JSON.stringify(raw.models["deepseek-v4"].reasoningEfforts) === '{"high":"high"}', `levels: ${JSON.stringify(raw.models["deepseek-v4"])}`);
  // A header row still without its name when saving is not written as a header named "".
  await headerRows.getByRole("button", { name: "+" }).click();
  await page.locator("[data-testid=provider-submit]").click();
  await cardNamed(page, "Deep Relay").waitFor();
  const listed = await call(page, "get_providers", { app: "dsh" });
  const saved = listed.body?.["deep-relay"];
  assert(saved?.name === "Deep Relay" && saved.settingsConfig.options.baseURL === `${stub.base}/anthropic`
    && saved.settingsConfig.models["deepseek-v4"] && !("headers" in saved.settingsConfig.options), `dsh providers: ${JSON.stringify(listed.body)}`);

  // OpenCode's newer layout: taken in from opencode.json, its fields read and write their own places.
  await call(page, "import_opencode_providers_from_live");
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-opencode]").click();
  // What the form reads on opening (the keys opencode.json holds) answers only after the new
  // endpoint is typed, whatever the machine's speed: the late answer keeps what was typed, and
  // a save meanwhile only says that the keys are still being checked.
  const keys = await holdCommand(page, "get_opencode_live_provider_ids");
  await page.locator("[data-testid=provider-card][data-provider-id=native-relay] [data-testid=edit-provider]").click();
  const endpoint = page.locator("[data-testid=endpoint]");
  await endpoint.waitFor();
  assert((await endpoint.inputValue()) === "http://127.0.0.1:9/v1", "the endpoint is not read from the entry's settings");
  assert((await page.locator("[data-testid=opencode-headers] input").first().inputValue()) === "x-team", "the headers are not shown");
  assert((await page.locator("[data-testid=opencode-npm]").inputValue()) === "@ai-sdk/openai-compatible", "the package is not shown");
  await keys.asked;
  await typeInto(endpoint, `${stub.base}/v1`);
  await page.locator("[data-testid=provider-submit]").click();
  await toastShown(page, "error", "Still checking which provider keys OpenCode has; try again in a moment");
  assert((await page.locator("[data-testid=edit-provider-sheet]").count()) === 1, "the save went ahead before the form had read the keys");
  keys.release();
  await keys.answered;
  await page.locator("[data-testid=provider-key]").and(page.locator(":disabled")).waitFor();
  await keys.stop();
  assert((await endpoint.inputValue()) === `${stub.base}/v1`, "the late answer put the old endpoint back");
  await page.locator("[data-testid=provider-submit]").click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  const native = (await call(page, "get_providers", { app: "opencode" })).body?.["native-relay"];
  const s = native?.settingsConfig;
  assert(s?.settings?.baseURL === `${stub.base}/v1` && s.settings.timeout === 30000 && s.headers?.["x-team"] === "t" && !("options" in s)
    && native.meta?.opencodeConfigFormat === "v2", `native entry: ${JSON.stringify(native)}`);

  // A stored OpenCode provider that opencode.json does not hold may take a new key: it is then
  // kept under the new key and no longer under the old one.
  await call(page, "add_provider", { app: "opencode", addToLive: false, provider: { id: "old-key", name: "Renamed Relay", createdAt: 1,
    settingsConfig: { npm: "@ai-sdk/openai-compatible", options: { baseURL: `${stub.base}/v1`, apiKey: "sk-good" },
      models: { "gpt-stub-1": { name: "gpt-stub-1" } } } } });
  await page.reload();
  await showMain(page);
  await page.locator("[data-testid=nav-app-opencode]").click();
  await page.locator("[data-testid=provider-card][data-provider-id=old-key] [data-testid=edit-provider]").click();
  const renamed = page.locator("[data-testid=provider-key]");
  await renamed.and(page.locator(":enabled")).waitFor();
  // One step of the page: a part of the sheet loading late cannot take the focus between the two.
  await typeInto(renamed, "new-key");
  const submitRename = page.locator("[data-testid=provider-submit]");
  await submitRename.and(page.locator(":enabled")).waitFor();
  await submitRename.click();
  await page.locator("[data-testid=edit-provider-sheet]").waitFor({ state: "detached" });
  const afterRename = (await call(page, "get_providers", { app: "opencode" })).body ?? {};
  assert(afterRename["new-key"]?.name === "Renamed Relay" && !("old-key" in afterRename), `after the rename: ${Object.keys(afterRename)}`);

  // An OMO configuration: importing the local file replaces a slot's advanced fields in its
  // text too, not only in what is saved, so a later edit there starts from the imported fields.
  writeFileSync(join(home, ".config", "opencode", "oh-my-openagent.json"),
    JSON.stringify({ agents: { oracle: { model: "kept/k1", temperature: 0.3 } } }));
  await showMain(page);
  await page.locator("[data-testid=nav-app-opencode]").click();
  await page.locator("[data-testid=add-provider]").click();
  await page.locator("[data-testid=preset-omo]").click();
  const oracle = page.locator("[data-testid=omo-slot-oracle]");
  await oracle.getByText("Advanced").click();
  const advanced = oracle.getByRole("textbox", { name: "oracle Advanced" });
  await advanced.fill('{"top_p": 1}');
  await page.getByRole("button", { name: "Import local file" }).click();
  await toastShown(page, "success", /^Replaced with the settings of /);
  await waitUntil(async () => {
    const text = await advanced.inputValue();
    return text.trim() !== "" && JSON.stringify(JSON.parse(text)) === '{"temperature":0.3}';
  }, "the oracle slot's advanced text does not show the imported fields");
  assert((await oracle.getByRole("combobox", { name: "oracle model" }).inputValue()) === "kept/k1", "the imported model is not chosen");
  await page.locator("[data-testid=add-provider-sheet]").getByRole("button", { name: "Cancel" }).click();
  await page.locator("[data-testid=unsaved-leave-confirm]").click();
  await page.locator("[data-testid=add-provider-sheet]").waitFor({ state: "detached" });
  assert(errors.length === 0, `console errors: ${errors.join("\n")}`);
} catch (e) {
  failed = e;
} finally {
  await browser?.close().catch(() => {});
  if (app) await stopApp(app);
  stub?.server.close();
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`forms-b: ${failed ? `FAIL\n${failed.stack ?? failed}` : "ok"} (${Date.now() - started} ms)`);
process.exit(failed ? 1 : 0);

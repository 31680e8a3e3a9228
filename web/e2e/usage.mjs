// Browser check of the usage page: a Claude Code session log in the throwaway home is read
// into the request log ("Read session logs"), and the dashboard shows its requests, tokens
// and cost, per client, per model and in the newest requests.
//
// usage: node e2e/usage.mjs <path to quvixhub>
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, runPageChecks, showMain, showSettings, toastMark, toastShown, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const RAW_KEY = /\busageStats\.[a-z][A-Za-z.]+/;
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// Two answered prompts an hour ago (older than the minute an unfinished turn is kept back).
function sessionLog() {
  const at = (offsetMs) => new Date(Date.now() - 3600_000 + offsetMs).toISOString();
  const user = (uuid, parent, ts) =>
    JSON.stringify({ type: "user", sessionId: "sess-e2e", uuid, parentUuid: parent, timestamp: ts,
      message: { role: "user", content: "hi" } });
  const reply = (uuid, parent, ts, id, input, output) =>
    JSON.stringify({ type: "assistant", sessionId: "sess-e2e", uuid, parentUuid: parent, timestamp: ts,
      message: { id, model: "claude-sonnet-4-5", content: [{ type: "text" }], stop_reason: "end_turn",
        usage: { input_tokens: input, output_tokens: output, cache_read_input_tokens: 0, cache_creation_input_tokens: 0 } } });
  const p1 = "11111111-1111-4111-8111-111111111111", r1 = "22222222-2222-4222-8222-222222222222";
  const p2 = "33333333-3333-4333-8333-333333333333", r2 = "44444444-4444-4444-8444-444444444444";
  return [user(p1, null, at(0)), reply(r1, p1, at(2000), "msg_e2e_1", 1000, 500),
    user(p2, r1, at(60_000)), reply(r2, p2, at(63_000), "msg_e2e_2", 2000, 1500)].join("\n") + "\n";
}

test("the dashboard shows the usage read from a session log", async ({ page }) => {
  await showMain(page);
  await page.locator("[data-testid=nav-usage]").click();
  const dashboard = page.locator("[data-testid=usage-dashboard]");
  await dashboard.waitFor();
  const since = await toastMark(page);
  await dashboard.getByRole("button", { name: "Read session logs" }).click();
  await toastShown(page, "success", "", { since });
  // The start-up pass may already have read the file: either way two requests are counted once.
  const summary = await waitUntil(async () => {
    const r = await call(page, "get_usage_summary", {});
    return r.body?.totalRequests === 2 ? r.body : null;
  }, "the request log does not hold the two responses", 15000);
  assert(summary.realTotalTokens === 5000, `tokens: ${summary.realTotalTokens}`);
  // claude-sonnet-4-5 has a built-in price: 3000 input and 2000 output tokens at 3 and 15 per million.
  assert(summary.totalCost === "0.039000", `cost: ${summary.totalCost}`);
  await dashboard.getByText("claude-sonnet-4-5").first().waitFor();
  await waitUntil(async () => (await dashboard.innerText()).includes("$0.04"), "the cost is not shown");
  const text = await dashboard.innerText();
  assert(text.includes("5K"), "the token total is not shown");
  assert(!RAW_KEY.test(text), `a raw text key is shown: ${text.match(RAW_KEY)?.[0]}`);
  await page.screenshot({ path: join(OUT, "usage-dashboard.png") });
});

// Each table's headings in the page's language, one above every column of its rows.
const HEADINGS = {
  en: {
    "By client": ["Client", "Requests", "Tokens", "Cost"],
    Models: ["Model", "Requests", "Tokens", "Cost", "Speed"],
    Providers: ["Provider", "Client", "Requests", "Success rate", "Tokens", "Cost"],
  },
  zh: {
    按客户端: ["客户端", "请求数", "Token", "费用"],
    模型: ["模型", "请求数", "Token", "费用", "速度"],
    供应商: ["供应商", "客户端", "请求数", "成功率", "Token", "费用"],
  },
};

const SESSION_PROVIDER = { en: "Claude (Session)", zh: "Claude（会话）" };
const RECENT = { en: "Recent requests", zh: "最近请求" };
const TREND_TIP = {
  en: /^\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2} · Requests: \d+ · Cost: \S+$/,
  zh: /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2} · 请求：\d+ · 费用：\S+$/,
};
const REQUEST_TIME = { en: /^\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2}$/, zh: /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/ };

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await waitUntil(async () => (await call(page, "get_settings")).body?.language === lang, `the language ${lang} was not saved`);
}

// A long model name in a small window wraps only after one of its separators, never inside a part.
const LONG_MODEL = "anthropic/claude-sonnet-4-5-20250929-extended-thinking-preview";
async function brokenModelNames(dashboard) {
  return dashboard.locator("[data-testid=usage-model-name]").evaluateAll((cells) => cells.flatMap((cell) => {
    const chars = [];
    const walk = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walk.nextNode(); node; node = walk.nextNode())
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        chars.push({ c: node.data[i], top: Math.round(range.getBoundingClientRect().top) });
      }
    return chars.flatMap((ch, i) => (i > 0 && ch.top > chars[i - 1].top && !"-/._:@".includes(chars[i - 1].c)
      ? [`after "${chars.slice(0, i).map((x) => x.c).join("")}"`] : []));
  }));
}

test("a long model name wraps only after its separators in a small window, in English and in Chinese", async ({ page }) => {
  const size = page.viewportSize();
  await page.route("**/ipc/get_model_stats", async (route) => {
    const answer = await route.fetch();
    const rows = await answer.json();
    await route.fulfill({ response: answer, json: Array.isArray(rows) ? rows.map((r) => ({ ...r, model: LONG_MODEL })) : rows });
  });
  await page.setViewportSize({ width: 800, height: 600 });
  try {
    for (const lang of ["en", "zh"]) {
      await setLanguage(page, lang);
      await showMain(page);
      await page.locator("[data-testid=nav-usage]").click();
      const dashboard = page.locator("[data-testid=usage-dashboard]");
      await dashboard.locator("[data-testid=usage-model-name]", { hasText: "extended" }).first().waitFor();
      const broken = await brokenModelNames(dashboard);
      assert(broken.length === 0, `${lang}: the model name is broken inside a part: ${broken.join("; ")}`);
    }
  } finally {
    await page.unroute("**/ipc/get_model_stats");
    if (size) await page.setViewportSize(size);
    await setLanguage(page, "en");
  }
});

test("the usage tables have their column headings, in English and in Chinese", async ({ page }) => {
  for (const lang of ["en", "zh"]) {
    await setLanguage(page, lang);
    await showMain(page);
    await page.locator("[data-testid=nav-usage]").click();
    const dashboard = page.locator("[data-testid=usage-dashboard]");
    for (const [title, expected] of Object.entries(HEADINGS[lang])) {
      const table = dashboard.locator(`section[aria-label="${title}"] table`);
      // The rows come with the request log; the session log above holds one of each.
      await table.locator("tbody tr").first().waitFor();
      const headings = (await table.locator("thead th").allInnerTexts()).map((h) => h.trim());
      assert(JSON.stringify(headings) === JSON.stringify(expected), `${lang} ${title}: ${JSON.stringify(headings)}`);
      const cells = await table.locator("tbody tr").first().locator("td").count();
      assert(cells === expected.length, `${lang} ${title}: ${cells} cells under ${expected.length} headings`);
    }
    // The session log's own provider and the request's time, both in the page's language.
    const provider = (await dashboard.locator('section[aria-label="' + Object.keys(HEADINGS[lang])[2] + '"] tbody tr td').first().innerText()).trim();
    assert(provider === SESSION_PROVIDER[lang], `${lang}: the session provider reads ${provider}`);
    const recent = dashboard.locator(`section[aria-label="${RECENT[lang]}"] tbody tr td`).first();
    await recent.waitFor();
    const time = (await recent.innerText()).trim();
    assert(REQUEST_TIME[lang].test(time), `${lang}: the request's time reads ${time}`);
    // A trend bar names what each of its numbers counts, its time in the page's form.
    const tip = await dashboard.locator("[data-testid=usage-trend-bar]").last().getAttribute("title");
    assert(TREND_TIP[lang].test(tip ?? ""), `${lang}: the trend bar's tooltip reads ${tip}`);
  }
  await page.screenshot({ path: join(OUT, "usage-headings-zh.png") });
  await setLanguage(page, "en");
});

test("a range without usage reads as such", async ({ page }) => {
  const r = await call(page, "get_usage_summary", { startDate: 0, endDate: 1000 });
  assert(r.status === 200 && r.body.totalRequests === 0 && r.body.totalCost === "0.000000", JSON.stringify(r));
  const bad = await call(page, "get_usage_summary", { startDate: 1.5 });
  assert(bad.status !== 200, "a fractional start date was accepted");
});

runPageChecks("usage", tests, {
  out: OUT,
  prepare(home) {
    const dir = join(home, ".claude", "projects", "-home-e2e-proj");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "sess-e2e.jsonl"), sessionLog());
  },
});

// Browser checks of the page's words and looks, in English and Chinese: numbers with their
// plural forms, an application error in the page's language with its own words under Details,
// the unified Codex history warning in full, readable diff lines and search marks in the dark
// theme, and a usage table whose columns keep apart in an 800 px window.
//
// usage: node e2e/words.mjs <path to quvixhub>
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, catchNewPages, loadAs, paintTheme, runPageChecks, showMain, showSettings, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const SESSION = "2b1c9d2e-1111-4a5b-8c9d-000000000001";
const USAGE_SESSION = "2b1c9d2e-2222-4a5b-8c9d-000000000002";
const MODEL = "claude-sonnet-4-5-20250929";
const USAGE_REQUESTS = 111;

// One Claude Code session a day and two hours old: a question, an Edit of one line, a reply.
function editSession() {
  const start = Date.now() - 26 * 3600_000;
  const at = (n) => new Date(start + n * 1000).toISOString();
  const base = { isSidechain: false, userType: "external", cwd: "/work/alpha", sessionId: SESSION, version: "2.0.0" };
  const lines = [
    { ...base, type: "user", uuid: "u0", parentUuid: null, timestamp: at(0), message: { role: "user", content: "Raise the limit in the helper" } },
    { ...base, type: "assistant", uuid: "u1", parentUuid: "u0", timestamp: at(1), message: { id: "msg_1", role: "assistant", model: "claude-test-model",
      type: "message", content: [{ type: "tool_use", id: "toolu_edit", name: "Edit",
        input: { file_path: "/work/alpha/helper.js", old_string: "const limit = 1;", new_string: "const limit = 2;" } }] } },
    { ...base, type: "user", uuid: "u2", parentUuid: "u1", timestamp: at(2), message: { role: "user",
      content: [{ type: "tool_result", tool_use_id: "toolu_edit", content: "The file has been updated." }] } },
    { ...base, type: "assistant", uuid: "u3", parentUuid: "u2", timestamp: at(3), message: { id: "msg_2", role: "assistant", model: "claude-test-model",
      type: "message", content: [{ type: "text", text: "The limit is now two; the quartz-heron check passes." }] } },
  ];
  return `${lines.map((l) => JSON.stringify(l)).join("\n")}\n`;
}

// A session of many answered prompts an hour ago, large enough that the usage table's numbers
// are wide: 111 requests, 13.3M tokens.
function usageSession() {
  const start = Date.now() - 3600_000;
  const lines = [];
  let parent = null;
  for (let i = 0; i < USAGE_REQUESTS; i++) {
    const q = `q-${i}`;
    const r = `r-${i}`;
    const ts = new Date(start + i * 2000).toISOString();
    lines.push({ type: "user", sessionId: USAGE_SESSION, uuid: q, parentUuid: parent, timestamp: ts, cwd: "/work/beta",
      message: { role: "user", content: `usage prompt ${i}` } });
    lines.push({ type: "assistant", sessionId: USAGE_SESSION, uuid: r, parentUuid: q, timestamp: ts, cwd: "/work/beta",
      message: { id: `msg_usage_${i}`, model: MODEL, content: [{ type: "text", text: "ok" }], stop_reason: "end_turn",
        usage: { input_tokens: 100_000, output_tokens: 20_000, cache_read_input_tokens: 0, cache_creation_input_tokens: 0 } } });
    parent = r;
  }
  return `${lines.map((l) => JSON.stringify(l)).join("\n")}\n`;
}

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await showMain(page);
}

async function openSessions(page, app = "all") {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Sessions|会话)$/ }).click();
  await page.locator("[data-testid=sessions-page], [data-testid=session-reader]").first().waitFor();
  if (await page.locator("[data-testid=reader-back]").count()) await page.locator("[data-testid=reader-back]").click();
  await page.locator("[data-testid=sessions-page]").waitFor();
  await page.locator("[data-testid=sessions-app-filter]").click();
  await page.locator(`[data-testid=sessions-app-${app}]`).click();
  const folded = page.locator("[data-testid=session-group][aria-expanded=false]");
  while (await folded.count()) await folded.first().click();
}

/** WCAG contrast of an element's text against its own background (the first opaque one up the tree). */
const contrastOf = (locator) => locator.evaluate((el) => {
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) throw new Error(`unexpected colour ${c}`);
    const [r, g, b, a = 1] = m[1].split(",").map((x) => Number(x.trim()));
    return { r, g, b, a };
  };
  let bg = null;
  for (let node = el; node && !bg; node = node.parentElement) {
    const c = parse(getComputedStyle(node).backgroundColor);
    if (c.a >= 0.99) bg = c;
  }
  const fg = parse(getComputedStyle(el.querySelector("span:last-child") ?? el).color);
  const lum = ({ r, g, b }) => {
    const ch = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
  };
  const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return { ratio: (hi + 0.05) / (lo + 0.05), fg: getComputedStyle(el).color, bg: `rgb(${bg.r}, ${bg.g}, ${bg.b})` };
});

test("dark theme: a diff line and a search mark are readable", async ({ page }) => {
  await openSessions(page);
  await page.locator("[data-testid=session-row]").filter({ hasText: "Raise the limit" }).locator("button[id^=session-open]").click();
  const reader = page.locator("[data-testid=session-reader]");
  await reader.locator("[data-testid=final-row]").first().waitFor();
  if (await reader.locator("[data-testid=timeline-row] button[aria-expanded=false]").count())
    await reader.locator("[data-testid=timeline-row] button[aria-expanded=false]").first().click();
  const step = reader.locator("[data-testid=step-row]").first();
  await step.waitFor();
  if ((await step.locator("button[aria-expanded]").first().getAttribute("aria-expanded")) === "false") await step.locator("button[aria-expanded]").first().click();
  const added = reader.locator("[data-testid=diff-view] > div", { hasText: "const limit = 2;" }).first();
  const removed = reader.locator("[data-testid=diff-view] > div", { hasText: "const limit = 1;" }).first();
  await added.waitFor();
  await reader.locator("[data-testid=reader-find]").click();
  await reader.locator("[data-testid=reader-find-input]").fill("quartz-heron");
  const mark = reader.locator("[data-testid=final-row] mark").first();
  await mark.waitFor();
  try {
    await paintTheme(page, true);
    for (const [what, el] of [["an added line", added], ["a removed line", removed], ["a search mark", mark]]) {
      const c = await contrastOf(el);
      assert(c.ratio >= 4.5, `${what} in the dark theme: ${c.fg} on ${c.bg}, contrast ${c.ratio.toFixed(2)}`);
    }
    await page.screenshot({ path: join(OUT, "words-dark-diff.png") });
  } finally {
    await paintTheme(page, false);
  }
  await reader.locator("[data-testid=reader-back]").click();
});

for (const lang of ["en", "zh"]) {
  test(`${lang}: a count of one reads in the singular`, async ({ page }) => {
    await setLanguage(page, lang);
    try {
      // One client's list shows each project's count and age.
      await openSessions(page, "claude");
      const list = page.locator("[data-testid=sessions-page]");
      const expect = lang === "en"
        ? { group: "1 session · 1 day ago", selected: "1 session selected", del: "Delete 1 session", wrong: /\b1 (sessions|days)\b/ }
        : { group: "1 个会话 · 1 天前", selected: "已选择 1 个会话", del: "删除 1 个会话", wrong: /\b(sessions?|days?) ?(ago|selected)?\b/ };
      await list.getByText(expect.group).waitFor();
      // Choosing one session: the selection bar counts it in the singular.
      const row = page.locator("[data-testid=session-row]").filter({ hasText: "Raise the limit" });
      await row.hover();
      await row.getByRole("checkbox").check();
      const bar = page.locator("[data-testid=sessions-bar]");
      await bar.getByText(expect.selected).waitFor();
      assert((await page.locator("[data-testid=sessions-bar-delete]").innerText()).trim() === expect.del, "the delete button's count");
      const text = (await list.innerText()).replace(/Raise the limit in the helper|usage prompt \d+|Last: .*|最后：.*/g, "");
      assert(!expect.wrong.test(text), `a plural that does not fit one: ${text.match(expect.wrong)?.[0]}`);
      await page.screenshot({ path: join(OUT, `words-sessions-${lang}.png`) });
      await bar.getByRole("button", { name: lang === "en" ? "Cancel" : "取消" }).click();
    } finally {
      if (lang !== "en") await setLanguage(page, "en");
    }
  });

  test(`${lang}: the skills search shows its whole placeholder`, async ({ page }) => {
    await setLanguage(page, lang);
    try {
      await showMain(page);
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Skills|技能)$/ }).click();
      // The search shows once there is a skill: the one found in Claude Code's folder is taken in.
      const input = page.locator("[data-testid=skills-search]");
      await page.locator("[data-testid=skills-search], [data-testid=skills-empty-import]").first().waitFor();
      if (await page.locator("[data-testid=skills-empty-import]").count()) {
        await page.locator("[data-testid=skills-empty-import]").click();
        await page.locator("[data-testid=skills-import-dialog][open] [data-testid=skills-import-confirm]").click();
      }
      await input.waitFor();
      const fit = await input.evaluate((el) => {
        const style = getComputedStyle(el);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = style.font;
        const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { text: el.placeholder, needed: ctx.measureText(el.placeholder).width, room };
      });
      assert(fit.needed <= fit.room, `"${fit.text}" needs ${fit.needed.toFixed(0)} px, has ${fit.room.toFixed(0)}`);
    } finally {
      if (lang !== "en") await setLanguage(page, "en");
    }
  });

  test(`${lang}: a folder that does not open says so in the page's language, the tool's output under Details`, async ({ page }) => {
    const answer = "打开文件夹失败: xdg-open exited with code 3\n/usr/bin/xdg-open: line 881: x-www-browser: not found\nno method available";
    await page.route("**/ipc/open_skill_dir", (route) =>
      route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify(answer) }));
    await setLanguage(page, lang);
    try {
      await showMain(page);
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Skills|技能)$/ }).click();
      await page.locator("[data-testid=skill-menu-local-helper]").click();
      await page.locator("[data-testid=skill-open-folder]").click();
      const shown = page.locator("[data-toast=error]").first();
      await shown.waitFor();
      const text = await shown.innerText();
      const expected = lang === "en" ? "Could not open the folder: xdg-open exited with code 3" : "打开文件夹失败: xdg-open exited with code 3";
      assert(text.includes(expected) && !text.includes("line 881"), `the toast: ${text}`);
      if (lang === "en") assert(!/[\u3400-\u9fff]/.test(text), `Chinese on the English page: ${text}`);
      await shown.locator("[data-testid=toast-details] summary").click();
      // The tool's own output, without the line the message already says.
      const folded = await shown.locator("[data-testid=toast-details] pre").innerText();
      assert(folded === answer.split("\n").slice(1).join("\n"), `the tool's output is not under Details: ${folded}`);
      await page.screenshot({ path: join(OUT, `words-folder-error-${lang}.png`) });
      await shown.locator("[data-testid=toast-close]").click();
    } finally {
      await page.unroute("**/ipc/open_skill_dir");
      if (lang !== "en") await setLanguage(page, "en");
    }
  });

  // The program's opener fails (no browser or file manager on its machine): the page says so in
  // its language and shows what was to be opened, with a copy button; the shell's words only
  // under Details; a sign-in whose page did not open shows its link instead of "the page that opened".
  // A browser tab opens an address itself and never meets the opener; the program's own window
  // asks the program for addresses too.
  test(`${lang}: an address, a folder and a sign-in page that do not open show what to open by hand`, async (ctx) => {
    const { page } = ctx;
    const shell = "打开链接失败: xdg-open exited with code 3: /usr/bin/xdg-open: 882: www-browser: not found";
    const folder = "/home/u/.quvix/skills/local-helper";
    const words = lang === "en"
      ? { address: "This computer could not open the address", folder: "This computer could not open the folder", copy: "Copy",
        signIn: "The sign-in page could not be opened on this computer", code: "Then enter this code on that page", opened: "page that opened" }
      : { address: "此电脑无法打开该地址", folder: "此电脑无法打开该文件夹", copy: "复制",
        signIn: "此电脑无法打开登录页面", code: "然后在该页面中输入此代码", opened: "打开的页面" };
    const fail = (body) => (route) => route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify(body) });
    await page.route("**/ipc/open_external", fail(shell));
    await page.route("**/ipc/open_skill_dir", fail({ message: `打开文件夹失败: ${shell.slice(8)}`, folder }));
    await setLanguage(page, lang);
    const expectShown = async (headline, target) => {
      const shown = page.locator("[data-toast=error]").filter({ hasText: headline }).first();
      await shown.waitFor();
      const text = await shown.innerText();
      assert(text.includes(target) && !text.includes("www-browser"), `the toast: ${text}`);
      await shown.locator("[data-testid=toast-details] summary").click();
      assert((await shown.locator("[data-testid=toast-details] pre").innerText()).includes("www-browser"), "the opener's words are not under Details");
      assert((await shown.locator("[data-testid=toast-action]").innerText()) === words.copy, "no copy button");
      await shown.locator("[data-testid=toast-close]").click();
    };
    const pages = await catchNewPages(page);
    const website = page.locator("[data-testid=official-website]");
    const openWebsite = async () => {
      await showSettings(page);
      await page.locator("[data-testid=nav-section-about]").click().catch(() => {});
      await website.click();
    };
    try {
      await openWebsite();
      await waitUntil(async () => pages.opened.length > 0, "the browser tab did not open the web site");
      assert(pages.opened.length === 1 && pages.opened[0].startsWith("https://"), `opened: ${JSON.stringify(pages.opened)}`);
      assert((await page.locator("[data-toast=error]").filter({ hasText: words.address }).count()) === 0, "the browser tab says it could not open the address");
      await showMain(page);
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Skills|技能)$/ }).click();
      await page.locator("[data-testid=skill-menu-local-helper]").click();
      await page.locator("[data-testid=skill-open-folder]").click();
      // The skill row's own sentence heads the toast; the path to copy comes below it.
      const headline = lang === "en" ? "Couldn't open the folder" : "无法打开文件夹";
      const rowToast = page.locator("[data-toast=error]").filter({ hasText: words.folder }).first();
      await rowToast.waitFor();
      assert((await rowToast.innerText()).trim().startsWith(headline), `the skill's toast: ${await rowToast.innerText()}`);
      await expectShown(words.folder, folder);

      // A skill from a repository, read by the page from here on: its repository page opens below.
      await page.route("**/ipc/get_installed_skills", (route) => route.fulfill({ status: 200, contentType: "application/json",
        body: JSON.stringify([{ id: "acme/kit:sheet-kit", name: "Sheet Kit", directory: "sheet-kit", repoOwner: "acme", repoName: "kit", apps: {} }]) }));
      // The same repository as Discover reads it, with a skill whose docs have their own page.
      const answer = (value) => (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(value) });
      await page.route("**/ipc/get_skill_repos", answer([{ owner: "acme", name: "kit", branch: "main", enabled: true }]));
      await page.route("**/ipc/discover_available_skills", answer({ failures: [], skills: [{ key: "acme/kit:deck-kit", name: "Deck Kit",
        description: "Slides", directory: "deck-kit", readmeUrl: "https://github.com/acme/kit/tree/main/deck-kit", repoOwner: "acme", repoName: "kit", repoBranch: "main" }] }));
      await loadAs(ctx, true);
      await openWebsite();
      await expectShown(words.address, "https://");
      // A skill's repository page that does not open says so as well, with its address to copy.
      await showMain(page);
      await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Skills|技能)$/ }).click();
      await page.locator("[data-testid=skill-row-sheet-kit]").getByRole("button", { name: "acme/kit", exact: true }).click();
      await expectShown(words.address, "https://github.com/acme/kit");
      // So do a Discover row's docs and a repository's page opened from the repository manager.
      await page.locator("[data-testid=skills-tab-discover]").click();
      await page.locator("[data-testid=discover-docs-deck-kit]").click();
      await expectShown(words.address, "https://github.com/acme/kit/tree/main/deck-kit");
      await page.locator("[data-testid=discover-repo-filter]").click();
      await page.locator("[data-testid=discover-manage-repos]").click();
      await page.locator("[data-testid=skills-repo-open-acme-kit]").click();
      await expectShown(words.address, "https://github.com/acme/kit");
      await page.keyboard.press("Escape");
      await page.locator("[data-testid=skills-repo-manager]").waitFor({ state: "hidden" });

      // A device-code sign-in whose page the opener could not open.
      const reply = { device_code: "dc-open", user_code: "QX-4242", verification_uri: "https://auth.example.test/device",
        interval: 5, expires_in: 900, browser_opened: false };
      await page.route("**/ipc/auth_start_login", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) }));
      await page.route("**/ipc/auth_poll_for_account", (route) => route.fulfill({ status: 200, contentType: "application/json", body: "null" }));
      await page.route("**/ipc/copy_text_to_clipboard", (route) => route.fulfill({ status: 200, contentType: "application/json", body: "null" }));
      const seeded = await call(page, "add_provider", { app: "codex", addToLive: false,
        provider: { id: `codex-open-${lang}`, name: `Codex Open ${lang}`, category: "official", createdAt: 1, settingsConfig: { auth: {}, config: "" } } });
      assert(seeded.status === 200, `seed: ${JSON.stringify(seeded.body)}`);
      await page.reload();
      await showMain(page);
      await page.locator("[data-testid=nav-app-codex]").click();
      await page.locator("[data-testid=provider-card]")
        .filter({ has: page.locator("[data-testid=provider-name]", { hasText: new RegExp(`^Codex Open ${lang}$`) }) })
        .locator("[data-testid=edit-provider]").click();
      await page.locator("[data-testid=chatgpt-account]").selectOption({ label: lang === "en" ? "Add or manage ChatGPT accounts" : "添加或管理 ChatGPT 账号" });
      const centre = page.locator("[data-testid=accounts-centre-sheet]");
      await centre.waitFor();
      const xai = centre.locator("[data-testid=account-section-xai_oauth]");
      await xai.getByRole("button", { name: lang === "en" ? "Add account" : "添加账号" }).click();
      const pending = xai.locator("[data-testid=sign-in-pending]");
      await pending.locator("[data-testid=sign-in-open-failed]").getByText(words.signIn, { exact: false }).waitFor();
      const link = pending.locator("[data-testid=sign-in-link]");
      assert((await link.getAttribute("href")) === reply.verification_uri && (await link.innerText()) === reply.verification_uri,
        "the link to open by hand is not shown");
      const text = await pending.innerText();
      assert(text.includes(words.code) && text.includes("QX-4242") && !text.includes(words.opened), `the pending note: ${text}`);
      assert(!(await pending.locator("details").isVisible()) || !text.includes("www-browser"), "the opener's words are shown outside Details");
      await page.screenshot({ path: join(OUT, `words-open-failed-${lang}.png`) });
      await xai.getByRole("button", { name: lang === "en" ? "Cancel" : "取消" }).click();
      assert(pages.opened.length === 1, `the program's window opened pages itself: ${JSON.stringify(pages.opened)}`);
    } finally {
      await pages.stop();
      for (const r of ["open_external", "open_skill_dir", "auth_start_login", "auth_poll_for_account", "copy_text_to_clipboard", "get_installed_skills",
        "get_skill_repos", "discover_available_skills"])
        await page.unroute(`**/ipc/${r}`);
      // The accounts centre and the provider form close with the page.
      await loadAs(ctx, false);
      await showMain(page);
      if (lang !== "en") await setLanguage(page, "en");
    }
  });

  test(`${lang}: the unified Codex history warning says what changes`, async ({ page }) => {
    await setLanguage(page, lang);
    try {
      await showSettings(page);
      await page.locator("[data-testid=nav-section-appConfig]").click();
      await page.getByRole("switch", { name: lang === "en" ? "Unified Codex session history" : "统一 Codex 会话历史" }).click();
      const ask = page.locator("[data-testid=unify-codex-on][open]");
      await ask.waitFor();
      const text = await ask.innerText();
      const needed = lang === "en"
        ? ["read-only in newer Codex", "Restart Codex after the migration", "encrypted_content", "~/.quvix/backups"]
        : ["只读", "请重启 Codex", "encrypted_content", "~/.quvix/backups"];
      for (const part of needed) assert(text.includes(part), `the warning lacks "${part}": ${text}`);
      await page.screenshot({ path: join(OUT, `words-unify-${lang}.png`) });
      await ask.getByRole("button", { name: lang === "en" ? "Cancel" : "取消" }).click();
      assert((await call(page, "get_settings")).body?.unifyCodexSessionHistory !== true, "cancelling switched it on");
    } finally {
      if (lang !== "en") await setLanguage(page, "en");
    }
  });
}

test("at 800 px the usage tables keep a gap between their columns", async ({ page }) => {
  await page.setViewportSize({ width: 800, height: 600 });
  try {
    await showMain(page);
    await page.locator("[data-testid=nav-usage]").click();
    const dashboard = page.locator("[data-testid=usage-dashboard]");
    await dashboard.waitFor();
    await dashboard.getByRole("button", { name: "Read session logs" }).click();
    await waitUntil(async () => (await call(page, "get_usage_summary", {})).body?.totalRequests === USAGE_REQUESTS,
      "the request log does not hold the session's requests");
    await dashboard.getByText(MODEL).first().waitFor();
    // Every pair of neighbouring cells with text: the text boxes stay at least 4 px apart.
    const touching = await dashboard.evaluate((root) => {
      const out = [];
      for (const tr of root.querySelectorAll("tbody tr")) {
        const boxes = [...tr.children].map((td) => {
          const range = document.createRange();
          range.selectNodeContents(td);
          const r = range.getBoundingClientRect();
          return { text: td.textContent, left: r.left, right: r.right };
        }).filter((b) => b.text.trim() !== "");
        for (let i = 1; i < boxes.length; i++) {
          if (boxes[i].left - boxes[i - 1].right < 4) out.push(`${boxes[i - 1].text}|${boxes[i].text} (${(boxes[i].left - boxes[i - 1].right).toFixed(1)} px)`);
        }
      }
      return out;
    });
    await page.screenshot({ path: join(OUT, "words-usage-800.png") });
    assert(touching.length === 0, `cells run together: ${touching.join(", ")}`);
  } finally {
    await page.setViewportSize({ width: 1100, height: 650 });
  }
});

await runPageChecks("words", tests, {
  out: OUT,
  prepare(home) {
    const alpha = join(home, ".claude", "projects", "-work-alpha");
    mkdirSync(alpha, { recursive: true });
    writeFileSync(join(alpha, `${SESSION}.jsonl`), editSession());
    const beta = join(home, ".claude", "projects", "-work-beta");
    mkdirSync(beta, { recursive: true });
    writeFileSync(join(beta, `${USAGE_SESSION}.jsonl`), usageSession());
    const skill = join(home, ".claude", "skills", "local-helper");
    mkdirSync(skill, { recursive: true });
    writeFileSync(join(skill, "SKILL.md"), "---\nname: Local Helper\ndescription: Helps locally\n---\n# Local Helper\n");
  },
});

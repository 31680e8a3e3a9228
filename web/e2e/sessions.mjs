// Browser checks of the session manager page: the real executable on a throwaway home holding
// small session stores of Claude Code and Codex, driven through Debian's Chromium, in English
// and Chinese: the list and its client filter, opening a session, a long one streamed in
// chunks, a cut block expanded, an image, the searches, the Markdown export and deletion.
//
// usage: node e2e/sessions.mjs <path to quvixhub>
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { assert, call, closeToasts, handledQueued, loadAs, menuItemsHiddenAtFoot, runPageChecks, showMain, showSettings, toastShown, waitUntil } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
const RAW_KEY = /\bsessionManager\.[a-z][A-Za-z.]+/;

// ---- the stores ---------------------------------------------------------------------------------

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function png(width, height, rgb) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const DAY = Date.parse("2026-12-18T09:00:00Z");
const iso = (minutes) => new Date(DAY + minutes * 60_000).toISOString();
const CLAUDE_LOGIN = "1f0c9d2e-1111-4a5b-8c9d-000000000001";
const CLAUDE_LONG = "1f0c9d2e-2222-4a5b-8c9d-000000000002";
const CODEX_ID = "0199aa00-3333-7c00-8d00-000000000003";
const LONG_OUTPUT = Array.from({ length: 120 }, (_, i) => `build step ${i}: ok`).join("\n") + "\nTAIL-MARKER-OF-OUTPUT";
const LONG_TURNS = 160;
// The long session's turn whose question carries a screenshot, well below the reader's first view.
const IMAGE_TURN = 12;

function claudeLines(sessionId, cwd, turns) {
  const lines = [];
  let parent = null;
  let n = 0;
  const push = (o) => {
    const uuid = `${sessionId.slice(0, 8)}-u${n++}`;
    lines.push(JSON.stringify({ parentUuid: parent, isSidechain: false, userType: "external", cwd, sessionId, version: "2.0.0",
      uuid, timestamp: iso(n), ...o }));
    parent = uuid;
  };
  for (const t of turns) {
    push({ type: "user", message: { role: "user", content: t.user } });
    for (const step of t.steps ?? []) {
      push({ type: "assistant", message: { id: `msg_${n}`, role: "assistant", model: "claude-test-model", type: "message",
        content: [{ type: "tool_use", id: step.id, name: "Bash", input: { command: step.command } }] } });
      push({ type: "user", message: { role: "user", content: [{ type: "tool_result", tool_use_id: step.id, content: step.output }] } });
    }
    push({ type: "assistant", message: { id: `msg_${n}`, role: "assistant", model: "claude-test-model", type: "message",
      content: [{ type: "text", text: t.reply }] } });
  }
  return `${lines.join("\n")}\n`;
}

function prepare(home) {
  const projects = join(home, ".claude", "projects", "-work-alpha");
  mkdirSync(projects, { recursive: true });
  const image = png(24, 16, [220, 40, 40]).toString("base64");
  writeFileSync(join(projects, `${CLAUDE_LOGIN}.jsonl`), claudeLines(CLAUDE_LOGIN, "/work/alpha", [
    { user: [{ type: "text", text: "Fix the login bug on the sign-in form" }, { type: "image", source: { type: "base64", media_type: "image/png", data: image } }],
      steps: [{ id: "toolu_01", command: "npm run build", output: LONG_OUTPUT }],
      reply: "The login form now checks the **password** field. The zebra-quartz token expired early." },
    { user: "Thanks, also update the README", reply: `Done: the **README** mentions the \`new check\`. The open points are in [the notes](${join(home, "notes", "todo.md")}).` },
  ]));
  writeFileSync(join(projects, `${CLAUDE_LONG}.jsonl`), claudeLines(CLAUDE_LONG, "/work/alpha",
    Array.from({ length: LONG_TURNS }, (_, i) => ({
      user: i === IMAGE_TURN ? [{ type: "text", text: `Long session question ${i}` }, { type: "image", source: { type: "base64", media_type: "image/png", data: image } }]
        : `Long session question ${i}`,
      reply: `Long session answer ${i}`,
    }))));
  const day = join(home, ".codex", "sessions", "2026", "12", "18");
  mkdirSync(day, { recursive: true });
  const codex = [
    { timestamp: iso(200), type: "session_meta", payload: { id: CODEX_ID, timestamp: iso(200), cwd: "/work/beta", originator: "codex_cli_rs", cli_version: "0.50.0", source: "cli" } },
    { timestamp: iso(201), type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: "Explain the payment retry loop" }] } },
    { timestamp: iso(202), type: "response_item", payload: { type: "message", role: "assistant", content: [{ type: "output_text", text: "The retry loop backs off twice." }] } },
  ];
  writeFileSync(join(day, `rollout-2026-12-18T12-20-00-${CODEX_ID}.jsonl`), `${codex.map((l) => JSON.stringify(l)).join("\n")}\n`);
}

// ---- helpers ------------------------------------------------------------------------------------

async function setLanguage(page, lang) {
  await showSettings(page);
  await page.locator("[data-testid=language-select]").selectOption(lang);
  await page.locator(`html[lang="${lang}"]`).waitFor();
  await showMain(page);
}

async function openSessions(page) {
  await showMain(page);
  await page.locator("[data-testid=sidebar]").getByRole("button", { name: /^(Sessions|会话)$/ }).click();
  // The page comes back with the reader open when a check left it there.
  await page.locator("[data-testid=sessions-page], [data-testid=session-reader]").first().waitFor();
  if (await page.locator("[data-testid=reader-back]").count()) await page.locator("[data-testid=reader-back]").click();
  await page.locator("[data-testid=sessions-page]").waitFor();
  const search = page.locator("[data-testid=sessions-search] input");
  if (await search.inputValue()) await search.fill("");
}

async function chooseApp(page, app) {
  await page.locator("[data-testid=sessions-app-filter]").click();
  await page.locator(`[data-testid=sessions-app-${app}]`).click();
}

const rowTitles = (page) => page.locator("[data-testid=session-title]").allInnerTexts();

async function expandAllGroups(page) {
  for (const g of await page.locator("[data-testid=session-group][aria-expanded=false]").all()) await g.click();
}

async function openSession(page, title) {
  await expandAllGroups(page);
  await page.locator("[data-testid=session-row]").filter({ hasText: title }).locator("button[id^=session-open]").click();
  await page.locator("[data-testid=session-reader]").waitFor();
}

async function noRawKeys(page) {
  const text = await page.locator("[data-testid=sessions-page], [data-testid=session-reader]").first().innerText();
  assert(!RAW_KEY.test(text), `an untranslated key is on the page: ${text.match(RAW_KEY)?.[0]}`);
}

// ---- checks -------------------------------------------------------------------------------------

test("the list shows each client's sessions and filters by client", async ({ page }) => {
  await openSessions(page);
  await chooseApp(page, "claude");
  await expandAllGroups(page);
  await waitUntil(async () => (await rowTitles(page)).length === 2, "the two Claude Code sessions are not listed");
  const claude = await rowTitles(page);
  assert(claude.some((t) => t.startsWith("Fix the login bug")), `Claude titles: ${claude}`);
  // The last message is previewed as its words, without Markdown's marks.
  const login = page.locator("[data-testid=session-row]").filter({ hasText: "Fix the login bug" });
  await login.getByText("the README mentions the new check", { exact: false }).waitFor();
  assert(!/\*\*|`/.test(await login.innerText()), `Markdown marks in the preview: ${await login.innerText()}`);
  await chooseApp(page, "codex");
  await expandAllGroups(page);
  await waitUntil(async () => (await rowTitles(page)).join("|") === "Explain the payment retry loop", "the Codex filter does not show only the Codex session");
  // The app menu puts the clients with sessions first; one without any says so in words.
  await page.locator("[data-testid=sessions-app-filter]").click();
  const gemini = await page.locator("[data-testid=sessions-app-gemini]").innerText();
  assert(/·\s*None$/.test(gemini.trim()), `an app without sessions reads ${gemini}`);
  const claudeEntry = await page.locator("[data-testid=sessions-app-claude]").innerText();
  assert(/·\s*2$/.test(claudeEntry.trim()), `Claude Code's entry reads ${claudeEntry}`);
  await page.locator("[data-testid=sessions-app-all]").click();
  await expandAllGroups(page);
  await waitUntil(async () => (await rowTitles(page)).length === 3, "all apps do not show the three sessions");
  await page.locator("[data-testid=sessions-group-time]").click();
  await waitUntil(async () => (await rowTitles(page)).length === 3, "grouping by time lost sessions");
  await page.locator("[data-testid=sessions-group-project]").click();
  await noRawKeys(page);
  await page.screenshot({ path: join(OUT, "sessions-list-en.png") });
});

test("any text in the search field, a blank too, lists the sessions of collapsed groups", async ({ page }) => {
  await openSessions(page);
  await chooseApp(page, "claude");
  for (const g of await page.locator("[data-testid=session-group][aria-expanded=true]").all()) await g.click();
  await waitUntil(async () => (await rowTitles(page)).length === 0, "a collapsed group still lists its sessions");
  const input = page.locator("[data-testid=sessions-search] input");
  await input.fill(" ");
  await waitUntil(async () => (await rowTitles(page)).length === 2, "a blank in the search field left the groups collapsed");
  await input.fill("");
  await waitUntil(async () => (await rowTitles(page)).length === 0, "clearing the field did not fold the groups back");
});

test("a session opens with its question, steps, reply and image; a cut output expands", async ({ page }) => {
  await openSessions(page);
  await chooseApp(page, "claude");
  await openSession(page, "Fix the login bug");
  const reader = page.locator("[data-testid=session-reader]");
  await reader.locator("[data-testid=question-row]").first().filter({ hasText: "sign-in form" }).waitFor();
  await waitUntil(() => reader.locator("[data-testid=reader-back]").evaluate((el) => el === document.activeElement), "the reader's back button is not focused");
  // A wheel over the reader stays in the page, as one over the list does: the shell never sees it.
  await reader.evaluate((el) => {
    window.__wheels = { reader: 0, shell: 0 };
    el.addEventListener("wheel", () => { window.__wheels.reader++; });
    document.addEventListener("wheel", () => { window.__wheels.shell++; });
  });
  await reader.locator("[data-testid=question-row]").first().hover();
  await page.mouse.wheel(0, 40);
  await waitUntil(() => page.evaluate(() => window.__wheels.reader > 0), "the wheel did not reach the reader");
  assert(await page.evaluate(() => window.__wheels.shell) === 0, "a wheel in the reader reached the shell");
  await reader.locator("[data-testid=final-row]").first().filter({ hasText: "zebra-quartz" }).waitFor();
  assert(await reader.locator("[data-testid=final-row] strong").first().innerText() === "password", "the reply's Markdown is not rendered");
  // A path under the user's home (here no /home/<user>) is named from "~/".
  await reader.locator("[data-testid=final-row] button", { hasText: /^~\/notes\/todo\.md$/ }).waitFor();
  // The pasted screenshot comes from the image command.
  const img = reader.locator("[data-testid=question-row] [data-testid=session-image] img").first();
  await img.waitFor();
  await waitUntil(() => img.evaluate((el) => el.complete && el.naturalWidth === 24), "the session image did not load");
  // "j" pressed in the image viewer belongs to the viewer: the list behind it does not jump.
  await img.click();
  const viewer = reader.locator("[role=dialog]").filter({ has: page.getByRole("button", { name: "Close image" }) });
  await viewer.waitFor();
  await page.keyboard.press("j");
  await viewer.getByRole("button", { name: "Close image" }).click();
  await viewer.waitFor({ state: "detached" });
  assert(await reader.locator("[data-testid=row-flash]").count() === 0, "j in the image viewer moved the list behind it");
  await page.keyboard.press("j");
  await reader.locator("[data-testid=row-flash]").first().waitFor();
  // The row a jump flashes stays readable: its text paints above the tint, not under it.
  const flashedText = await reader.locator("[data-testid=row-flash]").first().evaluate((flashEl) => {
    const row = flashEl.parentElement;
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.textContent.trim() ? 1 : 3) });
    const text = walker.nextNode();
    if (!text) return "no text";
    const range = document.createRange();
    range.selectNodeContents(text);
    const r = range.getBoundingClientRect();
    // The tint takes no pointer events: made hit-testable for this look, it shows what paints on top.
    flashEl.style.pointerEvents = "auto";
    const hit = document.elementFromPoint(r.left + Math.min(4, r.width / 2), r.top + r.height / 2);
    flashEl.style.pointerEvents = "";
    return hit && hit !== flashEl && (text.parentElement.contains(hit) || hit.contains(text)) ? "ok" : `covered by ${hit?.outerHTML.slice(0, 80)}`;
  });
  assert(flashedText === "ok", `the flashed row's text is hidden under its tint: ${flashedText}`);
  // The build step's output was cut: the whole text comes from the block content command.
  if (await reader.locator("[data-testid=timeline-row] button[aria-expanded=false]").count())
    await reader.locator("[data-testid=timeline-row] button[aria-expanded=false]").first().click();
  const step = reader.locator("[data-testid=step-row]").filter({ hasText: "npm run build" }).first();
  await step.waitFor();
  if ((await step.locator("button[aria-expanded]").first().getAttribute("aria-expanded")) === "false") await step.locator("button[aria-expanded]").first().click();
  const output = step.locator("[data-testid=tool-output-text]");
  await output.waitFor();
  assert(!(await output.innerText()).includes("TAIL-MARKER-OF-OUTPUT"), "the output preview is not cut");
  await output.locator("[data-testid=cut-show-all]").click();
  await waitUntil(async () => (await output.innerText()).includes("TAIL-MARKER-OF-OUTPUT"), "the whole output was not loaded");
  await noRawKeys(page);
  await page.screenshot({ path: join(OUT, "sessions-reader-en.png") });
  // Back by keyboard: the list comes back with the keyboard on the session it left.
  await reader.locator("[data-testid=reader-back]").focus();
  await page.keyboard.press("Enter");
  await page.locator("[data-testid=sessions-page]").waitFor();
  await waitUntil(() => page.evaluate(() => document.activeElement?.closest("[data-testid=session-row]")?.textContent?.includes("Fix the login bug") === true),
    "the row of the session left is not focused");
});

test("a long session streams in chunks to the last turn", async ({ page }) => {
  const names = [];
  const onRequest = (r) => {
    const m = /\/ipc\/([a-z_]+)/.exec(r.url());
    if (m) names.push(m[1]);
  };
  page.on("request", onRequest);
  // A second event stream of this window counts the chunks the stream command sends.
  await page.evaluate(() => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    window.__chunks = { messages: [], abort: new AbortController() };
    fetch("/events", { headers: { Authorization: `Bearer ${token}` }, signal: window.__chunks.abort.signal }).then(async (r) => {
      const reader = r.body.pipeThrough(new TextDecoderStream()).getReader();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        for (const m of value.matchAll(/"type":"messages","start":(\d+)/g)) window.__chunks.messages.push(Number(m[1]));
      }
    }).catch(() => {});
  });
  try {
    await openSessions(page);
    await chooseApp(page, "claude");
    await openSession(page, "Long session question 0");
    const progress = page.locator("[data-testid=reader-progress]");
    await waitUntil(async () => (await progress.innerText()).includes(`${LONG_TURNS} prompts`), "the long session did not finish loading");
    assert(names.includes("stream_session_messages"), "the session was not streamed");
    assert(!names.includes("get_session_messages"), "the stream fell back to the full message command");
    const starts = await page.evaluate(() => window.__chunks.messages);
    assert(starts.join(",") === "0,150,300", `the ${LONG_TURNS * 2} messages did not come in chunks of 150: ${starts}`);
    // Every chunk arrived: the last turn is there.
    await page.getByRole("button", { name: /Latest/ }).click();
    await page.locator("[data-testid=final-row]").filter({ hasText: `Long session answer ${LONG_TURNS - 1}` }).waitFor();
    // The outline follows the reading position: at the end its last entry is the active one, in its view.
    const active = page.locator("[data-testid=reader-outline] [data-outline-active=true]");
    await waitUntil(async () => (await active.count()) === 1 && (await active.innerText()).includes(`Long session question ${LONG_TURNS - 1}`),
      "the outline's active entry is not the last turn");
    await waitUntil(() => active.evaluate((el) => {
      const nav = el.closest("nav").getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return box.top >= nav.top - 1 && box.bottom <= nav.bottom + 1;
    }), "the outline did not scroll its active entry into view");
    await page.locator("[data-testid=reader-back]").click();
    // The whole-session command, written straight as text, answers the same messages.
    const listed = await call(page, "list_sessions");
    const long = listed.body.find((e) => e.providerId === "claude" && e.sourcePath.endsWith(`${CLAUDE_LONG}.jsonl`));
    assert(long, `the long session is not listed: ${JSON.stringify(listed.body).slice(0, 300)}`);
    const whole = await call(page, "get_session_messages", { providerId: "claude", sourcePath: long.sourcePath });
    assert(whole.status === 200 && Array.isArray(whole.body) && whole.body.length === LONG_TURNS * 2,
      `get_session_messages answered ${whole.status} with ${JSON.stringify(whole.body)?.slice(0, 200)}`);
    const last = whole.body[whole.body.length - 1];
    assert(last.role === "assistant" && JSON.stringify(last).includes(`Long session answer ${LONG_TURNS - 1}`),
      `the last message is not the last answer: ${JSON.stringify(last).slice(0, 200)}`);
  } finally {
    page.off("request", onRequest);
    await page.evaluate(() => window.__chunks?.abort.abort());
  }
});

test("a session image loads as its row comes within 200 px of the view, before it shows", async ({ page }) => {
  await openSessions(page);
  await chooseApp(page, "claude");
  await openSession(page, "Long session question 0");
  await waitUntil(async () => (await page.locator("[data-testid=reader-progress]").innerText()).includes(`${LONG_TURNS} prompts`),
    "the long session did not finish loading");
  const rows = page.locator("[data-testid=reader-rows]");
  // Scrolled down in small steps until the image's row is drawn below the view, then held with
  // the image 100 px under the view's bottom edge: near, not yet shown.
  const below = () => rows.evaluate(async (box, text) => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const row = [...box.querySelectorAll("[data-testid=question-row]")].find((r) => r.textContent.includes(text));
    const image = row?.querySelector("[data-testid=session-image]");
    if (!image) return null;
    return { gap: image.getBoundingClientRect().top - box.getBoundingClientRect().bottom, loaded: !!image.querySelector("img") };
  }, `Long session question ${IMAGE_TURN}`);
  let at = await below();
  for (let i = 0; i < 400 && !at; i++) {
    await rows.evaluate((box) => { box.scrollTop += 60; });
    at = await below();
  }
  assert(at && at.gap > 0, `the image's row was not drawn below the view: ${JSON.stringify(at)}`);
  for (let i = 0; i < 20 && Math.abs(at.gap - 100) > 20; i++) {
    await rows.evaluate((box, d) => { box.scrollTop += d; }, at.gap - 100);
    at = await below();
  }
  await waitUntil(async () => (at = await below())?.loaded === true, `the image 100 px below the view did not load: ${JSON.stringify(at)}`);
  assert(at.gap > 0, `the image was scrolled into view before it loaded: ${JSON.stringify(at)}`);
  await page.locator("[data-testid=reader-back]").click();
});

test("a far find match lands in the middle of the view, a far outline entry at its top", async ({ page }) => {
  await openSessions(page);
  await chooseApp(page, "claude");
  await openSession(page, "Long session question 0");
  await waitUntil(async () => (await page.locator("[data-testid=reader-progress]").innerText()).includes(`${LONG_TURNS} prompts`),
    "the long session did not finish loading");
  // Where a row sits in the list's box; null while it is not drawn.
  const place = (type, text) => page.locator("[data-testid=reader-rows]").evaluate((box, [type, text]) => {
    const row = [...box.querySelectorAll(`[data-row-type=${type}]`)].find((r) => r.textContent.includes(text));
    if (!row) return null;
    const b = box.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return { top: r.top - b.top, middle: (r.top + r.bottom) / 2 - (b.top + b.bottom) / 2, outlined: /\boutline-2\b/.test(row.className) };
  }, [type, text]);
  // The rows between are drawn for the first time on the way: their heights are known only then.
  await page.locator("[data-testid=reader-find]").click();
  await page.locator("[data-testid=reader-find-input]").fill("Long session answer 120");
  let at = null;
  const shown = (e) => { throw new Error(`${e.message}: ${JSON.stringify(at)}`); };
  await waitUntil(async () => (at = await place("final", "Long session answer 120"))?.outlined === true && Math.abs(at.middle) <= 30,
    "the current match is not in the middle of the view").catch(shown);
  await page.locator("[data-testid=reader-find-input]").press("Escape");
  await page.locator("[data-testid=reader-outline] button", { hasText: "Long session question 30" }).first().click();
  await waitUntil(async () => (at = await place("question", "Long session question 30")) !== null && Math.abs(at.top) <= 2,
    "the outline's turn is not at the top of the view").catch(shown);
  await page.locator("[data-testid=reader-back]").click();
});

test("title search filters the list; message text search finds a phrase only said inside", async ({ page }) => {
  await openSessions(page);
  await chooseApp(page, "all");
  const input = page.locator("[data-testid=sessions-search] input");
  await input.fill("payment");
  await waitUntil(async () => (await rowTitles(page)).join("|") === "Explain the payment retry loop", "title search did not narrow the list");
  await input.fill("zebra-quartz");
  await page.locator("[data-testid=sessions-empty]").waitFor();
  // Turn on message text search from the page menu, then the phrase finds the Claude session.
  await page.locator("[data-testid=sessions-menu]").click();
  await page.locator("[data-testid=sessions-content-search]").click();
  await waitUntil(async () => (await call(page, "get_settings")).body?.sessionContentSearchEnabled === true, "message text search was not switched on");
  await page.keyboard.press("Escape");
  // The index is built in the background once the search is on; the page asks again by itself
  // when the index reports its progress, so the phrase is typed once and its hit awaited.
  await input.fill("");
  await input.fill("zebra-quartz");
  await page.locator("[data-testid=session-snippet]").first().waitFor();
  const snippet = await page.locator("[data-testid=session-snippet]").first().innerText();
  assert(snippet.startsWith("Text: ") && snippet.includes("zebra-quartz"), `snippet: ${snippet}`);
  assert(await page.locator("[data-testid=session-snippet] mark").first().innerText() === "zebra-quartz", "the snippet's match is not highlighted");
  // Opening it puts the find bar on that text.
  await page.locator("[data-testid=session-row] button[id^=session-open]").first().click();
  await page.locator("[data-testid=reader-findbar]").waitFor();
  assert(await page.locator("[data-testid=reader-find-input]").inputValue() === "zebra-quartz", "the reader's find bar does not carry the search");
  await page.locator("[data-testid=reader-find-count]").filter({ hasText: "1/1" }).waitFor();
  // Nothing found is no "match 1 of 0": the count reads 0/0 and there is nowhere to step to.
  await page.locator("[data-testid=reader-find-input]").fill("no-such-phrase-anywhere");
  await page.locator("[data-testid=reader-find-count]").filter({ hasText: /^0\/0$/ }).waitFor();
  for (const name of ["Previous match", "Next match"])
    assert(await page.locator("[data-testid=reader-findbar]").getByRole("button", { name }).isDisabled(), `${name} is enabled without matches`);
  await page.locator("[data-testid=reader-back]").click();
  await input.fill("");
});

test("a session without a source file starts selecting from its row but is never checked, and has no path to copy", async ({ page }) => {
  await openSessions(page);
  const now = Date.now();
  const entries = [
    { providerId: "claude", sessionId: "aaaa1111-0000-4000-8000-000000000001", title: "Kept on disk", projectDir: "/w/kept", lastActiveAt: now,
      sourcePath: "/nowhere/.claude/projects/w/aaaa1111.jsonl" },
    { providerId: "claude", sessionId: "bbbb2222-0000-4000-8000-000000000002", title: "Without a file", projectDir: "/w/kept", lastActiveAt: now - 60_000 },
  ];
  const refresh = async () => {
    await page.locator("[data-testid=sessions-menu]").click();
    await page.getByRole("menuitem", { name: "Refresh list" }).click();
  };
  await page.route("**/ipc/list_sessions", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(entries) }));
  try {
    await refresh();
    await chooseApp(page, "claude");
    await expandAllGroups(page);
    await waitUntil(async () => (await rowTitles(page)).join("|") === "Kept on disk|Without a file", "the list with a session without a file is not shown");
    const bare = page.locator("[data-testid=session-row]", { hasText: "Without a file" });
    await bare.hover();
    await bare.locator("[data-testid=session-row-more]").click();
    assert(await page.getByRole("menuitem", { name: "Copy source file path" }).isDisabled(), "a session without a file offers its path");
    assert(await page.locator("[data-testid=session-row-delete]").isDisabled(), "a session without a file can be deleted");
    await page.keyboard.press("Escape");
    await bare.locator("[data-testid=session-row-start-select]").click();
    const bar = page.locator("[data-testid=sessions-bar]");
    await bar.getByText("No sessions selected").waitFor();
    assert(await bare.locator("input[type=checkbox]").isDisabled(), "a session without a file can be checked");
    await page.locator("[data-testid=session-row]", { hasText: "Kept on disk" }).locator("input[type=checkbox]").check();
    await bar.getByText("1 session selected").waitFor();
    await page.getByRole("button", { name: "Done selecting" }).click();
  } finally {
    await page.unroute("**/ipc/list_sessions");
    await refresh();
  }
});

test("rows measured while text hits made them tall count at their plain height once the query changes", async ({ page }) => {
  await openSessions(page);
  const now = Date.now();
  const entries = Array.from({ length: 60 }, (_, i) => ({
    providerId: "claude", sessionId: `cccc${String(i).padStart(4, "0")}-0000-4000-8000-000000000000`, title: `alphaz row ${i}`,
    projectDir: "/w/many", lastActiveAt: now - i * 60_000, sourcePath: `/nowhere/.claude/projects/many/${i}.jsonl`,
  }));
  const snippet = (n) => ({ text: `alpha said here ${n}`, highlights: [{ start: 0, end: 5 }], messageIndex: n });
  const hits = entries.map((e) => ({ providerId: "claude", sourcePath: e.sourcePath, matchCount: 4, snippets: [0, 1, 2, 3].map(snippet) }));
  const refresh = async () => {
    await page.locator("[data-testid=sessions-menu]").click();
    await page.getByRole("menuitem", { name: "Refresh list" }).click();
  };
  const contentOn = async () => (await call(page, "get_settings")).body?.sessionContentSearchEnabled === true;
  const toggleContent = async () => {
    await page.locator("[data-testid=sessions-menu]").click();
    await page.locator("[data-testid=sessions-content-search]").click();
    await page.keyboard.press("Escape");
  };
  const wasOn = await contentOn();
  await page.route("**/ipc/list_sessions", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(entries) }));
  await page.route("**/ipc/search_session_content", (route) => {
    const query = JSON.parse(route.request().postData() ?? "{}").query;
    route.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ hits: query === "alpha" ? hits : [], status: { running: false, processed: 0, total: 0 } }) });
  });
  try {
    if (!wasOn) {
      await toggleContent();
      await waitUntil(contentOn, "message text search was not switched on");
    }
    await refresh();
    await chooseApp(page, "claude");
    const input = page.locator("[data-testid=sessions-search] input");
    await input.fill("alpha");
    await page.locator("[data-testid=session-snippet]").first().waitFor();
    // Every row is shown once, so each one's tall height is measured.
    const list = page.locator("[data-testid=sessions-list]");
    const spacer = list.locator(":scope > div:last-child");
    const height = async () => (await spacer.boundingBox())?.height ?? 0;
    const lastRow = page.locator("[data-testid=session-title]").filter({ hasText: /^alphaz row 59$/ });
    for (let i = 0; i < 30 && !(await lastRow.count()); i++) await list.evaluate((el) => { el.scrollTop += 600; });
    await lastRow.waitFor();
    await list.evaluate((el) => { el.scrollTop = 0; });
    const tall = await height();
    // The longer text keeps every title but answers no text hit: the rows are plain again.
    await input.fill("alphaz");
    await waitUntil(async () => (await page.locator("[data-testid=session-snippet]").count()) === 0, "the earlier text's snippets stayed");
    await waitUntil(async () => (await height()) <= 36 + 60 * 60, `the list kept the tall rows' heights: ${tall} then ${await height()}`);
    await input.fill("");
  } finally {
    await page.unroute("**/ipc/list_sessions");
    await page.unroute("**/ipc/search_session_content");
    if (!wasOn && await contentOn()) await toggleContent();
    await refresh();
  }
});

test("a refresh that cannot read the list says so instead of calling it refreshed", async ({ page }) => {
  await openSessions(page);
  await page.route("**/ipc/list_sessions", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the session store cannot be read") }));
  try {
    // An earlier check's refresh may still be toasting: only a toast of this refresh counts.
    await waitUntil(async () => (await page.getByText("Session list refreshed").count()) === 0, "an earlier refresh's toast stays");
    await page.locator("[data-testid=sessions-menu]").click();
    await page.getByRole("menuitem", { name: "Refresh list" }).click();
    await page.getByText("the session store cannot be read").waitFor();
    assert(await page.getByText("Session list refreshed").count() === 0, "a failed refresh was reported as refreshed");
  } finally {
    await page.unroute("**/ipc/list_sessions");
  }
});

test("the empty list's Refresh that cannot read the list says why", async ({ page }) => {
  await openSessions(page);
  let answer = { status: 200, body: [] };
  await page.route("**/ipc/list_sessions", (route) =>
    route.fulfill({ status: answer.status, contentType: "application/json", body: JSON.stringify(answer.body) }));
  try {
    await page.locator("[data-testid=sessions-menu]").click();
    await page.getByRole("menuitem", { name: "Refresh list" }).click();
    await chooseApp(page, "claude");
    const empty = page.locator("[data-testid=sessions-empty]");
    await empty.getByText("No Claude Code sessions yet").waitFor();
    await closeToasts(page);
    answer = { status: 500, body: "the session store is locked" };
    await empty.getByRole("button", { name: "Refresh" }).click();
    await page.getByText("the session store is locked").waitFor();
  } finally {
    await page.unroute("**/ipc/list_sessions");
    await page.locator("[data-testid=sessions-menu]").click();
    await page.getByRole("menuitem", { name: "Refresh list" }).click();
  }
});

test("a refused save of the message text search names that setting, once, and leaves it as it was", async ({ page }) => {
  await openSessions(page);
  const before = (await call(page, "get_settings")).body?.sessionContentSearchEnabled === true;
  await page.route("**/ipc/save_settings", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the settings file is read-only") }));
  try {
    await page.locator("[data-testid=sessions-menu]").click();
    await page.locator("[data-testid=sessions-content-search]").click();
    await page.getByText("Couldn’t change the message text search setting: the settings file is read-only").first().waitFor();
    const general = page.locator("[data-toast=error]").filter({ hasText: /Failed to save settings|Save failed, please try again/ });
    assert(await general.count() === 0, "the settings form's general failure toasts were shown as well");
    await waitUntil(async () => (await page.locator("[data-testid=sessions-content-search]").getAttribute("aria-checked")) === String(before),
      "the switch kept the refused value");
    await page.keyboard.press("Escape");
  } finally {
    await page.unroute("**/ipc/save_settings");
  }
});

test("export to Markdown hands the rendered conversation to the save command", async (ctx) => {
  const { page } = ctx;
  let sent = null;
  await page.route("**/ipc/export_session_markdown", async (route) => {
    sent = JSON.parse(route.request().postData() ?? "{}");
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify("/tmp/exported.md") });
  });
  try {
    // The program's own window, whose save dialog the check answers.
    await loadAs(ctx, true);
    await openSessions(page);
    await chooseApp(page, "claude");
    await openSession(page, "Fix the login bug");
    await page.locator("[data-testid=final-row]").first().waitFor();
    await page.locator("[data-testid=reader-more]").click();
    await page.locator("[data-testid=reader-export-markdown]").click();
    await page.getByText("Exported to /tmp/exported.md").waitFor();
    assert(sent?.defaultName === "Fix the login bug on the sign-in form.md", `file name: ${sent?.defaultName}`);
    const md = sent.content;
    assert(md.startsWith("# Fix the login bug on the sign-in form\n\n**You**"), `document start: ${md.slice(0, 80)}`);
    assert(md.includes("Bash(npm run build)") && md.includes("**Claude Code**") && md.includes("\n\n---\n\n") && md.endsWith("\n"), `document: ${md}`);
    await page.locator("[data-testid=reader-back]").click();
  } finally {
    await page.unroute("**/ipc/export_session_markdown");
    await loadAs(ctx, false);
  }
});

// The headless program has no save dialog: the browser downloads the same document.
async function exportByDownload(page, toast) {
  await page.locator("[data-testid=final-row]").first().waitFor();
  await page.locator("[data-testid=reader-more]").click();
  // A browser tab knows it has no save dialog: it asks for none.
  let asked = false;
  const onRequest = (r) => { if (r.url().endsWith("/ipc/export_session_markdown")) asked = true; };
  page.on("request", onRequest);
  const download = page.waitForEvent("download");
  await page.locator("[data-testid=reader-export-markdown]").click();
  const file = await download;
  page.off("request", onRequest);
  assert(!asked, "the browser tab asked for the save dialog");
  await page.getByText(toast).first().waitFor();
  assert(file.suggestedFilename() === "Fix the login bug on the sign-in form.md", `file name: ${file.suggestedFilename()}`);
  const md = readFileSync(await file.path(), "utf8");
  assert(md.startsWith("# Fix the login bug on the sign-in form\n\n") && md.includes("Bash(npm run build)"), `document: ${md.slice(0, 120)}`);
  assert(!(await page.locator("[data-toast=error]").count()), "the export also reported a failure");
}

test("without a save dialog the export is a browser download of the document", async ({ page }) => {
  await openSessions(page);
  await chooseApp(page, "claude");
  await openSession(page, "Fix the login bug");
  await exportByDownload(page, "Downloaded Fix the login bug on the sign-in form.md");
  await page.locator("[data-testid=reader-back]").click();
});

// Escape while a delete runs belongs to its dialog, even once the dialog's disabled buttons have
// let the focus fall to the page: the reader and selection mode behind it stay (the reader
// used to close and take the running delete's dialog with it).
test("Escape during a running delete leaves the reader and selection mode open behind its dialog", async ({ page }) => {
  const held = [];
  const hold = (route) => new Promise((resolve) => held.push(() => resolve(route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the disk is busy") }))));
  await page.route("**/ipc/delete_session", hold);
  await page.route("**/ipc/delete_sessions", hold);
  const dialog = page.locator("[data-testid=sessions-delete-dialog]");
  const confirm = page.locator("[data-testid=sessions-delete-confirm]");
  const answer = async () => {
    await waitUntil(async () => held.length === 1, "the delete was not asked for");
    // The pressed button is disabled while the delete runs, and the focus leaves it for the page.
    await waitUntil(() => page.evaluate(() => !document.activeElement?.closest("dialog")), "the focus stayed in the delete dialog");
    await page.keyboard.press("Escape");
    assert(await confirm.count() === 1 && await confirm.isDisabled(), "the running delete's dialog was dismissed or can be confirmed again");
    held.shift()();
    await page.getByText("the disk is busy", { exact: false }).first().waitFor();
    await dialog.waitFor({ state: "hidden" });
  };
  try {
    await openSessions(page);
    await chooseApp(page, "claude");
    await openSession(page, "Fix the login bug");
    await page.locator("[data-testid=reader-more]").click();
    await page.locator("[data-testid=reader-delete]").click();
    await confirm.click();
    await answer();
    assert(await page.locator("[data-testid=session-reader]").count() === 1, "Escape closed the reader behind the delete dialog");
    await page.locator("[data-testid=reader-back]").click();
    await page.locator("[data-testid=sessions-menu]").click();
    await page.locator("[data-testid=sessions-select-multiple]").click();
    await page.locator("[data-testid=sessions-selection]").getByRole("button", { name: "Select all matches" }).click();
    await page.locator("[data-testid=sessions-bar-delete]").click();
    await confirm.click();
    await answer();
    assert(await page.locator("[data-testid=sessions-bar]").count() === 1, "Escape ended selection mode behind the delete dialog");
    await page.locator("[data-testid=sessions-bar]").getByRole("button", { name: "Cancel" }).click();
    await closeToasts(page);
  } finally {
    for (const release of held.splice(0)) release();
    await page.unroute("**/ipc/delete_session");
    await page.unroute("**/ipc/delete_sessions");
  }
});

test("a batch delete where one session fails keeps selecting, removes only the other and names the failure", async ({ page, home }) => {
  // A rollout of its own, so that the sessions the later checks delete are still there.
  const id = "0199aa00-4444-7c00-8d00-000000000004";
  const file = join(home, ".codex", "sessions", "2026", "12", "17", `rollout-2026-12-17T08-00-00-${id}.jsonl`);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, `${[
    { timestamp: iso(-600), type: "session_meta", payload: { id, timestamp: iso(-600), cwd: "/work/beta", originator: "codex_cli_rs", cli_version: "0.50.0", source: "cli" } },
    { timestamp: iso(-599), type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: "Throwaway rollout to delete" }] } },
  ].map((l) => JSON.stringify(l)).join("\n")}\n`);
  const kept = join(home, ".codex", "sessions", "2026", "12", "18", `rollout-2026-12-18T12-20-00-${CODEX_ID}.jsonl`);
  // Only the throwaway reaches the program; the other session is answered as a failure.
  await page.route("**/ipc/delete_sessions", async (route) => {
    const items = JSON.parse(route.request().postData() ?? "{}").items ?? [];
    const own = items.filter((i) => i.sessionId === id);
    const answered = await route.fetch({ postData: JSON.stringify({ items: own }) });
    const results = [...await answered.json(), ...items.filter((i) => i.sessionId !== id).map((i) => ({ ...i, success: false, error: "the file is locked" }))];
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(results) });
  });
  try {
    await openSessions(page);
    await chooseApp(page, "codex");
    await page.locator("[data-testid=sessions-menu]").click();
    await page.getByRole("menuitem", { name: "Refresh list" }).click();
    await expandAllGroups(page);
    await waitUntil(async () => (await rowTitles(page)).includes("Throwaway rollout to delete"), "the new rollout is not listed");
    await page.locator("[data-testid=sessions-menu]").click();
    await page.locator("[data-testid=sessions-select-multiple]").click();
    await page.locator("[data-testid=sessions-selection]").getByRole("button", { name: "Select all matches" }).click();
    await page.locator("[data-testid=sessions-bar]").getByText("2 sessions selected").waitFor();
    await page.locator("[data-testid=sessions-bar-delete]").click();
    await page.locator("[data-testid=sessions-delete-confirm]").click();
    await toastShown(page, "success", "Deleted 1 session");
    const failure = await toastShown(page, "error", "1 sessions could not be deleted");
    assert(failure.includes("the file is locked"), `the first failure is not named: ${failure}`);
    await waitUntil(async () => !existsSync(file), "the rollout that was deleted is still on disk");
    await waitUntil(async () => (await rowTitles(page)).join("|") === "Explain the payment retry loop", "the list does not hold exactly the session that failed");
    assert(existsSync(kept), "the session that failed was deleted");
    assert(await page.locator("[data-testid=sessions-bar]").getByText("1 session selected").count() === 1, "selection mode ended or lost the session that failed");
    await page.locator("[data-testid=sessions-bar]").getByRole("button", { name: "Cancel" }).click();
    await closeToasts(page);
  } finally {
    await page.unroute("**/ipc/delete_sessions");
  }
});

test("turning message text search off clears the index only once the setting is saved", async ({ page }) => {
  await openSessions(page);
  const toggle = page.locator("[data-testid=sessions-content-search]");
  const isOn = async () => (await call(page, "get_settings")).body?.sessionContentSearchEnabled === true;
  if (!(await isOn())) {
    await page.locator("[data-testid=sessions-menu]").click();
    await toggle.click();
    await waitUntil(isOn, "message text search was not switched on");
    await page.keyboard.press("Escape");
  }
  const order = [];
  page.on("request", (r) => { if (r.url().endsWith("/ipc/clear_session_index")) order.push("clear"); });
  await page.route("**/ipc/save_settings", (route) =>
    route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify("the settings file is read-only") }));
  try {
    await page.locator("[data-testid=sessions-menu]").click();
    await toggle.click();
    await toastShown(page, "error", "Couldn’t change the message text search setting: the settings file is read-only");
    await waitUntil(async () => !(await toggle.isDisabled()), "the switch stayed busy after the refused save");
    await handledQueued(page);
    assert(order.length === 0, "the index was cleared although the setting was not saved");
    await page.unroute("**/ipc/save_settings");
    await page.route("**/ipc/save_settings", async (route) => {
      const answer = await route.fetch();
      order.push("saved");
      await route.fulfill({ response: answer });
    });
    await toggle.click();
    await waitUntil(async () => order.includes("clear"), "the index was not cleared after the setting was saved");
    assert(order.join(",") === "saved,clear" && !(await isOn()), `the index was cleared before the save answered: ${order.join(",")}`);
    await page.keyboard.press("Escape");
    await closeToasts(page);
  } finally {
    await page.unroute("**/ipc/save_settings");
  }
});

test("delete asks first, then removes the session file and its row", async ({ page, home }) => {
  await openSessions(page);
  await chooseApp(page, "claude");
  await expandAllGroups(page);
  const file = join(home, ".claude", "projects", "-work-alpha", `${CLAUDE_LONG}.jsonl`);
  assert(existsSync(file), "the fixture is missing");
  const row = page.locator("[data-testid=session-row]").filter({ hasText: "Long session question 0" });
  await row.hover();
  await row.locator("[data-testid=session-row-more]").click();
  await page.locator("[data-testid=session-row-delete]").click();
  const dialog = page.locator("[data-testid=sessions-delete-dialog]");
  await dialog.getByText("Delete session “Long session question 0”?").waitFor();
  await dialog.getByText("They’ll be permanently deleted from disk, skipping the Trash. This can’t be undone.").waitFor();
  await dialog.getByText("Deletes the session file and its same-named folder.", { exact: false }).waitFor();
  // The safe answer has the keyboard: Enter right away does not delete.
  await waitUntil(() => dialog.getByRole("button", { name: "Cancel" }).evaluate((el) => el === document.activeElement), "Cancel is not focused in the delete dialog");
  // Cancel keeps it.
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert(existsSync(file), "cancelling deleted the file");
  await row.hover();
  await row.locator("[data-testid=session-row-more]").click();
  await page.locator("[data-testid=session-row-delete]").click();
  await page.locator("[data-testid=sessions-delete-confirm]").click();
  await page.getByText("Deleted session “Long session question 0”").waitFor();
  await waitUntil(async () => !existsSync(file), "the session file is still on disk");
  await waitUntil(async () => (await rowTitles(page)).length === 1, "the deleted session is still listed");
  assert(existsSync(join(home, ".claude", "projects", "-work-alpha", `${CLAUDE_LOGIN}.jsonl`)), "another session's file went too");
});

test("zh: the page, the reader and the delete dialog in Chinese", async ({ page }) => {
  await setLanguage(page, "zh");
  try {
    await openSessions(page);
    await page.locator("[data-testid=sessions-page] h1").filter({ hasText: "会话" }).waitFor();
    await chooseApp(page, "claude");
    await expandAllGroups(page);
    await page.locator("[data-testid=sessions-group-project]").filter({ hasText: "按项目" }).waitFor();
    const login = page.locator("[data-testid=session-row]").filter({ hasText: "Fix the login bug" });
    await login.getByText("the README mentions the new check", { exact: false }).waitFor();
    assert(!/\*\*|`/.test(await login.innerText()), `Markdown marks in the preview: ${await login.innerText()}`);
    await openSession(page, "Fix the login bug");
    await page.locator("[data-testid=reader-back][aria-label=返回会话列表]").waitFor();
    await page.locator("[data-testid=reader-progress]").filter({ hasText: "2 个提问" }).waitFor();
    await noRawKeys(page);
    await page.screenshot({ path: join(OUT, "sessions-reader-zh.png") });
    await exportByDownload(page, "已下载 Fix the login bug on the sign-in form.md");
    await page.locator("[data-testid=reader-more]").click();
    await page.locator("[data-testid=reader-delete]").click();
    const dialog = page.locator("[data-testid=sessions-delete-dialog]");
    await dialog.getByText("删除会话“Fix the login bug on the sign-in form”？").waitFor();
    await dialog.getByText("将从磁盘永久删除", { exact: false }).waitFor();
    await page.screenshot({ path: join(OUT, "sessions-delete-zh.png") });
    await dialog.getByRole("button", { name: "取消" }).click();
    await page.locator("[data-testid=reader-back]").click();
  } finally {
    await setLanguage(page, "en");
  }
});

test("several sessions are selected and deleted together", async ({ page, home }) => {
  await openSessions(page);
  await chooseApp(page, "all");
  await expandAllGroups(page);
  await waitUntil(async () => (await rowTitles(page)).length === 2, "the two remaining sessions are not listed");
  await page.locator("[data-testid=sessions-menu]").click();
  await page.locator("[data-testid=sessions-select-multiple]").click();
  await page.locator("[data-testid=sessions-bar]").getByText("No sessions selected").waitFor();
  await page.locator("[data-testid=sessions-selection]").getByRole("button", { name: "Select all matches" }).click();
  await page.locator("[data-testid=sessions-bar]").getByText("2 sessions selected").waitFor();
  await page.locator("[data-testid=sessions-bar-delete]").click();
  const dialog = page.locator("[data-testid=sessions-delete-dialog]");
  await dialog.getByText("Delete 2 sessions?").waitFor();
  await dialog.getByText("Claude Code (1)").waitFor();
  await dialog.getByText("Codex (1)").waitFor();
  await page.locator("[data-testid=sessions-delete-confirm]").click();
  await page.getByText("Deleted 2 sessions").waitFor();
  await page.locator("[data-testid=sessions-empty]").waitFor();
  assert(!existsSync(join(home, ".claude", "projects", "-work-alpha", `${CLAUDE_LOGIN}.jsonl`)), "the Claude Code session file is still there");
  assert(!existsSync(join(home, ".codex", "sessions", "2026", "12", "18", `rollout-2026-12-18T12-20-00-${CODEX_ID}.jsonl`)), "the Codex rollout is still there");
  assert(await page.locator("[data-testid=sessions-bar]").count() === 0, "selection mode did not end after the bar's delete");
});

// The list scrolls in its own box: a row's menu is drawn over it, so the menu of the last row of
// a list longer than the window shows whole (a menu inside the box was cut off below that row).
test("the menu of the last row of a long list shows whole", async ({ page, home }) => {
  const projects = join(home, ".claude", "projects", "-work-gamma");
  mkdirSync(projects, { recursive: true });
  for (let i = 0; i < 14; i++) {
    const id = `9a000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
    writeFileSync(join(projects, `${id}.jsonl`), claudeLines(id, "/work/gamma", [{ user: `Gamma question ${i}`, reply: "Gamma answer" }]));
  }
  await page.reload();
  await openSessions(page);
  await chooseApp(page, "claude");
  await expandAllGroups(page);
  await page.locator("[data-testid=sessions-page]").getByText("14 sessions", { exact: false }).waitFor();
  // The list draws only the rows in view: it is scrolled to its end for the last one.
  await page.locator("[data-testid=session-row]").first().evaluate((row) => {
    let box = row.parentElement;
    while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
    box?.scrollTo({ top: box.scrollHeight });
  });
  const row = page.locator("[data-testid=session-row]").last();
  await row.evaluate((r) => r.scrollIntoView({ block: "end" }));
  await row.hover();
  const hidden = await menuItemsHiddenAtFoot(row.locator("[data-testid=session-row-more]"), row.locator("[data-testid=session-row-more-menu]"));
  assert(hidden.length === 0, `menu items cut off: ${hidden.join(", ")}`);
  await page.keyboard.press("Escape");
  await row.locator("[data-testid=session-row-more-menu]").waitFor({ state: "detached" });
});

await runPageChecks("sessions", tests, { out: OUT, prepare });

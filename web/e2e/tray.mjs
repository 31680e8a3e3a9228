// Browser checks of the tray panel page: the real executable on a throwaway home, its panel
// page in Debian's Chromium, in English and Chinese. A headless run has no panel window to
// place, so the placement the window would announce is answered by the test; the panel's
// state, quota lines and actions are the program's own.
//
// usage: node e2e/tray.mjs <path to quvixhub>
import { createServer } from "node:http";
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, call, freshHome, homes, launchBrowser, startApp, stopApp, waitUntil, watchConsole } from "./harness.mjs";

const OUT = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results");
mkdirSync(OUT, { recursive: true });

const BALANCE_SCRIPT = `({
  request: { url: "{{baseUrl}}/user/balance", method: "GET", headers: { "Authorization": "Bearer {{apiKey}}" } },
  extractor: function (r) { return { planName: r.plan, remaining: r.balance, unit: "USD", isValid: true }; }
})`;

const TEXTS = {
  en: { balance: "Balance 12.50 USD", quit: "Quit", direct: "Direct", inUse: "In use", openMain: "Open main window",
    readFailed: "Couldn't read the tray data" },
  zh: { balance: "余额 12.50 USD", quit: "退出", direct: "直连", inUse: "使用中", openMain: "打开主窗口",
    readFailed: "读取托盘数据失败" },
};

function startStub() {
  return new Promise((resolveStub) => {
    const server = createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ plan: "Pro", balance: 12.5 }));
    });
    server.listen(0, "127.0.0.1", () => resolveStub({ server, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

const codexConfig = (url) =>
  `model_provider = "custom"\nmodel = "gpt-5"\n\n[model_providers.custom]\nname = "custom"\nwire_api = "responses"\nbase_url = "${url}"\n`;

let failed = 0;
let passed = 0;
const stub = await startStub();
const app = await startApp(freshHome());
const browser = await launchBrowser();
try {
  for (const lang of ["en", "zh"]) {
    const page = await browser.newPage({ viewport: { width: 700, height: 900 } });
    const errors = watchConsole(page);
    // The placement a panel window would receive; its texts are the program's own.
    let placement = null;
    await page.route("**/ipc/tray_panel_placement", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(placement) }));
    // The layouts the page reports; a headless run has no window to apply them to.
    const reports = [];
    await page.route("**/ipc/tray_panel_layout", (route) => {
      reports.push(JSON.parse(route.request().postData() ?? "{}").layout);
      return route.fulfill({ status: 200, contentType: "application/json", body: "null" });
    });
    await page.goto(`${app.base}tray-panel.html#token=${app.token}`);
    await page.evaluate((l) => localStorage.setItem("language", l), lang);
    const t = TEXTS[lang];
    try {
      const settings = (await call(page, "get_settings")).body;
      assert((await call(page, "save_settings", { settings: { ...settings, language: lang } })).status === 200, "settings saved");
      if (lang === "en") {
        const provider = {
          id: "relay", name: "Relay", category: "custom",
          settingsConfig: { auth: { OPENAI_API_KEY: "sk-good" }, config: codexConfig(`${stub.base}/v1`) },
          meta: { usage_script: { enabled: true, language: "javascript", code: BALANCE_SCRIPT, baseUrl: stub.base, apiKey: "sk-good" } },
        };
        const added = await call(page, "add_provider", { app: "codex", provider, addToLive: false });
        assert(added.status === 200, `add_provider: ${JSON.stringify(added.body)}`);
        const other = { id: "spare", name: "Spare", category: "custom",
          settingsConfig: { auth: { OPENAI_API_KEY: "sk-2" }, config: codexConfig(`${stub.base}/v2`) } };
        assert((await call(page, "add_provider", { app: "codex", provider: other, addToLive: false })).status === 200, "second provider");
        assert((await call(page, "switch_provider", { app: "codex", id: "relay" })).status === 200, "switch to relay");
        const usage = await call(page, "queryProviderUsage", { app: "codex", providerId: "relay" });
        assert(usage.status === 200 && usage.body.success, `usage: ${JSON.stringify(usage.body)}`);
      } else {
        // The English run switched away from the provider with quota lines: back to it.
        assert((await call(page, "switch_provider", { app: "codex", id: "relay" })).status === 200, "switch back");
      }
      // The placement the program builds for a panel at the bottom right, with its texts.
      const state = (await call(page, "tray_panel_state")).body;
      assert(Array.isArray(state.apps) && state.apps.length === 5, `five tray apps: ${JSON.stringify(state).slice(0, 200)}`);
      const texts = lang === "en"
        ? { switchProvider: "Switch provider", searchPlaceholder: "Search providers…", inUse: "In use", noMatch: "No matching providers", openMain: "Open main window", quit: "Quit", settings: "Settings", lightweightMode: "Lightweight mode", openPanel: "Open quick panel", usageLogs: "Usage logs", resetsIn: "Resets in {when}", durationDays: "{n}d", durationHours: "{n}h", durationMinutes: "{n}m", durationSep: " ", resetCredits: "{count} resets available" }
        : { switchProvider: "切换供应商", searchPlaceholder: "搜索供应商…", inUse: "使用中", noMatch: "没有匹配的供应商", openMain: "打开主窗口", quit: "退出", settings: "设置", lightweightMode: "轻量模式", openPanel: "打开快捷面板", usageLogs: "使用日志", resetsIn: "{when}后重置", durationDays: "{n}天", durationHours: "{n}小时", durationMinutes: "{n}分", durationSep: "", resetCredits: "可重置 {count} 次" };
      placement = { seq: 1, platform: "windows", scaleFactor: 1, side: "left", edge: "top", boundsTop: 0, boundsBottom: 800,
        mainWidth: 320, subWidth: 300, gap: 0, radius: 8, layout: "joined", glass: "frosted", texts };
      await page.reload();
      await page.locator("[data-testid=tray-main]").waitFor();
      // A Windows panel draws solid cards whatever glass it is given.
      const solid = await page.locator("[data-testid=tray-main]").evaluate((el) => {
        const s = getComputedStyle(el);
        return { color: s.backgroundColor, image: s.backgroundImage, blur: s.backdropFilter, shadow: s.boxShadow };
      });
      assert(solid.color === "rgb(235, 235, 237)" && solid.image === "none" && solid.blur === "none" && solid.shadow === "none",
        `the Windows card is plain solid #ebebed: ${JSON.stringify(solid)}`);
      // The panel keeps the arrow cursor, over its switch as over its buttons.
      const cursors = await page.locator("[data-testid=tray-main]").evaluate((el) =>
        [...el.querySelectorAll("input, button, [role=button]")].map((c) => getComputedStyle(c).cursor));
      assert(cursors.length > 2 && cursors.every((c) => c === "default"), `tray cursors: ${cursors.join(",")}`);
      // The card clips and its content scrolls inside it, on the thin bar: a standard scrollbar
      // property set there would make Chromium (WebView2) drop the 6px pseudo-elements for its
      // own wider bar with arrows.
      const bar = await page.locator("[data-testid=tray-main]").evaluate((el) => {
        const card = getComputedStyle(el);
        const area = el.querySelector(".tray-scroll");
        const s = area && getComputedStyle(area);
        return { card: card.overflowY, overflow: s?.overflowY, width: s?.scrollbarWidth, color: s?.scrollbarColor,
                 chain: s?.overscrollBehaviorY };
      });
      assert(bar.card === "hidden" && bar.overflow === "auto" && bar.width === "auto" && bar.color === "auto" &&
             bar.chain === "contain", `the card's scroll area: ${JSON.stringify(bar)}`);
      // Elsewhere a frosted card is a gradient over translucent grey, edged only by its inset lines.
      placement = { ...placement, seq: 2, platform: "macos" };
      await page.reload();
      await page.locator("[data-testid=tray-main]").waitFor();
      const frosted = await page.locator("[data-testid=tray-main]").evaluate((el) => {
        const s = getComputedStyle(el);
        return { image: s.backgroundImage, color: s.backgroundColor, shadow: s.boxShadow, blur: s.backdropFilter };
      });
      assert(frosted.image.startsWith("linear-gradient") && frosted.color === "rgba(244, 244, 247, 0.9)", `frosted card: ${JSON.stringify(frosted)}`);
      assert(frosted.blur === "blur(24px) saturate(1.6)", `the frosted card blurs and saturates what is behind it: ${frosted.blur}`);
      assert(frosted.shadow.split(/,(?![^(]*\))/).every((part) => part.includes("inset")), `frosted card's shadows are inset: ${frosted.shadow}`);
      placement = { ...placement, seq: 1, platform: "windows" };
      await page.reload();
      await page.locator("[data-testid=tray-main]").waitFor();
      const codex = page.locator("[data-testid=app-codex]");
      await codex.getByText(t.balance).waitFor();
      assert(await codex.getByText("Relay").count() === 1, "the codex row shows its current provider");
      assert(await page.getByRole("button", { name: t.quit, exact: true }).count() === 1, "footer quit");
      // The browser's own menu is kept out of the panel's buttons, as in the main window.
      const menuBlocked = await page.getByRole("button", { name: t.quit, exact: true })
        .evaluate((el) => !el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
      assert(menuBlocked, "a right click on a panel button opens no browser menu");
      assert(await page.getByText(t.openMain).count() === 1, "footer open main");
      // Hovering an app row opens its side card.
      await codex.hover();
      const side = page.locator("[data-testid=tray-side]");
      await side.waitFor();
      await side.getByText(t.inUse).waitFor();
      // The panel's marks take the page's state colours: "In use" is the success text (#007634).
      const inUseColour = await side.getByText(t.inUse).evaluate((el) => getComputedStyle(el).color);
      assert(inUseColour === "rgb(0, 118, 52)", `the in-use mark's colour: ${inUseColour}`);
      assert((await side.innerText()).includes(t.direct), "the side card's header is the tray's");
      // A provider row shows the provider's icon; the one in use a check mark instead.
      assert(await side.locator('[data-row="prov:codex:spare"]').getByRole("img").count() === 1, "an unchecked row shows its icon");
      assert(await side.locator('[data-row="prov:codex:relay"]').getByRole("img").count() === 0, "the checked row has no icon");
      // Joined cards: the side card opening on the left has the hairline on its right edge.
      const edge = await side.evaluate((el) => getComputedStyle(el).borderRightWidth);
      assert(edge === "1px", `the joined side card's inner hairline: ${edge}`);
      // The row whose side card is open is marked in the selected colour (#e4e4ea), and the
      // panel writes in the body size of the type scale (compact: 13px on a 20px line).
      const row = await codex.evaluate((el) => {
        const s = getComputedStyle(el);
        const name = getComputedStyle(el.querySelector(".flex"));
        return `${s.backgroundColor} ${name.fontSize}/${name.lineHeight}`;
      });
      assert(row === "rgb(228, 228, 234) 13px/20px", `the open app row: ${row}`);
      // Every text of both cards is written in a type role, which the comfortable density would
      // enlarge; a text without one keeps the page's fixed 14px.
      const fixedText = await page.locator("[data-testid=tray-window]").evaluate((win) => {
        const sizes = () => [...win.querySelectorAll("*")]
          .filter((el) => el.checkVisibility() && !el.closest("svg") && !el.style.fontSize
            && [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()))
          .map((el) => [el.textContent.trim().slice(0, 30), getComputedStyle(el).fontSize]);
        const compact = sizes();
        document.documentElement.setAttribute("data-density", "comfortable");
        const comfortable = sizes();
        document.documentElement.removeAttribute("data-density");
        return compact.length > 8 ? compact.filter(([, size], i) => comfortable[i][1] === size).map(([text, size]) => `${text} (${size})`)
          : [`only ${compact.length} texts`];
      });
      assert(fixedText.length === 0, `tray texts outside the type scale: ${fixedText.join(", ")}`);
      await page.screenshot({ path: join(OUT, `tray-${lang}.png`) });
      // Choosing another provider switches it as the page does.
      const target = "spare";
      await side.locator(`[data-row="prov:codex:${target}"]`).click();
      await waitUntil(async () => (await call(page, "get_current_provider", { app: "codex" })).body === target,
        `the panel switched codex to ${target}`);
      // The keyboard: the arrow towards the side card opens it and moves the focus in, the
      // other one comes back to the app row, up and down walk the card; Escape closes the card.
      await page.mouse.move(1, 1);
      await codex.focus();
      await page.keyboard.press("ArrowLeft"); // the placement opens side cards on the left
      await waitUntil(() => page.evaluate(() => !!document.activeElement?.closest("[data-testid=tray-side]")),
        "the arrow moved the focus into the side card");
      await page.keyboard.press("ArrowRight");
      assert(await page.evaluate(() => document.activeElement?.getAttribute("data-app")) === "codex",
        "the opposite arrow came back to the app row");
      await page.keyboard.press("ArrowDown");
      assert(await page.evaluate(() => document.activeElement?.getAttribute("data-app")) === "gemini",
        "arrow down moved to the next app");
      // A move by keyboard brings the focus ring, as on the main page.
      const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
      assert(ring !== "none", `the focused app row shows no ring after the arrows: ${ring}`);
      await page.keyboard.press("Escape");
      await waitUntil(async () => (await side.count()) === 0, "Escape closed the side card");
      // The last report holds one card again, inside the window it asks for.
      await waitUntil(async () => reports[reports.length - 1]?.cards.length === 1, "a report without the side card");
      const report = reports[reports.length - 1];
      assert(report.seq === 1 && report.cards[0].y + report.cards[0].height <= report.height,
        `the last layout report: ${JSON.stringify(report)}`);
      // Leaving the app rows for another line of the main card (a problem) closes the side card.
      const problem = { id: "nav:settings:general", text: "Check the settings" };
      const withProblem = async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        return route.fulfill({ response, json: { ...body, problems: [problem] } });
      };
      await page.route("**/ipc/tray_panel_state", withProblem);
      placement = { ...placement, seq: 3 };
      await page.reload();
      const problemRow = page.getByRole("button", { name: problem.text });
      await problemRow.waitFor();
      await codex.hover();
      await side.waitFor();
      await problemRow.hover();
      await waitUntil(async () => (await side.count()) === 0, "moving onto the problem line closed the side card");
      await page.unroute("**/ipc/tray_panel_state", withProblem);
      // Leaving the app row for the card's own margin beside it, away from the side card, closes
      // it as well: the pointer is on no row any more.
      await codex.hover();
      await side.waitFor();
      const rowBox = await codex.boundingBox();
      const mainBox = await page.locator("[data-testid=tray-main]").boundingBox();
      await page.mouse.move(mainBox.x + mainBox.width - 3, rowBox.y + rowBox.height / 2, { steps: 3 });
      await waitUntil(async () => (await side.count()) === 0, "leaving the app row for the card's margin closed the side card");
      // Five providers give the side card a search field; the arrow that opened the card lands
      // in it, and the opposite one leaves the empty field for the app row again.
      const withFive = async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        const apps = body.apps.map((a) => a.app !== "codex" ? a : { ...a, rows: [...a.rows, ...["p3", "p4", "p5"].map((id) => ({
          kind: "provider", id: `prov:codex:${id}`, text: id.toUpperCase(), enabled: true, checked: false,
          provider: { name: id.toUpperCase(), hint: null, icon: null, iconColor: null, quota: null } }))] });
        return route.fulfill({ response, json: { ...body, apps } });
      };
      await page.route("**/ipc/tray_panel_state", withFive);
      placement = { ...placement, seq: 4 };
      await page.reload();
      await codex.waitFor();
      await page.mouse.move(1, 1);
      await codex.focus();
      await page.keyboard.press("ArrowLeft");
      const search = side.getByPlaceholder(placement.texts.searchPlaceholder);
      await waitUntil(() => search.evaluate((el) => el === document.activeElement).catch(() => false),
        "the arrow moved the focus into the search field");
      // Inside typed text the arrows move the caret; only at the end does the next press leave.
      await page.keyboard.type("p");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowRight");
      assert(await search.evaluate((el) => el === document.activeElement && el.selectionStart === 1),
        "an arrow inside the text moved the caret and kept the field");
      await page.keyboard.press("ArrowRight");
      assert(await page.evaluate(() => document.activeElement?.getAttribute("data-app")) === "codex",
        "the opposite arrow came back from the search field to the app row");
      await page.unroute("**/ipc/tray_panel_state", withFive);
      // More apps than the main card holds: the card stays put and its content scrolls inside
      // it, and a side card opened from a row scrolled into view sits beside that row.
      const withMany = async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        const codexApp = body.apps.find((a) => a.app === "codex");
        const extra = Array.from({ length: 12 }, (_, i) => ({ ...codexApp, app: `extra${i}`, name: `Extra ${i}` }));
        return route.fulfill({ response, json: { ...body, apps: [...body.apps, ...extra] } });
      };
      await page.route("**/ipc/tray_panel_state", withMany);
      const before = placement;
      placement = { ...placement, seq: 4, platform: "macos", layout: "floating", side: "right", edge: "top", boundsBottom: 800 };
      await page.reload();
      const last = page.locator("[data-testid=app-extra11]");
      await last.waitFor();
      const scrolled = await page.locator("[data-testid=tray-main] .tray-scroll").evaluate((el) => {
        el.scrollTop = el.scrollHeight;
        return el.scrollTop;
      });
      assert(scrolled > 0, "the main card's content scrolls inside it");
      await last.hover();
      await side.waitFor();
      await waitUntil(async () => {
        const [row, card] = [await last.boundingBox(), await side.boundingBox()];
        return Math.abs(card.y - (row.y - 6)) <= 1;
      }, "the side card sits beside the scrolled app row");
      await page.unroute("**/ipc/tray_panel_state", withMany);
      placement = before;
      // A state the program cannot give: read once more, then logged and told in the panel's
      // language instead of a spinner that would never end.
      let stateReads = 0;
      const refused = (route) => {
        stateReads++;
        return route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ message: "database busy" }) });
      };
      await page.route("**/ipc/tray_panel_state", refused);
      placement = { ...placement, seq: 5 };
      await page.reload();
      await page.getByText(t.readFailed).waitFor();
      assert(stateReads >= 2, `the failed read was tried again: ${stateReads}`);
      assert(await page.locator("[data-testid=tray-loading]").count() === 0, "no spinner once the read failed");
      const logged = errors.findIndex((e) => e.startsWith("[TrayPanel] 读取托盘面板数据失败"));
      assert(logged >= 0, `the failed read is logged: ${errors.join(" | ")}`);
      errors.splice(logged, 1);
      // Another language chosen in the main window while the panel is open waits for the next
      // show: the redraw a theme choice brings (its report says dark) keeps the panel's words.
      await page.evaluate((other) => {
        localStorage.setItem("language", other);
        localStorage.setItem("quvix-theme", "dark");
        window.dispatchEvent(new StorageEvent("storage", { key: "quvix-theme" }));
      }, lang === "en" ? "zh" : "en");
      await waitUntil(async () => reports[reports.length - 1]?.dark === true, "the panel redrew for the theme");
      assert(await page.getByText(t.readFailed).count() === 1, "the open panel kept its language");
      const spoken = await page.evaluate(() => document.documentElement.lang);
      assert(spoken === lang, `the panel's document speaks its language: ${spoken}`);
      await page.evaluate(() => localStorage.removeItem("quvix-theme"));
      await page.unroute("**/ipc/tray_panel_state", refused);
      if (errors.length) throw new Error(`console errors: ${errors.join(" | ")}`);
      console.log(`ok   tray panel in ${lang}`);
      passed++;
    } catch (e) {
      failed++;
      await page.screenshot({ path: join(OUT, `tray-failed-${lang}.png`) }).catch(() => {});
      console.log(`FAIL tray panel in ${lang}\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
    }
    await page.close();
  }
} finally {
  await browser.close().catch(() => {});
  await stopApp(app);
  stub.server.close();
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
console.log(`tray: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);

// What every browser test of the interface shares: a throwaway home, the real executable
// started on it, Debian's Chromium, console watching and direct bridge calls.
import { spawn } from "node:child_process";
import { lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

export const exe = resolve(process.argv[2] ?? "../build/src/quvixhub");
const CHROMIUM = process.env.QUVIX_CHROMIUM ?? "/usr/bin/chromium";

/**
 * How long a check waits for the event it needs before it fails. It is a bound for a fault,
 * not a guess at how fast things are: on two cores shared with a build, a sign-in, a save or a
 * page's first load can take many seconds, and a wait that gives up earlier fails the check
 * (and every later one behind it) for no fault. A check passes as soon as its event comes.
 */
export const WAIT_MS = Number(process.env.QUVIX_E2E_WAIT_MS) || 60000;

/**
 * The machine's basic commands (sh, env, node, npm, ...) as links in one throwaway folder, the
 * only machine folder on the PATH of a test and of the program it starts. The machine's own
 * folders would bring its installed tools with them (a global npm Codex in /usr/bin, a Claude
 * Code in /usr/local/bin), found and judged, even uninstalled, in place of a check's stand-ins;
 * so no client's tool (the catalogue's ids) is linked, and nothing of /usr/local or the user's
 * folders. npm's global prefix is each home's own (startApp), never the system's.
 */
const TOOL_IDS = new Set(["agy", "claude", "codex", "copilot", "dsh", "gemini", "grok", "hermes", "kimi", "mcode", "omp",
  "openclaw", "opencode", "pi"]);
export const machineCommands = mkdtempSync(join(tmpdir(), "quvix-machine-commands-"));
process.on("exit", () => rmSync(machineCommands, { recursive: true, force: true }));
// The Node.js running the checks first: their stand-ins' `#!/usr/bin/env node` finds it
// wherever it is installed.
symlinkSync(process.execPath, join(machineCommands, "node"));
for (const system of ["/usr/bin", "/bin", "/usr/sbin", "/sbin"]) {
  let names = [];
  try {
    names = readdirSync(system);
  } catch {
    continue;
  }
  for (const name of names) {
    const link = join(machineCommands, name);
    if (TOOL_IDS.has(name) || lstatSync(link, { throwIfNoEntry: false })) continue;
    try {
      if (statSync(join(system, name)).isDirectory()) continue;
    } catch {
      continue;
    }
    symlinkSync(join(system, name), link);
  }
}
process.env.PATH = machineCommands;
delete process.env.NPM_CONFIG_PREFIX;
delete process.env.npm_config_prefix;

export const homes = [];
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "quvix-e2e-"));
  homes.push(home);
  return home;
}

/** Starts the program (with `extraArgs` after its own); resolves once it printed its ready line. */
export function startApp(home, extraArgs = []) {
  return new Promise((resolveStart, reject) => {
    const spawnedAt = Date.now();
    const proc = spawn(exe, ["--headless", "--port", "0", ...extraArgs], {
      // HOME and XDG_CONFIG_HOME point at the throwaway home too: what the program finds through
      // them (the autostart folder, say) must not be the real user's.
      env: { npm_config_prefix: join(home, ".npm-global"), ...process.env, QUVIX_TEST_HOME: home, HOME: home,
        XDG_CONFIG_HOME: join(home, ".config"),
        QUVIX_TEST_NO_OUTSIDE: "1", DISPLAY: "", WAYLAND_DISPLAY: "" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    const timer = setTimeout(() => {
      proc.kill("SIGKILL");
      reject(new Error(`no ready line within ${WAIT_MS / 1000} s\nstdout: ${out}\nstderr: ${err}`));
    }, WAIT_MS);
    proc.stderr.on("data", (d) => (err += d));
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/QuvixHub ready: (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9a-f]+)/);
      if (m) {
        clearTimeout(timer);
        resolveStart({ proc, base: m[1], port: Number(m[2]), token: m[3], url: `${m[1]}#token=${m[3]}`, spawnedAt, readyAt: Date.now() });
      }
    });
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`quvixhub exited (${code}) before it was ready\n${err}`));
    });
  });
}

/**
 * Starts a test server told to listen on port 0 and resolves with `{ proc, port }` once its
 * output says which port it was given (`pattern`'s first group). A port picked beforehand could
 * be taken by another test's server before this one binds it, and a wait for that port to
 * answer would then be answered by the other server. Rejects when the server ends first.
 */
export function startOnPortZero(command, args, { env = process.env, pattern, what }) {
  return new Promise((resolveStart, reject) => {
    const proc = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let seen = "";
    let settled = false;
    const settle = (f) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      f();
    };
    const timer = setTimeout(() => settle(() => {
      proc.kill("SIGKILL");
      reject(new Error(`${what} did not listen within ${WAIT_MS / 1000} s: ${seen.slice(-500)}`));
    }), WAIT_MS);
    // Both streams are read to the end, so that a server which goes on writing never blocks.
    const look = (chunk) => {
      if (settled) return;
      seen += chunk;
      const m = pattern.exec(seen);
      if (m) settle(() => resolveStart({ proc, port: Number(m[1]) }));
    };
    proc.stdout.setEncoding("utf8").on("data", look);
    proc.stderr.setEncoding("utf8").on("data", look);
    proc.once("error", (e) => settle(() => reject(e)));
    proc.once("exit", (code, signal) =>
      settle(() => reject(new Error(`${what} ended (${code ?? signal}) before it listened: ${seen.slice(-500)}`))));
  });
}

export async function stopApp(app) {
  if (app.proc.exitCode !== null) return;
  const exited = new Promise((r) => app.proc.once("exit", r));
  app.proc.kill("SIGTERM");
  const t = setTimeout(() => app.proc.kill("SIGKILL"), 10000);
  await exited;
  clearTimeout(t);
}

/**
 * Runs in every page before its own scripts: keeps each toast that was on screen, with the text
 * it showed. A toast lives two seconds or more; a poll from here, on a busy machine, can come
 * round only after it has gone, while the page itself sees every one it shows.
 */
function keepToasts() {
  const shown = [];
  const last = new WeakMap();
  const scan = () => {
    for (const el of document.querySelectorAll("[data-toast]")) {
      const text = (el.textContent ?? "").replace(/\s+/g, " ").trim();
      if (last.get(el) === text || !el.checkVisibility()) continue;
      last.set(el, text);
      // `text` is what Playwright's hasText matches (folded details included); `seen` what a reader sees.
      shown.push({ kind: el.getAttribute("data-toast"), text, seen: el.innerText });
    }
  };
  Object.defineProperty(window, "__quvixToastsShown", { value: shown });
  // A toast is looked at on the frame after it changed (or soon, where frames are held back),
  // and again when its popover opens.
  new MutationObserver(() => {
    requestAnimationFrame(scan);
    setTimeout(scan, 50);
  })
    .observe(document, { subtree: true, childList: true, characterData: true });
  document.addEventListener("toggle", scan, true);
}

/**
 * Waits for a toast of `kind` (any kind when null) whose text holds `text` (as Playwright's
 * hasText: any case, spaces folded; or a RegExp) to have been shown since the page loaded, and
 * not taken by an earlier wait; with `since` (a `toastMark`), only one shown after the mark.
 * Resolves to the toast's text as it was shown (its innerText then).
 */
export async function toastShown(page, kind, text, { timeout = WAIT_MS, since = 0 } = {}) {
  const wanted = text instanceof RegExp
    ? { source: text.source, flags: text.flags }
    : { plain: text.replace(/\s+/g, " ").trim().toLowerCase() };
  try {
    // The toast found is taken: a second wait for the same words needs the toast shown again.
    const found = await page.waitForFunction(({ kind: k, wanted: w, since: from }) => {
      const toast = (window.__quvixToastsShown ?? []).slice(from).find((t) => !t.taken && (k === null || t.kind === k)
        && (w.plain !== undefined ? t.text.toLowerCase().includes(w.plain) : new RegExp(w.source, w.flags).test(t.text)));
      if (toast) toast.taken = true;
      return toast ? { seen: toast.seen } : null;
    }, { kind, wanted, since }, { timeout, polling: 100 });
    return (await found.jsonValue()).seen;
  } catch (e) {
    const seen = await page.evaluate(() => (window.__quvixToastsShown ?? []).map((t) => `${t.kind}: ${t.text}`)).catch(() => []);
    throw new Error(`no ${kind ?? "any"} toast with ${text} was shown; shown: ${seen.join(" | ") || "none"} (${e.message.split("\n")[0]})`);
  }
}

/** How many toasts the page has shown since it loaded: a mark for `toastShown`'s `since`. */
export const toastMark = (page) => page.evaluate(() => (window.__quvixToastsShown ?? []).length);

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "quvix-chromium-"));
  homes.push(profile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    locale: "en-US",
    viewport: { width: 1100, height: 650 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
    ],
  });
  // Every wait of Playwright's own (a locator's waitFor, a click's wait for its target,
  // waitForFunction, waitForRequest) gets the same bound as the harness's waits.
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(keepToasts);
  return context;
}

/** Console errors of a page, except the network line Chromium prints for an answered error status of a call. */
export function watchConsole(page) {
  const errors = [];
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    if (/Failed to load resource/.test(m.text()) && /\/ipc\//.test(m.location().url ?? "")) return;
    // The guards' check of the page's policy: its refusals are what it looks for.
    if (/quvix-csp-probe/.test(m.text())) return;
    errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  return errors;
}

export const call = (page, command, args = {}) =>
  page.evaluate(async ([c, a]) => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const r = await fetch(`/ipc/${c}`, {
      method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: JSON.stringify(a),
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  }, [command, args]);

export function rawGet(port, path, headers) {
  return new Promise((res, rej) => {
    const req = request({ host: "127.0.0.1", port, path, headers }, (r) => {
      let body = "";
      r.on("data", (d) => (body += d));
      r.on("end", () => res({ status: r.statusCode, body }));
    });
    req.on("error", rej);
    req.end();
  });
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// The page comes back in the view it was left in (the origin's storage is shared between
// the tests' pages), so these helpers get to a known view whatever it was.
export async function showMain(page) {
  const either = page.locator("[data-testid=nav-settings], [data-testid=nav-back]").first();
  await either.waitFor();
  if ((await either.getAttribute("data-testid")) === "nav-back") await either.click();
  await page.locator("[data-testid=nav-settings]").waitFor();
}

export async function showSettings(page) {
  const either = page.locator("[data-testid=nav-settings], [data-testid=nav-back]").first();
  await either.waitFor();
  if ((await either.getAttribute("data-testid")) === "nav-settings") await either.click();
  await page.locator("[data-testid=nav-section-general]").click();
  await page.locator("[data-testid=settings-general]").waitFor();
}

/**
 * Resolves after the next frame once every finite animation and transition on the page has
 * finished (looping ones, like loading pulses, are left alone): a screenshot then shows the
 * settled state without guessing how long a slide-in takes.
 */
export async function animationsDone(page) {
  await page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
  });
}

/**
 * Switches the page to the light or dark theme for a screenshot the way the page's own theme
 * switch does: with transitions held for the frame, so every colour changes at once instead
 * of fading over 150 ms that `animationsDone` would then wait out.
 */
export async function paintTheme(page, dark) {
  await page.evaluate((d) => {
    const root = document.documentElement;
    root.classList.add("theme-switching");
    root.classList.toggle("dark", d);
    root.classList.toggle("light", !d);
    // The new colours are computed while transitions are off; only then are they allowed again.
    void document.body.offsetHeight;
    root.classList.remove("theme-switching");
  }, dark);
}

/**
 * Closes the toasts on screen with their close buttons. They sit over the header band for
 * two seconds or more, so a click on a header tab right after a save would wait them out.
 */
export async function closeToasts(page) {
  await page.evaluate(() => document.querySelectorAll("[data-testid=toast-close]").forEach((b) => b.click()));
  await page.waitForFunction(() => !document.querySelector("[data-toast]"));
}

/** Polls `probe` until it returns a truthy value (returned), or fails with `what` after `ms`. */
/**
 * Resolves once the page has run what it had queued when asked, and what that queued in turn
 * (a query's answer handed on, the render, the effects it runs and their render), two frames
 * deep: a held answer that reached the page has reached its view by then, whatever the speed.
 */
export const handledQueued = (page) => page.evaluate(() => new Promise((done) => {
  const turn = (next) => requestAnimationFrame(() => setTimeout(next, 0));
  turn(() => turn(done));
}));

/**
 * Holds the page's next calls of a command until `release()`: a test puts the user's input
 * before the answer on purpose instead of leaving the order to the machine's speed. `asked`
 * resolves when the first held call came; `answered` when the first held answer reached the page
 * and the page has handled it.
 * With `change`, the held answer is the program's own as `change(value)` returns it: a change
 * the page shows tells the test that the answer has arrived in the view.
 */
export async function holdCommand(page, command, { change } = {}) {
  let release;
  const released = new Promise((r) => (release = r));
  let markAsked;
  const asked = new Promise((r) => (markAsked = r));
  const pattern = `**/ipc/${command}`;
  const answered = page.waitForResponse((r) => r.url().endsWith(`/ipc/${command}`), { timeout: WAIT_MS * 2 })
    .then(() => handledQueued(page));
  // A test that never waits for the answer does not fail later for it.
  answered.catch(() => {});
  // The held calls still to be answered: `stop` lets them go first, so that none is left to an
  // unrouting that has already answered it (a failed check stops a hold in the middle).
  const pending = new Set();
  await page.route(pattern, (route) => {
    markAsked();
    const handled = (async () => {
      if (!change) {
        await released;
        return route.continue();
      }
      const real = await route.fetch();
      const value = await real.json();
      await released;
      await route.fulfill({ response: real, body: JSON.stringify(change(value)) });
    })();
    pending.add(handled);
    return handled.finally(() => pending.delete(handled));
  });
  const stop = async () => {
    release();
    await Promise.allSettled([...pending]);
    await page.unroute(pattern);
  };
  return { asked, answered, release: () => release(), stop };
}

/**
 * Types `text` into a text field as one step of the page: focus, the field's own value setter
 * and its input event run together, so nothing the page does between a focus and a separate
 * keyboard message (a sheet's first paint, a lazily loaded part) can send the text elsewhere.
 * The field must take it: a value that did not stay fails with where the focus was.
 */
export async function typeInto(field, text) {
  await field.waitFor();
  const outcome = await field.evaluate((el, value) => {
    el.focus();
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    return { value: el.value, focused: document.activeElement === el, connected: el.isConnected };
  }, text);
  const now = await field.inputValue();
  assert(now === text, `the typed text did not stay: ${now} (just after typing: ${JSON.stringify(outcome)})`);
}

/**
 * Opens a provider's edit sheet (`open` clicks its edit button) with the client's editor view
 * held: the sheet opens at once but offers no field until the view is in, so nothing typed can
 * meet a later answer. Resolves once the view has been handled and the fields are there.
 */
export async function openEditSheetHeld(page, open) {
  const held = await holdCommand(page, "get_provider_editor_view");
  const sheet = page.locator("[data-testid=edit-provider-sheet]");
  try {
    await open();
    await held.asked;
    await sheet.waitFor();
    assert(!(await sheet.locator("[data-testid=provider-form], [data-testid=endpoint]").count()),
      "the edit sheet offers its fields before the client's view is read");
    held.release();
    await held.answered;
  } finally {
    await held.stop();
  }
  await sheet.locator("[data-testid=endpoint]").waitFor();
}

/**
 * Loads the page afresh as the program's own window (its address says `window=native`, which
 * the tab remembers) or, with `native` false, as a plain browser tab again. `ctx` is a check's;
 * `ready` what shows that the page has loaded.
 */
export async function loadAs(ctx, native, ready = "[data-testid=nav-settings], [data-testid=nav-back]") {
  const { page, app } = ctx;
  if (!native) await page.evaluate(() => sessionStorage.removeItem("quvix-native-window")).catch(() => {});
  await page.goto("about:blank");
  await page.goto(native ? `${app.url}&window=native` : app.url);
  await page.locator(ready).first().waitFor();
}

/**
 * Catches the pages a page opens in the browser by itself (a link of a plain browser tab): each
 * address is recorded in `opened` and answered from here with an empty page, so nothing leaves
 * the machine, and the new page is closed. The page's own origin is left alone.
 * `opened` may be the caller's list; `closing(close)` runs each close (a caller whose other
 * steps must not overlap a close runs them in turn with it).
 */
export async function catchNewPages(page, opened = [], { closing = (close) => close() } = {}) {
  const context = page.context();
  const own = new URL(page.url()).origin;
  const outside = (url) => url.origin !== own && /^https?:$/.test(url.protocol);
  const handler = async (route) => {
    // A new page's first request comes before its frame: a navigation is all it can be.
    if (!route.request().isNavigationRequest()) return route.fallback();
    opened.push(route.request().url());
    await route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>opened</title>" });
  };
  const onPage = (p) => {
    if (p !== page) void closing(() => p.waitForLoadState().then(() => p.close())).catch(() => {});
  };
  context.on("page", onPage);
  await context.route(outside, handler);
  return { opened, stop: async () => {
    context.off("page", onPage);
    await context.unroute(outside, handler);
  } };
}

export async function waitUntil(probe, what, ms = WAIT_MS) {
  let last;
  for (const until = Date.now() + ms; ;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > until) throw new Error(what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Runs a file's checks in order on one page of a fresh start: `prepare(home)` writes the
 * client files first; the first-run notice is confirmed; a failing check is reported with a
 * screenshot and the next one runs; console errors fail the run. Exits the process.
 * With `pageClock`, the page runs on Playwright's clock from its first load: time flows as
 * usual until a check moves it on (`page.clock.fastForward`) past a timer of the page's own,
 * a poll's delay or a cool-down, instead of waiting it out. It has to be there before the
 * page's scripts run, since they keep the clock functions they found.
 */
export async function runPageChecks(name, tests, { out, prepare, pageClock = false }) {
  let passed = 0;
  let failed = 0;
  const ctx = { home: freshHome() };
  prepare?.(ctx.home);
  const started = Date.now();
  try {
    ctx.app = await startApp(ctx.home);
    ctx.browser = await launchBrowser();
    ctx.page = await ctx.browser.newPage();
    const errors = watchConsole(ctx.page);
    if (pageClock) await ctx.page.clock.install();
    await ctx.page.goto(ctx.app.url);
    await ctx.page.locator("[data-testid=first-run-notice][open]").getByRole("button", { name: "Got it" }).click();
    // The dialog closes before the confirmation is saved; a check that reloads the page in
    // between would meet the notice again, over whatever it clicks.
    await waitUntil(async () => (await call(ctx.page, "get_settings")).body?.firstRunNoticeConfirmed === true,
      "the first-run notice's confirmation was not saved");
    for (const t of tests) {
      const t0 = Date.now();
      try {
        await t.fn(ctx);
        passed++;
        console.log(`ok   ${t.name} (${Date.now() - t0} ms)`);
      } catch (e) {
        failed++;
        await ctx.page.screenshot({ path: join(out, `${name}-failed-${tests.indexOf(t)}.png`) }).catch(() => {});
        console.log(`FAIL ${t.name}\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
        await freshPage(ctx.page, ctx.app.url).catch((again) => console.log(`     (the page did not load again: ${again.message})`));
      }
    }
    if (errors.length) {
      failed++;
      console.log(`FAIL console errors:\n     ${errors.join("\n     ")}`);
    }
  } finally {
    await ctx.browser?.close().catch(() => {});
    if (ctx.app) await stopApp(ctx.app);
    for (const h of homes) rmSync(h, { recursive: true, force: true });
  }
  console.log(`${name}: ${passed} passed, ${failed} failed (${Date.now() - started} ms)`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

/**
 * Loads the page afresh after a failed check: whatever the check left open (a sheet with typed
 * edits, a dialog, a page of settings) would otherwise stand in every later check's way, and
 * each of them would wait out its time-outs for no fault of its own. A question before leaving
 * typed edits is answered with leave.
 */
async function freshPage(page, url) {
  const leave = (d) => (d.type() === "beforeunload" ? d.accept() : d.dismiss()).catch(() => {});
  page.on("dialog", leave);
  try {
    // By way of a blank page: a URL that differs only in its fragment would not load again.
    await page.goto("about:blank");
    await page.goto(url);
    await page.locator("[data-testid=nav-settings], [data-testid=nav-back]").first().waitFor();
  } finally {
    page.off("dialog", leave);
  }
}

/**
 * Opens the menu of `button` with the button's row at the foot of the box that scrolls it (the
 * place where a menu drawn inside that box is cut off) and resolves to the texts of the items of
 * `menu` a reader cannot see or click: outside the window, or covered where they should show.
 */
export async function menuItemsHiddenAtFoot(button, menu) {
  await button.evaluate((b) => b.scrollIntoView({ block: "end" }));
  await button.click();
  const items = menu.locator("[role=menuitem]");
  await items.first().waitFor();
  return items.evaluateAll((els) => els.filter((el) => {
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) return true;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === null || !el.contains(hit);
  }).map((el) => el.textContent?.trim()));
}

/** Waits (up to `WAIT_MS`) for a file to satisfy `predicate`; the error shows what the file held. */
export async function waitFile(path, predicate, what) {
  const until = Date.now() + WAIT_MS;
  let text = "";
  while (Date.now() < until) {
    try {
      text = readFileSync(path, "utf8");
    } catch {
      text = "";
    }
    if (predicate(text)) return text;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}; the file holds:\n${text}`);
}

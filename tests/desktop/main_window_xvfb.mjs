// Starts quvixhub on a private Xvfb display and checks the native main window a user gets:
// titled "Quvix", opened at 1100 x 650 with a minimum of 1000 x 640, without a native frame,
// shown only once its page has loaded, and showing the page (a screenshot with real content,
// kept as native-window.png in the working directory), and the page's window commands reach
// it (on Linux the page asks for the system frame by default; the page reads the window's state;
// without the frame the window resizes by its edges and the page is told its new size, and the
// page's zoom reaches the web view), its copy reaches the display's
// clipboard, its theme the window's frame; the folder picker is GTK's
// chooser over it, opened in the folder asked for, and a session's export GTK's save dialog.
// Closing hides the window and
// launching the program again brings it back instead of starting a second process; a
// termination request ends it cleanly and keeps the window's place for the next start. A silent
// start keeps its window hidden, and closing it without the tray option ends the program after
// its clean-up. With --headless no window appears even though a
// display exists. Under a German locale the toolkit's start leaves numbers as the program reads
// them: a client's "temperature: 0.75" stays 0.75.
//
// Usage: node main_window_xvfb.mjs <path to quvixhub>
// Needs Xvfb, xwininfo, xprop, xwd and localedef with the locales' sources. Running as root needs no WebKit sandbox switch: the
// WebKitGTK 4.1 web process sandbox is off unless the program turns it on, and it does not.

import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { readXwd, distinctColours, toPng } from "./xwd_image.mjs";

const exe = process.argv[2];
if (!exe) throw new Error("usage: main_window_xvfb.mjs <quvixhub>");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How long a check waits for its event before it fails: a bound for a fault, not a guess at
// the machine's speed. On two busy cores a later start's window has been seen to take over
// half a minute to appear after its ready line.
const WAIT_MS = 60000;
// Resolves to null once the bound has passed; it does not hold the script open after its checks.
const boundPassed = () => new Promise((r) => setTimeout(() => r(null), WAIT_MS).unref());
// How long each windowed start's window took to appear after its ready line, on this machine now.
const windowDelays = [];
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
};

async function until(what, timeoutMs, probe) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function startXvfb() {
  return new Promise((resolve, reject) => {
    // No reset when the last client leaves: a start right after another one ended would otherwise
    // meet the server in the middle of its reset and find no display.
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve({ xvfb, display: `:${text.trim()}` });
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended early (${code})`)));
  });
}

function startApp(display, home, extraArgs, extraEnv = {}) {
  const app = spawn(exe, ["--port", "0", ...extraArgs], {
    env: { ...process.env, DISPLAY: display, QUVIX_TEST_HOME: home, QUVIX_TEST_NO_OUTSIDE: "1", WAYLAND_DISPLAY: "", ...extraEnv },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  app.stdout.on("data", (d) => (out += d));
  // Kept (its last part) for a failure's report: the window's own warnings go there.
  app.stderr.on("data", (d) => (err = (err + d).slice(-8000)));
  const exited = new Promise((resolve) => app.on("exit", (code, signal) => resolve({ code, signal })));
  const run = { app, exited, output: () => out, errors: () => err };
  started.push(run);
  return run;
}
const started = [];

// A command over the bridge of a started program, with the token its ready line gave.
function bridgeCall(run, command, args) {
  const [, url, token] = /QuvixHub ready: (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]+)/.exec(run.output());
  return fetch(`${url}/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
}

// The events a started program sends its main window's page, as they arrive.
function eventStream(run) {
  const [, url, token] = /QuvixHub ready: (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]+)/.exec(run.output());
  const controller = new AbortController();
  let text = "";
  fetch(`${url}/events`, { headers: { Authorization: `Bearer ${token}` }, signal: controller.signal })
    .then(async (response) => {
      for await (const chunk of response.body) text += Buffer.from(chunk).toString("utf8");
    })
    .catch(() => {});
  return { text: () => text, close: () => controller.abort() };
}

// The program's children by name (the web view's processes).
const children = (pid, name) =>
  execFileSync("ps", ["-o", "pid=,comm=", "--ppid", String(pid)], { encoding: "utf8" })
    .split("\n")
    .map((l) => l.trim().split(/\s+/))
    .filter(([p, comm]) => p && comm?.startsWith(name))
    .map(([p]) => Number(p));

const x = (display, tool, args) => {
  try {
    return execFileSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: "latin1" });
  } catch {
    return "";
  }
};

// Top-level windows named "Quvix" (the toolkit's own leader window carries the program name).
function quvixWindows(display) {
  return [...x(display, "xwininfo", ["-root", "-tree"]).matchAll(/^\s+(0x[0-9a-f]+) "Quvix":/gm)].map((m) => m[1]);
}

const { xvfb, display } = await startXvfb();
const home = mkdtempSync(join(tmpdir(), "quvix-window-"));
// A Claude Code set up with a provider of its own, so the window opens on a card as a user's
// would (the screenshot is the one the README shows).
mkdirSync(join(home, ".claude"), { recursive: true });
writeFileSync(join(home, ".claude", "settings.json"), JSON.stringify({
  env: { ANTHROPIC_BASE_URL: "https://api.example.com", ANTHROPIC_AUTH_TOKEN: "sk-example-window-test" },
}, null, 2));
// The first-run and layout notices were read on an earlier start: the window opens on the cards.
mkdirSync(join(home, ".quvix"), { recursive: true, mode: 0o700 });
writeFileSync(join(home, ".quvix", "settings.json"), JSON.stringify({ firstRunNoticeConfirmed: true, newLayoutNoticeConfirmed: true }, null, 2));
try {
  // --- a normal start with a display: the window ---
  const run = startApp(display, home, []);
  await until("the ready line", WAIT_MS, () => run.output().includes("QuvixHub ready: "));
  let readyAt = Date.now();
  const id = await until("a window titled Quvix", WAIT_MS, () => quvixWindows(display)[0]);
  windowDelays.push(Date.now() - readyAt);
  const info = await until("the window to be shown", WAIT_MS, () => {
    const text = x(display, "xwininfo", ["-id", id]);
    return text.includes("Map State: IsViewable") ? text : null;
  });
  const size = [Number(/Width: (\d+)/.exec(info)[1]), Number(/Height: (\d+)/.exec(info)[1])];
  check(size[0] === 1100 && size[1] === 650, `opens at 1100 x 650 (got ${size.join(" x ")})`);
  const hints = x(display, "xprop", ["-id", id, "WM_NORMAL_HINTS"]);
  check(/minimum size: 1000 by 640/.test(hints), "minimum size 1000 x 640");

  // The page paints a little after the load finished; a blank web view has one colour.
  let image = null;
  const painted = await until("the page to paint", WAIT_MS, () => {
    const dump = execFileSync("xwd", ["-id", id, "-silent"], {
      env: { ...process.env, DISPLAY: display },
      maxBuffer: 64 << 20,
    });
    image = readXwd(dump);
    return distinctColours(image) >= 50;
  }).catch((e) => {
    console.log(`     ${e}`);
    return false;
  });
  check(painted, `the window shows the page (${image ? distinctColours(image) : 0} colours; native-window.png)`);
  // The screenshot waits for the view to settle (two equal frames once the cards are drawn);
  // a slow machine only gets an earlier frame, never a failure.
  let previous = null;
  await until("the view to settle", 20000, () => {
    const dump = execFileSync("xwd", ["-id", id, "-silent"], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
    const frame = readXwd(dump);
    const settled = previous !== null && distinctColours(frame) >= 300 && Buffer.compare(frame.rgb, previous.rgb) === 0;
    previous = frame;
    image = frame;
    return settled;
  }).catch(() => false);
  if (image) writeFileSync("native-window.png", toPng(image));

  // On Linux the page keeps the system's frame unless the user chose the application's own
  // controls: it asks for it over the bridge, which reaches the window.
  const framed = await until("the page to ask for the system frame", WAIT_MS, () => {
    const motif = x(display, "xprop", ["-id", id, "_MOTIF_WM_HINTS"]);
    return /= 0x2, 0x0, 0x1/.test(motif) ? motif : null;
  }).catch(() => null);
  check(framed !== null, `the page's window commands reach the window (${(framed ?? "").trim()})`);

  // The state the page's frame follows, read from the window itself: shown, not minimised,
  // resizable, not full-screen, on a plain screen.
  const state = {};
  for (const name of ["is_visible", "is_minimized", "is_resizable", "is_fullscreen", "scale_factor"]) {
    const answer = await bridgeCall(run, `plugin:window|${name}`, {});
    state[name] = answer.status === 200 ? await answer.json() : `HTTP ${answer.status}`;
  }
  check(state.is_visible === true && state.is_minimized === false && state.is_resizable === true && state.is_fullscreen === false
    && state.scale_factor === 1, `the window's state reaches the page (${JSON.stringify(state)})`);

  // The page's copy reaches the display's clipboard through the window's loop (a browser tab's
  // page copies with the browser's own); what it holds is read back where xclip is installed.
  const copiedText = "QuvixHub 剪贴板 ✓";
  const copied = await bridgeCall(run, "copy_text_to_clipboard", { text: copiedText });
  const copiedBody = await copied.json().catch(() => "not JSON");
  check(copied.status === 200 && copiedBody === null, `copy_text_to_clipboard copies in the window (${copied.status} ${JSON.stringify(copiedBody)})`);
  if (!["/usr/bin/xclip", "/usr/local/bin/xclip"].some((p) => existsSync(p))) {
    console.log("skip the clipboard's content: xclip is not installed");
  } else {
    const held = execFileSync("xclip", ["-selection", "clipboard", "-o"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
    check(held === copiedText, `the clipboard holds the copied text (${JSON.stringify(held)})`);
  }

  // The page's theme reaches the calling window's frame: "dark" exactly marks it dark for the
  // window manager, any other word (here "Dark") lets it follow the system's again.
  const variant = () => x(display, "xprop", ["-id", id, "_GTK_THEME_VARIANT"]);
  for (const [theme, dark] of [["dark", true], ["Dark", false], ["dark", true], ["light", false]]) {
    const set = await bridgeCall(run, "set_window_theme", { theme });
    const setBody = await set.json().catch(() => "not JSON");
    // The property reaches the display when the window's loop next flushes its requests.
    const reached = await until(`the ${theme} frame`, WAIT_MS, () => variant().includes('"dark"') === dark).catch(() => false);
    const shown = set.status === 200 && setBody === null && reached;
    check(shown, `set_window_theme ${JSON.stringify(theme)} gives the window ${dark ? "a dark" : "the system's"} frame (${set.status} ${JSON.stringify(setBody)} ${variant().trim()})`);
  }

  // The folder picker is GTK's chooser over the window: it opens in the folder asked for, whose
  // default answer is that folder; closing it picks nothing.
  if (!["/usr/bin/xdotool", "/usr/local/bin/xdotool"].some((p) => existsSync(p))) {
    console.log("skip the folder picker: xdotool is not installed");
  } else {
    const start = join(home, "pick here");
    mkdirSync(start, { recursive: true });
    const xenv = { ...process.env, DISPLAY: display };
    const chooserWindow = () => {
      try {
        return execFileSync("xdotool", ["search", "--onlyvisible", "--class", "quvixhub"], { env: xenv, encoding: "utf8" })
          .trim().split("\n").find((w) => w && Number(w) !== Number(id)) ?? null;
      } catch {
        return null; // none shown yet
      }
    };
    for (const [key, want] of [["Return", start], ["Escape", null]]) {
      const answer = bridgeCall(run, "pick_directory", { defaultPath: start })
        .then(async (r) => [r.status, await r.json().catch(() => "not JSON")]);
      const chooser = await until("the folder chooser", WAIT_MS, chooserWindow).catch(() => null);
      check(chooser !== null, `pick_directory opens a folder chooser over the window (${key})`);
      if (chooser === null) break;
      execFileSync("xdotool", ["windowfocus", "--sync", chooser], { env: xenv });
      execFileSync("xdotool", ["key", key], { env: xenv });
      const [status, body] = (await Promise.race([answer, boundPassed()])) ?? [0, "no answer"];
      check(status === 200 && body === want, `${key} in the chooser answers ${JSON.stringify(want)} (got ${status} ${JSON.stringify(body)})`);
      await until("the chooser to close", WAIT_MS, () => chooserWindow() === null).catch(() => null);
    }
    // The page's message box is the system's, shown over the running window without stopping its
    // loop: its button answers true, closing it another way false.
    for (const [key, want] of [["Return", true], ["Escape", false]]) {
      const answer = bridgeCall(run, "plugin:dialog|message", { message: "Unable to read configuration file", title: "Configuration Load Failed", kind: "error" })
        .then(async (r) => [r.status, await r.json().catch(() => "not JSON")]);
      const box = await until("the message box", WAIT_MS, chooserWindow).catch(() => null);
      check(box !== null, `plugin:dialog|message shows a message box over the window (${key})`);
      if (box === null) break;
      execFileSync("xdotool", ["windowfocus", "--sync", box], { env: xenv });
      execFileSync("xdotool", ["key", key], { env: xenv });
      const [status, body] = (await Promise.race([answer, boundPassed()])) ?? [0, "no answer"];
      check(status === 200 && body === want, `${key} in the message box answers ${want} (got ${status} ${JSON.stringify(body)})`);
      await until("the message box to close", WAIT_MS, () => chooserWindow() === null).catch(() => null);
    }
    // A session's export asks where with GTK's save dialog over the window, proposing the page's
    // file name (here put in a folder typed before it): the file gets the page's Markdown
    // unchanged and the answer is its path; closing the dialog saves nothing.
    const markdown = "# Relay 会话\n\n**你** 01-05 10:00\n\nhello\n";
    const exportDir = join(home, "exports");
    mkdirSync(exportDir, { recursive: true });
    const target = join(exportDir, "Relay 会话.md");
    for (const [keys, want] of [[["Home", `type:${exportDir}/`, "Return"], target], [["Escape"], null]]) {
      const answer = bridgeCall(run, "export_session_markdown", { defaultName: "Relay 会话.md", content: markdown })
        .then(async (r) => [r.status, await r.json().catch(() => "not JSON")]);
      const dialog = await until("the save dialog", WAIT_MS, chooserWindow).catch(() => null);
      check(dialog !== null, `export_session_markdown opens a save dialog over the window (${keys.at(-1)})`);
      if (dialog === null) {
        const [status, body] = (await Promise.race([answer, boundPassed()])) ?? [0, "no answer"];
        console.log(`     answered ${status} ${JSON.stringify(body)}`);
        break;
      }
      execFileSync("xdotool", ["windowfocus", "--sync", dialog], { env: xenv });
      for (const key of keys) {
        if (key.startsWith("type:")) execFileSync("xdotool", ["type", "--delay", "20", key.slice(5)], { env: xenv });
        else execFileSync("xdotool", ["key", key], { env: xenv });
      }
      const [status, body] = (await Promise.race([answer, boundPassed()])) ?? [0, "no answer"];
      check(status === 200 && body === want, `${keys.at(-1)} in the save dialog answers ${JSON.stringify(want)} (got ${status} ${JSON.stringify(body)})`);
      await until("the save dialog to close", WAIT_MS, () => chooserWindow() === null).catch(() => null);
    }
    check(existsSync(target) && readFileSync(target, "utf8") === markdown, "the chosen file holds the Markdown as the page sent it");
  }

  // A web process that dies leaves the view blank: the page is loaded again in a new one.
  const [webProcess] = children(run.app.pid, "WebKitWebProces");
  check(webProcess !== undefined, "the page runs in a web process of the program's own");
  if (webProcess !== undefined) {
    process.kill(webProcess, "SIGKILL");
    const reloaded = await until("a new web process", WAIT_MS, () => {
      const now = children(run.app.pid, "WebKitWebProces");
      return now.length && !now.includes(webProcess) && run.errors().includes("loading the page again");
    }).catch(() => false);
    const repainted = reloaded && (await until("the page to paint again", WAIT_MS, () => {
      const dump = execFileSync("xwd", ["-id", id, "-silent"], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
      return distinctColours(readXwd(dump)) >= 300;
    }).catch(() => false));
    check(repainted, "a killed web process is replaced and the page shown again");
  }

  // The page's close button hides the window (the user keeps the application in the tray by
  // default); launching the program again does not start a second one but brings it back.
  const viewable = () => x(display, "xwininfo", ["-id", id]).includes("Map State: IsViewable");
  const closed = await bridgeCall(run, "plugin:window|close", {});
  check(closed.status === 200, `the close command is answered (${closed.status})`);
  const hidden = await until("the window to hide", WAIT_MS, () => !viewable()).catch(() => false);
  check(hidden, "closing hides the window");
  const again = startApp(display, home, []);
  const second = await Promise.race([again.exited, boundPassed()]);
  check(second !== null && second.code === 0 && again.output().includes("already running"),
    `a second launch hands over and ends (${JSON.stringify(second)})`);
  if (second === null) again.app.kill("SIGKILL");
  const back = await until("the window to come back", WAIT_MS, viewable).catch(() => false);
  check(back, "the second launch brings the window back");

  run.app.kill("SIGTERM");
  const end = await Promise.race([run.exited, boundPassed()]);
  check(end !== null && end.code === 0, `a termination request ends it with status 0 (${JSON.stringify(end)})`);
  if (end === null) run.app.kill("SIGKILL");

  // The window's place outlives the run, and the next start opens where the user left it.
  const stateFile = join(home, ".quvix", ".window-state.json");
  let saved = null;
  try {
    saved = JSON.parse(readFileSync(stateFile, "utf8"));
  } catch {}
  check(saved?.main?.width === 1100 && saved?.main?.height === 650 && saved?.main?.maximized === false,
    `the window's place is saved at exit (${JSON.stringify(saved)})`);
  writeFileSync(stateFile, JSON.stringify({ main: { x: 30, y: 40, width: 1234, height: 777, maximized: false } }));
  // This start's user chose the application's own controls, so its page asks for the frame the
  // window is created with, and the first look at the hints cannot be overtaken by the page, as
  // it could in a start whose page asks for the system frame (the look comes after the page
  // has loaded on a busy machine).
  const userSettings = join(home, ".quvix", "settings.json");
  writeFileSync(userSettings, JSON.stringify({ ...JSON.parse(readFileSync(userSettings, "utf8")), useAppWindowControls: true }, null, 2));
  const placed = startApp(display, home, []);
  await until("the ready line of the placed start", WAIT_MS, () => placed.output().includes("QuvixHub ready: "));
  readyAt = Date.now();
  const placedId = await until("the placed window", WAIT_MS, () => quvixWindows(display)[0]);
  windowDelays.push(Date.now() - readyAt);
  // Motif hints: flags 0x2 (decorations given), functions, decorations 0: no native frame.
  const createdHints = x(display, "xprop", ["-id", placedId, "_MOTIF_WM_HINTS"]);
  check(/= 0x2, 0x0, 0x0/.test(createdHints), `created without a native title bar or frame (${createdHints.trim()})`);
  const placedInfo = await until("the placed window to be shown", WAIT_MS, () => {
    const text = x(display, "xwininfo", ["-id", placedId]);
    return text.includes("Map State: IsViewable") ? text : null;
  });
  const placedSize = [Number(/Width: (\d+)/.exec(placedInfo)[1]), Number(/Height: (\d+)/.exec(placedInfo)[1])];
  check(placedSize[0] === 1234 && placedSize[1] === 777, `opens at the saved 1234 x 777 (got ${placedSize.join(" x ")})`);
  // Without the system's frame the window still resizes by its edges: a press in the bottom
  // right corner's band, dragged 50 px further, makes the window 50 px larger each way. The
  // window may still be taking its saved place when it is first seen, so the gesture is made
  // again from where the corner is now until it has taken.
  if (["/usr/bin/xdotool", "/usr/local/bin/xdotool"].some((p) => existsSync(p))) {
    const pointer = (...args) => x(display, "xdotool", args);
    const events = eventStream(placed);
    await until("the event stream to connect", WAIT_MS, () => events.text().includes(": connected"));
    let grown = null;
    try {
      grown = await until("the window to follow its resized corner", WAIT_MS, () => {
        const text = x(display, "xwininfo", ["-id", placedId]);
        const at = [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(text)?.[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(text)?.[1])];
        const size = [Number(/Width: (\d+)/.exec(text)?.[1]), Number(/Height: (\d+)/.exec(text)?.[1])];
        if (size[0] >= 1284 && size[1] >= 827) return size;
        const corner = [at[0] + size[0] - 2, at[1] + size[1] - 2];
        pointer("mouseup", "1");
        pointer("mousemove", String(corner[0]), String(corner[1]));
        pointer("mousedown", "1");
        pointer("mousemove", String(corner[0] + 50), String(corner[1] + 50));
        return null;
      });
    } catch {}
    pointer("mouseup", "1");
    check(grown !== null, `the frameless window resizes from its bottom right corner (got ${grown?.join(" x ")})`);
    // The page hears of it from the window: its new inner size, physical pixels.
    const told = await until("the page to be told of the resize", WAIT_MS, () => {
      const sizes = [...events.text().matchAll(/event: window-resized\ndata: (\{[^\n]*\})/g)].map((m) => JSON.parse(m[1]));
      return sizes.find((z) => z.width >= 1284 && z.height >= 827) ?? null;
    }).catch(() => null);
    events.close();
    check(told !== null, `the page is told of the resize (${JSON.stringify(told)})`);
  } else {
    console.log("skip the resize edges: xdotool is not installed");
  }
  // The page's zoom reaches the window's web view.
  const zoomed = await bridgeCall(placed, "plugin:webview|set_webview_zoom", { value: 1.25 });
  check(zoomed.status === 200 && (await zoomed.json()) === null, `the web view takes the page's zoom (status ${zoomed.status})`);
  placed.app.kill("SIGTERM");
  if ((await Promise.race([placed.exited, boundPassed()])) === null) placed.app.kill("SIGKILL");

  // A place kept from a larger screen (here beyond the 1400 x 900 display) is pulled back into
  // the screen before the window is first shown.
  writeFileSync(stateFile, JSON.stringify({ main: { x: 3000, y: 2000, width: 1100, height: 650, maximized: false } }));
  const far = startApp(display, home, []);
  await until("the ready line of the off-screen start", WAIT_MS, () => far.output().includes("QuvixHub ready: "));
  readyAt = Date.now();
  const farId = await until("the off-screen window", WAIT_MS, () => quvixWindows(display)[0]);
  windowDelays.push(Date.now() - readyAt);
  const farInfo = await until("the off-screen window to be shown", WAIT_MS, () => {
    const text = x(display, "xwininfo", ["-id", farId]);
    return text.includes("Map State: IsViewable") ? text : null;
  });
  const farAt = [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(farInfo)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(farInfo)[1])];
  const farSize = [Number(/Width: (\d+)/.exec(farInfo)[1]), Number(/Height: (\d+)/.exec(farInfo)[1])];
  check(farAt[0] >= 0 && farAt[1] >= 0 && farAt[0] + farSize[0] <= 1400 && farAt[1] + farSize[1] <= 900,
    `a window kept at +3000+2000 opens on the screen (got ${farSize.join(" x ")} at +${farAt.join("+")})`);
  far.app.kill("SIGTERM");
  if ((await Promise.race([far.exited, boundPassed()])) === null) far.app.kill("SIGKILL");

  // --- a German locale: the toolkit's start must not change how numbers are read ---
  // (a decimal comma there: "0.75" read as 0, and written back so on the next save)
  const locales = join(home, "locales");
  mkdirSync(locales);
  // localedef ends with status 1 for a mere warning, with the locale written all the same (-c).
  try {
    execFileSync("localedef", ["-c", "-i", "de_DE", "-f", "UTF-8", join(locales, "de_DE.UTF-8")], { stdio: "pipe" });
  } catch {}
  if (!existsSync(join(locales, "de_DE.UTF-8", "LC_NUMERIC")))
    throw new Error("localedef made no de_DE.UTF-8 locale (the locales package has its sources)");
  const hermes = join(home, "hermes");
  mkdirSync(hermes);
  writeFileSync(join(hermes, "config.yaml"), "model:\n  default: gpt-5\n  temperature: 0.75\n");
  const german = startApp(display, home, [], { LOCPATH: locales, LC_ALL: "de_DE.UTF-8", LANG: "de_DE.UTF-8", HERMES_HOME: hermes });
  await until("the ready line of the German start", WAIT_MS, () => german.output().includes("QuvixHub ready: "));
  // The window exists once the toolkit has started.
  await until("the German start's window", WAIT_MS, () => quvixWindows(display)[0]);
  const read = await bridgeCall(german, "read_live_provider_settings", { app: "hermes" });
  const settings = read.status === 200 ? await read.json() : await read.text();
  check(settings?.model?.temperature === 0.75, `a German locale reads 0.75 as 0.75 (got ${JSON.stringify(settings)})`);
  german.app.kill("SIGTERM");
  if ((await Promise.race([german.exited, boundPassed()])) === null) german.app.kill("SIGKILL");

  // --- a silent start: the window is made but stays hidden; closing it without the tray
  // option ends the program after its clean-up ---
  const logFile = join(home, ".quvix", "logs", "tandro.log");
  const logText = () => {
    try {
      return readFileSync(logFile, "utf8");
    } catch {
      return "";
    }
  };
  writeFileSync(userSettings, JSON.stringify({
    ...JSON.parse(readFileSync(userSettings, "utf8")), silentStartup: true, minimizeToTrayOnClose: false,
  }, null, 2));
  const silent = startApp(display, home, []);
  await until("the ready line of the silent start", WAIT_MS, () => silent.output().includes("QuvixHub ready: "));
  await until("the silent start's log line", WAIT_MS, () => logText().includes("静默启动模式：主窗口已隐藏"));
  // As for --headless below: a window would have shown by now, had the page's load shown it.
  await sleep(Math.max(1500, 2 * Math.max(...windowDelays)));
  const shownWindows = quvixWindows(display).filter((id) => x(display, "xwininfo", ["-id", id]).includes("Map State: IsViewable"));
  check(shownWindows.length === 0, "a silent start keeps the window hidden");
  const silentClose = await bridgeCall(silent, "plugin:window|close", {});
  check(silentClose.status === 200, `the silent start's close is answered (${silentClose.status})`);
  const silentEnd = await Promise.race([silent.exited, boundPassed()]);
  check(silentEnd !== null && silentEnd.code === 0, `closing without the tray option ends it with status 0 (${JSON.stringify(silentEnd)})`);
  if (silentEnd === null) silent.app.kill("SIGKILL");
  const exitLog = logText();
  const asked = exitLog.lastIndexOf("收到用户主动退出请求 (code=0)，开始清理...");
  check(asked >= 0 && exitLog.indexOf("清理完成，退出应用", asked) > asked, "the exit logs its clean-up before the program ends");
  writeFileSync(userSettings, JSON.stringify({
    ...JSON.parse(readFileSync(userSettings, "utf8")), silentStartup: false, minimizeToTrayOnClose: true,
  }, null, 2));

  // --- --headless with a display: no window ---
  const headless = startApp(display, home, ["--headless"]);
  await until("the headless ready line", WAIT_MS, () => headless.output().includes("QuvixHub ready: "));
  // A window would be made right after the ready line. Nothing says that one will not be, so
  // the check looks for one for twice as long as the windowed starts above took to show
  // theirs: on a busy machine that wait grows with the machine's own pace.
  const grace = Math.max(1500, 2 * Math.max(...windowDelays));
  await sleep(grace);
  check(quvixWindows(display).length === 0, `--headless makes no window (looked for ${grace} ms)`);
  // A page in a plain browser may be on another machine: no chooser pops up on this display,
  // and the page is told to ask for the folder to be typed.
  const headlessPick = await bridgeCall(headless, "pick_directory", { defaultPath: home });
  const refusal = await headlessPick.text();
  check(headlessPick.status !== 200 && refusal.includes("not supported"),
    `--headless answers the folder picker with "not supported" (${headlessPick.status} ${refusal})`);
  headless.app.kill("SIGTERM");
  await Promise.race([headless.exited, boundPassed()]);
} catch (e) {
  failures.push(String(e));
  console.log(`FAIL ${e}`);
} finally {
  if (failures.length) {
    // What the last start said, and the end of the program's log, explain a wait that ran out.
    const last = started.at(-1);
    if (last) console.log(`--- the last start's stderr ---\n${last.errors()}`);
    try {
      const log = readFileSync(join(home, ".quvix", "logs", "tandro.log"), "utf8").split("\n");
      console.log(`--- the log's last lines ---\n${log.slice(-40).join("\n")}`);
    } catch {}
  }
  xvfb.kill();
  // The window's web processes can outlive the program for a moment and still be writing
  // their shader cache into the home: a leftover folder is said, not a failed test.
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.log(`left ${home} behind: ${e.message}`);
  }
}
if (failures.length) process.exit(1);

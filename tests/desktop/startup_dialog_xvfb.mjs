// Starts quvixhub on a private Xvfb display with a database that cannot be opened and checks
// that start-up stops at its question: a native dialog titled "Database Initialization
// Failed" (the window module's GTK dialog), no ready line and no main window while it waits.
// With xdotool it also answers the question the way a user does, through the keyboard: after
// the database is mended, "Retry" (the default button, Return) opens it and the start goes on
// to its ready line; in a second start, closing the dialog (Escape) counts as "Exit" and the
// process ends with status 1.
//
// Usage: node startup_dialog_xvfb.mjs <path to quvixhub>
// Needs Xvfb and xwininfo; xdotool for the answers (skipped, and said so, without it).

import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const exe = process.argv[2];
if (!exe) throw new Error("usage: startup_dialog_xvfb.mjs <quvixhub>");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How long a check waits for its event before it fails: a bound for a fault, not a guess at
// the machine's speed (on two cores shared with a build a start can take many seconds).
const WAIT_MS = 60000;
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
};

function startXvfb() {
  return new Promise((resolve, reject) => {
    // No reset when the last client leaves: a start right after another one ended would otherwise
    // meet the server in the middle of its reset and find no display.
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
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

const windowTree = (display) => {
  try {
    return execFileSync("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  } catch {
    return "";
  }
};

const haveXdotool = ["/usr/bin/xdotool", "/usr/local/bin/xdotool"].some((p) => existsSync(p));

// Starts the program against `home` and waits until its database question is on the screen.
async function startAtQuestion(display, home) {
  const spawnedAt = Date.now();
  const app = spawn(exe, ["--port", "0"], {
    env: { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: "", LANG: "en_US.UTF-8", LC_ALL: "", LC_MESSAGES: "",
      QUVIX_TEST_HOME: home, QUVIX_TEST_NO_OUTSIDE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const run = { app, out: "", exited: null };
  app.stdout.on("data", (d) => (run.out += d));
  run.err = "";
  app.stderr.on("data", (d) => (run.err += d));
  app.on("exit", (code, signal) => (run.exited = { code, signal }));
  let tree = "";
  const end = Date.now() + WAIT_MS;
  while (Date.now() < end && !run.exited) {
    tree = windowTree(display);
    if (tree.includes('"Database Initialization Failed"')) break;
    await sleep(200);
  }
  run.shown = tree.includes('"Database Initialization Failed"');
  run.askedAfterMs = Date.now() - spawnedAt;
  // What the program said when it ended or never asked, for a failure that does not repeat.
  if (!run.shown)
    console.log(`no question; exited ${JSON.stringify(run.exited)}\n--- stdout\n${run.out.slice(-3000)}\n--- stderr\n${run.err.slice(-3000)}`);
  return run;
}

// A key pressed on the dialog as a user would: the pointer over it, focus on it, then the key
// through the XTEST extension (synthetic events sent to a window are ignored by the toolkit).
function pressOnDialog(display, key) {
  const env = { ...process.env, DISPLAY: display };
  const id = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "Database Initialization Failed"],
    { env, encoding: "utf8" }).trim().split("\n")[0];
  execFileSync("xdotool", ["mousemove", "--window", id, "40", "40"], { env });
  execFileSync("xdotool", ["windowfocus", "--sync", id], { env });
  execFileSync("xdotool", ["key", key], { env });
}

async function waitFor(predicate, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end && !predicate()) await sleep(100);
  return predicate();
}

const broken = () => {
  const home = mkdtempSync(join(tmpdir(), "quvix-dialog-"));
  mkdirSync(join(home, ".quvix", "quvix.db"), { recursive: true }); // a folder where the database belongs
  return home;
};

const { xvfb, display } = await startXvfb();
const homes = [];
const runs = [];
try {
  const home = broken();
  homes.push(home);
  const run = await startAtQuestion(display, home);
  runs.push(run);
  check(run.shown, "the database question is shown as a native dialog");
  // A start that went on past its question would print its ready line soon after: the check
  // gives it as long as the start took to come to the question, so a busy machine's slower
  // pace lengthens the look instead of shortening what it can see.
  const grace = Math.max(1500, run.askedAfterMs);
  await sleep(grace);
  check(run.exited === null, `start-up waits for the answer (looked for ${grace} ms)`);
  check(!run.out.includes("QuvixHub ready"), "no ready line while the question is open");
  check(!/^\s+0x[0-9a-f]+ "Quvix":/m.test(windowTree(display)), "no main window while the question is open");

  if (!haveXdotool) {
    console.log("skip answering the question: xdotool is not installed");
  } else if (run.shown) {
    // Mend the database, then Retry: the step runs again and the start goes on.
    rmSync(join(home, ".quvix", "quvix.db"), { recursive: true, force: true });
    pressOnDialog(display, "Return");
    check(await waitFor(() => run.out.includes("QuvixHub ready"), WAIT_MS), "Retry opens the mended database and the start goes on");
    check(run.exited === null, "the process keeps running after Retry");

    const home2 = broken();
    homes.push(home2);
    const second = await startAtQuestion(display, home2);
    runs.push(second);
    check(second.shown, "a second start asks again");
    pressOnDialog(display, "Escape");
    check(await waitFor(() => second.exited !== null, WAIT_MS), "closing the question ends the start");
    check(second.exited?.code === 1, `closing the question counts as Exit: status 1 (got ${JSON.stringify(second.exited)})`);
    check(!second.out.includes("QuvixHub ready"), "no ready line after Exit");
  }
} finally {
  for (const run of runs) run.app?.kill("SIGKILL");
  // The window's web processes may still be writing their caches into the home for a moment.
  for (const run of runs) await waitFor(() => run.exited !== null, 5000);
  xvfb.kill();
  for (const home of homes) {
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (e) {
      console.log(`left ${home} behind: ${e.message}`);
    }
  }
}
if (failures.length) {
  console.error(`${failures.length} check(s) failed`);
  process.exit(1);
}

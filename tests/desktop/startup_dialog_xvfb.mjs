// Starts quvixhub on a private Xvfb display with a database that cannot be opened and checks
// that start-up stops at its question: a native dialog titled "Database Initialization
// Failed" (the window module's GTK dialog), no ready line and no main window while it waits.
//
// Usage: node startup_dialog_xvfb.mjs <path to quvixhub>
// Needs Xvfb and xwininfo.

import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const exe = process.argv[2];
if (!exe) throw new Error("usage: startup_dialog_xvfb.mjs <quvixhub>");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
};

function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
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

const home = mkdtempSync(join(tmpdir(), "quvix-dialog-"));
mkdirSync(join(home, ".quvix", "quvix.db"), { recursive: true }); // a folder where the database belongs
const { xvfb, display } = await startXvfb();
let app;
try {
  app = spawn(exe, ["--port", "0"], {
    env: { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: "", LANG: "en_US.UTF-8", LC_ALL: "", LC_MESSAGES: "",
      QUVIX_TEST_HOME: home, QUVIX_TEST_NO_OUTSIDE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let exited = null;
  app.stdout.on("data", (d) => (out += d));
  app.stderr.on("data", () => {});
  app.on("exit", (code, signal) => (exited = { code, signal }));

  let tree = "";
  const end = Date.now() + 60000;
  while (Date.now() < end && !exited) {
    tree = windowTree(display);
    if (tree.includes('"Database Initialization Failed"')) break;
    await sleep(200);
  }
  check(tree.includes('"Database Initialization Failed"'), "the database question is shown as a native dialog");
  await sleep(1500);
  check(exited === null, "start-up waits for the answer");
  check(!out.includes("QuvixHub ready"), "no ready line while the question is open");
  check(!/^\s+0x[0-9a-f]+ "Quvix":/m.test(windowTree(display)), "no main window while the question is open");
} finally {
  app?.kill("SIGKILL");
  xvfb.kill();
  rmSync(home, { recursive: true, force: true });
}
if (failures.length) {
  console.error(`${failures.length} check(s) failed`);
  process.exit(1);
}

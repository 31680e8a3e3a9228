// Browser check of the JSON editor: the editor alone on a small page built here with Vite,
// served from 127.0.0.1 and driven through Debian's Chromium (never a downloaded browser).
//
// usage: node e2e/editor.mjs
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const CHROMIUM = process.env.QUVIX_CHROMIUM ?? "/usr/bin/chromium";
const out = mkdtempSync(join(tmpdir(), "quvix-editor-check-"));
const profile = mkdtempSync(join(tmpdir(), "quvix-chromium-"));

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

let server;
let browser;
let failed = false;
try {
  await build({
    configFile: false, logLevel: "error", root: join(here, "editor-harness"), base: "./", plugins: [react()],
    build: { outDir: out, emptyOutDir: true, target: "es2022" },
  });
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = path === "/" ? "index.html" : path;
    try {
      const body = readFileSync(join(out, file));
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/`;

  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.goto(url);

  const editable = page.locator("[data-testid=editable] .cm-content");
  await editable.waitFor();
  assert((await page.locator("[data-testid=editable] .cm-lineNumbers").count()) === 1, "no line numbers");

  // Typing reaches onChange; the closing brace is auto-inserted.
  await editable.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.type(',"extra":{');
  await page.waitForFunction(() => window.editorChanges.length > 0);
  const typed = await page.locator("[data-testid=value]").innerText();
  assert(typed === '{"model":"sonnet","extra":{}}', `after typing: ${typed}`);

  // Format writes two-space indentation back through onChange.
  await page.locator("[data-testid=editable]").getByRole("button", { name: "Format" }).click();
  await page.getByText("Formatted successfully").waitFor();
  const formatted = await page.locator("[data-testid=value]").innerText();
  assert(formatted === '{\n  "model": "sonnet",\n  "extra": {}\n}', `after format: ${JSON.stringify(formatted)}`);

  // An array is marked with the object error.
  await page.evaluate(() => window.setEditorValue("[1,2]"));
  await page.locator(".cm-lintRange-error").first().waitFor();
  await page.locator("[data-testid=editable] .cm-lintRange-error").hover();
  await page.getByText("Configuration must be a JSON object, not an array or other type").waitFor();

  // A value from outside (keys reordered, so plain position mapping would lose the cursor) does
  // not come back through onChange, and the cursor stays in its word.
  await page.evaluate(() => window.setEditorValue('{"model":"sonnet","key":"x"}'));
  await editable.click();
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < '{"model":"son'.length; i++) await page.keyboard.press("ArrowRight");
  const before = await page.evaluate(() => window.editorChanges.length);
  await page.evaluate(() => window.setEditorValue('{"key":"y","endpoint":"https://a.example","model":"sonnet"}'));
  await page.waitForFunction(() => document.querySelector("[data-testid=editable] .cm-content").textContent.includes("endpoint"));
  assert((await page.evaluate(() => window.editorChanges.length)) === before, "an outside value was echoed to onChange");
  await page.keyboard.type("X");
  const afterOutside = await page.locator("[data-testid=value]").innerText();
  assert(afterOutside === '{"key":"y","endpoint":"https://a.example","model":"sonXnet"}', `cursor after outside value: ${afterOutside}`);

  // Read-only: no format button, typing changes nothing.
  const readonly = page.locator("[data-testid=readonly]");
  assert((await readonly.getByRole("button", { name: "Format" }).count()) === 0, "read-only editor has a format button");
  await readonly.locator(".cm-content").click();
  await page.keyboard.type("zzz");
  assert((await readonly.locator(".cm-content").innerText()) === '{"fixed":true}', "read-only editor took typing");

  // Another height resizes the editor where it is: what the user typed stays undoable, where a
  // new editor would have forgotten its history.
  const sized = page.locator("[data-testid=sized]");
  await sized.locator(".cm-editor").evaluate((el) => { el.dataset.kept = "yes"; });
  await sized.locator(".cm-content").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("X");
  await page.evaluate(() => window.setSizedHeight(300));
  await page.waitForFunction(() => document.querySelector("[data-testid=sized] .cm-editor").getBoundingClientRect().height === 300);
  assert((await sized.locator(".cm-editor").getAttribute("data-kept")) === "yes", "a new height built the editor anew");
  await sized.locator(".cm-content").click();
  await page.keyboard.press("Control+z");
  const undone = await sized.locator(".cm-content").innerText();
  assert(undone === '{"sized":true}', `undo after a new height: ${undone}`);

  // The selection takes the accent colour, in the light theme and over the library's dark theme.
  for (const id of ["editable", "dark"]) {
    await page.locator(`[data-testid=${id}] .cm-content`).click();
    await page.keyboard.press("Control+a");
    const tint = await page.locator(`[data-testid=${id}] .cm-selectionBackground`).first()
      .evaluate((el) => getComputedStyle(el).backgroundColor);
    assert(tint === "color(srgb 0.976471 0.45098 0.0862745 / 0.28)", `${id}: the selection is not tinted with the accent: ${tint}`);
  }

  assert(errors.length === 0, `console errors: ${errors.join("\n")}`);
  console.log("ok   the JSON editor renders, edits, formats, validates and keeps the cursor");
} catch (e) {
  failed = true;
  console.log(`FAIL the JSON editor\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
} finally {
  await browser?.close().catch(() => {});
  server?.close();
  rmSync(out, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

// How many of the English texts each screen is meant to show are in the English bundle.
// expected-texts.json lists them (screen, text, and the key when the text has a fixed one);
// a text counts as present when some English value equals it, with "{{name}}" and "{name}"
// taken as the same placeholder, and a plural text's forms standing for its "(s)" wording.
// Screens listed in expected-texts-unbuilt (in the same file's sibling) are shown apart.
//
// usage: node scripts/text-coverage.mjs [--missing] [--screen NAME] [--json]
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const showMissing = args.includes("--missing");
const onlyScreen = args.includes("--screen") ? args[args.indexOf("--screen") + 1] : null;

const expected = JSON.parse(readFileSync(join(here, "expected-texts.json"), "utf8"));
const { module: en } = await runnerImport(join(here, "../src/i18n/locales/en.ts"), {
  configFile: false, logLevel: "silent", server: { preTransformRequests: false },
});

const norm = (s) => s.replace(/\{\{\s*(\w+)\s*\}\}/g, "{$1}").replace(/\s+/g, " ").trim();
const PLURAL = /_(zero|one|two|few|many|other)$/;

const values = new Set();
const byKey = new Map();
(function walk(tree, prefix) {
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v !== "string") { walk(v, key); continue; }
    values.add(norm(v));
    byKey.set(key, norm(v));
    const form = PLURAL.exec(key);
    if (form) {
      // "{{count}} item(s)" is the single wording of what the plural forms say per number.
      byKey.set(key.slice(0, -form[0].length), norm(v));
      values.add(norm(v).replace(/s\b/, "(s)"));
    }
  }
})(en.default ?? en, "");

const present = (e) => values.has(norm(e.text)) || values.has(norm(e.text).replace(/\(s\)/g, "s"));
const screens = new Map();
let wrongKey = [];
for (const e of expected) {
  if (onlyScreen && e.screen !== onlyScreen) continue;
  const s = screens.get(e.screen) ?? { built: e.built !== false, total: 0, found: 0, missing: [] };
  s.total += 1;
  if (present(e)) s.found += 1;
  else s.missing.push(e);
  if (e.key && present(e) && byKey.get(e.key) !== norm(e.text)) wrongKey.push(e);
  screens.set(e.screen, s);
}

const pct = (f, t) => (t ? ((100 * f) / t).toFixed(1) : "100.0");
const sum = (list) => list.reduce((a, [, s]) => ({ total: a.total + s.total, found: a.found + s.found }), { total: 0, found: 0 });
const all = [...screens];
const built = all.filter(([, s]) => s.built);
const a = sum(all), b = sum(built);
console.log(`all screens:   ${a.found} of ${a.total} (${pct(a.found, a.total)}%)`);
console.log(`built screens: ${b.found} of ${b.total} (${pct(b.found, b.total)}%)`);
console.log(`texts with a fixed key that sits under another key: ${wrongKey.length}`);
console.log("");
for (const [name, s] of all.sort((x, y) => x[1].found / x[1].total - y[1].found / y[1].total)) {
  console.log(`${pct(s.found, s.total).padStart(6)}%  ${String(s.found).padStart(4)}/${String(s.total).padEnd(4)} ${s.built ? "" : "(not built) "}${name}`);
}
if (showMissing) {
  for (const [name, s] of all) {
    if (!s.missing.length) continue;
    console.log(`\n== ${name}${s.built ? "" : " (not built)"}`);
    for (const e of s.missing) console.log(`  ${e.key ? `${e.key}: ` : ""}${JSON.stringify(e.text)}`);
  }
  if (wrongKey.length) {
    console.log("\n== texts present under another key than their own");
    for (const e of wrongKey) console.log(`  ${e.key}: ${JSON.stringify(e.text)}`);
  }
}

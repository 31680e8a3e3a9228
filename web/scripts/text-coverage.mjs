// Prints how many of the English texts each screen is meant to show are in the English
// bundle (src/i18n/textCoverage.ts says how a text is matched), overall and per screen, and
// with --missing the texts that are not, the texts of what is not built with the reason, and
// texts that sit under another key than their fixed one. The fixed-key figure counts a text with
// a fixed key only where the bundle holds exactly it under exactly that key.
//
// usage: node scripts/text-coverage.mjs [--missing] [--bundle PATH/en.ts]
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
process.stdout.on("error", () => process.exit(0)); // piped into head
const args = process.argv.slice(2);
const showMissing = args.includes("--missing");
// --bundle measures another copy of the English bundle (an older checkout, say).
const bundle = args.includes("--bundle") ? args[args.indexOf("--bundle") + 1] : join(here, "../src/i18n/locales/en.ts");

const options = { configFile: false, logLevel: "silent" };
const expected = JSON.parse(readFileSync(join(here, "expected-texts.json"), "utf8"));
const { module: en } = await runnerImport(bundle, options);
const { module: coverage } = await runnerImport(join(here, "../src/i18n/textCoverage.ts"), options);
const { module: defaults } = await runnerImport(join(here, "../src/i18n/defaultTexts.ts"), options);
// A key that the code shows with its default text, held by no bundle on purpose, is shown too.
const tree = coverage.withDefaultTexts(en.default ?? en, defaults.DEFAULT_TEXTS);
const { screens, elsewhere } = coverage.measure(expected, tree);
const keyed = coverage.measureKeyed(expected, tree);

const pct = (f, t) => (t ? ((100 * f) / t).toFixed(1) : "100.0");
const all = [...screens];
const built = all.reduce((a, [, s]) => ({ total: a.total + s.total, found: a.found + s.found }), { total: 0, found: 0 });
const unbuilt = all.flatMap(([, s]) => s.unbuilt);
const found = built.found + unbuilt.filter((e) => e.here).length;
console.log(`built screens: ${built.found} of ${built.total} (${pct(built.found, built.total)}%)`);
console.log(`all texts:     ${found} of ${built.total + unbuilt.length} (${pct(found, built.total + unbuilt.length)}%), ${unbuilt.length} of them of what is not built`);
console.log(`texts under another key than their fixed one: ${elsewhere.length}`);
// The second figure: a text with a fixed key counts only under exactly that key, word for word.
const keyedAll = [...keyed.values()].reduce((a, s) => ({ total: a.total + s.total, exact: a.exact + s.exact, left: a.left + s.leftOut.length }), { total: 0, exact: 0, left: 0 });
console.log(`fixed keys:    ${keyedAll.exact} of ${keyedAll.total} built (${pct(keyedAll.exact, keyedAll.total)}%) hold exactly their text, ${keyedAll.left} more left out with what is not built`);
for (const [name, s] of [...keyed].sort((x, y) => y[1].total + y[1].leftOut.length - x[1].total - x[1].leftOut.length)) {
  if (s.total + s.leftOut.length < 20) continue;
  console.log(`               ${s.exact} of ${s.total} (${pct(s.exact, s.total)}%) ${name}, ${s.leftOut.length} of ${s.total + s.leftOut.length} left out`);
}
console.log("");
const rate = (s) => (s.total ? s.found / s.total : 1);
for (const [name, s] of all.sort((x, y) => rate(x[1]) - rate(y[1]))) {
  const extra = s.unbuilt.length ? ` (+${s.unbuilt.length} not built)` : "";
  console.log(`${pct(s.found, s.total).padStart(6)}%  ${String(s.found).padStart(4)}/${String(s.total).padEnd(4)} ${name}${extra}`);
}
const line = (e) => `${e.key ? `${e.key}: ` : ""}${JSON.stringify(e.text)}`;
if (showMissing) {
  for (const [name, s] of all) {
    if (!s.missing.length) continue;
    console.log(`\n== ${name}`);
    for (const e of s.missing) console.log(`  ${line(e)}`);
  }
  if (unbuilt.length) {
    console.log("\n== not built");
    for (const e of unbuilt) console.log(`  [${e.screen}] ${line(e)}${e.here ? " (in the bundle)" : ""} — ${e.why ?? "not built"}`);
  }
  for (const [name, s] of keyed) {
    if (!s.absent.length && !s.leftOut.length) continue;
    console.log(`\n== fixed keys of ${name}`);
    for (const e of s.absent) console.log(`  not exactly: ${line(e)}${e.have === undefined ? " (no such key)" : ` (holds ${JSON.stringify(e.have)})`}`);
    for (const e of s.leftOut) console.log(`  left out: ${line(e)} — ${e.why ?? "not built"}`);
  }
  if (elsewhere.length) {
    console.log("\n== under another key than their fixed one");
    for (const e of elsewhere) console.log(`  ${line(e)}`);
  }
}

// Which of the English texts each screen is meant to show the English bundle holds. The list
// (scripts/expected-texts.json) gives each text with its screen, the key when the text has a
// fixed one, and `built: false` with a reason for texts of a screen or part of one that the
// page does not have yet.

export interface ExpectedText {
  screen: string;
  text: string;
  key?: string;
  built?: boolean;
  why?: string;
}

const PLURAL = /_(zero|one|two|few|many|other)$/;

/** One spelling for a text: "{{name}}" and "{name}" alike, blanks collapsed. */
export const normText = (s: string) => s.replace(/\{\{\s*(\w+)\s*\}\}/g, "{$1}").replace(/\s+/g, " ").trim();
const capital = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The English values of a bundle, ready to answer whether a quoted text is among them. */
export function bundleTexts(tree: object) {
  const values = new Set<string>();
  const byKey = new Map<string, string>();
  const plurals = new Set<string>();
  (function walk(node: object, prefix: string) {
    for (const [k, v] of Object.entries(node)) {
      const key = prefix ? `${prefix}.${k}` : k;
      if (typeof v !== "string") {
        walk(v as object, key);
        continue;
      }
      const text = normText(v);
      values.add(text);
      byKey.set(key, text);
      // A dialog text of several paragraphs shows each of them as one text.
      if (v.includes("\n\n")) for (const para of v.split("\n\n")) values.add(normText(para));
      const form = PLURAL.exec(key);
      // "{{count}} item(s)" is the single wording of what the plural forms say per number.
      if (form) {
        byKey.set(key.slice(0, -form[0].length), text);
        plurals.add(key.slice(0, -form[0].length));
      }
    }
  })(tree, "");
  // A value with placeholders also stands for the texts it gives with numbers filled in
  // ("{{n}} hours" for "6 hours"); a text that the screen follows with a value ("Export config
  // failed:" and the message) is the start of a value whose rest is placeholders.
  const templates = [...values].filter((v) => /\{\w+\}/.test(v)).map((v) => ({
    numbers: new RegExp(`^${v.split(/\{\w+\}/).map(escapeRe).join("[\\d.,]+")}$`),
    value: v,
  }));
  const followedBy = (t: string, v: string) => v.startsWith(t) && /^[\s:·%]*(\{\w+\}[\s:·%]*)+$/.test(v.slice(t.length));

  /** Whether the bundle holds the text; running prose may quote a label in lower case. */
  function holds(quoted: string): boolean {
    const t = normText(quoted);
    const spellings = [t, capital(t), t.replace(/\(s\)/g, "s")];
    if (spellings.some((s) => values.has(s))) return true;
    return templates.some((p) => p.numbers.test(t) || followedBy(t, p.value) || followedBy(capital(t), p.value));
  }
  /** Whether the key holds the text: a key worded per number holds its "(s)" wording too. */
  const holdsAt = (key: string, quoted: string) => {
    const t = normText(quoted);
    return byKey.get(key) === t || (plurals.has(key) && byKey.get(key) === writtenOut(t));
  };
  return { holds, byKey, holdsAt };
}

/** "{{count}} provider(s)" as the general plural form words it: "{{count}} providers". */
const writtenOut = (t: string) => t.replace(/\(s\)/g, "s");

/**
 * The bundle with the texts that the code shows through a default text, for keys that no bundle
 * holds on purpose (the same words in every language), put in at their keys: the page shows them.
 */
export function withDefaultTexts(tree: object, defaults: Record<string, string>): object {
  const out = structuredClone(tree) as Record<string, unknown>;
  for (const [key, text] of Object.entries(defaults)) {
    const parts = key.split(".");
    let node = out;
    for (const p of parts.slice(0, -1)) node = (node[p] ??= {}) as Record<string, unknown>;
    node[parts[parts.length - 1]] = text;
  }
  return out;
}

export interface ScreenCoverage {
  total: number;
  found: number;
  missing: ExpectedText[];
  unbuilt: (ExpectedText & { here: boolean })[];
}

/** Per screen: the built texts found and missing, and the texts of what is not built. */
export function measure(expected: ExpectedText[], tree: object) {
  const { holds, holdsAt } = bundleTexts(tree);
  const screens = new Map<string, ScreenCoverage>();
  const elsewhere: ExpectedText[] = [];
  for (const e of expected) {
    const s = screens.get(e.screen) ?? { total: 0, found: 0, missing: [], unbuilt: [] };
    const here = holds(e.text);
    if (e.built === false) s.unbuilt.push({ ...e, here });
    else {
      s.total += 1;
      if (here) s.found += 1;
      else s.missing.push(e);
      // Present, but under another key than the one the text is fixed to.
      if (here && e.key && !holdsAt(e.key, e.text)) elsewhere.push(e);
    }
    screens.set(e.screen, s);
  }
  return { screens, elsewhere };
}

export interface KeyedCoverage {
  total: number;
  exact: number;
  // Built texts whose key is absent or holds another wording.
  absent: (ExpectedText & { have?: string })[];
  // Texts of what is not built, with the reason.
  leftOut: ExpectedText[];
}

/**
 * Per screen, the texts that have a fixed key: whether the bundle holds exactly that text under
 * exactly that key. Nothing is normalised here but the plural forms: a key the bundle words per
 * number counts when its general form ("other") is the text, or the text with "(s)" written out.
 */
export function measureKeyed(expected: ExpectedText[], tree: object) {
  const at = (key: string): unknown => key.split(".").reduce<unknown>((n, p) => (n && typeof n === "object" ? (n as Record<string, unknown>)[p] : undefined), tree);
  const screens = new Map<string, KeyedCoverage>();
  for (const e of expected) {
    if (!e.key) continue;
    const s = screens.get(e.screen) ?? { total: 0, exact: 0, absent: [], leftOut: [] };
    screens.set(e.screen, s);
    if (e.built === false) {
      s.leftOut.push(e);
      continue;
    }
    s.total += 1;
    const single = at(e.key);
    const have = single ?? at(`${e.key}_other`);
    if (have === e.text || (single === undefined && have === writtenOut(e.text))) s.exact += 1;
    else s.absent.push(typeof have === "string" ? { ...e, have } : e);
  }
  return screens;
}

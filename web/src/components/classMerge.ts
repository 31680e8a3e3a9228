// Joining class names so that a later class of the same kind replaces an earlier one: a
// caller's `h-8` beats the button's own `h-control` whatever order the style sheet puts them
// in. The kinds are those of the utilities the page uses, this look's own sizes among them
// (text `badge` … `metric`, radii `control`/`panel`/`dialog`, shadows `v7-*`, spacings
// `control`, `control-sm`, `nav-row`, `card-y`, the minimum height `card`). A class of no
// known kind only drops an identical earlier copy.

const TEXT_SIZES = new Set(["xs", "sm", "base", "lg", "xl", "2xl", "3xl", "4xl", "5xl", "6xl", "7xl", "8xl", "9xl",
  "badge", "caption", "body", "strong", "section", "title", "page", "metric"]);
const TEXT_ALIGN = new Set(["left", "center", "right", "justify", "start", "end"]);
const DISPLAY = new Set(["block", "inline-block", "inline", "flex", "inline-flex", "grid", "inline-grid", "hidden", "contents",
  "table", "flow-root", "list-item"]);
const POSITION = new Set(["static", "fixed", "absolute", "relative", "sticky"]);
const FONT_WEIGHTS = new Set(["thin", "extralight", "light", "normal", "medium", "semibold", "bold", "extrabold", "black"]);
const FONT_FAMILIES = new Set(["sans", "serif", "mono"]);
const BORDER_STYLES = new Set(["solid", "dashed", "dotted", "double", "hidden", "none"]);
const FLEX_DIRECTIONS = new Set(["row", "row-reverse", "col", "col-reverse"]);
const FLEX_WRAPS = new Set(["wrap", "wrap-reverse", "nowrap"]);
const SIDES = ["t", "r", "b", "l", "x", "y", "s", "e", "tl", "tr", "br", "bl", "ss", "se", "es", "ee"];
// A shorthand class replaces the longhands before it (`p-2` after `px-3`), not the other way.
const LONGHANDS: Record<string, string[]> = {
  p: ["px", "py", "pt", "pr", "pb", "pl", "ps", "pe"], px: ["pl", "pr", "ps", "pe"], py: ["pt", "pb"],
  m: ["mx", "my", "mt", "mr", "mb", "ml", "ms", "me"], mx: ["ml", "mr", "ms", "me"], my: ["mt", "mb"],
  rounded: SIDES.map((s) => `rounded-${s}`), inset: ["inset-x", "inset-y", "top", "right", "bottom", "left"],
  "inset-x": ["left", "right"], "inset-y": ["top", "bottom"], gap: ["gap-x", "gap-y"], size: ["h", "w"],
  "border-w": [..."trblxy"].map((s) => `border-w-${s}`), "border-color": [..."trblxy"].map((s) => `border-color-${s}`),
};

// A variable is a length by its name's first word ("--fs-caption", "--h-control"), so that a
// colour such as "--warning" is not taken for a width.
const isLength = (v: string) => /^\[(?:\d|\.|calc|var\(--(?:fs|text|h|w|sp|spacing)-)/.test(v) || /^\[[\d.]+(?:px|rem|em|%)\]$/.test(v);
const isNumber = (v: string) => /^\d+$/.test(v) || /^\[\d+px\]$/.test(v);

/** The kind of a utility without its variants, or null when it is of no known kind. */
function kindOf(base: string): string | null {
  if (DISPLAY.has(base)) return "display";
  if (POSITION.has(base)) return "position";
  if (base === "truncate") return "text-overflow";
  let m = /^text-(.+)$/.exec(base);
  if (m) return TEXT_SIZES.has(m[1]) || (m[1].startsWith("[") && isLength(m[1])) ? "font-size" : TEXT_ALIGN.has(m[1]) ? "text-align" : "text-color";
  m = /^font-(.+)$/.exec(base);
  if (m) return FONT_WEIGHTS.has(m[1]) ? "font-weight" : FONT_FAMILIES.has(m[1]) ? "font-family" : null;
  m = /^rounded(?:-(t|r|b|l|tl|tr|br|bl|s|e|ss|se|es|ee))?(?:-.+)?$/.exec(base);
  if (m) return m[1] ? `rounded-${m[1]}` : "rounded";
  if (/^shadow(?:-.+)?$/.test(base)) return "shadow";
  m = /^border(?:-([trblxy]))?(?:-(.+))?$/.exec(base);
  if (m) {
    const side = m[1] ? `-${m[1]}` : "";
    if (m[2] === undefined || isNumber(m[2])) return `border-w${side}`;
    if (BORDER_STYLES.has(m[2])) return "border-style";
    return `border-color${side}`;
  }
  m = /^flex-(.+)$/.exec(base);
  if (m) return FLEX_DIRECTIONS.has(m[1]) ? "flex-direction" : FLEX_WRAPS.has(m[1]) ? "flex-wrap" : "flex";
  m = /^(p|px|py|pt|pr|pb|pl|ps|pe|m|mx|my|mt|mr|mb|ml|ms|me|h|w|size|min-h|min-w|max-h|max-w|gap|gap-x|gap-y|inset|inset-x|inset-y|top|right|bottom|left|z|opacity|leading|tracking|whitespace|overflow|overflow-x|overflow-y|items|justify|self|cursor|bg|duration|ease|shrink|grow|basis|order)-.+$/.exec(base);
  return m ? m[1] : null;
}

/** The classes of `text`, a later one of a kind replacing the earlier ones (per variant). */
export function mergeClasses(text: string): string {
  const kept: (string | null)[] = [];
  const where = new Map<string, number>();
  for (const cls of text.split(/\s+/)) {
    if (!cls) continue;
    // Variants (`hover:`, `md:`) are everything before the last colon outside brackets.
    let cut = -1;
    let depth = 0;
    for (let i = 0; i < cls.length; i++) {
      if (cls[i] === "[") depth++;
      else if (cls[i] === "]") depth--;
      else if (cls[i] === ":" && depth === 0) cut = i;
    }
    const variants = cls.slice(0, cut + 1);
    const base = cls.slice(cut + 1).replace(/^!/, "").replace(/^-/, "");
    const kind = kindOf(base);
    const key = variants + (kind ?? `=${base}`);
    const drop = (k: string) => {
      const at = where.get(k);
      if (at !== undefined) kept[at] = null;
      where.delete(k);
    };
    drop(key);
    if (kind) for (const longhand of LONGHANDS[kind] ?? []) drop(variants + longhand);
    where.set(key, kept.length);
    kept.push(cls);
  }
  return kept.filter((c): c is string => c !== null).join(" ");
}

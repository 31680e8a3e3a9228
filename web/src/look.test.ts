// The stylesheet as Tailwind compiles it: corner radii, type roles and the colours components take by role.
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { compile } from "tailwindcss";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Button, SegmentedControl } from "./components/ui";
import { Tooltip } from "./components/Tooltip";
import { AppViewTabs } from "./shell/AppViewTabs";
import { INTERACTIVE } from "./shell/windowChrome";

const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);

/** Each component source of the page (tests left out) with its text. */
function componentSources(): [string, string][] {
  return (readdirSync(here, { recursive: true }) as string[])
    .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
    .map((f) => [f, readFileSync(path.join(here, f), "utf8")]);
}

/**
 * The classes in the sources that `pattern` matches as whole class names, each with its file;
 * comments are left out (their words are not classes).
 */
function classesIn(sources: [string, string][], pattern: string): string[] {
  const whole = new RegExp(`(?<=[\\s"'\`:])(?:${pattern})(?=[\\s"'\`]|$)`, "gm");
  const code = (source: string) => source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  return sources.flatMap(([f, source]) => (code(source).match(whole) ?? []).map((c) => `${f}: ${c}`));
}

async function built(classes: string[]): Promise<string> {
  const compiler = await compile(readFileSync(path.join(here, "index.css"), "utf8"), {
    base: here,
    loadStylesheet: async (id, base) => {
      const file = require.resolve(id === "tailwindcss" ? "tailwindcss/index.css" : id, { paths: [base] });
      return { path: file, base: path.dirname(file), content: readFileSync(file, "utf8") };
    },
  });
  return compiler.build(classes);
}

describe("corner radii", () => {
  it("sizes and roles round as the design says, not Tailwind's own defaults", async () => {
    const table: [string, string][] = [
      ["rounded-sm", "6px"], ["rounded-md", "8px"], ["rounded-lg", "12px"], ["rounded-xl", "14px"],
      ["rounded-control", "6px"], ["rounded-panel", "10px"], ["rounded-dialog", "14px"], ["rounded-icon", "8px"],
    ];
    const css = await built(table.map(([c]) => c));
    const radius = (cls: string) => {
      const rule = new RegExp(`\\.${cls} \\{\\s*border-radius: ([^;]+);`).exec(css)?.[1];
      // A role names its token; the token holds the value.
      const token = rule && /^var\((--[a-z-]+)\)$/.exec(rule)?.[1];
      return token ? new RegExp(`${token}: ([^;]+);`).exec(css)?.[1] : rule;
    };
    expect(table.map(([c]) => [c, radius(c)])).toEqual(table);
  });

  it("every corner a component rounds is one of the scale's: neither Tailwind's bare 4px nor a radius of its own", () => {
    expect(classesIn(componentSources(), "rounded(?:-[trblse]{1,2})?(?:-\\[[^\\]]*\\])?")).toEqual([]);
  });
});

describe("the application icon", () => {
  it("is the main page's icon, a 32 × 32 RGBA PNG", () => {
    const page = readFileSync(path.join(here, "..", "index.html"), "utf8");
    const link = /<link rel="icon" type="([^"]+)" href="\/([^"]+)"/.exec(page);
    expect(link?.[1]).toBe("image/png");
    const png = readFileSync(path.join(here, "..", link?.[2] ?? ""));
    expect(png.subarray(1, 4).toString("latin1")).toBe("PNG");
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA).
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([32, 32, 8, 6]);
  });
});

describe("type roles", () => {
  it("carry the density's size and line height and the weight of their role; the small size follows the density too", async () => {
    // Regular is a weight of its own: a role without one would take a bold parent's.
    const roles: [string, string][] = [
      ["badge", "500"], ["caption", "400"], ["body", "400"], ["strong", "500"], ["section", "600"], ["title", "600"], ["page", "600"], ["xs", "400"],
    ];
    const css = await built(roles.map(([r]) => `text-${r}`));
    for (const [role, weight] of roles) {
      const rule = new RegExp(`\\.text-${role} \\{([^}]*)\\}`).exec(css)?.[1] ?? "";
      expect(rule, role).toContain(`font-size: var(--fs-${role});`);
      expect(rule, role).toContain(`line-height: var(--tw-leading, var(--lh-${role}));`);
      // An explicit font-* class sets --tw-font-weight and still wins.
      expect(/font-weight: var\(--tw-font-weight, (\d+)\)/.exec(rule)?.[1], role).toBe(weight);
    }
  });

  it("are the only sizes components write text in: a pixel size of a component's own, or Tailwind's stock scale, ignores the density", () => {
    // text-xs is the small role of the scale; the stock sizes above it (14px and up) are not.
    expect(classesIn(componentSources(), "text-\\[[\\d.]+px\\]|text-(?:sm|base|lg|[2-9]?xl)")).toEqual([]);
  });
});

describe("semantic roles", () => {
  it("a destructive button takes the base palette's destructive pair, in both themes", async () => {
    const classes = /class="([^"]*)"/.exec(renderToStaticMarkup(createElement(Button, { variant: "destructive" }, "Delete")))?.[1].split(" ") ?? [];
    const css = await built(classes);
    // The theme inlines its colours: each rule names the palette token itself, whose value .dark swaps.
    expect(/\.bg-destructive \{\s*background-color: ([^;]+);/.exec(css)?.[1]).toBe("hsl(var(--destructive))");
    expect(/\.text-destructive-fg \{\s*color: ([^;]+);/.exec(css)?.[1]).toBe("hsl(var(--destructive-foreground))");
  });

  it("a tooltip is drawn on the inverse chip surface (in dark it is not the text colour pair)", async () => {
    const html = renderToStaticMarkup(createElement(Tooltip, { content: "Tip", children: "x" }));
    const classes = /role="tooltip" class="([^"]*)"/.exec(html)?.[1].split(" ") ?? [];
    const css = await built(classes);
    expect(/\.bg-inverse \{\s*background-color: ([^;]+);/.exec(css)?.[1]).toBe("var(--inverse-bg)");
    expect(/\.text-inverse-fg \{\s*color: ([^;]+);/.exec(css)?.[1]).toBe("var(--inverse-fg)");
  });

  it("a solid button is the inverse chip surface and hovers in the inverse hover colour", async () => {
    const classes = /class="([^"]*)"/.exec(renderToStaticMarkup(createElement(Button, { variant: "solid" }, "Go")))?.[1].split(" ") ?? [];
    const css = await built(classes);
    expect([/\.bg-inverse \{\s*background-color: ([^;]+);/.exec(css)?.[1], /\.text-inverse-fg \{\s*color: ([^;]+);/.exec(css)?.[1],
      /\.hover\\:bg-inverse-hover:hover \{\s*background-color: ([^;]+);/.exec(css)?.[1]])
      .toEqual(["var(--inverse-bg)", "var(--inverse-fg)", "var(--inverse-hover)"]);
  });

  it("a surface, a soft mark, an edge or a hover is a token colour as it is: no component thins one by an opacity of its own", () => {
    // A soft action mark (a chosen option, a recommended chip) has its own colour, action-soft.
    const family = "(?:action|success|warning|danger|inverse|destructive|fg-[123]|line|surface|subtle|selected|app|sidebar)";
    expect(classesIn(componentSources(), `(?:[a-z-]+:)*(?:bg|text|border)-${family}(?:-[a-z]+)*/\\d+`)).toEqual([]);
    // Nor by mixing it with transparent: a soft state or action mark is that family's soft colour.
    expect(classesIn(componentSources(), "(?:[a-z-]+:)*(?:bg|text|border)-\\[color-mix\\([^\\]\\s]*\\]")).toEqual([]);
  });

  it("the active tab of an app's tab strip is marked in the action colour; the others keep the second text colour", async () => {
    const html = renderToStaticMarkup(createElement(AppViewTabs, { app: "hermes", view: "hermesMemory", onSelect: () => {} }));
    const tabClasses = (id: string) => new RegExp(`data-testid="app-tab-${id}" class="([^"]*)"`).exec(html)?.[1].split(" ") ?? [];
    const active = tabClasses("hermesMemory");
    const other = tabClasses("providers");
    expect(active).toContain("text-action-text");
    expect(other).not.toContain("text-action-text");
    expect(other).toContain("text-fg-2");
    const css = await built(active);
    expect(/\.text-action-text \{\s*color: ([^;]+);/.exec(css)?.[1]).toBe("var(--action-text)");
  });

  it("the chosen segment of a segmented control is marked in the action colour, as an active tab is", () => {
    const html = renderToStaticMarkup(createElement(SegmentedControl, {
      value: "b", label: "Pick", onChange: () => {}, options: [{ value: "a", label: "A" }, { value: "b", label: "B" }],
    }));
    const segment = (checked: boolean) => new RegExp(`role="radio" aria-checked="${checked}" class="([^"]*)"`).exec(html)?.[1].split(" ") ?? [];
    expect(segment(true)).toContain("text-action-text");
    expect(segment(false)).not.toContain("text-action-text");
    // Every tab or segment a page draws itself: the class of its chosen state names the action family.
    const unmarked = (readdirSync(here, { recursive: true }) as string[])
      .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
      .flatMap((f) => (readFileSync(path.join(here, f), "utf8").match(/<button\b[\s\S]*?(?:<\/button>|\/>)/g) ?? [])
        .filter((b) => /role="(?:radio|tab)"/.test(b))
        .map((b) => [f, /\?\s*"([^"]*)"/.exec(b)?.[1] ?? ""])
        .filter(([, chosen]) => !/(?:^|\s)(?:text|border|bg)-action/.test(chosen))
        .map(([file, chosen]) => `${file}: ${chosen}`));
    expect(unmarked).toEqual([]);
  });

  it("a place to type is edged in the palette's input colour, not the strong border of checkboxes and outline buttons", async () => {
    const css = await built(["border-input"]);
    expect(/\.border-input \{\s*border-color: ([^;]+);/.exec(css)?.[1]).toBe("hsl(var(--input))");
    // Every field tag, and every shared class string named for fields, in the page's sources.
    const strong = (readdirSync(here, { recursive: true }) as string[])
      .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
      .flatMap((f) => {
        const source = readFileSync(path.join(here, f), "utf8");
        const fields = [
          ...source.matchAll(/<(?:input|textarea)\b[\s\S]*?(?:\/>|<\/textarea>)/g),
          ...source.matchAll(/const \w*(?:input|Input|textarea|Textarea)\w*Class\s*=\s*"[^"]*"/g),
          ...source.matchAll(/data-json-editor=""[\s\S]*?\/>/g),
        ].map((m) => m[0]);
        return fields.filter((field) => !/type="(?:checkbox|radio)"/.test(field) && /border-line-strong/.test(field)).map(() => f);
      });
    expect(strong).toEqual([]);
  });
});

describe("the connection-mode buttons", () => {
  it.each(["direct", "route", "stack"])("%s is drawn in its own mode's colour family, not the action's or a nav row's", async (mode) => {
    const classes = /class="([^"]*)"/.exec(renderToStaticMarkup(createElement(Button, { variant: mode }, "Mode")))?.[1].split(" ") ?? [];
    const css = await built(classes);
    const value = (cls: string, prop: string) => new RegExp(`\\.${cls.replace(/:/g, "\\\\:")}(?::hover)? \\{\\s*${prop}: ([^;]+);`).exec(css)?.[1];
    expect([value(`bg-${mode}-soft`, "background-color"), value(`text-${mode}-text`, "color"), value(`border-${mode}-border`, "border-color"),
      value(`hover:bg-${mode}-solid`, "background-color"), value(`hover:text-${mode}-on`, "color")])
      .toEqual([`var(--${mode}-soft)`, `var(--${mode}-text)`, `var(--${mode}-border)`, `var(--${mode}-solid)`, `var(--${mode}-on)`]);
  });
});

describe("control heights", () => {
  // A height of a control's own stays put when the comfortable density makes every control
  // taller. Only a tag's own attributes count (an arrow function's "=>" does not end it).
  const tags = (pattern: RegExp) => componentSources().flatMap(([f, source]) => (source.match(pattern) ?? []).map((tag) => [f, tag]));
  const fixed = (tag: string) => /(?<=[\s"'`:])h-(?:\d|\[)/.test(tag);

  it.each([
    ["segment or tab", /<button\b(?:=>|[^>])*>/g, (tag: string) => /role="(?:radio|tab)"/.test(tag)],
    ["one-line field", /<input\b(?:=>|[^>])*>/g, (tag: string) => !/type="(?:checkbox|radio|file|hidden)"/.test(tag)],
  ] as const)("a %s takes a control height, not one of its own", (_kind, pattern, counts) => {
    const found = tags(pattern).filter(([, tag]) => counts(tag));
    expect(found.length).toBeGreaterThan(3);
    expect(found.filter(([, tag]) => fixed(tag)).map(([f]) => f)).toEqual([]);
  });
});

describe("cards", () => {
  it("take the density's minimum card height together with its card padding", async () => {
    const css = await built(["min-h-card", "py-card-y"]);
    expect(/\.min-h-card \{\s*min-height: ([^;]+);/.exec(css)?.[1]).toBe("var(--h-card)");
    expect(/\.py-card-y \{\s*padding-block: ([^;]+);/.exec(css)?.[1]).toBe("var(--card-py)");
    // Every class list that gives a card its minimum height pads it with the card padding too.
    const unpadded = (readdirSync(here, { recursive: true }) as string[])
      .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
      .flatMap((f) => (readFileSync(path.join(here, f), "utf8").match(/"[^"]*min-h-(?:card|\[var\(--h-card\)\])[^"]*"/g) ?? [])
        .filter((cls) => !/(?:^|\s)py-card-y(?:\s|")/.test(cls)).map((cls) => `${f}: ${cls}`));
    expect(unpadded).toEqual([]);
  });
});

describe("state marks", () => {
  it("take the success, warning and danger families: no stock palette colour of a component's own", () => {
    const stock = (readdirSync(here, { recursive: true }) as string[])
      .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
      // The close button of the window's own controls hovers in the platform's close red, a state of nothing.
      .filter((f) => f !== path.join("shell", "windowChrome.tsx"))
      .flatMap((f) => (readFileSync(path.join(here, f), "utf8").match(/\b(?:bg|text|border)-(?:red|orange|amber|yellow|green|emerald|lime)-\d{2,3}\b/g) ?? [])
        .map((c) => `${f}: ${c}`));
    expect(stock).toEqual([]);
  });
});

describe("state and role colour classes", () => {
  it("every one a component writes has a colour behind it (a class Tailwind does not know draws nothing)", async () => {
    const family = "(?:success|warning|danger|action|inverse|destructive|diff|fg|line|surface|subtle|selected|app|sidebar|ring|input)";
    const pattern = new RegExp(`(?<=^|[\\s"'\`:])(?:bg|text|border|ring|outline|fill|stroke|divide)-${family}(?:-[a-z0-9]+)*(?=[\\s"'\`/]|$)`, "gm");
    const used = new Set<string>();
    for (const f of readdirSync(here, { recursive: true }) as string[]) {
      if (!f.endsWith(".tsx") || f.endsWith(".test.tsx")) continue;
      for (const cls of readFileSync(path.join(here, f), "utf8").match(pattern) ?? []) used.add(cls);
    }
    expect(used.size).toBeGreaterThan(30);
    const css = await built([...used]);
    expect([...used].filter((cls) => !new RegExp(`\\.${cls}(?![\\w-])`).test(css)).sort()).toEqual([]);
  });
});

describe("the veil behind dialogs and sheets", () => {
  it("is the overlay colour of the theme: no layer dims the page with a stock black or white of its own", () => {
    const own = (readdirSync(here, { recursive: true }) as string[])
      .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
      .flatMap((f) => (readFileSync(path.join(here, f), "utf8").match(/\b(?:backdrop:)?bg-(?:black|white)\/\d+/g) ?? []).map((c) => `${f}: ${c}`));
    expect(own).toEqual([]);
  });
});

describe("placeholder text", () => {
  it("is the one grey of the page's element rules in every field: no component paints its own", () => {
    const css = readFileSync(path.join(here, "index.css"), "utf8");
    expect(/::placeholder \{ color: ([^;]+); \}/.exec(css)?.[1]).toBe("#a1a1aa");
    const own = (readdirSync(here, { recursive: true }) as string[])
      .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
      .filter((f) => /placeholder:(text|opacity)-/.test(readFileSync(path.join(here, f), "utf8")));
    expect(own).toEqual([]);
  });
});

describe("focus outlines", () => {
  it("a field keeps the ring outline of the element rules when it has focus: no component takes it away", () => {
    const own = (readdirSync(here, { recursive: true }) as string[])
      .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"))
      .filter((f) => /(^|[\s"'`:])outline-(none|hidden|0)(?=[\s"'`]|$)/m.test(readFileSync(path.join(here, f), "utf8")));
    expect(own).toEqual([]);
  });
});

describe("the tray cards' scroll areas", () => {
  it("are the thin 6px ones of their own pseudo-elements wherever the engine knows them", () => {
    const css = readFileSync(path.join(here, "tray", "tray.css"), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    expect(/\.tray-scroll::-webkit-scrollbar \{ width: 6px; height: 6px; \}/.test(css)).toBe(true);
    expect(/\.tray-scroll::-webkit-scrollbar-thumb \{ background: #7f7f7f59; border-radius: 3px;/.test(css)).toBe(true);
    // Chromium ignores those pseudo-elements on an element that sets a standard scrollbar
    // property: such a property is only for an engine without them.
    const fallback = /@supports not selector\(::-webkit-scrollbar\) \{[^{}]*\{[^}]*\}\s*\}/.exec(css)?.[0] ?? "";
    expect(fallback).toContain("scrollbar-width: thin;");
    expect(css.replace(fallback, "")).not.toMatch(/scrollbar-(width|color):/);
  });
});

describe("the tray panel's state colours", () => {
  it("come from the design tokens (warning, danger, success, usage chart): no stock palette colour of its own", () => {
    const source = readFileSync(path.join(here, "tray", "TrayPanel.tsx"), "utf8");
    const stock = source.match(/\b(?:text|bg|border)-(?:red|orange|amber|yellow|green|blue|sky|violet|gray|zinc)-\d{2,3}\b/g) ?? [];
    expect(stock).toEqual([]);
  });
});

describe("shadows", () => {
  it("are the design's three: no component casts Tailwind's stock shadow", () => {
    expect(classesIn(componentSources(), "shadow(?:-(?:2xs|xs|sm|md|lg|xl|2xl|inner))?")).toEqual([]);
  });
});

describe("window drag regions", () => {
  it("leave out in the stylesheet every child the script that moves the window leaves out", async () => {
    const css = await built([]);
    const list = /\[data-drag-region\] :is\(([^)]*(?:\([^)]*\)[^)]*)*)\)/.exec(css)?.[1] ?? "";
    const names = (text: string) => text.split(",").map((s) => s.trim().replace(/"/g, "'")).sort();
    expect(names(list)).toEqual(names(INTERACTIVE));
  });
});

// The two documents the windows load: what the browser has before any script runs.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const here = path.dirname(fileURLToPath(import.meta.url));

describe("page documents", () => {
  it.each([
    ["index.html", "/src/boot.ts", ""],
    ["tray-panel.html", "/src/tray/boot.tsx", ' class="tray-panel"'],
  ])("%s is a zh-CN UTF-8 page with one inline theme script before its entry and an empty root", (file, entry, bodyAttributes) => {
    const html = readFileSync(path.join(here, "..", file), "utf8");
    expect(html).toMatch(/^<!doctype html>\n<html lang="zh-CN">/);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain("<title>QuvixHub</title>");
    const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
    // The theme applies before the first paint only if the inline script comes first.
    expect(scripts.map(([, attributes, text]) => [attributes, text.length > 0])).toEqual([
      ["", true],
      [` type="module" src="${entry}"`, false],
    ]);
    expect(scripts[0][2]).toContain('localStorage.getItem("quvix-theme")');
    const body = /<body([^>]*)>([\s\S]*)<\/body>/.exec(html);
    expect(body?.[1]).toBe(bodyAttributes);
    expect(body?.[2].trim()).toBe('<div id="root"></div>');
  });

  // The panel's first paint takes the user's choice, and the system's for anything but "light"
  // or "dark" (nothing stored, or a value of an older version).
  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    [null, true, "dark"],
    [null, false, "light"],
    ["system", true, "dark"],
    ["auto", true, "dark"],
  ])("tray-panel.html paints %s with a dark system (%s) as %s", (stored, systemDark, expected) => {
    const html = readFileSync(path.join(here, "..", "tray-panel.html"), "utf8");
    const script = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? "";
    const classes: string[] = [];
    const window = { matchMedia: () => ({ matches: systemDark }) };
    const localStorage = { getItem: () => stored };
    const document = { documentElement: { classList: { add: (c: string) => classes.push(c) } } };
    new Function("window", "localStorage", "document", script)(window, localStorage, document);
    expect(classes).toEqual([expected]);
  });
});

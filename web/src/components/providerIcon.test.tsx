// A provider's icon as drawn: a built-in image, else the name's initials sized to the icon,
// in pixels or in the units of the text around it.
import { beforeAll, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { loadIconCatalog, type IconCatalog } from "../lib/providers/iconCatalogLoader";
import { ProviderIcon } from "./ProviderIcon";

let catalog: IconCatalog;
beforeAll(async () => {
  catalog = await loadIconCatalog();
});

describe("a provider's icon", () => {
  it.each([
    [undefined, "width:32px;height:32px", "font-size:16px"],
    [40, "width:40px;height:40px", "font-size:20px"],
    // Half of a small icon would be unreadable.
    [16, "width:16px;height:16px", "font-size:12px"],
    ["1.5em", "width:1.5em;height:1.5em", "font-size:0.5em"],
  ] as const)("initials at size %s", (size, box, font) => {
    const html = renderToStaticMarkup(<ProviderIcon name="acme cloud" {...(size === undefined ? {} : { size })} />);
    expect(html).toContain(box);
    expect(html).toContain(font);
    expect(html).toContain(">AC</span>");
  });

  it.each([
    ["#1783FF", "color:#1783FF"],
    ["  ", null],
    // Black or nearly black would vanish on a dark theme: the muted text colour stays.
    ["#101010", null],
    ["black", null],
  ])("initials in the colour %j", (color, style) => {
    const html = renderToStaticMarkup(<ProviderIcon name="acme cloud" color={color} />);
    expect(html).toContain(">AC</span>");
    if (style) expect(html).toContain(style);
    else expect(html).not.toContain("color:");
  });

  it("a built-in image in CSS units keeps its box", () => {
    const html = renderToStaticMarkup(<ProviderIcon icon="openai" name="OpenAI" size="2em" />);
    expect(html).toContain("<svg");
    expect(html).toContain("width:2em;height:2em");
  });

  it("tells which vector images are redrawn in the text colour", () => {
    const tile = catalog.allIconNames().find((n) => catalog.isTileIcon(n) && catalog.vectorIcon(n));
    expect(tile).toBeDefined();
    // A tile keeps its colours; a mark already in currentColor needs no redrawing; no image, nothing.
    expect(catalog.canRecolourVectorIcon(tile)).toBe(false);
    expect(catalog.canRecolourVectorIcon("openai")).toBe(false);
    expect(catalog.canRecolourVectorIcon("no-such-icon")).toBe(false);
  });
});

import { describe, expect, it } from "vitest";
import { adaptedVectorIcon, customIconBlob, customIconDataUrlError, customIconFileError, iconPlacement, initials, isCustomIcon, isDarkColor } from "./icons";

// A PNG data URL whose header says the given size (signature, IHDR length and type, width, height).
function pngHeader(w: number, h: number): string {
  const bytes = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52,
    w >>> 24, (w >>> 16) & 255, (w >>> 8) & 255, w & 255, h >>> 24, (h >>> 16) & 255, (h >>> 8) & 255, h & 255, 8, 6, 0, 0, 0];
  return `data:image/png;base64,${btoa(String.fromCharCode(...bytes))}`;
}

describe("provider icons", () => {
  it.each([[96, 96, true], [256, 1, true], [512, 512, false], [0, 10, false]])("a %ix%i PNG is a custom icon: %s", (w, h, ok) => {
    expect(isCustomIcon(pngHeader(w, h))).toBe(ok);
  });

  it("rejects what is not a PNG data URL or too long", () => {
    expect(isCustomIcon("data:image/jpeg;base64,/9j/4AAQ")).toBe(false);
    expect(isCustomIcon(pngHeader(8, 8) + "A".repeat(70 * 1024))).toBe(false);
  });

  it.each([["#000", true], ["#505050", true], ["#515050", false], ["black", true], ["#ff0000", false], ["currentColor", false],
    ["#000000cc", true], ["#0008", true], ["#ff000080", false], ["#00000", false]])(
    "%s is dark: %s", (c, dark) => expect(isDarkColor(c)).toBe(dark));

  it("initials take the first letters of the first two words", () => {
    expect([initials("open router"), initials("Relay"), initials("  a b c ")]).toEqual(["OR", "R", "AB"]);
  });

  it("uploads: type by MIME or extension, size limits, placement on the canvas", () => {
    expect(customIconFileError({ type: "", name: "x.JPG", size: 10 })).toBeNull();
    expect(customIconFileError({ type: "image/gif", name: "x.gif", size: 10 })).toBe("unsupported");
    // Only an extension names the type: not a bare name, nor a word an object already holds.
    expect(customIconFileError({ type: "", name: "png", size: 10 })).toBe("unsupported");
    expect(customIconFileError({ type: "", name: "x.constructor", size: 10 })).toBe("unsupported");
    expect(customIconFileError({ type: "", name: "logo.v2.Webp", size: 10 })).toBeNull();
    expect(customIconFileError({ type: "image/png", name: "x.png", size: 3 * 1024 * 1024 })).toBe("tooLarge");
    expect(customIconDataUrlError("data:text/html,<b>")).toBe("unsupported");
    // 300 × 300 with transparent corners: centred at 66 × 66.
    expect(iconPlacement(300, 300, false)).toMatchObject({ dx: 15, dy: 15, dw: 66, dh: 66 });
    // 200 × 190 opaque: its centred 190 × 190 square fills the canvas.
    expect(iconPlacement(200, 190, true)).toEqual({ sx: 5, sy: 0, sw: 190, sh: 190, dx: 0, dy: 0, dw: 96, dh: 96 });
  });

  // The type a file is taken for is the type it is decoded as: an SVG read without its MIME
  // type does not decode at all.
  it.each([
    ["logo.SVG", "", "image/svg+xml"],
    ["photo.jpeg", "application/octet-stream", "image/jpeg"],
    ["mark.png", "image/png", "image/png"],
  ])("%s of type %j is read as %s", async (name, type, readAs) => {
    const file = new File(["<svg/>"], name, { type });
    const blob = customIconBlob(file);
    expect(blob.type).toBe(readAs);
    expect(await blob.text()).toBe("<svg/>");
  });

  it.each([
    ["only black and none", '<svg><path fill="#000" stroke="none"/></svg>', '<svg><path fill="currentColor" stroke="none"/></svg>'],
    ["a red part", '<svg><path fill="#000"/><path fill="#ff0000"/></svg>', null],
    ["dark style, definitions dropped", '<svg><defs><linearGradient id="g"><stop stop-color="#f00"/></linearGradient></defs><path style="fill:#222;stroke:black"/></svg>',
      '<svg><path style="fill:currentColor;stroke:currentColor"/></svg>'],
    ["colours only inside a mask", '<svg><mask id="m"><rect fill="#fff"/></mask><path fill="#111"/></svg>',
      '<svg><mask id="m"><rect fill="#fff"/></mask><path fill="currentColor"/></svg>'],
    ["no colour at all", '<svg><path d="M0 0"/></svg>', null],
  ])("a vector image with %s is redrawn as %j", (_what, svg, adapted) => {
    expect(adaptedVectorIcon(svg)).toBe(adapted);
  });
});

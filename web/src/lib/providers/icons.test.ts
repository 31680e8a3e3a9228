import { describe, expect, it } from "vitest";
import { customIconDataUrlError, customIconFileError, iconPlacement, initials, isCustomIcon, isDarkColor, searchIcons } from "./icons";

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

  it.each([["#000", true], ["#505050", true], ["#515050", false], ["black", true], ["#ff0000", false], ["currentColor", false]])(
    "%s is dark: %s", (c, dark) => expect(isDarkColor(c)).toBe(dark));

  it("initials take the first letters of the first two words", () => {
    expect([initials("open router"), initials("Relay"), initials("  a b c ")]).toEqual(["OR", "R", "AB"]);
  });

  it("uploads: type by MIME or extension, size limits, placement on the canvas", () => {
    expect(customIconFileError({ type: "", name: "x.JPG", size: 10 })).toBeNull();
    expect(customIconFileError({ type: "image/gif", name: "x.gif", size: 10 })).toBe("unsupported");
    expect(customIconFileError({ type: "image/png", name: "x.png", size: 3 * 1024 * 1024 })).toBe("tooLarge");
    expect(customIconDataUrlError("data:text/html,<b>")).toBe("unsupported");
    // 300 × 300 with transparent corners: centred at 66 × 66.
    expect(iconPlacement(300, 300, false)).toMatchObject({ dx: 15, dy: 15, dw: 66, dh: 66 });
    // 200 × 190 opaque: its centred 190 × 190 square fills the canvas.
    expect(iconPlacement(200, 190, true)).toEqual({ sx: 5, sy: 0, sw: 190, sh: 190, dx: 0, dy: 0, dw: 96, dh: 96 });
  });

  it("search finds by name, display name and keyword", () => {
    expect(searchIcons("moonshot").map((e) => e.name)).toEqual(["kimi"]);
    expect(searchIcons("GPT").map((e) => e.name)).toEqual(["openai"]);
    expect(searchIcons("").length).toBeGreaterThan(5);
  });
});

// The transcript marks many Linux desktops' fonts lack (shown there as empty boxes) are drawn;
// every other glyph stays text.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { StepGlyph } from "./glyphs";
import { styleFor } from "./styles";

describe("transcript glyphs", () => {
  it.each([
    ["Claude's record mark", "⏺", true],
    ["Claude's output connector", styleFor("claude").connector, true],
    ["Codex's bullet", "•", false],
    ["a tick", "✓", false],
  ])("%s is drawn: %s", (_, glyph, drawn) => {
    const html = renderToStaticMarkup(<StepGlyph text={glyph} />);
    expect(html.startsWith("<svg")).toBe(drawn);
    if (!drawn) expect(html).toBe(glyph);
  });
});

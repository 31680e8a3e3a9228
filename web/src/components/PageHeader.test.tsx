// A view's header: the whole bar drags the window, its actions do not; a subtitle sits under the title.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { PageHeader } from "./ui";

describe("the page header", () => {
  it("puts a subtitle under the title and keeps the actions out of the drag region", () => {
    const html = renderToStaticMarkup(<PageHeader title="Prompts" subtitle="Claude Code" actions={<button>Add</button>} />);
    expect(html).toMatch(/^<header data-drag-region/);
    expect(html).toMatch(/<h1[^>]*>Prompts<\/h1><p[^>]*>Claude Code<\/p>/);
    expect(html).toMatch(/data-no-drag[^>]*><button>Add<\/button>/);
  });

  it("shows the title alone without one", () => {
    expect(renderToStaticMarkup(<PageHeader title="Prompts" />)).not.toContain("<p");
  });
});

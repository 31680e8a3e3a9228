// A client app's icon: the catalogue's image, never initials, with the badge that tells the two
// Claude apps apart.
import { beforeAll, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ALL_APPS, appIconName } from "../lib/apps";
import { loadIconCatalog, type IconCatalog } from "../lib/providers/iconCatalogLoader";
import { AppIcon } from "./icons";

let catalog: IconCatalog;
beforeAll(async () => {
  catalog = await loadIconCatalog();
});

describe("an app's icon", () => {
  it("names a catalogue image for every app", () => {
    expect(ALL_APPS.filter((a) => !catalog.hasIcon(appIconName(a)))).toEqual([]);
    expect((["codex", "dsh", "grokbuild", "copilot"] as const).map(appIconName))
      .toEqual(["openai", "deepseek", "grok", "githubcopilot"]);
  });

  it.each([
    ["claude", 16, true],
    ["claude-desktop", 22, true],
    ["codex", 18, false],
  ] as const)("%s at %i px: the image in a box 2 px larger, badge %s", (app, size, badge) => {
    const html = renderToStaticMarkup(size === 16 ? <AppIcon app={app} /> : <AppIcon app={app} size={size} />);
    expect(html).toContain(`width:${size + 2}px;height:${size + 2}px`);
    expect(html).toContain("<svg");
    expect(html.includes("app-icon-badge")).toBe(badge);
    // Never the initials square of a provider without an image.
    expect(html).not.toContain("bg-subtle font-semibold");
  });

  it("tells Claude Desktop's badge from Claude Code's", () => {
    const badge = (app: string) => /data-testid="app-icon-badge".*<\/span>/.exec(renderToStaticMarkup(<AppIcon app={app} />))?.[0];
    expect(badge("claude")).not.toEqual(badge("claude-desktop"));
  });
});

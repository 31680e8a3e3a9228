// The small shared pieces of forms and menus: what a user sees of them before and after a click.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { DisclosureButton, monoInputClass } from "../providers/fields";
import { McpHeader } from "../mcp/McpHeader";
import { InstalledView } from "../skills/InstalledView";
import type { SkillsData } from "../skills/useSkills";

vi.mock("react-i18next", () => ({ useTranslation: () => ({ t: (k: string) => k, i18n: { language: "en" } }) }));

describe("the disclosure button", () => {
  const render = (open: boolean, hint?: string) => {
    const html = renderToStaticMarkup(<DisclosureButton open={open} onToggle={() => {}} label="Advanced" hint={hint} controls="more" />);
    return { html, chevron: /<svg[^>]*class="([^"]*)"/.exec(html)?.[1] ?? "", text: html.replace(/<[^>]*>/g, "") };
  };
  it("shows a chevron, its label and the hint, and says whether its block is open", () => {
    const closed = render(false, "2 set");
    expect(closed.text).toBe("Advanced2 set");
    expect(closed.html).toMatch(/^<button type="button" aria-expanded="false" aria-controls="more"/);
    expect(closed.chevron).toContain("-rotate-90");
    const open = render(true, "2 set");
    expect(open.html).toContain('aria-expanded="true"');
    expect(open.chevron).not.toContain("rotate");
  });

  it("leaves the hint out when there is none", () => {
    expect(render(true).html).not.toContain("text-fg-3");
  });
});

describe("the monospace input", () => {
  it("keeps the input's height and read-only look, in the code font", () => {
    expect(monoInputClass.split(" ")).toEqual(expect.arrayContaining(["h-control", "read-only:bg-subtle", "font-mono"]));
  });
});

describe("menu triggers", () => {
  it("do not shrink while pressed, as the other buttons do", () => {
    const html = renderToStaticMarkup(
      <McpHeader busy={false} canCheck hasServers menuOpen={false} onToggleMenu={() => {}} onCheck={() => {}}
        onImport={() => {}} onAdd={() => {}} onRewriteAll={() => {}} onCopyAll={() => {}} />);
    const button = (testId: string) => new RegExp(`<button[^>]*data-testid="${testId}"[^>]*>`).exec(html)?.[0] ?? "";
    expect(button("mcp-more")).toContain('aria-haspopup="menu"');
    expect(button("mcp-more")).not.toContain("active:scale");
    expect(button("mcp-add")).toContain("active:scale-[0.96]");

    const data = {
      installed: { data: [{ id: "local:pdf", name: "pdf", directory: "pdf", apps: { claude: true } }] },
      updates: { data: undefined, isFetching: false }, busy: false, failures: {},
    } as unknown as SkillsData;
    const skills = renderToStaticMarkup(
      <InstalledView data={data} columns={["claude"]} highlight={null}
        actions={{ uninstall: () => {}, update: () => {}, openStorage: () => {}, searchDiscover: () => {} }} />);
    const row = /<button[^>]*data-testid="skill-menu-pdf"[^>]*>/.exec(skills)?.[0] ?? "";
    expect(row).toContain('aria-haspopup="menu"');
    expect(row).not.toContain("active:scale");
  });
});

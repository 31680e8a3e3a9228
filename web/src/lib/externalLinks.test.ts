import { describe, expect, it, vi } from "vitest";
import { externalLinkTarget, openClickedLinksWithSystem } from "./externalLinks";

const page = "http://127.0.0.1:5173";

function anchor(href: string, target = "", download = false) {
  return { href, target, hasAttribute: (name: string) => download && name === "download" };
}

describe("externalLinkTarget", () => {
  it.each([
    ["another site", anchor("https://example.com/a?b=1"), "https://example.com/a?b=1"],
    ["the page's own origin in a new window", anchor(`${page}/x`, "_blank"), `${page}/x`],
    ["the page's own origin", anchor(`${page}/#/settings`), null],
    ["a download", anchor("https://example.com/f.png", "", true), null],
    ["a script address", anchor("javascript:alert(1)", "_blank"), null],
    ["a file address", anchor("file:///etc/passwd", "_blank"), null],
    ["no address", anchor(""), null],
  ])("%s", (_name, a, expected) => {
    expect(externalLinkTarget(a, page)).toBe(expected);
  });
});

describe("openClickedLinksWithSystem", () => {
  // A window of the test's own: one click listener, elements that know their link.
  class FakeElement {
    constructor(private readonly link: ReturnType<typeof anchor> | null) {}
    closest(selector: string) {
      return selector === "a" ? this.link : null;
    }
  }
  function fakeWindow() {
    let listener: ((e: MouseEvent) => void) | null = null;
    const win = {
      location: { origin: page },
      addEventListener: (_type: string, l: (e: MouseEvent) => void) => (listener = l),
      removeEventListener: () => (listener = null),
    };
    const click = (target: unknown, init: { button?: number; defaultPrevented?: boolean } = {}) => {
      const event = { target, button: init.button ?? 0, defaultPrevented: init.defaultPrevented ?? false, preventDefault: vi.fn() };
      listener?.(event as unknown as MouseEvent);
      return event;
    };
    return { win: win as unknown as Window, click, listening: () => listener !== null };
  }

  it("opens a clicked outside link once and keeps the page where it is", () => {
    const open = vi.fn();
    const { win, click } = fakeWindow();
    openClickedLinksWithSystem(win, open);
    const event = click(new FakeElement(anchor("https://example.com/docs", "_blank")));
    expect(open).toHaveBeenCalledExactlyOnceWith("https://example.com/docs");
    expect(event.preventDefault).toHaveBeenCalled();
  });

  it("leaves what the page handles itself, and stops when asked", () => {
    const open = vi.fn();
    const { win, click, listening } = fakeWindow();
    const stop = openClickedLinksWithSystem(win, open);
    click(new FakeElement(anchor("https://example.com/x")), { defaultPrevented: true });
    click(new FakeElement(anchor("https://example.com/x")), { button: 1 });
    click(new FakeElement(anchor(`${page}/#main-content`)));
    click(new FakeElement(null));
    click("not an element");
    expect(open).not.toHaveBeenCalled();
    stop();
    expect(listening()).toBe(false);
  });
});

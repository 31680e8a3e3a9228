import { describe, expect, it } from "vitest";
import { dragAction, headersDragWindow, hostKindOf, ownWindowControls, type HostKind } from "./windowChrome";

describe("window chrome", () => {
  it.each<[HostKind, boolean | undefined, boolean]>([
    ["windows", undefined, true],
    ["windows", false, true],
    ["linux", undefined, false],
    ["linux", false, false],
    ["linux", true, true],
    ["mac", true, false],
  ])("on %s with useAppWindowControls %s the page draws its own controls: %s", (host, setting, own) => {
    expect(ownWindowControls(host, setting)).toBe(own);
  });

  // The Mac draws its window buttons inside the page's header, which is then the only place to
  // move the window from; a Linux window with the system's frame moves by its own title bar.
  it.each<[HostKind, boolean, boolean]>([
    ["windows", true, true],
    ["mac", false, true],
    ["linux", true, true],
    ["linux", false, false],
  ])("on %s with own controls %s the headers drag the window: %s", (host, own, drags) => {
    expect(headersDragWindow(host, own)).toBe(drags);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "mac"],
    ["Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36", "mac"],
  ])("reads the host from %s", (ua, host) => {
    expect(hostKindOf(ua)).toBe(host);
  });

  // A stand-in element: inside a drag region or not, inside a control or not.
  const element = (inRegion: boolean, inControl: boolean) => ({
    closest: (selector: string) =>
      (selector === "[data-drag-region]" ? inRegion : selector.includes("button") && inControl) ? ({} as Element) : null,
  });

  it.each([
    ["a press in a header drags", element(true, false), 0, 1, "drag"],
    ["a double press maximises or restores", element(true, false), 0, 2, "toggle"],
    ["a button in the header keeps its click", element(true, true), 0, 1, null],
    ["outside a drag region nothing moves", element(false, false), 0, 1, null],
    ["the secondary button never drags", element(true, false), 2, 1, null],
  ] as const)("%s", (_name, target, button, clicks, action) => {
    expect(dragAction(target, button, clicks)).toBe(action);
  });
  it("a press without a target element does nothing", () => {
    expect(dragAction(null, 0, 1)).toBeNull();
  });
});

// Clicked links that lead away from the page open in the system browser. The desktop window
// shows only the program's own pages and refuses to navigate anywhere else, so a plain link
// (a sign-in page, a vendor's usage page) would otherwise do nothing there.

/** The address a click on `anchor` hands to the system, or null when the page keeps the click. */
export function externalLinkTarget(
  anchor: { href: string; target: string; hasAttribute(name: string): boolean },
  pageOrigin: string,
): string | null {
  // A download link saves what it names; it does not leave the page.
  if (!anchor.href || anchor.hasAttribute("download")) return null;
  let url: URL;
  try {
    url = new URL(anchor.href);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  return anchor.target === "_blank" || url.origin !== pageOrigin ? url.href : null;
}

/**
 * Hands every clicked link that leaves the page to `open`, unless a handler of the page already
 * took the click (a link whose own handler opens it). Returns the function that stops it.
 */
export function openClickedLinksWithSystem(win: Window, open: (url: string) => void): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return;
    // Only elements can be inside a link; a click's target is always one.
    const start = event.target as { closest?: (selector: string) => HTMLAnchorElement | null } | null;
    const anchor = typeof start?.closest === "function" ? start.closest("a") : null;
    if (!anchor) return;
    const target = externalLinkTarget(anchor, win.location.origin);
    if (!target) return;
    event.preventDefault();
    open(target);
  };
  win.addEventListener("click", onClick);
  return () => win.removeEventListener("click", onClick);
}

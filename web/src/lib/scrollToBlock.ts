// Bringing one block of a long page into view on request (the settings page's block of one
// client app): a short eased scroll the user can break off, then a ring that marks the block.

/** A request of the shell to show one app's block of the settings: a new object for every request. */
export interface ScrollToApp {
  app: string;
}

export interface ScrollBox {
  top: number;
  height: number;
  scrollTop: number;
  scrollHeight: number;
}

export const SCROLL_MARGIN_PX = 8;
export const SCROLL_DURATION_MS = 350;

/**
 * Where the container's scroll position must go so the block shows with the margin around it:
 * its top edge at the margin, or as far as the container can scroll. Null when the block is in
 * view already or the container cannot move.
 */
export function scrollTargetFor(box: ScrollBox, block: { top: number; height: number }, margin = SCROLL_MARGIN_PX): number | null {
  const inView = block.top - margin >= box.top && block.top + block.height + margin <= box.top + box.height;
  if (inView) return null;
  const max = Math.max(0, box.scrollHeight - box.height);
  const target = Math.min(max, Math.max(0, box.scrollTop + (block.top - box.top) - margin));
  return Math.abs(target - box.scrollTop) < 1 ? null : target;
}

export const easeOutCubic = (t: number): number => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;

/** The nearest ancestor that scrolls vertically, else the document's scrolling element. */
export function scrollContainerOf(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && p.scrollHeight > p.clientHeight) return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

const NAVIGATION_KEYS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"]);

/**
 * Scrolls `el` into view and then flashes it; any wheel, touch, pointer press or navigation key
 * breaks the scroll off (the user has taken over). Returns a function that stops everything.
 */
export function revealBlock(el: HTMLElement, flashClass: string): () => void {
  const container = scrollContainerOf(el);
  const boxRect = container === document.scrollingElement ? { top: 0, height: window.innerHeight } : container.getBoundingClientRect();
  const rect = el.getBoundingClientRect();
  const target = scrollTargetFor({ top: boxRect.top, height: boxRect.height, scrollTop: container.scrollTop, scrollHeight: container.scrollHeight },
    { top: rect.top, height: rect.height });
  let frame = 0;
  let flashTimer: ReturnType<typeof setTimeout> | undefined;
  const flash = () => {
    el.classList.remove(flashClass);
    void el.offsetWidth; // restart the animation when the block flashed before
    el.classList.add(flashClass);
    flashTimer = setTimeout(() => el.classList.remove(flashClass), 1400);
  };
  const stopListening = () => {
    for (const type of ["wheel", "touchstart", "pointerdown"]) window.removeEventListener(type, cancel, true);
    window.removeEventListener("keydown", onKey, true);
  };
  function cancel() {
    cancelAnimationFrame(frame);
    stopListening();
  }
  function onKey(e: KeyboardEvent) {
    const typing = (e.target as Element | null)?.closest?.("input, textarea, select, [contenteditable='true']");
    if (NAVIGATION_KEYS.has(e.key) || (e.key === " " && !typing)) cancel();
  }
  const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
  if (target === null || reduced) {
    if (target !== null) container.scrollTop = target;
    flash();
  } else {
    for (const type of ["wheel", "touchstart", "pointerdown"]) window.addEventListener(type, cancel, { capture: true, passive: true });
    window.addEventListener("keydown", onKey, true);
    const from = container.scrollTop;
    const start = performance.now();
    const step = (now: number) => {
      const t = (now - start) / SCROLL_DURATION_MS;
      container.scrollTop = from + (target - from) * easeOutCubic(t);
      if (t < 1) frame = requestAnimationFrame(step);
      else {
        stopListening();
        flash();
      }
    };
    frame = requestAnimationFrame(step);
  }
  return () => {
    cancel();
    if (flashTimer) clearTimeout(flashTimer);
    el.classList.remove(flashClass);
  };
}

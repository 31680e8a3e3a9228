// A popover or menu opened from a control inside a scrolling box (a list, a matrix) is cut off
// by that box below a short list. These place it in the window instead: under its control, or
// above it when the window has no room below, kept inside the window, and following the control
// when the box or the window scrolls.
import { useLayoutEffect, useState, type RefObject } from "react";

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/**
 * `center`: centred under the control; `start` / `end`: its left / right edge under the
 * control's left / right edge.
 */
export type Align = "start" | "center" | "end";

const GAP = 4;
const MARGIN = 8;

/** Where a popover of `width` x `height` opened from `anchor` goes in a window of `view`. */
export function placeInWindow(anchor: Box, size: { width: number; height: number }, view: { width: number; height: number }, align: Align) {
  const wanted = align === "start" ? anchor.left
    : align === "center" ? (anchor.left + anchor.right) / 2 - size.width / 2 : anchor.right - size.width;
  const left = Math.max(MARGIN, Math.min(wanted, view.width - size.width - MARGIN));
  const below = anchor.bottom + GAP;
  const above = anchor.top - GAP - size.height;
  const top = below + size.height > view.height - MARGIN && above >= MARGIN ? above : below;
  return { top, left };
}

/**
 * The window position of the popover `popover` opened from `anchor` while `open`; null until it
 * is first measured (the popover is then drawn hidden, so it never shows at a wrong place).
 */
export function useWindowPlacement(open: boolean, anchor: RefObject<HTMLElement | null>, popover: RefObject<HTMLElement | null>, align: Align) {
  const [at, setAt] = useState<{ top: number; left: number } | null>(null);
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const head = anchor.current?.getBoundingClientRect();
      const pop = popover.current;
      if (!head || !pop) return;
      setAt(placeInWindow(head, { width: pop.offsetWidth, height: pop.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }, align));
    };
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, anchor, popover, align]);
  return at;
}

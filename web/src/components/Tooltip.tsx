// A tooltip that opens at once on hover, and on focus only in keyboard mode (the root's
// data-keyboard mark, set by the shell); an empty content leaves the child alone.
import { useEffect, useRef, type ReactNode } from "react";
import { tooltipText } from "./ui";

/** The room a tooltip keeps from the window's edges. */
const EDGE = 4;

export function Tooltip({ content, children, side = "top" }: { content?: string | null; children: ReactNode; side?: "top" | "bottom" }) {
  const tip = useRef<HTMLSpanElement>(null);
  const text = content ? tooltipText(content) : "";
  // Centred over a control at the window's edge, the tip would be cut off by it: each time it
  // is shown (a disabled button sends no mouse events, so its showing is what is watched) it is
  // moved sideways just enough to stay inside, and it wraps when wider than the window.
  useEffect(() => {
    const el = tip.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => keepInWindow(el));
    watch.observe(el);
    return () => watch.disconnect();
  }, [text]);
  if (!text) return <>{children}</>;
  return (
    <span className="group/tip relative inline-flex">
      {children}
      <span ref={tip} role="tooltip"
        className={`pointer-events-none absolute left-1/2 z-30 hidden w-max max-w-[calc(100vw-8px)] -translate-x-1/2 whitespace-normal rounded-sm bg-inverse px-1.5 py-0.5 text-badge text-inverse-fg group-hover/tip:block keyboard:group-focus-within/tip:block ${side === "top" ? "bottom-full mb-1" : "top-full mt-1"}`}>
        {text}
      </span>
    </span>
  );
}

function keepInWindow(el: HTMLElement) {
  el.style.marginLeft = "";
  const box = el.getBoundingClientRect();
  if (box.width === 0) return;
  const room = document.documentElement.clientWidth;
  let shift = 0;
  if (box.right > room - EDGE) shift = room - EDGE - box.right;
  if (box.left + shift < EDGE) shift = EDGE - box.left;
  if (shift) el.style.marginLeft = `${Math.round(shift)}px`;
}

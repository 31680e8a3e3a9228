// A tooltip that opens at once on hover, and on focus only in keyboard mode (the root's
// data-keyboard mark, set by the shell); an empty content leaves the child alone.
import type { ReactNode } from "react";
import { tooltipText } from "./ui";

export function Tooltip({ content, children, side = "top" }: { content?: string | null; children: ReactNode; side?: "top" | "bottom" }) {
  const text = content ? tooltipText(content) : "";
  if (!text) return <>{children}</>;
  return (
    <span className="group/tip relative inline-flex">
      {children}
      <span role="tooltip"
        className={`pointer-events-none absolute left-1/2 z-30 hidden -translate-x-1/2 whitespace-nowrap rounded bg-inverse px-1.5 py-0.5 text-badge text-inverse-fg group-hover/tip:block keyboard:group-focus-within/tip:block ${side === "top" ? "bottom-full mb-1" : "top-full mt-1"}`}>
        {text}
      </span>
    </span>
  );
}

// The full-page sheet: opens over the content area with a back button, locks page
// scrolling while open and closes on Escape when it is the top-most sheet.
import { useLayoutEffect, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { IconBack } from "./icons";
import { Button, cx } from "./ui";
import { useOpenSheet } from "./useOpenSheet";
import { useUnsavedTracking } from "./useUnsaved";
import { unsaved } from "../lib/unsaved";

export function FullPageSheet({ open, title, onClose, backLabel, footer, animation = "slide", children, testId, trackUnsaved = false }: {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  backLabel?: string;
  /** The footer; as a function it is handed the sheet's own close, which asks first like × and Escape. */
  footer?: ReactNode | ((close: () => void) => ReactNode);
  animation?: "slide" | "fade" | "none";
  children: ReactNode;
  testId?: string;
  /** The sheet holds an editor: what is typed in it counts as unsaved, and leaving asks first. */
  trackUnsaved?: boolean;
}) {
  const { t } = useTranslation();
  const tracking = useUnsavedTracking(open && trackUnsaved);
  // The sheet's own ways out (back or close button, Escape) ask while its editor is dirty; a
  // close the caller makes after saving does not come through here.
  const close = trackUnsaved ? () => unsaved.attempt(onClose) : onClose;
  useOpenSheet(open, close);
  const box = useContentAreaBox(open);
  if (!open) return null;
  return (
    <div role="dialog" aria-modal="true" data-testid={testId} style={box}
      className={cx("fixed inset-0 z-40 flex flex-col bg-app motion-reduce:animate-none",
        animation === "slide" && "animate-[quvix-sheet-slide_0.26s_ease-out]",
        animation === "fade" && "animate-[quvix-sheet-fade_0.2s_ease-out]")}>
      <div className="flex h-[52px] shrink-0 items-center gap-2 border-b border-line px-3">
        <Button variant="ghost" size="sm" onClick={close}>
          <IconBack size={14} />
          {backLabel ?? t("common.back")}
        </Button>
        <h2 className="min-w-0 truncate text-title font-semibold">{title}</h2>
      </div>
      <div ref={trackUnsaved ? tracking.ref : undefined} className="min-h-0 flex-1 overflow-auto">{children}</div>
      {footer ? <div className="flex shrink-0 justify-end gap-2 border-t border-line px-4 py-3">{typeof footer === "function" ? footer(close) : footer}</div> : null}
    </div>
  );
}

/**
 * Where a sheet stands: over the whole content area (the environment banner above the view
 * included, the sidebar left free), or over the whole window where there is none (the tray
 * panel). The sheet stays where its caller renders it, so dialogs and side sheets opened from it
 * still stack above it; only its box follows the content area as the sidebar or window resizes.
 */
function useContentAreaBox(open: boolean): CSSProperties | undefined {
  const [box, setBox] = useState<CSSProperties | undefined>(undefined);
  useLayoutEffect(() => {
    const area = open && typeof document !== "undefined" ? document.getElementById("content-area") : null;
    if (!area) {
      setBox(undefined);
      return;
    }
    const measure = () => {
      const r = area.getBoundingClientRect();
      // A browser tab zooms the page on its root: the measured box is in zoomed pixels, the
      // sheet's own lengths are zoomed again, so they are given unzoomed.
      const zoom = Number(getComputedStyle(document.documentElement).zoom) || 1;
      setBox({ top: r.top / zoom, left: r.left / zoom, width: r.width / zoom, height: r.height / zoom, right: "auto", bottom: "auto" });
    };
    measure();
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    watch?.observe(area);
    window.addEventListener("resize", measure);
    return () => {
      watch?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [open]);
  return box;
}

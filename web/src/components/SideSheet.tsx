// A panel that slides over the right edge (420 px unless told otherwise) with its own close
// button. A click beside it closes it only when the caller allows that: most side sheets
// hold a form, and a stray click must not throw the input away.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { IconClose } from "./icons";
import { Button, cx } from "./ui";
import { useOpenSheet } from "./useOpenSheet";
import { useUnsavedTracking } from "./useUnsaved";
import { unsaved } from "../lib/unsaved";

export function SideSheet({ open, title, onClose, width = 420, closeOnOutsideClick = false, footer, children, testId, trackUnsaved = false, modal = true }: {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  /** Pixels, or a CSS length for a sheet that grows with the window. */
  width?: number | string;
  closeOnOutsideClick?: boolean;
  /** The footer; as a function it is handed the sheet's own close, which asks first like × and Escape. */
  footer?: ReactNode | ((close: () => void) => ReactNode);
  children: ReactNode;
  testId?: string;
  /** The sheet holds an editor: what is typed in it counts as unsaved, and leaving asks first. */
  trackUnsaved?: boolean;
  /** False: the page beside the sheet stays in reach (no veil, clicks pass through to it). */
  modal?: boolean;
}) {
  const { t } = useTranslation();
  const tracking = useUnsavedTracking(open && trackUnsaved);
  // The sheet's own ways out (back or close button, Escape) ask while its editor is dirty; a
  // close the caller makes after saving does not come through here.
  const close = trackUnsaved ? () => unsaved.attempt(onClose) : onClose;
  useOpenSheet(open, close);
  if (!open) return null;
  return (
    <div className={cx("absolute inset-0 z-40 flex justify-end", modal ? "bg-[var(--overlay)]" : "pointer-events-none")}
      onMouseDown={(e) => {
        if (closeOnOutsideClick && e.target === e.currentTarget) close();
      }}>
      <div role="dialog" aria-modal={modal ? "true" : undefined} data-testid={testId} style={{ width }}
        className={cx("pointer-events-auto flex h-full max-w-full flex-col border-l border-line bg-surface shadow-v7-lg",
          "animate-[quvix-sheet-slide_0.26s_ease-out] motion-reduce:animate-none")}>
        <div className="flex h-[52px] shrink-0 items-center justify-between gap-2 border-b border-line px-4">
          <h2 className="min-w-0 truncate text-title font-semibold">{title}</h2>
          <Button variant="ghost" size="icon-compact" aria-label={t("common.close")} onClick={close}>
            <IconClose size={14} />
          </Button>
        </div>
        <div ref={trackUnsaved ? tracking.ref : undefined} className="min-h-0 flex-1 overflow-auto p-4">{children}</div>
        {footer ? <div className="flex shrink-0 justify-end gap-2 border-t border-line px-4 py-3">{typeof footer === "function" ? footer(close) : footer}</div> : null}
      </div>
    </div>
  );
}

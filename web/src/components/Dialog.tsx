// A modal dialog on the native <dialog> element: focus stays inside, Escape closes it.
import { useEffect, useRef, type ReactNode } from "react";
import { cx } from "./ui";

export function Dialog({ open, title, children, footer, onClose, testId, width, maxHeight }: {
  open: boolean; title: ReactNode; children: ReactNode; footer: ReactNode; onClose: () => void; testId?: string;
  /** Pixels, for dialogs wider than the standard 480. */
  width?: number;
  /** A CSS height the whole dialog stays within: its body scrolls, the title and the buttons stay in view. */
  maxHeight?: string;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) d.showModal();
    if (!open && d.open) d.close();
  }, [open]);
  return (
    <dialog ref={ref} data-testid={testId} aria-labelledby={testId ? `${testId}-title` : undefined}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      style={width || maxHeight ? { width, maxHeight } : undefined}
      className={cx("m-auto w-[480px] max-w-[90vw] rounded-dialog border border-line bg-surface p-0 text-fg-1 shadow-v7-lg backdrop:bg-[var(--overlay)]",
        maxHeight && "box-border overflow-hidden")}>
      {open ? (
        <div className={cx("p-5", maxHeight && "box-border flex max-h-[inherit] flex-col")}>
          <h2 id={testId ? `${testId}-title` : undefined} className="mb-3 text-title font-semibold">{title}</h2>
          <div className={cx("whitespace-pre-line text-body text-fg-2", maxHeight && "min-h-0 flex-1 overflow-auto")}
            data-dialog-body={maxHeight ? "" : undefined}>{children}</div>
          {/* Answers too long for one line (three of them in Russian, or a narrow window) wrap rather than run out of the dialog's left edge, where no scrolling reaches them. */}
          <div className="mt-5 flex flex-wrap justify-end gap-2">{footer}</div>
        </div>
      ) : null}
    </dialog>
  );
}

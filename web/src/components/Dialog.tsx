// A modal dialog on the native <dialog> element: focus stays inside, Escape closes it.
import { useEffect, useRef, type ReactNode } from "react";

export function Dialog({ open, title, children, footer, onClose, testId, width }: {
  open: boolean; title: ReactNode; children: ReactNode; footer: ReactNode; onClose: () => void; testId?: string;
  /** Pixels, for dialogs wider than the standard 480. */
  width?: number;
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
      style={width ? { width } : undefined}
      className="m-auto w-[480px] max-w-[90vw] rounded-dialog border border-line bg-surface p-0 text-fg-1 shadow-v7-lg backdrop:bg-[var(--overlay)]">
      {open ? (
        <div className="p-5">
          <h2 id={testId ? `${testId}-title` : undefined} className="mb-3 text-title font-semibold">{title}</h2>
          <div className="whitespace-pre-line text-body text-fg-2">{children}</div>
          <div className="mt-5 flex justify-end gap-2">{footer}</div>
        </div>
      ) : null}
    </dialog>
  );
}

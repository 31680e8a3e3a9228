// Toasts: bottom-centre, 2 s by default; the same message again within the previous one's
// time replaces it instead of stacking.
import { useSyncExternalStore } from "react";
import { cx } from "./ui";

export type ToastKind = "success" | "error" | "info" | "warning";
export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  description?: string;
  /** A button on the toast (e.g. copying the error text); clicking it runs the action and closes the toast. */
  action?: ToastAction;
  until: number;
}
export interface ToastAction {
  label: string;
  onClick: () => void;
}
type ToastOptions = { description?: string; durationMs?: number; action?: ToastAction };

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

export function showToast(kind: ToastKind, message: string, opts: ToastOptions = {}): void {
  const now = Date.now();
  const duration = opts.durationMs ?? 2000;
  const same = toasts.find((t) => t.kind === kind && t.message === message && t.until > now);
  const toast: Toast = { id: same?.id ?? nextId++, kind, message, description: opts.description, action: opts.action, until: now + duration };
  toasts = same ? toasts.map((t) => (t.id === same.id ? toast : t)) : [...toasts, toast];
  emit();
  setTimeout(() => {
    const current = toasts.find((t) => t.id === toast.id);
    if (current && current.until <= Date.now()) {
      toasts = toasts.filter((t) => t.id !== toast.id);
      emit();
    }
  }, duration + 10);
}

function dismiss(id: number) {
  toasts = toasts.filter((t) => t.id !== id);
  emit();
}

/** Test hook: the toasts on screen. */
export const toastsForTests = (): readonly Toast[] => toasts;

export const toast = {
  success: (m: string, o?: ToastOptions) => showToast("success", m, o),
  error: (m: string, o?: ToastOptions) => showToast("error", m, o),
  info: (m: string, o?: ToastOptions) => showToast("info", m, o),
  warning: (m: string, o?: ToastOptions) => showToast("warning", m, o),
};

function subscribe(l: () => void) {
  listeners.add(l);
  return () => listeners.delete(l);
}

const KIND_CLASS: Record<ToastKind, string> = {
  success: "border-l-[var(--success)]",
  error: "border-l-[var(--danger)]",
  info: "border-l-[var(--action-bg)]",
  warning: "border-l-[var(--warning)]",
};

export function Toaster() {
  const list = useSyncExternalStore(subscribe, () => toasts);
  return (
    <div aria-live="polite" className="pointer-events-none fixed inset-x-0 bottom-4 z-50 flex flex-col items-center gap-2">
      {list.map((t) => (
        <div key={t.id} role={t.kind === "error" ? "alert" : "status"} data-toast={t.kind}
          className={cx("pointer-events-auto min-w-[280px] max-w-[480px] rounded-panel border border-line border-l-4 bg-surface px-4 py-2.5 shadow-v7-lg", KIND_CLASS[t.kind])}>
          <div className="text-strong font-medium text-fg-1">{t.message}</div>
          {t.description ? <div className="mt-0.5 break-words text-caption text-fg-2">{t.description}</div> : null}
          {t.action ? (
            <button type="button" data-testid="toast-action" onClick={() => { t.action?.onClick(); dismiss(t.id); }}
              className="mt-1 rounded-control border border-line px-2 py-0.5 text-caption text-fg-1 hover:bg-subtle">
              {t.action.label}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}

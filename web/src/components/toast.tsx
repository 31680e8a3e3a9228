// Toasts: bottom-centre, in the top layer so they show above a modal dialog's backdrop too;
// 2 s unless the caller gives another time (or none: until dismissed); the same message again
// within the previous one's time replaces it instead of stacking.
import { useEffect, useRef, useSyncExternalStore } from "react";
import i18next from "i18next";
import { detailsFor, detailsInLanguage } from "../lib/errorLocale";
import { cx } from "./ui";

export type ToastKind = "success" | "error" | "info" | "warning";
export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  description?: string;
  /** A button on the toast (e.g. copying the error text); clicking it runs the action and closes the toast. */
  action?: ToastAction;
  /** The application's own words behind a mapped error text, shown folded under Details. */
  details?: string;
  until: number;
  slot?: string;
  /** The page's language when the toast was made: its texts are in it, so its buttons are too. */
  lang: string;
}
export interface ToastAction {
  label: string;
  onClick: () => void;
}
/** `slot`: a page's one place for its results; a new toast there replaces the one shown. */
type ToastOptions = { description?: string; durationMs?: number; action?: ToastAction; slot?: string; details?: string };

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

/** How long a toast stays when its caller gives no time. */
export const DEFAULT_TOAST_MS = 2000;

export function showToast(kind: ToastKind, message: string, opts: ToastOptions = {}): void {
  const now = Date.now();
  // An infinite duration keeps the toast until it is dismissed.
  const duration = opts.durationMs ?? DEFAULT_TOAST_MS;
  // The same words again while the first still shows replace it, whatever their kind: a retried
  // action that now succeeds with the text it failed with does not leave both on screen.
  const same = toasts.find((t) => (opts.slot !== undefined && t.slot === opts.slot) || (t.message === message && t.until > now));
  const toast: Toast = {
    id: same?.id ?? nextId++, kind, message, description: opts.description, action: opts.action, until: now + duration, slot: opts.slot,
    lang: i18next.language ?? "",
    details: opts.details ?? detailsFor(message, opts.description) ?? undefined,
  };
  toasts = same ? toasts.map((t) => (t.id === same.id ? toast : t)) : [...toasts, toast];
  emit();
  if (!Number.isFinite(duration)) return;
  setTimeout(() => {
    const current = toasts.find((t) => t.id === toast.id);
    if (current && current.until <= Date.now()) {
      toasts = toasts.filter((t) => t.id !== toast.id);
      emit();
    }
  }, duration + 10);
}

/** Keeps a toast until it is dismissed: its reader opened the details. */
function keep(id: number) {
  toasts = toasts.map((t) => (t.id === id ? { ...t, until: Infinity } : t));
  emit();
}

export function dismiss(id: number) {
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
  const list = useSyncExternalStore(subscribe, () => toasts, () => toasts);
  const host = useRef<HTMLDivElement>(null);
  // The host is a manual popover: re-shown on every change, it is the newest element of the
  // top layer, above any modal dialog opened before the toast.
  useEffect(() => {
    const el = host.current;
    if (!el || typeof el.showPopover !== "function") return;
    try {
      if (el.matches(":popover-open")) el.hidePopover();
      if (list.length) el.showPopover();
    } catch {
      // A popover that cannot be shown (detached) leaves the toasts in the page's own layer.
    }
  }, [list]);
  return (
    <div ref={host} popover="manual" aria-live="polite"
      className="pointer-events-none fixed inset-auto bottom-6 left-0 right-0 m-0 flex w-full flex-col items-center gap-2 overflow-visible border-0 bg-transparent p-0">
      {list.map((t) => {
        // A toast's words were written in the language of its moment: its own labels follow
        // them, so a language switched since never leaves a toast in two languages.
        const own = i18next.getFixedT(t.lang);
        // In the toast's language, without the lines its message or description already says.
        const details = t.details ? detailsInLanguage(t.details, t.lang, own)?.split("\n")
          .filter((line) => !(line.trim() && `${t.message}\n${t.description ?? ""}`.includes(line.trim()))).join("\n").trim() || null : null;
        return (
        <div key={t.id} role={t.kind === "error" ? "alert" : "status"} data-toast={t.kind}
          className={cx("pointer-events-auto flex min-w-[280px] max-w-[480px] items-start gap-2 rounded-panel border border-line border-l-4 bg-surface px-4 py-2.5 shadow-v7-lg", KIND_CLASS[t.kind])}>
          <div className="min-w-0 flex-1">
            <div className="text-strong font-medium text-fg-1">{t.message}</div>
            {t.description ? <div className="mt-0.5 whitespace-pre-line break-words text-caption text-fg-2">{t.description}</div> : null}
            {details ? (
              <details data-testid="toast-details" className="mt-1 text-caption text-fg-3" onToggle={() => keep(t.id)}>
                <summary className="cursor-default select-none">{own("appErrors.details")}</summary>
                <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-words font-mono text-xs">{details}</pre>
              </details>
            ) : null}
            {t.action ? (
              <button type="button" data-testid="toast-action" onClick={() => { t.action?.onClick(); dismiss(t.id); }}
                className="mt-1 rounded-control border border-line px-2 py-0.5 text-caption text-fg-1 hover:bg-subtle">
                {t.action.label}
              </button>
            ) : null}
          </div>
          <button type="button" data-testid="toast-close" aria-label={own("common.close")} onClick={() => dismiss(t.id)}
            className="-mr-2 shrink-0 rounded-control px-1.5 text-fg-3 hover:bg-subtle hover:text-fg-1">×</button>
        </div>
        );
      })}
    </div>
  );
}

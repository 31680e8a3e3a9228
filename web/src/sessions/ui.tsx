// Small pieces the session page and reader share: menus, a virtual list, highlighted text and copying.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import i18next from "i18next";
import { authApi } from "../lib/api/accounts";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { cx } from "../components/ui";
import { useWindowPlacement } from "../components/windowPlacement";
import { highlightRanges } from "./listLogic";

export function Menu({ label, trigger, children, testId, align = "right", className }: {
  label: string; trigger: ReactNode; children: (close: () => void) => ReactNode; testId?: string; align?: "left" | "right"; className?: string;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  // A session row's menu would be cut off by the list's scrolling box below its last rows (and a
  // tool row's by the page's): the menu is placed in the window, under its button.
  const menu = useRef<HTMLDivElement>(null);
  const at = useWindowPlacement(open, ref, menu, align === "right" ? "end" : "start");
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", key, true);
    };
  }, [open]);
  return (
    <span ref={ref} className={cx("relative inline-flex", className)} data-menu-region>
      <button type="button" aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} data-testid={testId}
        className="inline-flex h-control-sm items-center gap-1 rounded-control px-2 text-caption text-fg-2 hover:bg-subtle hover:text-fg-1"
        onClick={(e) => {
          e.stopPropagation();
          setOpen((o) => !o);
        }}>
        {trigger}
      </button>
      {open ? (
        <div ref={menu} role="menu" data-testid={testId ? `${testId}-menu` : undefined}
          style={at ? { top: at.top, left: at.left } : { visibility: "hidden" }}
          className="fixed z-40 flex min-w-56 flex-col rounded-panel border border-line bg-surface p-1 text-left shadow-v7-lg">
          {children(() => setOpen(false))}
        </div>
      ) : null}
    </span>
  );
}

export function MenuItem({ children, onClick, disabled, testId, hint, danger }: {
  children: ReactNode; onClick: () => void; disabled?: boolean; testId?: string; hint?: string; danger?: boolean;
}) {
  return (
    <button type="button" role="menuitem" disabled={disabled} data-testid={testId} onClick={onClick}
      className={cx("flex flex-col items-start rounded-control px-2 py-1.5 text-left text-caption hover:bg-subtle disabled:opacity-45",
        danger ? "text-danger" : "text-fg-1")}>
      <span>{children}</span>
      {hint ? <span className="text-xs text-fg-3">{hint}</span> : null}
    </button>
  );
}

export function MenuCheck({ checked, onChange, children, disabled, testId }: {
  checked: boolean; onChange: (v: boolean) => void; children: ReactNode; disabled?: boolean; testId?: string;
}) {
  return (
    <button type="button" role="menuitemcheckbox" aria-checked={checked} disabled={disabled} data-testid={testId}
      onClick={() => onChange(!checked)}
      className="flex items-center gap-2 rounded-control px-2 py-1.5 text-left text-caption text-fg-1 hover:bg-subtle disabled:opacity-45">
      <span aria-hidden className="w-3 text-center">{checked ? "✓" : ""}</span>
      {children}
    </button>
  );
}

/** `text` with the given ranges (or the occurrences of `query`) marked. */
export function Highlighted({ text, query, ranges }: { text: string; query?: string; ranges?: { start: number; end: number }[] }) {
  const marks = ranges ?? (query ? highlightRanges(text, query) : []);
  if (marks.length === 0) return <>{text}</>;
  const out: ReactNode[] = [];
  let at = 0;
  marks.forEach((r, i) => {
    if (r.start < at || r.start >= text.length) return;
    if (r.start > at) out.push(text.slice(at, r.start));
    out.push(<mark key={i} className="rounded-sm bg-warning-soft px-0 text-inherit">{text.slice(r.start, r.end)}</mark>);
    at = r.end;
  });
  if (at < text.length) out.push(text.slice(at));
  return <>{out}</>;
}

/** Copies through the application (the browser's clipboard as the fallback) and reports it. */
export async function copyText(text: string, success: string): Promise<boolean> {
  try {
    await authApi.copyText(text);
    toast.success(success);
    return true;
  } catch (e) {
    toast.error(errorText(e) || i18next.t("sessionManager.toast.error"));
    return false;
  }
}

export interface VirtualListHandle {
  scrollToIndex: (index: number, align?: "start" | "center") => void;
  scrollToEnd: () => void;
  element: () => HTMLDivElement | null;
}

/**
 * A list that renders only the rows near the view: heights start as estimates and are
 * replaced by measured ones once a row was shown.
 */
export const VirtualList = forwardRef(function VirtualList<T>({ items, itemKey, estimate, render, overscan = 10, padTop = 0, padBottom = 0,
  onScroll, className, testId, version, remeasure, sticky }: {
  items: T[]; itemKey: (item: T, index: number) => string; estimate: (item: T) => number; render: (item: T, index: number) => ReactNode;
  overscan?: number; padTop?: number; padBottom?: number; onScroll?: (el: HTMLDivElement, first: number, last: number, settled: number) => void;
  className?: string; testId?: string; version?: unknown;
  /**
   * A value whose change forgets every measured height: the rows on screen are measured again at
   * once, the others count by their estimate until they show (a row's content changed meanwhile).
   */
  remeasure?: unknown;
  /** A row kept pinned at the top for the first visible row (a group header). */
  sticky?: (first: number) => number | null;
}, ref: React.Ref<VirtualListHandle>) {
  const box = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  const [measured, setMeasured] = useState(0);
  const keys = useMemo(() => items.map(itemKey), [items, itemKey]);
  const offsets = useMemo(() => {
    const out = new Array<number>(items.length + 1);
    out[0] = padTop;
    for (let i = 0; i < items.length; i++) out[i + 1] = out[i] + (heights.current.get(keys[i]) ?? estimate(items[i]));
    return out;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, keys, estimate, measured, version, padTop]);
  const total = offsets[items.length] + padBottom;
  const find = useCallback((y: number) => {
    let lo = 0;
    let hi = items.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return Math.max(0, lo);
  }, [offsets, items.length]);
  const first = items.length ? find(scroll.top) : 0;
  const last = items.length ? find(scroll.top + scroll.height) : -1;
  // The first row that shows more than its last 8 px: where the reader "is".
  const settled = items.length ? find(scroll.top + 8) : 0;
  const from = Math.max(0, first - overscan);
  const to = Math.min(items.length - 1, last + overscan);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const update = () => setScroll({ top: el.scrollTop, height: el.clientHeight || 600 });
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(() => {
    if (box.current) onScroll?.(box.current, first, last, settled);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [first, last, settled, scroll.top, total]);
  // A row scrolled to stays the aim while the rows around it are drawn and measured: placed by
  // estimates alone, a far row would end up where the estimates put it, off the view.
  const aim = useRef<{ key: string; align: "start" | "center" | "end"; placed: number } | null>(null);
  const heightOf = (i: number) => heights.current.get(keys[i]) ?? estimate(items[i]);
  const place = () => {
    const el = box.current;
    const a = aim.current;
    if (!el || !a) return;
    const index = a.align === "end" ? items.length - 1 : keys.indexOf(a.key);
    if (index < 0) {
      aim.current = null;
      return;
    }
    // From the heights known now, not the offsets of the last render: rows drawn since then count.
    let top = padTop;
    for (let i = 0; i < index; i++) top += heightOf(i);
    const h = heightOf(index);
    const wanted = a.align === "end" ? top + h + padBottom - el.clientHeight : a.align === "center" ? top - el.clientHeight / 2 + h / 2 : top;
    const at = Math.max(0, Math.min(Math.round(wanted), el.scrollHeight - el.clientHeight));
    if (Math.abs(el.scrollTop - at) >= 1) {
      el.scrollTop = at;
      a.placed = el.scrollTop;
      setScroll({ top: el.scrollTop, height: el.clientHeight || 600 });
    } else if (offsets[index] === top && index >= from && index <= to) {
      // Drawn (so measured) in a render that knew every height above it: it stays where it is.
      aim.current = null;
    }
  };
  useLayoutEffect(place);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    // The reader's own scrolling ends the aim.
    const stop = () => { aim.current = null; };
    const events = ["wheel", "touchstart", "mousedown", "keydown"] as const;
    for (const e of events) el.addEventListener(e, stop, { passive: true });
    return () => { for (const e of events) el.removeEventListener(e, stop); };
  }, []);
  useImperativeHandle(ref, () => ({
    scrollToIndex: (index, align = "start") => {
      if (!box.current || index < 0 || index >= items.length) return;
      aim.current = { key: keys[index], align, placed: -1 };
      place();
    },
    scrollToEnd: () => {
      if (!box.current || items.length === 0) return;
      aim.current = { key: keys[items.length - 1], align: "end", placed: -1 };
      place();
    },
    element: () => box.current,
  }));
  // Rows change height by themselves (an image loads, a block expands): one observer re-measures them.
  const observer = useMemo(() => (typeof ResizeObserver === "undefined" ? null : new ResizeObserver((entries) => {
    let changed = false;
    for (const e of entries) {
      const key = (e.target as HTMLElement).dataset.rowKey;
      const h = (e.target as HTMLElement).offsetHeight;
      if (key !== undefined && h > 0 && heights.current.get(key) !== h) {
        heights.current.set(key, h);
        changed = true;
      }
    }
    if (changed) setMeasured((m) => m + 1);
  })), []);
  useEffect(() => () => observer?.disconnect(), [observer]);
  // One stable callback per row key, so a row is observed once and let go when it leaves.
  const callbacks = useRef(new Map<string, (node: HTMLDivElement | null) => void>());
  const measure = (key: string) => {
    let cb = callbacks.current.get(key);
    if (!cb) {
      let current: HTMLDivElement | null = null;
      cb = (node) => {
        if (current && current !== node) observer?.unobserve(current);
        current = node;
        if (!node) {
          callbacks.current.delete(key);
          return;
        }
        observer?.observe(node);
        const h = node.offsetHeight;
        if (h > 0 && heights.current.get(key) !== h) {
          heights.current.set(key, h);
          setMeasured((m) => m + 1);
        }
      };
      callbacks.current.set(key, cb);
    }
    return cb;
  };
  const remeasured = useRef(remeasure);
  useLayoutEffect(() => {
    if (Object.is(remeasured.current, remeasure)) return;
    remeasured.current = remeasure;
    heights.current.clear();
    for (const node of box.current?.querySelectorAll<HTMLElement>("[data-row-key]") ?? []) {
      const h = node.offsetHeight;
      if (h > 0 && node.dataset.rowKey !== undefined) heights.current.set(node.dataset.rowKey, h);
    }
    setMeasured((m) => m + 1);
  }, [remeasure]);
  const pinned = sticky && items.length ? sticky(first) : null;
  const rows: ReactNode[] = [];
  for (let i = from; i <= to; i++) {
    rows.push(
      <div key={keys[i]} ref={measure(keys[i])} style={{ position: "absolute", top: offsets[i], left: 0, right: 0 }} data-index={i} data-row-key={keys[i]}>
        {render(items[i], i)}
      </div>,
    );
  }
  return (
    <div ref={box} className={cx("relative min-h-0 flex-1 overflow-y-auto", className)} data-testid={testId} data-view-box
      onScroll={(e) => {
        const el = e.currentTarget;
        // A scroll the aim did not make (the scroll bar dragged) ends it.
        if (aim.current && Math.abs(el.scrollTop - aim.current.placed) >= 1) aim.current = null;
        setScroll({ top: el.scrollTop, height: el.clientHeight || 600 });
      }}>
      {pinned !== null && pinned !== undefined && pinned < first ? (
        <div className="sticky top-0 z-10 bg-app">{render(items[pinned], pinned)}</div>
      ) : null}
      <div style={{ height: total, position: "relative" }}>{rows}</div>
    </div>
  );
}) as <T>(p: {
  items: T[]; itemKey: (item: T, index: number) => string; estimate: (item: T) => number; render: (item: T, index: number) => ReactNode;
  overscan?: number; padTop?: number; padBottom?: number; onScroll?: (el: HTMLDivElement, first: number, last: number, settled: number) => void;
  className?: string; testId?: string; version?: unknown; remeasure?: unknown; sticky?: (first: number) => number | null; ref?: React.Ref<VirtualListHandle>;
}) => ReactNode;

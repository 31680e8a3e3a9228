// A small popup's open state (a row menu, a help bubble): it closes when a pointer goes down
// anywhere outside the element the ref is put on, and on Escape, which then does nothing more
// (the key is marked handled, so the view under the popup stays as it is).
import { useEffect, useRef, useState, type RefObject } from "react";

export function usePopover<T extends HTMLElement = HTMLDivElement>(): [boolean, (open: boolean | ((was: boolean) => boolean)) => void, RefObject<T | null>] {
  const [open, setOpen] = useState(false);
  const ref = useRef<T>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      setOpen(false);
    };
    window.addEventListener("pointerdown", close);
    document.addEventListener("keydown", escape);
    return () => {
      window.removeEventListener("pointerdown", close);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);
  return [open, setOpen, ref];
}

/**
 * A list or menu opened inside a sheet or dialog: it closes when a pointer goes down outside
 * `box`, and it takes Escape before the sheet does (in the capture phase, the key stopped
 * there), so the sheet around it stays open. `onOpen` runs once it is shown (to focus an item),
 * `onEscape` after an Escape closed it (to give the focus back).
 */
export function useInSheetDismiss(open: boolean, box: RefObject<HTMLElement | null>, close: () => void,
  hooks: { onOpen?: () => void; onEscape?: () => void } = {}): void {
  const latest = useRef({ close, ...hooks });
  latest.current = { close, ...hooks };
  useEffect(() => {
    if (!open) return undefined;
    const outside = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) latest.current.close();
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      latest.current.close();
      latest.current.onEscape?.();
    };
    window.addEventListener("pointerdown", outside);
    window.addEventListener("keydown", escape, true);
    latest.current.onOpen?.();
    return () => {
      window.removeEventListener("pointerdown", outside);
      window.removeEventListener("keydown", escape, true);
    };
  }, [open, box]);
}

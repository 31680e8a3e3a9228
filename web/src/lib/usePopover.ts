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

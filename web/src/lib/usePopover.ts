// A small popup's open state (a row menu, a help bubble): it closes when a pointer goes down
// anywhere outside the element the ref is put on.
import { useEffect, useRef, useState, type RefObject } from "react";

export function usePopover<T extends HTMLElement = HTMLDivElement>(): [boolean, (open: boolean | ((was: boolean) => boolean)) => void, RefObject<T | null>] {
  const [open, setOpen] = useState(false);
  const ref = useRef<T>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [open]);
  return [open, setOpen, ref];
}

// The behaviour every sheet shares while it is open: it joins the sheet stack (page scrolling
// locked) and closes on Escape when it is the top-most sheet.
import { useEffect, useRef } from "react";
import { escapeClosesSheet, sheetStack } from "./sheetStack";

export function useOpenSheet(open: boolean, onClose: () => void): void {
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    if (!open) return;
    const id = sheetStack.push();
    const onKey = (e: KeyboardEvent) => {
      // A modal dialog makes everything under it inert, so one that is open stands over the sheet.
      const modalOpen = document.querySelector("dialog[open]") !== null;
      if (e.key !== "Escape" || !escapeClosesSheet(sheetStack.isTop(id), document.activeElement as HTMLElement | null, modalOpen)) return;
      e.preventDefault();
      onCloseRef.current();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      sheetStack.remove(id);
    };
  }, [open]);
}

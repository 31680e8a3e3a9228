// Hooks the editors use to register as dirty with the page-wide unsaved-changes registry.
// The registry is updated in layout effects, in the same commit as the render: a passive
// effect runs later, and an Escape or a close pressed right after a save appears would then
// still find the editor dirty and ask about changes that are saved.
import { useCallback, useId, useLayoutEffect, useRef } from "react";
import { dirtiesEditor, unsaved } from "../lib/unsaved";

const EVENTS = ["input", "change", "click"] as const;

/**
 * Tracks an editor by the events inside the element the returned ref is put on. `active`
 * false (a closed sheet, a finished save) clears the mark. Returns the ref and a function
 * that clears the mark (after a save).
 */
export function useUnsavedTracking(active = true): { ref: (el: HTMLElement | null) => void; clear: () => void } {
  const id = useId();
  const element = useRef<HTMLElement | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const onEvent = useCallback((e: Event) => {
    if (activeRef.current && dirtiesEditor(e.type, e.target instanceof Element ? e.target : null)) unsaved.set(id, true);
  }, [id]);
  const ref = useCallback((el: HTMLElement | null) => {
    for (const type of EVENTS) element.current?.removeEventListener(type, onEvent, true);
    element.current = el;
    for (const type of EVENTS) el?.addEventListener(type, onEvent, true);
  }, [onEvent]);
  useLayoutEffect(() => {
    if (!active) unsaved.set(id, false);
  }, [active, id]);
  useLayoutEffect(() => () => unsaved.set(id, false), [id]);
  const clear = useCallback(() => unsaved.set(id, false), [id]);
  return { ref, clear };
}

/** Marks an editor dirty while `isDirty` holds (for editors that compare with what is saved). */
export function useUnsavedFlag(isDirty: boolean): void {
  const id = useId();
  useLayoutEffect(() => unsaved.set(id, isDirty), [id, isDirty]);
  useLayoutEffect(() => () => unsaved.set(id, false), [id]);
}

// Application events: one stream for the page; views subscribe by name.
import { useEffect, useRef } from "react";
import { EventStream } from "./transport";

export const appEvents = new EventStream();

/** Subscribes for the life of the component; the handler seen is always the latest one. */
export function useAppEvent<T = unknown>(name: string, handler: (payload: T) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    try {
      return appEvents.listen(name, (p) => ref.current(p as T));
    } catch (e) {
      console.error("Failed to subscribe", name, "event", e);
      return undefined;
    }
  }, [name]);
}

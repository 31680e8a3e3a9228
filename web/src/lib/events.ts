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

let channelCount = 0;

/**
 * A channel a command pushes messages into while its work goes on: pass `id` as the command's
 * channel argument; `close` stops listening.
 */
export function openChannel<T = unknown>(onMessage: (message: T) => void): { id: string; close: () => void } {
  channelCount += 1;
  const id = `c${Date.now().toString(36)}-${channelCount}`;
  const close = appEvents.listen(`channel:${id}`, (payload) => onMessage(payload as T));
  return { id, close };
}

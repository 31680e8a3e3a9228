// The page's side of an ordered channel: messages carry their position when the host numbers
// them, and one that arrives early waits until those before it came. Unnumbered messages are
// handed on as they arrive (the event stream already keeps their order).
export function orderedDelivery<T>(deliver: (message: T) => void): (payload: unknown) => void {
  let next = 0;
  const waiting = new Map<number, T>();
  return (payload) => {
    const p = payload as { index?: unknown; message?: unknown } | null;
    if (!p || typeof p !== "object" || typeof p.index !== "number" || !("message" in p)) {
      deliver(payload as T);
      return;
    }
    if (p.index < next) return;
    waiting.set(p.index, p.message as T);
    while (waiting.has(next)) {
      const m = waiting.get(next) as T;
      waiting.delete(next);
      next += 1;
      deliver(m);
    }
  };
}

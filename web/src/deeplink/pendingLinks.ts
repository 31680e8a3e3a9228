// Reading the backend's pending-link slot. The page reads it when it mounts and again on every
// `deeplink-pending` announcement, so one link can be announced more than once (at start the
// link may wait before the page listens, and be announced too): each entry is shown once and
// acknowledged, and an announcement during a pass makes the pass run once more afterwards.

export interface PendingSlot<E extends { id: number }> {
  peek: () => Promise<E | null>;
  ack: (id: number) => Promise<unknown>;
  /** Shows the entry; awaited before the entry is acknowledged. */
  show: (entry: E) => Promise<void> | void;
  onError?: (e: unknown) => void;
}

export function pendingLinkReader<E extends { id: number }>(slot: PendingSlot<E>): () => Promise<void> {
  let lastShown: number | null = null;
  let running = false;
  let again = false;
  return async () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        const entry = await slot.peek();
        if (!entry) continue;
        if (entry.id !== lastShown) {
          lastShown = entry.id;
          await slot.show(entry);
        }
        await slot.ack(entry.id);
      } while (again);
    } catch (e) {
      slot.onError?.(e);
    } finally {
      running = false;
    }
  };
}

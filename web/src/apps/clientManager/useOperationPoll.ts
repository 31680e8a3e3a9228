// The desktop-app manager's operation, asked for every second while the Apps page shows the
// manager's button: the one running (or, when none runs, the paused one), its download speed
// between two snapshots, and the moment it ends.
import { useEffect, useRef, useState } from "react";
import { clientManagerApi as api, type OperationSnapshot } from "../../lib/api/clientManager";
import { completionUnverified, speed, type Sample } from "./logic";

export function useOperationPoll({ onEnded, onUnverified }: {
  /** An operation seen running is gone: what it changed is read again. */
  onEnded: () => void;
  /** The operation that ended has an outcome the manager cannot vouch for. */
  onUnverified: () => void;
}) {
  const [op, setOp] = useState<OperationSnapshot | null>(null);
  const [paused, setPaused] = useState<OperationSnapshot | null>(null);
  const [rate, setRate] = useState<number | null>(null);
  const sample = useRef<Sample | null>(null);
  const lastActive = useRef<string | null>(null);
  const handlers = useRef({ onEnded, onUnverified });
  handlers.current = { onEnded, onUnverified };

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      try {
        const active = await api.snapshot();
        if (!alive) return;
        setOp(active);
        setPaused(active ? null : await api.pausedSnapshot().catch(() => null));
        if (active) {
          const next = { id: active.id, downloaded: active.progress?.downloaded ?? 0, at: Date.now() };
          const r = speed(sample.current, next);
          if (r !== null) setRate(r);
          sample.current = next;
          lastActive.current = active.id;
        } else if (lastActive.current) {
          const id = lastActive.current;
          lastActive.current = null;
          sample.current = null;
          setRate(null);
          handlers.current.onEnded();
          const done = await api.completion(id).catch(() => null);
          if (alive && completionUnverified(done)) handlers.current.onUnverified();
        }
      } catch {
        // The next tick asks again.
      }
    };
    void poll();
    const timer = setInterval(poll, 1000);
    return () => { alive = false; clearInterval(timer); };
  }, []);

  return { op, paused, rate };
}

// A clock for texts that say how long ago or how soon something is ("Updated 3 min ago",
// "Resets in 2h 5m"): they must move on while the page itself stands still.
import { useEffect, useState } from "react";

/** A clock that ticks every 30 s while something on screen depends on the time. */
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(id);
  }, [active]);
  return now;
}

// One action at a time on a page: the flag is a ref, so a second call made before the first one's
// render (a double click, an Enter beside a disabled button) is refused too, not only later ones.
import { useCallback, useRef, useState } from "react";

export function useSingleFlight(): {
  busy: boolean;
  /** Runs `action` unless another one runs, which gives `refused` instead. */
  single: <T>(refused: T, action: () => Promise<T>) => Promise<T>;
} {
  const [busy, setBusy] = useState(false);
  const flight = useRef(false);
  const single = useCallback(async <T,>(refused: T, action: () => Promise<T>): Promise<T> => {
    if (flight.current) return refused;
    flight.current = true;
    setBusy(true);
    try {
      return await action();
    } finally {
      flight.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, single };
}

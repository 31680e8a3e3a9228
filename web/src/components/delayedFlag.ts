// A busy indicator that appears only once the work has lasted a moment: quick operations
// finish without a flicker of spinner, slow ones still show they are running.
import { useEffect, useState } from "react";

export const BUSY_DELAY_MS = 300;

/** Follows `set`: true only after the input stayed true for `delayMs`; false at once. */
export class DelayedFlag {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private shown = false;

  constructor(private readonly onChange: (shown: boolean) => void, private readonly delayMs = BUSY_DELAY_MS) {}

  set(busy: boolean): void {
    if (busy) {
      if (this.timer !== null || this.shown) return;
      this.timer = setTimeout(() => {
        this.timer = null;
        this.shown = true;
        this.onChange(true);
      }, this.delayMs);
      return;
    }
    this.dispose();
    if (this.shown) {
      this.shown = false;
      this.onChange(false);
    }
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export function useDelayedFlag(busy: boolean, delayMs = BUSY_DELAY_MS): boolean {
  const [shown, setShown] = useState(false);
  const [flag] = useState(() => new DelayedFlag(setShown, delayMs));
  useEffect(() => flag.set(busy), [flag, busy]);
  useEffect(() => () => flag.dispose(), [flag]);
  return shown;
}

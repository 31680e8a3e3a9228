// Unsaved changes: editors mark themselves dirty, and every navigation that would drop what
// they hold asks first. The registry is shared by the whole page, so a navigation started in
// the sidebar learns about an edit sheet it knows nothing else of.

type Listener = () => void;

/** What an element may say about itself; the DOM's Element fits. */
export interface Markable {
  closest(selector: string): unknown;
  /** A select's chosen options: one marked ignored is an action offered in the list, not a value. */
  selectedOptions?: ArrayLike<{ hasAttribute(name: string): boolean }>;
}

// Elements whose click changes a value without an input event of their own.
const CHANGING_CLICKS = [
  "input[type=checkbox]", "input[type=radio]", "[role=switch]", "[role=checkbox]", "[role=radio]", "[role=option]",
  "[role=menuitemcheckbox]", "[role=menuitemradio]", "[aria-pressed]", "[data-unsaved-mark]",
].join(", ");

/** Whether an event of `type` on `target` inside an editor changes what the editor holds. */
export function dirtiesEditor(type: string, target: Markable | null): boolean {
  if (!target || target.closest("[data-unsaved-ignore]")) return false;
  if ((type === "input" || type === "change") && Array.from(target.selectedOptions ?? []).some((o) => o.hasAttribute("data-unsaved-ignore"))) return false;
  if (type === "input" || type === "change") return true;
  if (type === "click") return Boolean(target.closest(CHANGING_CLICKS));
  return false;
}

export class UnsavedRegistry {
  private dirty = new Set<string>();
  private listeners = new Set<Listener>();
  private pending: (() => void) | null = null;

  set(id: string, isDirty: boolean): void {
    if (isDirty === this.dirty.has(id)) return;
    if (isDirty) this.dirty.add(id);
    else this.dirty.delete(id);
    this.emit();
  }

  any(): boolean {
    return this.dirty.size > 0;
  }

  /** Runs `leave` at once when nothing is dirty; otherwise holds it until confirmed or cancelled. */
  attempt(leave: () => void): void {
    if (!this.any()) {
      leave();
      return;
    }
    this.pending = leave;
    this.emit();
  }

  /** The navigation waiting for a confirmation, if any. */
  waiting(): boolean {
    return this.pending !== null;
  }

  /** The user chose to leave: every dirty mark goes, then the held navigation runs. */
  confirm(): void {
    const leave = this.pending;
    this.pending = null;
    this.dirty.clear();
    this.emit();
    leave?.();
  }

  cancel(): void {
    if (!this.pending) return;
    this.pending = null;
    this.emit();
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private version = 0;
  /** A value that changes whenever the state does (for useSyncExternalStore). */
  snapshot = (): number => this.version;

  private emit(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }
}

export const unsaved = new UnsavedRegistry();

/** What a page-unload event offers: cancelling it makes the browser ask before leaving. */
export interface UnloadEvent {
  preventDefault(): void;
  returnValue: unknown;
}

/**
 * The browser's own question before a reload or a closed tab drops an edit: the in-page guard
 * sees only navigations the page makes. Returns the function that removes the guard.
 */
export function guardUnload(
  target: Pick<Window, "addEventListener" | "removeEventListener">,
  registry: Pick<UnsavedRegistry, "any"> = unsaved,
): () => void {
  const onBeforeUnload = (e: Event) => {
    if (!registry.any()) return;
    const ev = e as unknown as UnloadEvent;
    ev.preventDefault();
    // Older engines ask only when a value is set.
    ev.returnValue = "";
  };
  target.addEventListener("beforeunload", onBeforeUnload);
  return () => target.removeEventListener("beforeunload", onBeforeUnload);
}

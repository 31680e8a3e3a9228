// Bookkeeping shared by every open full-page sheet: page scrolling is locked while any is
// open (the overflow it had comes back when the last one closes), and only the top-most one
// answers Escape.

export interface ScrollTarget {
  style: { overflow: string };
}

export class SheetStack {
  private open: number[] = [];
  private nextId = 1;
  private savedOverflow = "";

  constructor(private readonly target: () => ScrollTarget | null) {}

  push(): number {
    const t = this.target();
    if (this.open.length === 0 && t) {
      this.savedOverflow = t.style.overflow;
      t.style.overflow = "hidden";
    }
    const id = this.nextId++;
    this.open.push(id);
    return id;
  }

  remove(id: number): void {
    const at = this.open.indexOf(id);
    if (at < 0) return;
    this.open.splice(at, 1);
    const t = this.target();
    if (this.open.length === 0 && t) t.style.overflow = this.savedOverflow;
  }

  isTop(id: number): boolean {
    return this.open.length > 0 && this.open[this.open.length - 1] === id;
  }

  get size(): number {
    return this.open.length;
  }
}

// Inputs that take no typed text: Escape on one of them is not the field's.
const NOT_TYPED = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image", "hidden"]);

// Escape belongs to a text field while the focus is in one (clearing a search, say), and to a
// modal dialog open over the sheet ("Unsaved changes", say): its Escape is "Keep editing". A
// check box or a list just clicked in the sheet holds the focus without taking the key.
export function escapeClosesSheet(isTop: boolean, focused: { tagName?: string; type?: string; isContentEditable?: boolean } | null,
  modalOpen = false): boolean {
  if (!isTop || modalOpen) return false;
  if (!focused) return true;
  const tag = (focused.tagName ?? "").toUpperCase();
  const typed = tag === "TEXTAREA" || (tag === "INPUT" && !NOT_TYPED.has((focused.type ?? "").toLowerCase()));
  return !(typed || focused.isContentEditable === true);
}

export const sheetStack = new SheetStack(() => (typeof document === "undefined" ? null : document.body));

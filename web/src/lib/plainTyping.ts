// One-line text fields take what is typed as it is: names, ids, addresses, keys and commands
// are not words for the browser to complete, correct, capitalise or underline. The rule holds
// for every such field of both pages, however it was drawn; a field that states one of these
// itself keeps its own choice. Text areas (prompts, notes) are prose and keep the browser's.

/** What the rule needs of an element (the page's own elements in the browser). */
export interface TypedElement {
  tagName: string;
  getAttribute(name: string): string | null;
  hasAttribute(name: string): boolean;
  setAttribute(name: string, value: string): void;
}

// The input types a user types text into; check boxes, numbers, dates and the like are not.
const TEXT_TYPES = new Set(["", "text", "search", "url", "email", "password", "tel"]);

const PLAIN: readonly (readonly [string, string])[] = [
  ["autocomplete", "off"], ["autocorrect", "off"], ["autocapitalize", "off"], ["spellcheck", "false"],
];

/** Marks a one-line text field as plainly typed, leaving what it says itself. */
export function applyPlainTyping(el: TypedElement | null | undefined): void {
  if (!el || el.tagName.toUpperCase() !== "INPUT") return;
  if (!TEXT_TYPES.has((el.getAttribute("type") ?? "").trim().toLowerCase())) return;
  for (const [name, value] of PLAIN) if (!el.hasAttribute(name)) el.setAttribute(name, value);
}

/**
 * Applies the rule to every field as it takes the focus, before anything is typed into it;
 * the capturing listener sees fields added at any time, in dialogs and sheets too.
 */
export function installPlainTyping(doc: Pick<Document, "addEventListener">): void {
  doc.addEventListener("focusin", (e) => {
    const target = e.target as Partial<TypedElement> | null;
    if (target && typeof target.tagName === "string" && typeof target.setAttribute === "function")
      applyPlainTyping(target as TypedElement);
  }, true);
}

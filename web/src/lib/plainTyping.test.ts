import { describe, expect, it } from "vitest";
import { applyPlainTyping, installPlainTyping, type TypedElement } from "./plainTyping";

function element(tagName: string, attrs: Record<string, string> = {}): TypedElement & { attrs: Record<string, string> } {
  const own = { ...attrs };
  return {
    tagName, attrs: own,
    getAttribute: (n) => own[n] ?? null,
    hasAttribute: (n) => n in own,
    setAttribute: (n, v) => void (own[n] = v),
  };
}

const PLAIN = { autocomplete: "off", autocorrect: "off", autocapitalize: "off", spellcheck: "false" };

describe("plain typing of one-line text fields", () => {
  it.each([
    ["an input without a type", element("INPUT"), PLAIN],
    ["a URL field", element("input", { type: "URL" }), { type: "URL", ...PLAIN }],
    ["a password field", element("INPUT", { type: "password" }), { type: "password", ...PLAIN }],
    ["a field that asks for spell check itself", element("INPUT", { spellcheck: "true" }), { ...PLAIN, spellcheck: "true" }],
    ["a check box", element("INPUT", { type: "checkbox" }), { type: "checkbox" }],
    ["a number field", element("INPUT", { type: "number" }), { type: "number" }],
    ["a text area (prose)", element("TEXTAREA"), {}],
  ])("%s", (_what, el, expected) => {
    applyPlainTyping(el);
    expect(el.attrs).toEqual(expected);
  });

  it("is applied as a field takes the focus, wherever it sits", () => {
    let listener: ((e: Event) => void) | null = null;
    let capture = false;
    installPlainTyping({
      addEventListener: (type: string, l: EventListenerOrEventListenerObject, opts?: boolean | AddEventListenerOptions) => {
        if (type === "focusin") {
          listener = l as (e: Event) => void;
          capture = opts === true;
        }
      },
    } as Pick<Document, "addEventListener">);
    const field = element("INPUT", { type: "text" });
    listener!({ target: field } as unknown as Event);
    listener!({ target: null } as unknown as Event);
    expect(capture).toBe(true);
    expect(field.attrs).toEqual({ type: "text", ...PLAIN });
  });
});

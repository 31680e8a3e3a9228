// The search field's keyboard rule, apart from the component so it can be tested alone.

/** Escape in a non-empty field clears it and goes no further (a surrounding sheet stays open). */
export function searchFieldKey(key: string, value: string): "clear" | "pass" {
  return key === "Escape" && value !== "" ? "clear" : "pass";
}

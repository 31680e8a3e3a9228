// Recognises the answer of a save refused because another program changed the client's file
// while the editor was open.

/**
 * The changed keys when the error is a live-edit conflict; null for any other error. The
 * application sends the conflict as the error's whole text: a text with words around the JSON
 * is some other error that happens to mention it.
 */
export function parseConflict(text: string): string[] | null {
  if (!text.includes("LIVE_EDIT_CONFLICT")) return null;
  try {
    const value = JSON.parse(text) as { code?: unknown; keys?: unknown };
    if (value.code !== "LIVE_EDIT_CONFLICT" || !Array.isArray(value.keys)) return null;
    return value.keys.map(String);
  } catch {
    return null;
  }
}

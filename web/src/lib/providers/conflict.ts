// Recognises the answer of a save refused because another program changed the client's file
// while the editor was open.

/** The changed keys when the error is a live-edit conflict; null for any other error. */
export function parseConflict(text: string): string[] | null {
  if (!text.includes("LIVE_EDIT_CONFLICT")) return null;
  const start = text.indexOf("{");
  if (start < 0) return null;
  try {
    const value = JSON.parse(text.slice(start)) as { code?: unknown; keys?: unknown };
    if (value.code !== "LIVE_EDIT_CONFLICT" || !Array.isArray(value.keys)) return null;
    return value.keys.map(String);
  } catch {
    return null;
  }
}

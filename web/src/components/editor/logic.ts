// The editor's pure parts: JSON validation and formatting, and carrying the cursor across a
// text that was replaced from outside (a preset applied, a field synchronised), so the user
// keeps typing where they were instead of being thrown to the end.

export type JsonProblem = { kind: "parse"; message: string } | { kind: "notObject" };

/** Null when the text is acceptable: blank, or a JSON object. */
export function validateJsonObject(text: string): JsonProblem | null {
  if (text.trim() === "") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { kind: "parse", message: e instanceof Error ? e.message : "" };
  }
  return value !== null && typeof value === "object" && !Array.isArray(value) ? null : { kind: "notObject" };
}

export type FormatResult = { ok: true; text: string } | { ok: false; error: string } | null;

/** Two-space indentation; null for a blank text, which is left alone. */
export function formatJson(text: string): FormatResult {
  if (text.trim() === "") return null;
  try {
    return { ok: true, text: JSON.stringify(JSON.parse(text), null, 2) };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}

export interface Replacement {
  from: number;
  to: number;
  insert: string;
}

/** One replacement turning `oldText` into `newText` that keeps their common prefix and suffix. */
export function minimalReplacement(oldText: string, newText: string): Replacement | null {
  if (oldText === newText) return null;
  const max = Math.min(oldText.length, newText.length);
  let prefix = 0;
  while (prefix < max && oldText.charCodeAt(prefix) === newText.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (
    suffix < max - prefix &&
    oldText.charCodeAt(oldText.length - 1 - suffix) === newText.charCodeAt(newText.length - 1 - suffix)
  )
    suffix++;
  return { from: prefix, to: oldText.length - suffix, insert: newText.slice(prefix, newText.length - suffix) };
}

const CONTEXT = 96;

/** Index of `needle` when it occurs exactly once in `hay` (overlaps counted), else -1. */
function uniqueIndex(hay: string, needle: string): number {
  const first = hay.indexOf(needle);
  if (first < 0) return -1;
  return hay.indexOf(needle, first + 1) < 0 ? first : -1;
}

/**
 * Where a cursor at `pos` in `oldText` belongs in `newText`: before the longest unique run of
 * the text that followed it, else after the longest unique run of the text that preceded it,
 * else wherever `fallback` (the editor's own mapping) puts it.
 */
export function mapCursor(pos: number, oldText: string, newText: string, fallback: (pos: number) => number): number {
  if (pos <= 0) return 0;
  if (pos >= oldText.length) return newText.length;
  const after = oldText.slice(pos, pos + CONTEXT);
  for (let len = after.length; len > 0; len--) {
    const at = uniqueIndex(newText, after.slice(0, len));
    if (at >= 0) return at;
  }
  const before = oldText.slice(Math.max(0, pos - CONTEXT), pos);
  for (let len = before.length; len > 0; len--) {
    const run = before.slice(before.length - len);
    const at = uniqueIndex(newText, run);
    if (at >= 0) return at + run.length;
  }
  return fallback(pos);
}

/** The minimum height in pixels for a row count: 18 px a row, at least one row. */
export const minHeightForRows = (rows: number): number => Math.max(1, rows) * 18;

/** The CSS height for the `height` property; undefined when none is given. */
export function cssHeight(height: number | string | undefined): string | undefined {
  if (height === undefined) return undefined;
  return typeof height === "number" ? `${height}px` : height;
}

// Turns a failed command's value into the one text a view shows, in the interface's language.
import i18next from "i18next";
import { localizeError, rememberShown } from "./errorLocale";

function nonBlank(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v : null;
}

function firstOf(o: Record<string, unknown>): string | null {
  return nonBlank(o.message) ?? nonBlank(o.error) ?? nonBlank(o.detail);
}

export function errorText(value: unknown): string {
  const text = rawErrorText(value);
  if (!text || !i18next.isInitialized) return text;
  const shown = localizeError(text, i18next.language ?? "en", (key, params) => i18next.t(key, params));
  rememberShown(shown, text);
  return shown;
}

/** The text of a failed command's value as the application gave it. */
export function rawErrorText(value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  if (typeof value === "string") return value;
  if (value instanceof Error) {
    const v = (value as Error & { value?: unknown }).value;
    // A bridge error carries the application's own value: that is the text to show, and a value
    // that says nothing gives no text (the view's own words then), not the error's rendering of it.
    if (v !== undefined && v !== value) return rawErrorText(v);
    const message = nonBlank(value.message);
    if (message) return message;
    // A blank message says nothing: what the error carries is read as any record's.
  }
  if (typeof value === "object") {
    const o = value as Record<string, unknown>;
    const direct = firstOf(o);
    if (direct) return direct;
    const payload = o.payload;
    if (nonBlank(payload)) return payload as string;
    if (payload && typeof payload === "object") return firstOf(payload as Record<string, unknown>) ?? "";
  }
  return "";
}

// Files between the page and the computer when the application has no dialog of its own to
// show: a plain browser on the headless program, or a desktop without the toolkit's dialog.
// A save becomes the browser's download of the bytes; an open becomes the browser's file
// chooser, whose bytes the caller sends over the bridge; a folder can only be typed.
import { rawErrorText } from "./errorText";
import { inNativeWindow, invoke } from "./transport";

// The application's answer for a dialog it cannot show (its bilingual "not supported" text).
const NOT_SUPPORTED = /is not supported on this platform|当前平台不支持/;

/** A dialog command the page did not send: a browser tab has no native dialog to show. */
class NoNativeDialog extends Error {
  constructor() {
    super("no native dialog in a browser tab");
    this.name = "NoNativeDialog";
  }
}

/**
 * Asks for one of the program's native dialogs (a file or folder picker, a save dialog) from its
 * own window only. A browser tab would only be refused, so it is refused here without a call,
 * and the caller goes to the browser's own way at once, while the click still counts as the
 * user's for the browser's file chooser.
 */
export function nativeDialog<T>(ask: () => Promise<T>): Promise<T> {
  return inNativeWindow() ? ask() : Promise.reject(new NoNativeDialog());
}

/** A kind of file the shell's save dialog offers: its name and its extensions, without dots. */
export interface FileKind { name: string; extensions: string[] }

/**
 * The shell's own save dialog, for a file of the page's that is not the database's SQL dump
 * (whose dialog offers SQL files only): the chosen path, or null when the user closed it.
 */
export function saveDialog(defaultName: string, filters: FileKind[]): Promise<string | null> {
  return nativeDialog(() => invoke<string | null>("plugin:dialog|save", { options: { defaultPath: defaultName, filters } }));
}

/** Whether a failed dialog command means that no native dialog exists here (so the browser's own is used). */
export function noNativeDialog(error: unknown): boolean {
  if (error instanceof NoNativeDialog) return true;
  return NOT_SUPPORTED.test(rawErrorText(error));
}

/** Hands `content` to the browser as a download named `fileName`. */
export function downloadFile(fileName: string, content: BlobPart, type: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.rel = "noopener";
  a.style.display = "none";
  document.body.append(a);
  a.click();
  a.remove();
  // The download has taken the bytes once the click's task ran.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/**
 * Hands the browser a same-origin address to download as `fileName`: for a file the
 * application streams itself (too large to pass through the page).
 */
export function downloadAddress(address: string, fileName: string): void {
  const a = document.createElement("a");
  a.href = address;
  a.download = fileName;
  a.rel = "noopener";
  a.style.display = "none";
  document.body.append(a);
  a.click();
  a.remove();
}

/** The browser's file chooser for one file; null when the user closes it without a choice. */
export function chooseFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.style.display = "none";
    input.setAttribute("data-testid", "browser-file-input");
    const done = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener("change", () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    document.body.append(input);
    input.click();
  });
}

/** Base64 of `bytes`, in slices so a large file never becomes one argument list. */
export function base64Of(bytes: Uint8Array): string {
  let text = "";
  const slice = 0x8000;
  for (let i = 0; i < bytes.length; i += slice) text += String.fromCharCode(...bytes.subarray(i, i + slice));
  return btoa(text);
}

/** The file's bytes as base64, or null when it is larger than `limit` bytes (nothing is read then). */
export async function fileBase64(file: File, limit: number): Promise<string | null> {
  if (file.size > limit) return null;
  return base64Of(new Uint8Array(await file.arrayBuffer()));
}

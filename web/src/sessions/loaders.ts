// Loading a transcript (streamed in chunks, with a fallback), paging a long block and the
// cache of session images. Commands come in as functions so the logic is testable.
import type { BlockPage, ContentRef, ImageRef, SessionChunk, SessionMessage, StreamHeader } from "./types";
import { buildTurnIndex, buildTurns } from "./transcript";

export interface StreamState {
  header: StreamHeader | null;
  messages: SessionMessage[];
  done: boolean;
  payloadBytes?: number;
  error?: string;
}

export const emptyStream = (): StreamState => ({ header: null, messages: [], done: false });

/** How far a load has come: the messages in hand, and how many the header promised (null before it). */
export interface TranscriptProgress { loaded: number; total: number | null }

export function transcriptProgress(state: StreamState | undefined): TranscriptProgress {
  return { loaded: state?.messages.length ?? 0, total: state?.header ? state.header.total : null };
}

export function applyChunk(state: StreamState, chunk: SessionChunk): StreamState {
  switch (chunk.type) {
    case "header":
      return { ...state, header: { total: chunk.total, turns: chunk.turns, cached: chunk.cached, parseMs: chunk.parseMs } };
    case "messages":
      return { ...state, messages: [...state.messages.slice(0, chunk.start), ...chunk.messages] };
    case "done":
      return { ...state, done: true, payloadBytes: chunk.payloadBytes };
    case "error":
      return { ...state, error: chunk.message };
    default:
      return state;
  }
}

export interface TranscriptCommands {
  stream: (onChunk: (chunk: SessionChunk) => void) => Promise<unknown>;
  getMessages: () => Promise<SessionMessage[]>;
}

export class TranscriptLoadError extends Error {}

/**
 * Streams one transcript. `publish` sees every intermediate state (the first load fills the
 * reader progressively). A stream call that fails before any chunk falls back to the full
 * message command; once it returns, the done chunk is awaited at most `doneWaitMs`.
 */
export async function loadTranscript(commands: TranscriptCommands, appId: string, publish: (s: StreamState) => void,
  doneWaitMs = 3000): Promise<StreamState> {
  let state = emptyStream();
  let chunks = 0;
  let settle: (() => void) | null = null;
  const finished = () => state.done || state.error !== undefined;
  const onChunk = (chunk: SessionChunk) => {
    chunks++;
    state = applyChunk(state, chunk);
    publish(state);
    if (finished()) settle?.();
  };
  try {
    await commands.stream(onChunk);
  } catch (e) {
    if (chunks === 0) {
      const messages = await commands.getMessages();
      const turns = buildTurnIndex(buildTurns(messages, appId));
      return { header: { total: messages.length, turns, cached: false, parseMs: 0 }, messages, done: true };
    }
    if (state.error !== undefined) throw new TranscriptLoadError(state.error);
    throw e;
  }
  if (!finished()) {
    await new Promise<void>((resolve) => {
      settle = resolve;
      setTimeout(resolve, doneWaitMs);
    });
  }
  if (state.error !== undefined) throw new TranscriptLoadError(state.error);
  return { ...state, done: true };
}

// ---- Block content paging -------------------------------------------------------------------

export const PAGE_CHARS = 512 * 1024;
export const MAX_LOADED_CHARS = 2 * 1024 * 1024;

export interface PagedContent { text: string; totalLen: number; hasMore: boolean; tooLarge: boolean; nextOffset?: number }

/** Adds one page to what was loaded; paging stops at the 2 MB mark. */
export function addPage(current: PagedContent | null, page: BlockPage): PagedContent {
  const text = (current?.text ?? "") + page.text;
  const allowed = text.length < MAX_LOADED_CHARS;
  const more = page.truncated && page.nextOffset !== undefined;
  return { text, totalLen: page.totalLen, hasMore: more && allowed, tooLarge: page.truncated && !allowed, nextOffset: page.nextOffset };
}

// ---- Canonical text of references ------------------------------------------------------------

/** JSON with object keys sorted and undefined values left out: a stable cache key. */
export function canonicalText(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? "null" : canonicalText(v))).join(",")}]`;
  if (value && typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>).filter(([, v]) => v !== undefined).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonicalText(v)}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

/** Every long block read from one session: what a delete of the session forgets. */
export const sessionBlocksKey = (appId: string, sourcePath: string) => ["sessionBlockContent", appId, sourcePath] as const;
export const blockContentKey = (appId: string, sourcePath: string, ref: ContentRef) =>
  [...sessionBlocksKey(appId, sourcePath), canonicalText(ref)] as const;

// ---- Image cache -------------------------------------------------------------------------------

/** The image command answers bytes; the bridge carries them as JSON in one of these forms. */
export function imageBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  if (typeof value === "string") {
    const comma = value.startsWith("data:") ? value.indexOf(",") : -1;
    const b64 = comma >= 0 ? value.slice(comma + 1) : value;
    const bin = atob(b64.replace(/\s+/g, ""));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  if (value && typeof value === "object") {
    const o = value as Record<string, unknown>;
    for (const k of ["bytes", "data", "base64", "content"]) if (o[k] !== undefined) return imageBytes(o[k]);
  }
  throw new Error("Unrecognised image data");
}

/** The image type from the bytes' signature, for references that name none. */
export function sniffImageType(bytes: Uint8Array, given: string): string {
  if (given.startsWith("image/")) return given;
  const b = bytes;
  if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return "image/png";
  if (b[0] === 0xff && b[1] === 0xd8) return "image/jpeg";
  if (b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return "image/gif";
  if (b[0] === 0x52 && b[1] === 0x49 && b[8] === 0x57 && b[9] === 0x45) return "image/webp";
  if (b[0] === 0x42 && b[1] === 0x4d) return "image/bmp";
  return given || "application/octet-stream";
}

/**
 * A data URL of the bytes. The page's content policy admits data: images but not blob: ones,
 * so cached images are held as data URLs rather than object URLs.
 */
export function dataUrl(bytes: Uint8Array, mediaType: string): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${sniffImageType(bytes, mediaType)};base64,${btoa(bin)}`;
}

interface CacheEntry { url?: string; promise?: Promise<string>; refs: number }

export interface ImageCacheDeps {
  fetch: (appId: string, sourcePath: string, image: ImageRef) => Promise<unknown>;
  createUrl: (bytes: Uint8Array, mediaType: string) => string;
  revokeUrl: (url: string) => void;
}

/** Displayable URLs of session images: shared fetches, reference counts, at most `limit` idle entries. */
export class ImageCache {
  private entries = new Map<string, CacheEntry>();
  constructor(private deps: ImageCacheDeps, private limit = 32) {}

  static key(appId: string, sourcePath: string, image: ImageRef): string {
    return `${appId}\u0000${sourcePath}\u0000${canonicalText(image)}`;
  }

  /** Takes a reference and resolves to the URL; pair with `release`. */
  acquire(appId: string, sourcePath: string, image: ImageRef): Promise<string> {
    const key = ImageCache.key(appId, sourcePath, image);
    let entry = this.entries.get(key);
    if (entry) this.entries.delete(key);
    else entry = { refs: 0 };
    this.entries.set(key, entry); // most recent last
    entry.refs++;
    if (entry.url) return Promise.resolve(entry.url);
    if (!entry.promise) {
      const e = entry;
      return (e.promise = this.deps.fetch(appId, sourcePath, image).then((value) => {
        const bytes = imageBytes(value);
        e.url = this.deps.createUrl(bytes, image.mediaType);
        e.promise = undefined;
        this.trim();
        return e.url;
      }, (err) => {
        e.promise = undefined;
        if (this.entries.get(key) === e && e.refs === 0) this.entries.delete(key);
        throw err;
      }));
    }
    return entry.promise;
  }

  release(appId: string, sourcePath: string, image: ImageRef): void {
    const entry = this.entries.get(ImageCache.key(appId, sourcePath, image));
    if (entry && entry.refs > 0) entry.refs--;
    this.trim();
  }

  size(): number {
    return this.entries.size;
  }

  private trim(): void {
    if (this.entries.size <= this.limit) return;
    for (const [key, e] of this.entries) {
      if (this.entries.size <= this.limit) break;
      if (e.refs > 0 || e.promise) continue;
      if (e.url) this.deps.revokeUrl(e.url);
      this.entries.delete(key);
    }
  }
}

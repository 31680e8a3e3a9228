// The built-in provider icons (simple marks drawn for this program on a 24-unit grid) and the
// rules of custom icons and initials.

export interface IconEntry {
  name: string;
  displayName: string;
  keywords: string[];
  defaultColor: string;
  /** Path data on a 24-unit grid, filled with the icon colour. */
  path: string;
}

const ENTRIES: IconEntry[] = [
  { name: "openai", displayName: "OpenAI", keywords: ["gpt", "codex", "chatgpt"], defaultColor: "currentColor",
    path: "M12 2.5l8.2 4.75v9.5L12 21.5l-8.2-4.75v-9.5zM12 6.2L7 9.1v5.8l5 2.9 5-2.9V9.1z" },
  { name: "claude", displayName: "Claude", keywords: ["anthropic"], defaultColor: "#d97757",
    path: "M11 2h2l.6 7.4L19.8 5l1.4 1.4-4.4 6.2L22 13v2l-7.4-.6L19 20.6 17.6 22l-5.6-5.2L6.4 22 5 20.6l4.4-6.2L2 15v-2l7.4-.4L4.2 6.4 5.6 5l5.8 4.4z" },
  { name: "gemini", displayName: "Gemini", keywords: ["google"], defaultColor: "#4c7cf0",
    path: "M12 2c.8 5.3 4.7 9.2 10 10-5.3.8-9.2 4.7-10 10-.8-5.3-4.7-9.2-10-10 5.3-.8 9.2-4.7 10-10z" },
  { name: "grok", displayName: "Grok", keywords: ["xai"], defaultColor: "currentColor",
    path: "M4 3h3.5l12.5 18h-3.5zM16.5 3H20l-5.2 7.4-1.8-2.5zM4 21l5.2-7.4 1.8 2.5L7.5 21z" },
  { name: "deepseek", displayName: "DeepSeek", keywords: ["深度求索"], defaultColor: "#4d6bfe",
    path: "M3 13c2-4 6-6 10-5 3 .8 5 3 8 2-1 4-5 7-10 7-4 0-7-2-8-4zm13-2.2a1.2 1.2 0 1 0 0 2.4 1.2 1.2 0 0 0 0-2.4z" },
  { name: "kimi", displayName: "Kimi", keywords: ["moonshot"], defaultColor: "currentColor",
    path: "M5 3h3v7.5L15 3h4l-7.3 7.8L19.5 21h-4l-6-8-1.5 1.6V21H5z" },
  { name: "githubcopilot", displayName: "GitHub Copilot", keywords: ["copilot", "github"], defaultColor: "currentColor",
    path: "M12 4c-4.4 0-8 2.7-8 6v5c0 3.3 3.6 5 8 5s8-1.7 8-5v-5c0-3.3-3.6-6-8-6zm-3.5 8a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm7 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3z" },
];

const BY_NAME = new Map(ENTRIES.map((e) => [e.name.toLowerCase(), e]));

export const iconCatalogue: readonly IconEntry[] = ENTRIES;

export function iconEntry(name: string | undefined | null): IconEntry | undefined {
  return name ? BY_NAME.get(name.toLowerCase()) : undefined;
}

/** Black, or a hex colour whose red, green and blue are all at most 80: not applied as an icon colour. */
export function isDarkColor(color: string): boolean {
  const c = color.trim().toLowerCase();
  if (c === "black") return true;
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(c);
  if (!m) return false;
  const hex = m[1].length === 3 ? [...m[1]].map((x) => x + x).join("") : m[1];
  return [0, 2, 4].every((i) => parseInt(hex.slice(i, i + 2), 16) <= 80);
}

const PNG_PREFIX = "data:image/png;base64,";

/** A custom icon: a PNG data URL of at most 64 KiB whose IHDR says 1 to 256 pixels each way. */
export function isCustomIcon(value: string | undefined | null): boolean {
  if (!value || !value.startsWith(PNG_PREFIX) || value.length > 64 * 1024) return false;
  let head: string;
  try {
    head = atob(value.slice(PNG_PREFIX.length, PNG_PREFIX.length + 32));
  } catch {
    return false;
  }
  const sig = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (head.length < 24 || !sig.every((b, i) => head.charCodeAt(i) === b) || head.slice(12, 16) !== "IHDR") return false;
  const u32 = (at: number) => ((head.charCodeAt(at) << 24) | (head.charCodeAt(at + 1) << 16) | (head.charCodeAt(at + 2) << 8) | head.charCodeAt(at + 3)) >>> 0;
  const w = u32(16);
  const h = u32(20);
  return w >= 1 && w <= 256 && h >= 1 && h <= 256;
}

/** The first character of each of the first two words, upper-cased. */
export function initials(name: string): string {
  return name.trim().split(/\s+/).filter(Boolean).slice(0, 2).map((w) => [...w][0] ?? "").join("").toUpperCase();
}

export type CustomIconErrorCode = "decodeFailed" | "unsupported" | "tooLarge" | "dimensions";

export class CustomIconError extends Error {
  constructor(code: CustomIconErrorCode) {
    super(code);
    this.name = "CustomIconError";
  }
}

const TYPES = ["image/png", "image/jpeg", "image/webp", "image/svg+xml"] as const;
const BY_EXTENSION: Record<string, (typeof TYPES)[number]> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp", svg: "image/svg+xml",
};

/** The image type of a chosen file: its MIME type when supported, else by extension; null when neither is. */
export function customIconType(file: { type: string; name: string }): string | null {
  if ((TYPES as readonly string[]).includes(file.type)) return file.type;
  const ext = file.name.toLowerCase().split(".").pop() ?? "";
  return BY_EXTENSION[ext] ?? null;
}

export const MAX_ICON_FILE_BYTES = 2 * 1024 * 1024;
export const MAX_ICON_DATA_URL = Math.ceil((256 * 1024 * 4) / 3) + 64;

/** Checks a chosen file before decoding it: the coded error, or null. */
export function customIconFileError(file: { type: string; name: string; size: number }): CustomIconErrorCode | null {
  if (!customIconType(file)) return "unsupported";
  if (file.size > MAX_ICON_FILE_BYTES) return "tooLarge";
  return null;
}

/** Checks a pasted or stored data URL before decoding it. */
export function customIconDataUrlError(url: string): CustomIconErrorCode | null {
  if (!TYPES.some((t) => url.startsWith(`data:${t};`) || url.startsWith(`data:${t},`))) return "unsupported";
  if (url.length > MAX_ICON_DATA_URL) return "tooLarge";
  return null;
}

/**
 * Where the image goes on the 96 × 96 canvas: a nearly square image with opaque corners
 * fills it (its centred square), anything else is scaled so its longer side is 66 px and centred.
 */
export function iconPlacement(width: number, height: number, opaqueCorners: boolean):
  { sx: number; sy: number; sw: number; sh: number; dx: number; dy: number; dw: number; dh: number } {
  const ratio = width / height;
  if (ratio >= 0.9 && ratio <= 1.1 && opaqueCorners) {
    const side = Math.min(width, height);
    return { sx: (width - side) / 2, sy: (height - side) / 2, sw: side, sh: side, dx: 0, dy: 0, dw: 96, dh: 96 };
  }
  const scale = 66 / Math.max(width, height);
  const dw = width * scale;
  const dh = height * scale;
  return { sx: 0, sy: 0, sw: width, sh: height, dx: (96 - dw) / 2, dy: (96 - dh) / 2, dw, dh };
}

/** Turns an image the user chose (a file or a data URL) into a custom icon: a 96 × 96 PNG data URL. */
export async function normaliseCustomIcon(source: File | string): Promise<string> {
  const early = typeof source === "string" ? customIconDataUrlError(source) : customIconFileError(source);
  if (early) throw new CustomIconError(early);
  // A data URL, not an object URL: the page's content policy admits data: images only.
  const url = typeof source === "string" ? source : await readAsDataUrl(source);
  {
    const img = new Image();
    img.decoding = "async";
    img.src = url;
    try {
      await img.decode();
    } catch {
      throw new CustomIconError("decodeFailed");
    }
    const w = img.naturalWidth || 96;
    const h = img.naturalHeight || 96;
    if (w > 4096 || h > 4096) throw new CustomIconError("dimensions");
    const probe = document.createElement("canvas");
    probe.width = probe.height = 96;
    const pc = probe.getContext("2d", { willReadFrequently: true });
    if (!pc) throw new CustomIconError("decodeFailed");
    pc.drawImage(img, 0, 0, 96, 96);
    const opaque = [[1, 1], [94, 1], [1, 94], [94, 94]].every(([x, y]) => pc.getImageData(x, y, 1, 1).data[3] >= 250);
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 96;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new CustomIconError("decodeFailed");
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    const p = iconPlacement(w, h, opaque);
    ctx.drawImage(img, p.sx, p.sy, p.sw, p.sh, p.dx, p.dy, p.dw, p.dh);
    const out = canvas.toDataURL("image/png");
    if (!isCustomIcon(out)) throw new CustomIconError("decodeFailed");
    return out;
  }
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new CustomIconError("decodeFailed"));
    reader.readAsDataURL(file);
  });
}

/** Built-in icons whose name, display name or keywords contain the query, in catalogue order. */
export function searchIcons(query: string): IconEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...ENTRIES];
  return ENTRIES.filter((e) => e.name.includes(q) || e.displayName.toLowerCase().includes(q) || e.keywords.some((k) => k.toLowerCase().includes(q)));
}

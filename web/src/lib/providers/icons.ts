// The rules of provider icons shared by every view: custom icons, initials, dark colours and
// redrawing a vector image in the text colour. The built-in catalogue is iconCatalog.ts.

/** Black, or a hex colour whose red, green and blue are all at most 80: not applied as an icon colour. */
export function isDarkColor(color: string): boolean {
  const c = color.trim().toLowerCase();
  if (c === "black") return true;
  // With or without an alpha digit pair (#rgba, #rrggbbaa): only red, green and blue count.
  const m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(c);
  if (!m) return false;
  const hex = m[1].length <= 4 ? [...m[1]].map((x) => x + x).join("") : m[1];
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
  // A name without a dot has no extension: a file called "png" is not taken for a PNG.
  const dot = file.name.lastIndexOf(".");
  const ext = dot < 0 ? "" : file.name.slice(dot + 1).toLowerCase();
  return Object.hasOwn(BY_EXTENSION, ext) ? BY_EXTENSION[ext] : null;
}

export const MAX_ICON_FILE_BYTES = 2 * 1024 * 1024;
export const MAX_ICON_DATA_URL = Math.ceil((256 * 1024 * 4) / 3) + 64;

/**
 * The chosen file as the image it is taken for: a file that names its type only by its
 * extension (no MIME type, or one the browser guessed wrongly) is read as that type, since an
 * SVG read as anything else does not decode.
 */
export function customIconBlob(file: File): Blob {
  const type = customIconType(file);
  return type && type !== file.type ? file.slice(0, file.size, type) : file;
}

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
  const url = typeof source === "string" ? source : await readAsDataUrl(customIconBlob(source));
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

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new CustomIconError("decodeFailed"));
    reader.readAsDataURL(file);
  });
}

const DARK_PAINT = /\b(fill|stroke)(\s*=\s*["']|\s*:\s*)([^"';)}]+?)(?=\s*["';)}])/gi;
const adaptedCache = new Map<string, string | null>();

/**
 * A vector image redrawn in the text colour: when every fill and stroke outside definitions,
 * clip paths and masks is dark, those become currentColor and the definitions go. An image
 * with a colour of its own gives null and is drawn as it is.
 */
export function adaptedVectorIcon(svg: string): string | null {
  const cached = adaptedCache.get(svg);
  if (cached !== undefined) return cached;
  const outside = svg.replace(/<(defs|clipPath|mask)\b[\s\S]*?<\/\1\s*>/gi, "");
  const colours = [...outside.matchAll(DARK_PAINT)].map((m) => m[3].trim()).filter((c) => c.toLowerCase() !== "none");
  const adapted = colours.length > 0 && colours.every(isDarkColor)
    ? svg.replace(/<defs\b[\s\S]*?<\/defs\s*>|<defs\b[^>]*\/>/gi, "")
      .replace(DARK_PAINT, (all, what: string, sep: string, value: string) => (isDarkColor(value) ? `${what}${sep}currentColor` : all))
    : null;
  adaptedCache.set(svg, adapted);
  return adapted;
}

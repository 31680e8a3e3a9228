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

// The drawings of the built-in icons: a monogram of the display name inside a simple frame,
// drawn here on a 24-unit grid. Plain marks use currentColor, so the page recolours them with
// the provider's colour; tiles and raster images are filled badges in their own colours, since
// an <img> cannot take the text colour.

// Badge colours for names that bring no usable colour of their own.
const PALETTE = ["#2563EB", "#7C3AED", "#DB2777", "#EA580C", "#059669", "#0891B2", "#4F46E5", "#B45309"];

function hashOf(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return h >>> 0;
}

/**
 * One or two characters that stand for a display name: the first characters of its first two
 * words, else a leading number's first two digits, else the first character and the next capital.
 */
export function monogram(label: string): string {
  const chars = (s: string) => [...s];
  const words = label.split(/[\s._-]+/).filter((w) => /[\p{L}\p{N}]/u.test(w));
  if (words.length >= 2) return (chars(words[0])[0] + chars(words[1])[0]).toUpperCase();
  const word = chars(words[0] ?? label);
  if (word.length === 0) return "?";
  if (/\d/.test(word[0])) return word.slice(0, /\d/.test(word[1] ?? "") ? 2 : 1).join("");
  const capital = word.slice(1).find((c) => /\p{Lu}/u.test(c));
  return (word[0] + (capital ?? "")).toUpperCase();
}

function escapeXml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c] ?? c);
}

function letters(text: string, fill: string): string {
  const size = [...text].length > 1 ? 9.5 : 12;
  return `<text x="12" y="12.6" text-anchor="middle" dominant-baseline="central" font-family="system-ui,-apple-system,'Segoe UI',sans-serif" font-weight="700" font-size="${size}" fill="${fill}">${escapeXml(text)}</text>`;
}

// Four frames, chosen by the name, so marks with the same letters still look apart.
function frame(variant: number): string {
  const line = `fill="none" stroke="currentColor" stroke-width="1.6"`;
  switch (variant) {
    case 0:
      return `<circle cx="12" cy="12" r="10.2" ${line}/>`;
    case 1:
      return `<rect x="2" y="2" width="20" height="20" rx="5" ${line}/>`;
    case 2:
      return `<path d="M12 1.8 20.8 6.9v10.2L12 22.2 3.2 17.1V6.9z" stroke-linejoin="round" ${line}/>`;
    default:
      return `<rect x="2" y="2" width="20" height="20" rx="8" ${line}/><circle cx="19.2" cy="4.8" r="2.4" fill="currentColor"/>`;
  }
}

/** A colour a badge can be filled with: a 3- or 6-digit hex colour, else one of the palette's. */
function badgeColor(name: string, color: string | undefined): string {
  return color && /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(color) ? color : PALETTE[hashOf(name) % PALETTE.length];
}

/** Dark letters on light badges, white on the rest. */
function inkOn(hex: string): string {
  const h = hex.length === 4 ? [...hex.slice(1)].map((c) => c + c).join("") : hex.slice(1);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  return 0.299 * r + 0.587 * g + 0.114 * b > 170 ? "#1F2937" : "#FFFFFF";
}

function badge(name: string, label: string, tile: boolean, color: string | undefined): string {
  const fill = badgeColor(name, color);
  const shape = tile || hashOf(name) % 2 === 0
    ? `<rect width="24" height="24" rx="${tile ? 5.5 : 7}" fill="${fill}"/>`
    : `<circle cx="12" cy="12" r="12" fill="${fill}"/>`;
  return shape + letters(monogram(label), inkOn(fill));
}

const svg = (body: string, size: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="${size}" height="${size}">${body}</svg>`;

/** The inline vector image: a 1em square; tiles keep their colours, other marks are drawn in currentColor. */
export function drawVectorIcon(name: string, label: string, tile: boolean, color: string | undefined): string {
  const body = tile ? badge(name, label, true, color) : frame(hashOf(name) % 4) + letters(monogram(label), "currentColor");
  return svg(body, "1em");
}

/** The raster image: an SVG data URL of a filled badge, which an <img> draws as it is. */
export function drawRasterIcon(name: string, label: string, tile: boolean, color: string | undefined): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg(badge(name, label, tile, color), "64"))}`;
}

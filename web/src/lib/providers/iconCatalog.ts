// The built-in provider icons: metadata, images and search. This module is loaded on demand
// (iconCatalogLoader.ts), so the catalogue costs nothing until an icon or the picker needs it.
import { drawRasterIcon, drawVectorIcon } from "./iconCatalogArt";
import { adaptedVectorIcon } from "./icons";
import {
  CATEGORY_OF, DEFAULT_COLORS, ICON_ROWS, NO_COLOR_NAMES, RASTER_NAMES, TILE_NAMES, VECTOR_NAMES,
} from "./iconCatalogData";

export type IconCategory = "ai-provider" | "cloud" | "tool" | "other";

export interface IconMetadata {
  name: string;
  displayName: string;
  category: IconCategory;
  shape?: "tile";
  keywords: readonly string[];
  /** A hex colour or `currentColor`; absent where the image brings its own colours. */
  defaultColor?: string;
}

const ENTRIES: readonly IconMetadata[] = ICON_ROWS.map(([name, displayName, keywords]) => ({
  name,
  displayName: displayName || name,
  category: CATEGORY_OF[name] ?? "ai-provider",
  ...(TILE_NAMES.has(name) ? { shape: "tile" as const } : {}),
  // The name is a search word of its own; an entry that lists it among its words keeps it once.
  keywords: [...new Set([name, ...keywords])],
  ...(NO_COLOR_NAMES.has(name) ? {} : { defaultColor: DEFAULT_COLORS[name] ?? "currentColor" }),
}));

const BY_NAME = new Map(ENTRIES.map((e) => [e.name, e]));
const VECTOR = new Set(VECTOR_NAMES);
const RASTER = new Set(RASTER_NAMES);
const ALL_NAMES: readonly string[] = [...new Set([...VECTOR_NAMES, ...RASTER_NAMES])].sort();

// Names are matched lower-cased, as stored: " kimi" is no name of the catalogue.
const key = (name: string | null | undefined) => (name ?? "").toLowerCase();

export const iconMetadataList: readonly IconMetadata[] = ENTRIES;

export function iconMetadata(name: string | null | undefined): IconMetadata | undefined {
  return BY_NAME.get(key(name));
}

// Images are drawn on first use and kept: a card list asks for the same few names again and again.
const vectorCache = new Map<string, string>();
const rasterCache = new Map<string, string>();

function drawn(cache: Map<string, string>, names: Set<string>, name: string | null | undefined,
  draw: typeof drawVectorIcon): string {
  const k = key(name);
  if (!names.has(k)) return "";
  let image = cache.get(k);
  if (image === undefined) {
    const entry = BY_NAME.get(k);
    image = draw(k, entry?.displayName ?? k, entry?.shape === "tile", entry?.defaultColor);
    cache.set(k, image);
  }
  return image;
}

/** SVG markup drawn inline at 1em, or "" for a name without a vector image. */
export function vectorIcon(name: string | null | undefined): string {
  return drawn(vectorCache, VECTOR, name, drawVectorIcon);
}

/** An image URL (an SVG data URL), or "" for a name without a raster image. */
export function rasterIcon(name: string | null | undefined): string {
  return drawn(rasterCache, RASTER, name, drawRasterIcon);
}

export function isRasterIconName(name: string | null | undefined): boolean {
  return RASTER.has(key(name));
}

export function hasIcon(name: string | null | undefined): boolean {
  const k = key(name);
  return VECTOR.has(k) || RASTER.has(k);
}

/** Every name with an image, sorted: the picker's list when nothing is searched. */
export function allIconNames(): readonly string[] {
  return ALL_NAMES;
}

export function isTileIcon(name: string | null | undefined): boolean {
  return iconMetadata(name)?.shape === "tile";
}

/**
 * Whether the vector image of this name is redrawn in the text colour: a tile keeps its own
 * colours, and so does an image with any paint that is not dark.
 */
export function canRecolourVectorIcon(name: string | null | undefined): boolean {
  const svg = vectorIcon(name);
  return svg !== "" && !isTileIcon(name) && adaptedVectorIcon(svg) !== null;
}

/** The colour a provider takes when it chooses this icon: the entry's default colour, else "". */
export function iconDefaultColor(name: string | null | undefined): string {
  return iconMetadata(name)?.defaultColor ?? "";
}

/** The entries whose name, display name or a keyword contains the query, in catalogue order. */
export function searchIconNames(query: string): string[] {
  const q = query.toLowerCase();
  return ENTRIES.filter((e) => e.name.includes(q) || e.displayName.toLowerCase().includes(q)
    || e.keywords.some((k) => k.toLowerCase().includes(q))).map((e) => e.name);
}

/** The picker's caption and tooltip for a name: its display name, else the name. */
export function iconLabel(name: string): string {
  return iconMetadata(name)?.displayName ?? name;
}

// Ordering, search and drag reordering of an app's provider cards.
import type { Provider } from "../api/providers";

const COLLATION: Record<string, string> = { zh: "zh-CN", "zh-TW": "zh-TW", ja: "ja-JP", ko: "ko-KR", ru: "ru-RU" };

export function isManagedGroup(p: Provider): boolean {
  const meta = p.meta as Record<string, unknown> | undefined;
  return meta?.providerType === "quvix_group";
}

/**
 * The card order: sortIndex (a provider without one after those with one), then createdAt
 * when both are set and differ, then the name in the interface language's collation; then
 * managed groups, other providers and official providers, each keeping that order.
 */
export function orderProviders(map: Record<string, Provider>, language = "en"): Provider[] {
  const collator = new Intl.Collator(COLLATION[language] ?? "en-US");
  const sorted = Object.values(map).sort((a, b) => {
    const ai = typeof a.sortIndex === "number" ? a.sortIndex : undefined;
    const bi = typeof b.sortIndex === "number" ? b.sortIndex : undefined;
    if (ai !== undefined && bi !== undefined && ai !== bi) return ai - bi;
    if (ai !== undefined && bi === undefined) return -1;
    if (ai === undefined && bi !== undefined) return 1;
    const ac = a.createdAt ?? 0;
    const bc = b.createdAt ?? 0;
    if (ac && bc && ac !== bc) return ac - bc;
    return collator.compare(a.name ?? "", b.name ?? "");
  });
  const groups = sorted.filter(isManagedGroup);
  const official = sorted.filter((p) => !isManagedGroup(p) && p.category === "official");
  const others = sorted.filter((p) => !isManagedGroup(p) && p.category !== "official");
  return [...groups, ...others, ...official];
}

/** The API address a card shows: the client's own base-URL setting of the provider. */
export function providerApiUrl(p: Provider): string {
  const cfg = (p.settingsConfig ?? {}) as Record<string, unknown>;
  const env = (cfg.env ?? {}) as Record<string, unknown>;
  for (const v of [env.ANTHROPIC_BASE_URL, env.GOOGLE_GEMINI_BASE_URL, cfg.baseUrl, cfg.base_url,
    (cfg.options as Record<string, unknown> | undefined)?.baseURL]) {
    if (typeof v === "string" && v.trim()) return v.trim();
  }
  if (typeof cfg.config === "string") {
    const m = /^\s*base_url\s*=\s*["']([^"']*)["']/m.exec(cfg.config);
    if (m) return m[1];
  }
  return "";
}

/** Whether a provider matches the search text: name, notes, website or API address contain it. */
export function matchesSearch(p: Provider, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [p.name, p.notes, p.websiteUrl, providerApiUrl(p)]
    .filter((s): s is string => typeof s === "string")
    .join(" ")
    .toLowerCase()
    .includes(q);
}

/** The key that opens the provider search: Cmd+F on macOS, Ctrl+F elsewhere (Win+F is the system's). */
export function isSearchShortcut(e: { ctrlKey: boolean; metaKey: boolean; key: string }, mac: boolean): boolean {
  return (mac ? e.metaKey : e.ctrlKey) && e.key.toLowerCase() === "f";
}

/**
 * Whether a press on a card's handle has become a drag: once the pointer has travelled 8 px in
 * any direction (a sideways start counts too); the card then follows it vertically only.
 */
export function dragBegins(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= 8;
}

/** The sort updates after moving the card at `from` to `to`: every provider gets its new position. Empty when nothing moves. */
export function reorderUpdates(list: readonly Provider[], from: number, to: number): { id: string; sortIndex: number }[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return [];
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next.map((p, sortIndex) => ({ id: p.id, sortIndex }));
}

/** The id of a copy in apps whose providers are keyed: the source id with "-copy", then "-copy-2", "-copy-3"… until unused. */
export function copyKey(sourceId: string, taken: ReadonlySet<string>): string {
  let key = `${sourceId}-copy`;
  for (let n = 2; taken.has(key); n++) key = `${sourceId}-copy-${n}`;
  return key;
}

/**
 * A duplicate of `source`: " copy" appended to the name, deep copies of its settings and
 * meta, placed right after it; the providers at or after that place move down by one.
 */
export function duplicateProvider(list: readonly Provider[], source: Provider, id: string, now: number): {
  copy: Provider; shifts: { id: string; sortIndex: number }[];
} {
  const at = (typeof source.sortIndex === "number" ? source.sortIndex : list.indexOf(source)) + 1;
  const copy: Provider = {
    id, name: `${source.name} copy`, createdAt: now, sortIndex: at,
    settingsConfig: structuredClone(source.settingsConfig ?? {}),
  };
  if (source.meta !== undefined) copy.meta = structuredClone(source.meta);
  for (const k of ["websiteUrl", "category", "icon", "iconColor"] as const) if (source[k] !== undefined) copy[k] = source[k];
  const shifts = list
    .filter((p) => p.id !== source.id && typeof p.sortIndex === "number" && p.sortIndex >= at)
    .map((p) => ({ id: p.id, sortIndex: (p.sortIndex as number) + 1 }));
  return { copy, shifts };
}

/**
 * The whole duplicate of the provider `sourceId` among every stored provider of the app (those
 * no card shows included): a keyed app's copy takes the first "-copy" key none of them holds,
 * since adding under a held key would overwrite that provider; the others get `newId()`.
 */
export function planDuplicate(stored: readonly Provider[], sourceId: string, keyed: boolean, newId: () => string, now: number):
  { copy: Provider; shifts: { id: string; sortIndex: number }[] } | null {
  const source = stored.find((p) => p.id === sourceId);
  if (!source) return null;
  const id = keyed ? copyKey(source.id, new Set(stored.map((p) => p.id))) : newId();
  return duplicateProvider(stored, source, id, now);
}

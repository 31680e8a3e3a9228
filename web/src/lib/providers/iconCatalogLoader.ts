// Loads the icon catalogue on demand: it is too large for the first screen's script, and most
// providers carry an icon name that only needs it once the cards are drawn.
import { useEffect, useState } from "react";

export type IconCatalog = typeof import("./iconCatalog");

let loaded: IconCatalog | null = null;
let pending: Promise<IconCatalog> | null = null;

export function loadIconCatalog(): Promise<IconCatalog> {
  pending ??= import("./iconCatalog").then(
    (m) => (loaded = m),
    (e: unknown) => {
      // A failed chunk load is retried by the next caller rather than remembered.
      pending = null;
      throw e;
    },
  );
  return pending;
}

/**
 * The catalogue once loaded (null until then), and whether this view's load of it failed: a
 * view that cannot have it draws as if no name were known, rather than waiting for ever.
 */
export function useIconCatalogState(wanted = true): { catalog: IconCatalog | null; unavailable: boolean } {
  const [catalog, setCatalog] = useState<IconCatalog | null>(loaded);
  const [unavailable, setUnavailable] = useState(false);
  useEffect(() => {
    if (catalog || !wanted) return;
    let live = true;
    loadIconCatalog().then((m) => live && setCatalog(m), (e: unknown) => {
      console.warn("[icons] Failed to load the icon catalogue", e);
      if (live) setUnavailable(true);
    });
    return () => {
      live = false;
    };
  }, [catalog, wanted]);
  const now = catalog ?? loaded;
  return { catalog: now, unavailable: !now && unavailable };
}

/** The catalogue once loaded (null until then); asks for it when `wanted`. */
export function useIconCatalog(wanted = true): IconCatalog | null {
  return useIconCatalogState(wanted).catalog;
}

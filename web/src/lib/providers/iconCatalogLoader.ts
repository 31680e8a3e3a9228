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

/** The catalogue once loaded (null until then); asks for it when `wanted`. */
export function useIconCatalog(wanted = true): IconCatalog | null {
  const [catalog, setCatalog] = useState<IconCatalog | null>(loaded);
  useEffect(() => {
    if (catalog || !wanted) return;
    let live = true;
    loadIconCatalog().then((m) => live && setCatalog(m), () => {});
    return () => {
      live = false;
    };
  }, [catalog, wanted]);
  return catalog ?? loaded;
}

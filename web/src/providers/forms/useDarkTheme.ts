import { useSyncExternalStore } from "react";

function subscribeRootClass(onChange: () => void) {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

/** Whether the dark theme is on, following every theme change (the editors draw their own colours). */
export function useDarkTheme(): boolean {
  return useSyncExternalStore(subscribeRootClass, () => document.documentElement.classList.contains("dark"));
}

// Theme (light, dark, system), density and zoom: stored in the browser, applied to the root.
import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { shellCommands } from "./api/settings";
import { inNativeWindow } from "./transport";
import { ZOOM_STEPS } from "./views";

export type Theme = "light" | "dark" | "system";
export type Density = "compact" | "comfortable";

const THEME_KEY = "quvix-theme";

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage can be full or disabled; the choice then lasts for this page only.
  }
}

export function storedTheme(): Theme {
  const v = read(THEME_KEY);
  return v === "light" || v === "dark" ? v : "system";
}

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  const dark = theme === "dark" || (theme === "system" && systemDark());
  // No transition may run while every token changes at once.
  root.classList.add("theme-switching");
  root.classList.toggle("dark", dark);
  root.classList.toggle("light", !dark);
  // The new colours are computed now, while transitions are off: a frame callback runs before
  // the browser restyles that frame, so without this the change would animate after all.
  void root.offsetWidth;
  requestAnimationFrame(() => root.classList.remove("theme-switching"));
}

const ThemeContext = createContext<{ theme: Theme; setTheme: (t: Theme) => void }>({
  theme: "system",
  setTheme: () => {},
});

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(storedTheme);
  useEffect(() => {
    applyTheme(theme);
    if (inNativeWindow()) shellCommands.setWindowTheme(theme).catch((e) => console.debug("set_window_theme failed", e));
    if (theme !== "system" || typeof matchMedia !== "function") return;
    const mq = matchMedia("(prefers-color-scheme: dark)");
    const onChange = () => applyTheme("system");
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [theme]);
  const setTheme = useCallback((t: Theme) => {
    write(THEME_KEY, t);
    setThemeState(t);
  }, []);
  return <ThemeContext.Provider value={{ theme, setTheme }}>{children}</ThemeContext.Provider>;
}

export const useTheme = () => useContext(ThemeContext);

// Density and zoom: a small store with subscribers shared by the shell and the settings page.
type Display = { density: Density; zoom: number };
let display: Display = {
  density: read("tandro-density") === "comfortable" ? "comfortable" : "compact",
  zoom: (() => {
    const z = Number(read("tandro-zoom"));
    return (ZOOM_STEPS as readonly number[]).includes(z) ? z : 1;
  })(),
};
const displayListeners = new Set<() => void>();

export const displayStore = {
  get: () => display,
  subscribe(l: () => void) {
    displayListeners.add(l);
    return () => {
      displayListeners.delete(l);
    };
  },
  set(next: Partial<Display>) {
    display = { ...display, ...next };
    write("tandro-density", display.density);
    write("tandro-zoom", String(display.zoom));
    const zoomChanged = next.zoom !== undefined;
    applyDisplay(zoomChanged);
    displayListeners.forEach((l) => l());
  },
};

/**
 * Writes density to the root and applies the zoom: the native window scales its web view (at
 * start only a zoom other than 1 is sent; a failure leaves the page at its size), and a browser
 * tab, which has no window to ask, zooms the page itself.
 * `zoomChanged`: the user chose a zoom now, so even 1 is sent to undo an earlier one.
 */
export function applyDisplay(zoomChanged = false): void {
  const root = document.documentElement;
  root.setAttribute("data-density", display.density);
  const style = root.style as CSSStyleDeclaration & { zoom: string };
  if (inNativeWindow()) {
    style.zoom = "";
    if (zoomChanged || display.zoom !== 1) shellCommands.setWebviewZoom(display.zoom).catch(() => {});
    return;
  }
  style.zoom = display.zoom === 1 ? "" : String(display.zoom);
}

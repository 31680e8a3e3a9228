// The views the shell moves between and how a stored view is read back.
import { APPS, HIDDEN_APPS, isAppId, type AppId } from "./apps";

export const APP_VIEWS = ["providers", "workspace", "openclawConfig", "hermesMemory"] as const;
export const PAGES = ["quvix", "usage", "auth", "mcp", "skills", "skillsDiscovery", "prompts", "sessions", "apps"] as const;
export const SETTINGS_SECTIONS = ["general", "appConfig", "network", "data", "about"] as const;

export type AppView = (typeof APP_VIEWS)[number];
export type Page = (typeof PAGES)[number];
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];
export type View = AppView | Page | "settings";

const LEGACY_OPENCLAW = new Set(["openclawEnv", "openclawTools", "openclawAgents"]);

/**
 * A stored view name as the shell restores it; unknown names give null. The accounts page is
 * opened on purpose from the sidebar, never restored: a stored `auth` opens `quvix`.
 */
export function readStoredView(stored: string | null | undefined): View | null {
  if (!stored) return null;
  if (LEGACY_OPENCLAW.has(stored)) return "openclawConfig";
  if (stored === "auth") return "quvix";
  if ((APP_VIEWS as readonly string[]).includes(stored)) return stored as AppView;
  if ((PAGES as readonly string[]).includes(stored)) return stored as Page;
  if (stored === "settings") return "settings";
  return null;
}

/** An app view is only valid for the apps it belongs to; otherwise the provider list is shown. */
export function viewForApp(view: View, app: AppId): View {
  const own = APPS[app].ownViews as readonly string[];
  if ((view === "workspace" || view === "openclawConfig" || view === "hermesMemory") && !own.includes(view)) return "providers";
  return view;
}

/** The app restored at start: the stored one when known and shown, else the first visible one, else claude. */
export function initialApp(stored: string | null | undefined, order: readonly AppId[], visible: Record<AppId, boolean>): AppId {
  let app: AppId = isAppId(stored) && !HIDDEN_APPS.has(stored) ? stored : "claude";
  if (!visible[app]) app = order.find((a) => visible[a]) ?? "claude";
  return app;
}

/** A settings section request; `routing` has nothing of its own and opens `general`. */
export function settingsSection(requested: string | null | undefined): SettingsSection {
  if ((SETTINGS_SECTIONS as readonly string[]).includes(requested ?? "")) return requested as SettingsSection;
  return "general";
}

export const ZOOM_STEPS = [0.9, 1, 1.1, 1.25] as const;

/** One zoom step up or down, stopping at the ends of the list. */
export function zoomStep(current: number, direction: 1 | -1): number {
  let i = ZOOM_STEPS.findIndex((z) => Math.abs(z - current) < 1e-6);
  if (i < 0) i = 1;
  const next = Math.min(ZOOM_STEPS.length - 1, Math.max(0, i + direction));
  return ZOOM_STEPS[next];
}

// Inputs that take no typed text: Escape on one of them is the page's, as anywhere else.
const NOT_TYPED = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image", "hidden"]);

/**
 * Whether the focus is in a field the user types into (a text input, a text area or an
 * editable element), where Escape belongs to the field. A check box, a radio button, a list of
 * choices or a button is no such field.
 */
export function inTextField(el: Pick<Element, "closest"> | null | undefined): boolean {
  if (!el) return false;
  if (el.closest("textarea, [contenteditable=''], [contenteditable='true'], [contenteditable='plaintext-only']")) return true;
  const input = el.closest("input");
  return !!input && !NOT_TYPED.has((input.getAttribute("type") ?? "text").trim().toLowerCase());
}

/**
 * Where Escape takes the shell: back from settings, from discovery to the skills list, or
 * nowhere while the key belongs to someone else (a handler that took it, an open modal
 * dialog, whose own Escape closes it, or a text field).
 */
export function escapeTarget(view: View, held: { handled: boolean; modalOpen: boolean; typing: boolean }): "back" | View | null {
  if (held.handled || held.modalOpen || held.typing) return null;
  if (view === "settings") return "back";
  if (view === "skillsDiscovery") return "skills";
  return null;
}

const KEYBOARD_MOVES = new Set(["Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);

/**
 * Whether a key press is a move through the page by keyboard, after which focus rings and
 * focus tooltips show: one of the moving keys on its own. With any modifier held the key is a
 * command or a selection (Shift+arrow selects text), not a move.
 */
export function marksKeyboardUse(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): boolean {
  return !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && KEYBOARD_MOVES.has(e.key);
}

/**
 * Keeps the root's `data-keyboard` mark: set by a move through the page by keyboard, taken off
 * by a pointer press. Every page of the application (the main window and the tray panel) shows
 * its focus rings by it. Returns the function that stops watching.
 */
export function watchKeyboardUse(target: Window = window): () => void {
  const root = target.document.documentElement;
  const onKey = (e: KeyboardEvent) => {
    if (marksKeyboardUse(e)) root.setAttribute("data-keyboard", "");
  };
  const onPointer = () => root.removeAttribute("data-keyboard");
  target.addEventListener("keydown", onKey);
  target.addEventListener("pointerdown", onPointer);
  return () => {
    target.removeEventListener("keydown", onKey);
    target.removeEventListener("pointerdown", onPointer);
  };
}

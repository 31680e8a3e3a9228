// Once-per-page-load work of the shell: start-up notices and the window-activity marks.
import { useEffect } from "react";
import i18next from "i18next";
import { focusManager, type QueryClient } from "@tanstack/react-query";
import { queryKeys } from "../lib/queryKeys";
import { shellCommands } from "../lib/api/settings";
import { windowActive, windowApi } from "../lib/api/window";
import { inNativeWindow } from "../lib/transport";
import { toast } from "../components/toast";
import type { AppId } from "../lib/apps";

let noticesShown = false;

/** The skills migration's answer: a failure or the skills it brought over, which the lists then show. */
export function reportSkillsMigration(answer: unknown, client: QueryClient): void {
  const result = answer as { count?: number; error?: string } | null;
  if (!result) return;
  if (result.error) {
    toast.error(i18next.t("migration.skillsFailed"), { description: i18next.t("migration.skillsFailedDescription") });
  } else if ((result.count ?? 0) > 0) {
    toast.success(i18next.t("migration.skillsSuccess", { count: result.count }));
    // Lists read before the migration finished do not hold the skills it brought over.
    void client.invalidateQueries({ queryKey: queryKeys.skills.all });
  }
}

/**
 * Whether any of the apps has a provider, asked app by app until one has: whoever has a
 * provider anywhere, even in an app since taken out of the sidebar, used the old layout. An app
 * whose list cannot be read counts as having none; the failure goes to the console.
 */
export async function anyAppHasProviders(apps: readonly AppId[], read: (app: AppId) => Promise<unknown>): Promise<boolean> {
  for (const app of apps) {
    const providers = await read(app).catch((e: unknown) => {
      console.warn("get_providers failed", app, e);
      return null;
    });
    if (providers && typeof providers === "object" && Object.keys(providers).length > 0) return true;
  }
  return false;
}

/** The migration results of this launch, each shown once per page load. */
export function useStartupNotices(client: QueryClient): void {
  useEffect(() => {
    if (noticesShown) return;
    noticesShown = true;
    shellCommands
      .getMigrationResult()
      .then((migrated) => {
        if (migrated === true) toast.success(i18next.t("migration.success"));
      })
      .catch((e) => console.warn("get_migration_result failed", e));
    shellCommands
      .getSkillsMigrationResult()
      .then((r) => reportSkillsMigration(r, client))
      .catch((e) => console.warn("get_skills_migration_result failed", e));
  }, [client]);
}

/** The program's own window as the shell reports it: whether it is active, and when to ask again. */
export interface ShellWindowState {
  /** Focused, shown and not minimised. */
  active: () => Promise<boolean>;
  /** Calls `changed` on the shell's focus changes and resizes; returns the function that stops it. */
  onChange: (changed: () => void) => () => void;
}

/** The program's window, read through the shell. */
export const shellWindowState: ShellWindowState = {
  active: windowActive,
  onChange: (changed) => {
    const stops = [windowApi.onFocusChanged(changed), windowApi.onResized(changed)];
    return () => stops.forEach((stop) => stop());
  },
};

/**
 * The request cache counts the window as focused only while it has focus and is shown: a
 * minimised or hidden window refetches nothing on its own. Visibility is read again on focus
 * changes and resizes (the shell turns the native visibility event into a resize). In the
 * program's own window the shell says what its window is (`shell`); the page's own view of
 * it stands where the shell cannot answer.
 */
export function followWindowFocus(win: Pick<Window, "addEventListener" | "removeEventListener">,
  doc: Pick<Document, "hasFocus" | "visibilityState" | "addEventListener" | "removeEventListener">,
  shell?: ShellWindowState, onActive?: (active: boolean) => void): () => void {
  focusManager.setEventListener((setFocused) => {
    const apply = (focused: boolean, e?: Event) => {
      onActive?.(focused);
      // A window that says it is back (shown or focused) while it already counted as focused
      // still has its stale requests read again, as the library's own listener does.
      if (focused && focusManager.isFocused() && (e?.type === "visibilitychange" || e?.type === "focus")) setFocused();
      else setFocused(focused);
    };
    const seen = () => doc.hasFocus() && doc.visibilityState === "visible";
    // One question to the shell at a time: what happens while it is out (a resize sends many
    // notifications) is asked once more after its answer.
    let asking = false;
    let stopped = false;
    let again: { e?: Event } | null = null;
    const ask = (e?: Event) => {
      if (!shell) return apply(seen(), e);
      if (asking) {
        // A "back" event among those waiting keeps its meaning.
        const back = (x?: Event) => x?.type === "visibilitychange" || x?.type === "focus";
        again = { e: again && back(again.e) && !back(e) ? again.e : e };
        return;
      }
      asking = true;
      const settle = (active: boolean) => {
        asking = false;
        if (stopped) return;
        const next = again;
        again = null;
        apply(active, e);
        if (next) ask(next.e);
      };
      shell.active().then(settle, () => settle(seen()));
    };
    const update = ask;
    const events = ["focus", "blur", "resize", "visibilitychange"] as const;
    events.forEach((e) => win.addEventListener(e, update));
    doc.addEventListener("visibilitychange", update);
    const stopShell = shell?.onChange(() => update());
    update();
    return () => {
      stopped = true;
      events.forEach((e) => win.removeEventListener(e, update));
      doc.removeEventListener("visibilitychange", update);
      stopShell?.();
    };
  });
  // Back to the library's own listener when the shell goes away.
  return () => {
    focusManager.setEventListener((onFocus) => {
      const onVisibility = () => onFocus();
      doc.addEventListener("visibilitychange", onVisibility);
      return () => doc.removeEventListener("visibilitychange", onVisibility);
    });
    focusManager.setFocused(undefined);
  };
}

/** Marks the root as the window's activity changes: data-window-active="true" while active. */
function markWindowActive(root: Pick<Element, "setAttribute" | "removeAttribute">, active: boolean): void {
  if (active) root.setAttribute("data-window-active", "true");
  else root.removeAttribute("data-window-active");
}

/**
 * While the window is active (focused, shown and not minimised, read as the request cache reads
 * it: a minimised web view may keep its own focus) the root carries data-window-active="true",
 * and a heartbeat sets data-status-heartbeat for 300 ms every 3 s (status dots dim with it).
 */
export function useWindowActivity(): void {
  useEffect(() => {
    const root = document.documentElement;
    const stopFocus = followWindowFocus(window, document, inNativeWindow() ? shellWindowState : undefined,
      (active) => markWindowActive(root, active));
    let off: ReturnType<typeof setTimeout> | undefined;
    const beat = setInterval(() => {
      if (root.getAttribute("data-window-active") !== "true") return;
      root.setAttribute("data-status-heartbeat", "true");
      off = setTimeout(() => root.removeAttribute("data-status-heartbeat"), 300);
    }, 3000);
    return () => {
      clearInterval(beat);
      clearTimeout(off);
      stopFocus();
    };
  }, []);
}

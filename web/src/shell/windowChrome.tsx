// The window's frame, from the page's side. In the application window on Windows, and on
// Linux when the user chose the application's own controls, the page draws minimise,
// maximise/restore and close and makes its headers drag the window; everywhere else the
// window keeps the system's frame. All of it goes through the bridge's window commands; in a
// browser those answer that there is no native window, and the page simply keeps none.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import i18next from "i18next";
import { inNativeWindow } from "../lib/transport";
import { windowApi } from "../lib/api/window";
import { errorText } from "../lib/errorText";
import { toast } from "../components/toast";
import { IconClose, IconMaximize, IconMinimize } from "../components/icons";

export type HostKind = "mac" | "windows" | "linux";

export function hostKindOf(userAgent: string): HostKind {
  if (/mac/i.test(userAgent)) return "mac";
  if (/windows/i.test(userAgent)) return "windows";
  if (/linux|x11/i.test(userAgent) && !/android/i.test(userAgent)) return "linux";
  return "mac";
}

export function ownWindowControls(host: HostKind, useAppWindowControls: boolean | undefined): boolean {
  return host === "windows" || (host === "linux" && useAppWindowControls === true);
}

/**
 * Whether the page's headers move the window: wherever the page's header is the window's top
 * (its own controls, or the Mac's window buttons drawn inside it); only a Linux window that
 * keeps the system's frame has a title bar of its own to drag.
 */
export function headersDragWindow(host: HostKind, own: boolean): boolean {
  return host !== "linux" || own;
}

// Elements inside a drag region that keep their own clicks.
export const INTERACTIVE = "button, a, input, select, textarea, [role='button'], [role='menu'], [data-no-drag]";

// A primary press in a drag region moves the window; a double press maximises or restores it.
export function dragAction(
  target: Pick<Element, "closest"> | null,
  button: number,
  clicks: number,
): "drag" | "toggle" | null {
  if (!target || button !== 0) return null;
  if (!target.closest("[data-drag-region]") || target.closest(INTERACTIVE)) return null;
  return clicks >= 2 ? "toggle" : "drag";
}

function windowCall(call: () => Promise<unknown>) {
  return call().catch((e: unknown) => {
    toast.error(i18next.t("notifications.windowControlFailed", { error: errorText(e) }));
  });
}

// Sets the frame once the settings are known and answers whether the page draws its own
// controls in a native window.
export function useWindowChrome(useAppWindowControls: boolean | undefined, settingsLoaded: boolean): boolean {
  const [own, setOwn] = useState(false);
  const [drags, setDrags] = useState(false);
  useEffect(() => {
    // A browser tab has no window frame to set: nothing is asked, the frame is not ours.
    if (!settingsLoaded || !inNativeWindow()) return;
    const host = hostKindOf(navigator.userAgent);
    const wanted = ownWindowControls(host, useAppWindowControls);
    let live = true;
    windowApi.setDecorations(!wanted).then(
      () => {
        if (!live) return;
        setOwn(wanted);
        setDrags(headersDragWindow(host, wanted));
      },
      () => {
        if (!live) return; // a browser tab, or no window: the frame is not ours
        setOwn(false);
        setDrags(false);
      },
    );
    return () => {
      live = false;
    };
  }, [useAppWindowControls, settingsLoaded]);
  useEffect(() => {
    if (!drags) return;
    const onDown = (e: MouseEvent) => {
      const action = dragAction(e.target instanceof Element ? e.target : null, e.button, e.detail);
      if (action === "drag") void windowCall(windowApi.startDragging);
      else if (action === "toggle") void windowCall(windowApi.toggleMaximize);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [drags]);
  return own;
}

export function WindowControls() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const sync = () => {
      windowApi.isMaximized().then((m) => setMaximized(m === true), () => {});
    };
    sync();
    // The window's own resize notification, and the page's own resize, whichever comes first.
    const stop = windowApi.onResized(sync);
    window.addEventListener("resize", sync);
    return () => {
      stop();
      window.removeEventListener("resize", sync);
    };
  }, []);
  const button = "flex h-8 w-11 items-center justify-center text-fg-2 hover:bg-subtle";
  return (
    <div data-drag-region data-testid="window-controls" className="flex h-8 shrink-0 items-center justify-end">
      <button type="button" className={button} aria-label={t("windowControls.minimize")} title={t("windowControls.minimize")}
        onClick={() => void windowCall(windowApi.minimize)}>
        <IconMinimize size={14} />
      </button>
      <button type="button" className={button} aria-label={t(maximized ? "windowControls.restore" : "windowControls.maximize")}
        title={t(maximized ? "windowControls.restore" : "windowControls.maximize")} onClick={() => void windowCall(windowApi.toggleMaximize)}>
        <IconMaximize size={14} />
      </button>
      <button type="button" className={`${button} hover:bg-red-600 hover:text-white`} aria-label={t("windowControls.close")}
        title={t("windowControls.close")} onClick={() => void windowCall(windowApi.close)}>
        <IconClose size={14} />
      </button>
    </div>
  );
}

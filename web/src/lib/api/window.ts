// The shell's own window operations (not the application's commands): the frame, the window
// buttons and dragging of the program's window, its state, and what the window reports of
// itself (a resize, a new scale, a focus change).
import { invoke } from "../transport";
import { appEvents } from "../events";

export interface WindowSize { width: number; height: number }

export const windowApi = {
  setDecorations: (value: boolean) => invoke("plugin:window|set_decorations", { value }),
  minimize: () => invoke("plugin:window|minimize"),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  close: () => invoke("plugin:window|close"),
  startDragging: () => invoke("plugin:window|start_dragging"),
  isVisible: () => invoke<boolean>("plugin:window|is_visible"),
  isMinimized: () => invoke<boolean>("plugin:window|is_minimized"),
  isFocused: () => invoke<boolean>("plugin:window|is_focused"),
  isResizable: () => invoke<boolean>("plugin:window|is_resizable"),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  /** Each returns the function that stops listening. Sizes are physical pixels. */
  onResized: (handler: (size: WindowSize) => void) => appEvents.listen("window-resized", (p) => handler(p as WindowSize)),
  onScaleChanged: (handler: (change: WindowSize & { scaleFactor: number }) => void) =>
    appEvents.listen("window-scale-changed", (p) => handler(p as WindowSize & { scaleFactor: number })),
  onFocusChanged: (handler: (focused: boolean) => void) =>
    appEvents.listen("window-focus-changed", (p) => handler((p as { focused?: unknown } | null)?.focused === true)),
};

/** Whether the program's window has the focus, is shown and is not minimised, as the shell says. */
export async function windowActive(): Promise<boolean> {
  const [focused, visible, minimized] = await Promise.all([windowApi.isFocused(), windowApi.isVisible(), windowApi.isMinimized()]);
  return focused === true && visible === true && minimized !== true;
}

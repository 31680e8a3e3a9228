// The shell's own window operations (not the application's commands): the frame, the window
// buttons and dragging of the program's window.
import { invoke } from "../transport";

export const windowApi = {
  setDecorations: (value: boolean) => invoke("plugin:window|set_decorations", { value }),
  minimize: () => invoke("plugin:window|minimize"),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  close: () => invoke("plugin:window|close"),
  startDragging: () => invoke("plugin:window|start_dragging"),
};

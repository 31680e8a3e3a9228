// The tray panel's commands: its state and placement, the cards it reports, its actions.
// Apart from the main page's modules so that the panel's own bundle stays small.
import { invoke } from "../transport";

export const trayPanelApi = {
  state: <T>() => invoke<T>("tray_panel_state"),
  placement: () => invoke<unknown>("tray_panel_placement"),
  layout: (layout: unknown) => invoke("tray_panel_layout", { layout }),
  action: (id: string) => invoke("tray_panel_action", { id }),
  hide: () => invoke("tray_panel_hide"),
};

// The tray panel's entry: the small window next to the tray icon.
import "../index.css";
import "./tray.css";
import { createRoot } from "react-dom/client";
import { bridgeToken } from "../lib/transport";
import { blockContextMenu, installErrorHandlers } from "../lib/diagnostics";
import { TrayPanel } from "./TrayPanel";

// The panel is a window of the program like the main one: its errors reach the same log, and
// the browser's own menu stays out of it.
installErrorHandlers();
blockContextMenu();
document.body.classList.add("tray-panel");
const root = document.getElementById("root");
if (root && bridgeToken()) createRoot(root).render(<TrayPanel />);

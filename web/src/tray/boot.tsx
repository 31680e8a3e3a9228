// The tray panel's entry: the small window next to the tray icon.
import "../index.css";
import "./tray.css";
import { createRoot } from "react-dom/client";
import { bridgeToken } from "../lib/transport";
import { TrayPanel } from "./TrayPanel";

document.body.classList.add("tray-panel");
const root = document.getElementById("root");
if (root && bridgeToken()) createRoot(root).render(<TrayPanel />);

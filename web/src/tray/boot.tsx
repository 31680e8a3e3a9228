// The tray panel's entry: the small window next to the tray icon.
import "../index.css";
import "./tray.css";
import { createRoot } from "react-dom/client";
import { bridgeToken } from "../lib/transport";
import { blockContextMenu, installErrorHandlers } from "../lib/diagnostics";
import { CrashBoundary } from "../shell/ErrorBoundary";
import { installPlainTyping } from "../lib/plainTyping";
import { ownTexts, TrayPanel } from "./TrayPanel";

// The panel is a window of the program like the main one: its errors go through the same
// handlers (the console has them; the application's log takes the main window's alone), a crash
// offers a reload, and the browser's own menu stays out of it.
installErrorHandlers();
blockContextMenu();
installPlainTyping(document);
document.body.classList.add("tray-panel");
const crashTexts = () => {
  const own = ownTexts();
  return { title: own.crashTitle, message: own.crashMessage, reload: own.reloadInterface };
};
const root = document.getElementById("root");
if (root && bridgeToken()) createRoot(root).render(<CrashBoundary texts={crashTexts}><TrayPanel /></CrashBoundary>);

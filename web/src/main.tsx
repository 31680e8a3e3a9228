import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { changeLanguage, initI18n } from "./i18n";
import { applyDisplay } from "./lib/theme";
import { blockContextMenu, installErrorHandlers, logInterfaceError } from "./lib/diagnostics";
import { settingsApi, shellCommands } from "./lib/api/settings";
import { isLanguage } from "./lib/language";
import { App, queryClient } from "./shell/App";
import { readStartState } from "./shell/startupError";
import { bridgeToken, CommandError, inNativeWindow } from "./lib/transport";
import { guardUnload } from "./lib/unsaved";
import { seedStartSettings } from "./lib/useSettings";
import { openClickedLinksWithSystem } from "./lib/externalLinks";
import { showOpenFailed } from "./lib/openFailed";
import { installPlainTyping } from "./lib/plainTyping";

/** A page opened without its token (or with a wrong one) shows this and nothing else. */
function renderRefusal(): void {
  const root = document.getElementById("root");
  if (!root) return;
  root.innerHTML = "";
  const panel = document.createElement("div");
  panel.setAttribute("role", "alert");
  panel.setAttribute("data-testid", "refused");
  panel.style.cssText = "max-width:460px;margin:20vh auto;text-align:center";
  const h = document.createElement("h1");
  h.textContent = "QuvixHub";
  const p = document.createElement("p");
  p.textContent =
    "此页面未获授权：请使用 QuvixHub 输出的完整地址打开。 / This page is not authorised: open it from the full address QuvixHub printed.";
  panel.append(h, p);
  root.append(panel);
}

async function start(): Promise<void> {
  applyDisplay();
  installErrorHandlers();
  blockContextMenu();
  installPlainTyping(document);
  // The Mac's window buttons sit inside the page's own header: styles make room for them.
  if (/mac/i.test(navigator.userAgent)) document.body.classList.add("is-mac");
  guardUnload(window);
  if (!bridgeToken()) return renderRefusal();
  // The program's own window refuses to leave its pages: a link that leads away opens in the
  // system browser instead. A browser tab follows its links itself.
  if (inNativeWindow())
    openClickedLinksWithSystem(window, (url) => {
      settingsApi.openExternal(url).catch((e: unknown) => showOpenFailed("address", url, e));
    });
  const state = await readStartState({
    loadLanguage: initI18n,
    getInitError: shellCommands.getInitError,
    getSettings: settingsApi.get,
    // Before the first render: a configuration that could not be read is explained in this language.
    switchLanguage: (s) => (isLanguage(s?.language) ? changeLanguage(s.language) : Promise.resolve()),
    log: logInterfaceError,
    refused: (e) => e instanceof CommandError && e.status === 401,
  });
  if (state.refused) return renderRefusal();
  const { startup, settings } = state;
  if (settings) {
    // The shell's settings query starts with what was just read instead of asking again.
    seedStartSettings(queryClient, settings);
  }
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App startup={startup} />
    </StrictMode>,
  );
}

start().catch((e) => {
  logInterfaceError("bootstrap", e);
  const root = document.getElementById("root");
  if (!root) return;
  root.innerHTML = "";
  const panel = document.createElement("div");
  panel.style.cssText = "max-width:420px;margin:20vh auto;text-align:center";
  const h = document.createElement("h1");
  h.textContent = "界面启动失败 / Interface failed to start";
  const p = document.createElement("p");
  p.textContent = "请重新加载界面；如果问题持续，请附上应用日志。 / Reload the interface. If the problem continues, attach the application log.";
  const b = document.createElement("button");
  b.textContent = "重新加载 / Reload";
  b.style.width = "100%";
  b.onclick = () => location.reload();
  panel.append(h, p, b);
  root.append(panel);
});

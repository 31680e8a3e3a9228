import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { changeLanguage, initI18n } from "./i18n";
import { applyDisplay } from "./lib/theme";
import { blockContextMenu, installErrorHandlers, logInterfaceError } from "./lib/diagnostics";
import { settingsApi, shellCommands } from "./lib/api/settings";
import { isLanguage } from "./lib/language";
import { App, queryClient } from "./shell/App";
import { startupError, type StartupError } from "./shell/startupError";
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
  panel.style.cssText = "max-width:460px;margin:20vh auto;font-family:system-ui,sans-serif;text-align:center";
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
  // The language bundle, the start-up error and the settings are fetched together: the
  // first paint waits for the slowest of them, not for their sum.
  const [, initResult, settingsResult] = await Promise.allSettled([
    initI18n().catch((e) => logInterfaceError("i18n_bootstrap", e)),
    shellCommands.getInitError(),
    settingsApi.get(),
  ]);
  let startup: StartupError = null;
  if (initResult.status === "fulfilled") {
    startup = startupError(initResult.value);
  } else {
    const e = initResult.reason;
    if (e instanceof CommandError && e.status === 401) return renderRefusal();
    logInterfaceError("get_init_error", e);
  }
  // A configuration that could not be read is explained in the language of the settings read.
  if (startup?.kind !== "dbTooNew") {
    if (settingsResult.status === "fulfilled") {
      const settings = settingsResult.value;
      // The shell's settings query starts with what was just read instead of asking again.
      seedStartSettings(queryClient, settings);
      if (isLanguage(settings?.language)) await changeLanguage(settings.language);
    } else {
      logInterfaceError("startup_language_sync", settingsResult.reason);
    }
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
  panel.style.cssText = "max-width:420px;margin:20vh auto;font-family:system-ui,sans-serif;text-align:center";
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

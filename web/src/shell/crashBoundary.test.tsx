// The panel that replaces a crashed interface, in both windows' languages.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import ru from "../i18n/locales/ru";
import trayEn from "../i18n/locales/tray/en";
import trayZh from "../i18n/locales/tray/zh";
import trayRu from "../i18n/locales/tray/ru";
import { CrashBoundary } from "./ErrorBoundary";

describe("the crash panel", () => {
  it("shows the texts it is given with a reload button once a render failed", () => {
    const boundary = new CrashBoundary({ texts: () => ({ title: "T", message: "M", reload: "R" }), children: null });
    boundary.state = CrashBoundary.getDerivedStateFromError();
    const html = renderToStaticMarkup(<>{boundary.render()}</>);
    expect(html).toContain('role="alert"');
    expect(html.replace(/<[^>]+>/g, "|")).toMatch(/T\|+M\|+R/);
  });

  it.each([["en", en, trayEn], ["zh", zh, trayZh], ["ru", ru, trayRu]] as const)(
    "says in the tray panel what the main window says (%s)", (_lang, main, tray) => {
      expect([tray.crashTitle, tray.crashMessage, tray.reloadInterface])
        .toEqual([main.errors.frontendCrashTitle, main.errors.frontendCrashMessage, main.errors.reloadInterface]);
    });
});

// The start-up error as the page takes it: which answers lock it into an explanation, and the
// configuration failure's text with the file and reason, or their defaults.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { startupError } from "./startupError";
import { ConfigLoadFailed, quitAfterConfigFailure, tellConfigFailureNatively } from "./ConfigLoadFailed";
import { quitFromDbTooNew } from "./DbTooNewPage";
import { setInvoker } from "../lib/transport";

describe("the start-up error", () => {
  it.each<[string, unknown, unknown]>([
    ["none", null, null],
    ["an empty record", { path: "", error: " " }, null],
    ["a database too new, path and error beside", { kind: "db_version_too_new", path: "/h/q.db", error: "v9", db_version: 9 },
      { kind: "dbTooNew", error: { kind: "db_version_too_new", path: "/h/q.db", error: "v9", db_version: 9 } }],
    ["a configuration failure", { path: "/h/.quvix/config.json", error: "expected value at line 3" },
      { kind: "configLoad", path: "/h/.quvix/config.json", detail: "expected value at line 3" }],
    ["an error without its file", { error: "permission denied" }, { kind: "configLoad", path: "~/.quvix/config.json", detail: "permission denied" }],
    ["a file without its error", { path: "/h/.quvix/config.json" }, { kind: "configLoad", path: "/h/.quvix/config.json", detail: null }],
  ])("reads %s", (_n, answer, expected) => {
    expect(startupError(answer)).toEqual(expected);
  });

  it.each([
    ["en", "/h/.quvix/config.json", null, ["Configuration Load Failed", "Unable to read configuration file:\n/h/.quvix/config.json", "Unknown error", "Quit"]],
    ["zh", "/h/.quvix/config.json", "bad json", ["配置加载失败", "无法读取配置文件：\n/h/.quvix/config.json", "错误详情：\nbad json", zh.dbUpgrade.quit]],
  ] as const)("says which file failed and why, in the page's language (%s)", async (lng, path, detail, expected) => {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({
      lng, fallbackLng: "en", resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false },
    });
    const html = renderToStaticMarkup(<I18nextProvider i18n={inst}><ConfigLoadFailed path={path} detail={detail} /></I18nextProvider>);
    for (const part of expected) expect(html).toContain(part);
  });

  // Both start-up pages end the program through it with their own code; a window whose program
  // is gone can only close itself.
  it.each([
    ["the configuration failure", quitAfterConfigFailure, 1],
    ["the too-new database", quitFromDbTooNew, 0],
  ] as const)("%s ends the program with code %i, closing the window when the program is gone", async (_n, quit, code) => {
    const calls: unknown[] = [];
    const close = vi.fn();
    vi.stubGlobal("window", { close });
    let answer: () => Promise<unknown> = async () => null;
    const restore = setInvoker((command, args) => { calls.push([command, args]); return answer(); });
    try {
      await quit();
      expect(calls).toEqual([["plugin:process|exit", { code }]]);
      expect(close).not.toHaveBeenCalled();
      answer = async () => { throw new Error("bridge gone"); };
      await quit();
      expect(close).toHaveBeenCalledTimes(1);
    } finally {
      restore();
      vi.unstubAllGlobals();
    }
  });
  it("in the program's window tells the failure in the system's message box, then ends with code 1", async () => {
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const calls: [string, unknown][] = [];
    let boxFails = true;
    const restore = setInvoker(async (command, args) => {
      calls.push([command, args]);
      if (command === "plugin:dialog|message" && boxFails) throw new Error("not supported on this platform");
      return true;
    });
    try {
      // A box that cannot be shown ends nothing: the page's own panel tells it instead.
      expect(await tellConfigFailureNatively("/h/.quvix/config.json", null)).toBe(false);
      expect(calls.map(([c]) => c)).toEqual(["plugin:dialog|message"]);
      calls.length = 0;
      boxFails = false;
      expect(await tellConfigFailureNatively("/h/.quvix/config.json", "bad json")).toBe(true);
      expect(calls).toEqual([
        ["plugin:dialog|message", { title: "Configuration Load Failed", kind: "error",
          message: expect.stringMatching(/^Unable to read configuration file:\n\/h\/\.quvix\/config\.json\n\nError details:\nbad json\n/) }],
        ["plugin:process|exit", { code: 1 }],
      ]);
    } finally {
      restore();
    }
  });
});

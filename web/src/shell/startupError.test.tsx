// The start-up error as the page takes it: which answers lock it into an explanation, and the
// configuration failure's text with the file and reason, or their defaults.
import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { readStartState, startupError } from "./startupError";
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
        ["plugin:dialog|message", { title: "Configuration Load Failed", kind: "error", okLabel: "Confirm",
          message: expect.stringMatching(/^Unable to read configuration file:\n\/h\/\.quvix\/config\.json\n\nError details:\nbad json\n/) }],
        ["plugin:process|exit", { code: 1 }],
      ]);
    } finally {
      restore();
    }
  });
});

describe("the start's reads", () => {
  // Each step answers only when the test lets it, so the order seen is the start's own.
  function steps(initError: () => Promise<unknown>, settings: () => Promise<unknown> = async () => ({ language: "en" }),
    switched: () => Promise<unknown> = async () => undefined) {
    const calls: string[] = [];
    const logged: string[] = [];
    return {
      calls, logged,
      deps: {
        loadLanguage: async () => { calls.push("language"); throw new Error("bundle"); },
        getInitError: () => { calls.push("get_init_error"); return initError(); },
        getSettings: () => { calls.push("get_settings"); return settings(); },
        switchLanguage: (got: unknown) => { calls.push(`switch:${(got as { language?: string }).language}`); return switched(); },
        log: (label: string) => logged.push(label),
        refused: (e: unknown) => e instanceof Error && e.message === "401",
      },
    };
  }

  it("asks for the settings only after the start-up error has answered, and not at all after a start-up error", async () => {
    let answer!: (v: unknown) => void;
    const s = steps(() => new Promise((r) => (answer = r)));
    const reading = readStartState(s.deps);
    await Promise.resolve();
    await Promise.resolve();
    expect(s.calls).toEqual(["language", "get_init_error"]);
    answer(null);
    expect(await reading).toEqual({ refused: false, startup: null, settings: { language: "en" } });
    expect(s.calls).toEqual(["language", "get_init_error", "get_settings", "switch:en"]);
    expect(s.logged).toEqual(["i18n_bootstrap"]);

    const tooNew = steps(async () => ({ kind: "db_version_too_new", db_version: 9 }));
    const state = await readStartState(tooNew.deps);
    expect(state).toMatchObject({ startup: { kind: "dbTooNew" }, settings: null });
    expect(tooNew.calls).toEqual(["language", "get_init_error"]);

    const unreadable = steps(async () => ({ path: "/h/.quvix/config.json", error: "expected value" }));
    expect(await readStartState(unreadable.deps)).toMatchObject({ startup: { kind: "configLoad" }, settings: null });
    expect(unreadable.calls).toEqual(["language", "get_init_error"]);
  });

  it("logs a failing step under its label and goes on; a refused page stops", async () => {
    const failing = steps(async () => { throw new Error("down"); }, async () => { throw new Error("locked"); });
    expect(await readStartState(failing.deps)).toEqual({ refused: false, startup: null, settings: null });
    expect(failing.logged).toEqual(["i18n_bootstrap", "get_init_error", "startup_language_sync"]);
    // A language that cannot be switched to keeps the page in the one it has: the start goes on.
    const noBundle = steps(async () => null, async () => ({ language: "ja" }), async () => { throw new Error("chunk"); });
    expect(await readStartState(noBundle.deps)).toEqual({ refused: false, startup: null, settings: { language: "ja" } });
    expect(noBundle.logged).toEqual(["i18n_bootstrap", "startup_language_sync"]);
    const refused = steps(async () => { throw new Error("401"); });
    expect(await readStartState(refused.deps)).toEqual({ refused: true });
    expect(refused.calls).not.toContain("get_settings");
  });
});

import { describe, expect, it } from "vitest";
import { appOrder, moveApp, runForEach, visibleIds, visibleMap, withVisible } from "./apps";
import { escapeTarget, inTextField, initialApp, marksKeyboardUse, readStoredView, settingsSection, viewForApp, zoomStep } from "./views";
import { bundleFor, initialLanguage, normalizeSettingsLanguage } from "./language";
import { appDirToWrite, autoSaveBody, directoryEffects, launchEntryToWrite, normalizedChange, persistedLanguage, settingsForSave, shownDirectory, toEditable, withChange } from "./settingsForm";
import { rawErrorText } from "./errorText";
import { CommandError } from "./transport";

describe("app order and visibility", () => {
  it.each([
    [null, ["claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode", "dsh"]],
    [["codex", "claude"], ["codex", "gemini", "grokbuild", "opencode", "dsh", "claude", "claude-desktop"]],
    [["kimi", "gemini", "gemini", "nonsense", "claude"], ["gemini", "grokbuild", "opencode", "dsh", "claude", "claude-desktop", "codex"]],
    [["opencode"], ["claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode", "dsh"]],
  ])("stored order %j gives %j", (stored, expected) => {
    expect(appOrder(stored)).toEqual(expected);
  });

  it("keeps hidden apps off whatever the settings say", () => {
    const map = visibleMap({ kimi: true, codex: false });
    expect(map.kimi).toBe(false);
    expect(map.codex).toBe(false);
    expect(map.claude).toBe(true);
    expect(visibleIds(appOrder(null), map)).toEqual(["claude", "claude-desktop", "gemini", "grokbuild", "opencode", "dsh"]);
  });

  it("moves an app within the order, clamped to its ends", () => {
    const order = appOrder(null);
    expect(moveApp(order, 2, 0).slice(0, 3)).toEqual(["codex", "claude", "claude-desktop"]);
    expect(moveApp(order, 0, 99).at(-1)).toBe("claude");
    expect(moveApp(order, 9, 0)).toEqual(order);
  });

  it("shows a hidden-from-sidebar app again, and never hides the last one shown", () => {
    const oneLeft = visibleMap({ claude: false, "claude-desktop": false, codex: false, gemini: false, grokbuild: false, opencode: false });
    expect(withVisible(oneLeft, "dsh", false)).toBeNull();
    const back = withVisible(oneLeft, "codex", true);
    expect(back && visibleIds(appOrder(null), back)).toEqual(["codex", "dsh"]);
    expect(withVisible(visibleMap(null), "kimi", true)).toBeNull(); // never shown in this build
  });

  it("runs every item even after a failure", async () => {
    const seen: number[] = [];
    const r = await runForEach([1, 2, 3], async (n) => {
      seen.push(n);
      if (n === 2) throw new Error("no");
    });
    expect(seen).toEqual([1, 2, 3]);
    expect(r.succeeded).toEqual([1, 3]);
    expect(r.failed.map((x) => x.item)).toEqual([2]);
  });
});

describe("view restoration", () => {
  const order = appOrder(null);
  it.each([
    ["kimi", {}, "claude"],
    ["kimi", { claude: false }, "claude-desktop"],
    ["codex", {}, "codex"],
    [null, { claude: false, "claude-desktop": false }, "codex"],
  ] as const)("stored app %s with %j starts on %s", (stored, overrides, expected) => {
    expect(initialApp(stored, order, visibleMap(overrides))).toBe(expected);
  });

  it.each([
    ["openclawTools", "claude", "providers"],
    ["openclawTools", "openclaw", "openclawConfig"],
    ["hermesMemory", "claude", "providers"],
    ["auth", "claude", "quvix"],
    ["usage", "codex", "usage"],
  ] as const)("stored view %s for %s shows %s", (stored, app, expected) => {
    expect(viewForApp(readStoredView(stored)!, app)).toBe(expected);
  });

  it("ignores unknown stored views and maps routing to general", () => {
    expect(readStoredView("bogus")).toBeNull();
    expect(settingsSection("routing")).toBe("general");
    expect(settingsSection("about")).toBe("about");
  });

  it.each([
    ["settings", {}, "back"],
    ["skillsDiscovery", {}, "skills"],
    ["providers", {}, null],
    // A dialog open over settings takes the key for itself: settings stay.
    ["settings", { modalOpen: true }, null],
    ["settings", { typing: true }, null],
    ["skillsDiscovery", { handled: true }, null],
  ] as const)("Escape in %s with %j goes to %s", (view, held, expected) => {
    expect(escapeTarget(view, { handled: false, modalOpen: false, typing: false, ...held })).toBe(expected);
  });

  // A stand-in for the focused element and its ancestors, matching the few selectors asked.
  interface FakeElement {
    getAttribute: (name: string) => string | null;
    closest: (selectors: string) => FakeElement | null;
  }
  const el = (tag: string, attrs: Record<string, string> = {}, parent: FakeElement | null = null): FakeElement => {
    const node: FakeElement = {
      getAttribute: (name) => attrs[name] ?? null,
      closest(selectors) {
        const matches = selectors.split(",").some((sel) => {
          const s = sel.trim();
          const attr = /^\[([\w-]+)='([^']*)'\]$/.exec(s);
          return attr ? attrs[attr[1]] === attr[2] : s === tag;
        });
        return matches ? node : parent ? parent.closest(selectors) : null;
      },
    };
    return node;
  };
  it.each([
    ["a text input", el("input"), true],
    ["a search field", el("input", { type: "search" }), true],
    ["a number field", el("input", { type: "NUMBER" }), true],
    ["a text area", el("textarea"), true],
    ["a span inside an editable element", el("span", {}, el("div", { contenteditable: "true" })), true],
    ["an editable element written bare", el("div", { contenteditable: "" }), true],
    ["a check box", el("input", { type: "checkbox" }), false],
    ["a radio button", el("input", { type: "radio" }), false],
    ["a slider", el("input", { type: "range" }), false],
    ["a list of choices", el("select"), false],
    ["a button", el("button"), false],
    ["an element made not editable", el("div", { contenteditable: "false" }), false],
    ["nothing focused", null, false],
  ] as const)("focus on %s counts as typing: %s", (_name, focused, expected) => {
    expect(inTextField(focused as unknown as Element | null)).toBe(expected);
  });

  it.each([
    ["Tab", {}, true],
    ["ArrowDown", {}, true],
    ["PageUp", {}, true],
    ["End", {}, true],
    ["Tab", { shiftKey: true }, false],
    ["ArrowLeft", { shiftKey: true }, false],
    ["ArrowUp", { ctrlKey: true }, false],
    ["Home", { metaKey: true }, false],
    ["Tab", { altKey: true }, false],
    ["Enter", {}, false],
    ["a", {}, false],
  ] as const)("%s with %j marks keyboard use: %s", (key, held, expected) => {
    expect(marksKeyboardUse({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...held })).toBe(expected);
  });

  it("stops zooming at both ends", () => {
    expect(zoomStep(1.25, 1)).toBe(1.25);
    expect(zoomStep(0.9, -1)).toBe(0.9);
    expect(zoomStep(1, 1)).toBe(1.1);
  });
});

describe("language choice", () => {
  it.each([
    ["ja", "en-US", "ja"],
    ["xx", "zh-HK", "zh-TW"],
    [null, "zh-Hant-TW", "zh-TW"],
    [null, "zh-CN", "zh"],
    [null, "ko-KR", "ko"],
    [null, "de-DE", "en"],
    [null, null, "zh"],
  ] as const)("stored %s, browser %s starts in %s", (stored, browser, expected) => {
    expect(initialLanguage(stored, browser)).toBe(expected);
  });

  it.each([
    ["zh-TW", "zh-TW"], ["zh-hant-hk", "zh-TW"], ["zh-CN", "zh"], ["ja-JP", "ja"], ["kok", "en"], ["tr-TR", "tr"],
  ])("code %s uses the %s bundle", (code, bundle) => {
    expect(bundleFor(code)).toBe(bundle);
  });

  it.each([
    [undefined, "zh"], ["zh_HK", "zh-TW"], ["ZH-MO", "zh-TW"], ["en", "en"], ["fr", "zh"], ["RU", "ru"],
  ])("settings language %s normalises to %s", (value, expected) => {
    expect(normalizeSettingsLanguage(value)).toBe(expected);
  });
});

describe("settings form", () => {
  it("fills defaults, trims directories and normalises the language", () => {
    const e = toEditable({ codexConfigDir: "  /c  ", claudeConfigDir: "   ", hermesConfigDir: " /h ", language: "zh_TW", showInTray: false });
    expect(e.codexConfigDir).toBe("/c");
    expect("claudeConfigDir" in e).toBe(false);
    // Hermes's folder is shown as stored; the save tidies all ten.
    expect(e.hermesConfigDir).toBe(" /h ");
    expect(settingsForSave(e, {}).hermesConfigDir).toBe("/h");
    expect(e.language).toBe("zh-TW");
    expect(e.showInTray).toBe(false);
    expect(e.minimizeToTrayOnClose).toBe(true);
    expect(e.useAppWindowControls).toBe(false);
  });

  it("shows the interface's language when the settings name none", () => {
    expect(toEditable({}, "en").language).toBe("en");
    expect(toEditable({ language: "ko" }, "en").language).toBe("ko");
    expect(toEditable({}).language).toBe("zh");
    expect(persistedLanguage("zh-HK", "en")).toBe("zh-TW");
    expect(persistedLanguage("xx", "ja")).toBe("ja");
    expect(persistedLanguage(null, "en-US")).toBe("en");
  });

  it("a change made before the settings arrive starts from the defaults and the language in use", () => {
    const early = withChange(null, { codexConfigDir: "/typed" }, "ja");
    expect([early.codexConfigDir, early.showInTray, early.minimizeToTrayOnClose, early.language]).toEqual(["/typed", true, true, "ja"]);
    expect(withChange(toEditable({ showInTray: false }), { language: "zh_HK" }, "en")).toMatchObject({ showInTray: false, language: "zh-TW" });
  });

  it("an automatic save takes a language in the form's code, so the page can switch to it", () => {
    expect(normalizedChange({ language: "zh_HK", showInTray: false })).toEqual({ language: "zh-TW", showInTray: false });
    expect(normalizedChange({ language: "EN" })).toEqual({ language: "en" });
    expect(normalizedChange({ showInTray: true })).toEqual({ showInTray: true });
  });

  it("saves the change without sync credentials and with blank directories absent", () => {
    const sent = settingsForSave(toEditable({ webdavSync: { password: "x" }, s3Sync: {} }), { language: "ja", geminiConfigDir: " " });
    expect(sent.language).toBe("ja");
    expect("webdavSync" in sent || "s3Sync" in sent || "geminiConfigDir" in sent).toBe(false);
  });

  it("an automatic save sends client folders as loaded unless the change names them", () => {
    const loaded = { codexConfigDir: "/saved/codex", piConfigDir: "/saved/pi" };
    // The user is still typing two folders when a switch beside them saves itself.
    const editable = { ...toEditable(loaded), codexConfigDir: "/half/typ", claudeConfigDir: "/new/claude", showInTray: false };
    const sent = autoSaveBody(editable, loaded, { showInTray: false });
    expect([sent.codexConfigDir, sent.piConfigDir, "claudeConfigDir" in sent, sent.showInTray]).toEqual(["/saved/codex", "/saved/pi", false, false]);
    expect(autoSaveBody(editable, loaded, { codexConfigDir: " /named " }).codexConfigDir).toBe("/named");
  });

  it.each([
    ["the folder set", "pi", "/p", "/home/u/.pi/agent", "/home/u/.pi/agent", false, "/p"],
    ["the folder the application resolves", "claude", "", "/home/u/.claude", "/home/u/.claude", false, "/home/u/.claude"],
    ["the home directory joined with the default without that answer", "opencode", "", undefined, "/home/u/.config/opencode", false,
      "/home/u/.config/opencode"],
    ["the default from ~ when neither can be read", "opencode", "", undefined, undefined, true, "~/.config/opencode"],
    ["the Oh My Pi default", "omp", "", undefined, undefined, true, "~/.omp/agent"],
    ["nothing while both are still being read", "codex", "", undefined, undefined, false, ""],
  ] as const)("a folder field shows %s", (_name, app, value, resolved, homeDefault, failed, shown) => {
    expect(shownDirectory(app, value, resolved, homeDefault, failed)).toBe(shown);
  });

  it.each([
    ["the home-based default, not the stored folder the application still resolves", "claude", "/home/u/.claude", "/home/u/.claude"],
    ["the default from ~ while the home directory is unknown", "pi", undefined, "~/.pi/agent"],
  ] as const)("a folder field reset while a folder is stored shows %s", (_name, app, homeDefault, shown) => {
    expect(shownDirectory(app, "", "/custom/dir", homeDefault, false, true)).toBe(shown);
    expect(shownDirectory(app, "/typed", "/custom/dir", homeDefault, false, true)).toBe("/typed");
  });

  it.each([
    ["the folder typed, trimmed", " /data/q ", { known: true, value: "/old" }, "/data/q"],
    ["blanks typed, which clear the override", "  ", { known: true, value: "/old" }, ""],
    ["the override as read when nothing was typed", null, { known: true, value: "/old" }, "/old"],
    // Read as none also when the chosen folder does not exist yet: writing none would drop it.
    ["nothing when the override was read as none", null, { known: true, value: "" }, null],
    ["nothing when the override was read as blanks", null, { known: true, value: "  " }, null],
    ["nothing when the override could not be read", null, { known: false, value: "" }, null],
  ] as const)("an explicit save writes as the data folder %s", (_name, typed, read, written) => {
    expect(appDirToWrite(typed, read)).toBe(written);
  });

  it.each([
    ["a new Codex folder writes the providers in use", { codexConfigDir: "/old" }, { codexConfigDir: "/new" }, false, true, []],
    ["a folder only re-spaced is no move", { codexConfigDir: "/c" }, { codexConfigDir: " /c " }, false, false, []],
    ["the Claude plug-in step already wrote them", {}, { claudeConfigDir: "/x" }, true, false, []],
    ["a cleared Gemini folder is a move", { geminiConfigDir: "/g" }, {}, false, true, []],
    ["a new Pi folder reads Pi again", {}, { piConfigDir: "/p" }, false, false, [["pi"], ["providers", "pi"]]],
    ["a new Oh My Pi folder reads its state and providers again", { ompConfigDir: "/o" }, { ompConfigDir: "/n" }, false, false,
      [["pi"], ["providers", "omp"]]],
    ["a new DeepSeek Harness folder reads what it feeds", { dshConfigDir: "/a" }, { dshConfigDir: "/b" }, false, false,
      [["providers", "dsh"], ["skills", "installed"], ["sessions"], ["dsh_account_status"]]],
  ] as const)("after a folder save: %s", (_name, loaded, sent, plugin, syncLive, refresh) => {
    expect(directoryEffects(loaded, sent, plugin)).toEqual({ syncLive, refresh });
  });

  it.each([
    ["turned on against the loaded settings", { launchOnStartup: false }, { launchOnStartup: true }, true],
    ["turned off", { launchOnStartup: true }, {}, false],
    ["unchanged: no entry written", { launchOnStartup: true }, { launchOnStartup: true }, null],
    ["absent on both sides", {}, { showInTray: true }, null],
    ["on before the settings were read", undefined, { launchOnStartup: true }, true],
  ] as const)("the autostart entry of an explicit save, %s", (_name, loaded, sent, entry) => {
    expect(launchEntryToWrite(loaded, sent)).toBe(entry);
  });
});

describe("error text", () => {
  it.each([
    [null, ""],
    ["plain", "plain"],
    [{ message: " ", error: "from error" }, "from error"],
    [{ detail: "d" }, "d"],
    [{ payload: "p" }, "p"],
    [{ payload: { message: "inner" } }, "inner"],
    [{ other: 1 }, ""],
    [new Error("boom"), "boom"],
    [Object.assign(new Error(" "), { detail: "said in detail" }), "said in detail"],
    [Object.assign(new Error(""), { payload: { error: "in the payload" } }), "in the payload"],
    [new CommandError("x", 404, "Command x not found"), "Command x not found"],
    [new CommandError("x", 400, { message: "bad" }), "bad"],
    [new CommandError("x", 400, { code: "busy", message: " " }), ""],
    [new CommandError("x", 400, { payload: { detail: "in its payload" } }), "in its payload"],
  ])("%j gives %j", (value, text) => {
    // The rules that pick the text; putting it in the page's language is tested with the locales.
    expect(rawErrorText(value)).toBe(text);
  });
});

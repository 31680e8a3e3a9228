import { afterEach, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { toast } from "../components/toast";
import { setInvoker } from "../lib/transport";
import { providerUpdated } from "./savedToast";

afterEach(() => vi.restoreAllMocks());

describe("providerUpdated", () => {
  // The clients left unwritten are listed as the page's language lists things.
  it.each([
    ["zh", "供应商已保存，但 Claude Code、Codex 的配置文件未更新"],
    ["en", "Provider saved, but Claude Code, Codex's config files were not updated"],
  ] as const)("in %s names every client left unwritten", async (lng, said) => {
    const inst = i18next.createInstance();
    await inst.init({ lng, resources: { en: { translation: en }, zh: { translation: zh } }, interpolation: { escapeValue: false } });
    const warning = vi.spyOn(toast, "warning").mockImplementation(() => undefined as never);
    const restore = setInvoker(async () => true);
    try {
      providerUpdated(inst.t, "claude", { saved: true, notWritten: [{ app: "claude", error: "a" }, { app: "codex", error: "b" }] });
    } finally {
      restore();
    }
    expect(warning.mock.calls[0][0]).toContain(said);
  });

  // The tray lists the cards by name: every saved edit rebuilds it, one whose client files
  // could not be written included (the card is stored), and a tray that fails only logs.
  it.each([
    ["written", true, "success"],
    ["saved but not written", { saved: true, notWritten: [{ app: "claude", error: "locked" }] }, "warning"],
  ] as const)("a card %s rebuilds the tray menu", async (_name, answer, kind) => {
    const inst = i18next.createInstance();
    await inst.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const shown = vi.spyOn(toast, kind).mockImplementation(() => undefined as never);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const calls: string[] = [];
    const restore = setInvoker(async (command) => {
      calls.push(command);
      throw new Error("no tray on this system");
    });
    try {
      providerUpdated(inst.t, "claude", answer);
      await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    } finally {
      restore();
    }
    expect(calls).toEqual(["update_tray_menu"]);
    expect(shown).toHaveBeenCalledTimes(1);
  });
});

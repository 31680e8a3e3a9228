// Hermes' web interface answers only while its dashboard runs: an offline answer leads to the
// shell's offer to start it, and only a page without the shell tells the user the command.
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { CommandError } from "../lib/transport";

const shown: { kind: string; title: string }[] = [];
const api = { open: vi.fn<(path: string) => Promise<unknown>>(), launch: vi.fn<() => Promise<unknown>>() };
vi.mock("../components/toast", () => {
  const of = (kind: string) => (title: string) => shown.push({ kind, title });
  return { toast: { success: of("success"), warning: of("warning"), error: of("error"), info: of("info") } };
});
vi.mock("../lib/api/content", () => ({
  hermesApi: { openWebUi: (path: string) => api.open(path), launchDashboard: () => api.launch() },
}));

const { launchHermesDashboard, onHermesWebOffline, openHermesWebUi } = await import("./webUi");

beforeEach(async () => {
  shown.length = 0;
  api.open.mockReset();
  api.launch.mockReset();
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("opening Hermes' web interface", () => {
  it("asks the shell to start the dashboard when the interface is offline", async () => {
    api.open.mockRejectedValue(new CommandError("open_hermes_web_ui", 500, "hermes_web_offline"));
    const offline = vi.fn();
    const off = onHermesWebOffline(offline);
    await openHermesWebUi("/config");
    expect(api.open).toHaveBeenCalledWith("/config");
    expect(offline).toHaveBeenCalledTimes(1);
    expect(shown).toEqual([]);
    off();
    await openHermesWebUi("/");
    expect(offline).toHaveBeenCalledTimes(1);
    expect(shown).toEqual([{ kind: "warning", title: en.hermes.webui.offline }]);
  });

  it("tells any other failure with its text", async () => {
    api.open.mockRejectedValue(new CommandError("open_hermes_web_ui", 500, "failed to open Hermes Web UI: no browser"));
    const offline = vi.fn();
    const off = onHermesWebOffline(offline);
    await openHermesWebUi("/");
    off();
    expect(offline).not.toHaveBeenCalled();
    expect(shown).toEqual([{ kind: "error", title: "Couldn't open Hermes Web UI: failed to open Hermes Web UI: no browser" }]);
  });

  it.each([
    ["started", () => api.launch.mockResolvedValue(null), { kind: "success", title: en.hermes.webui.launched }],
    ["failed", () => api.launch.mockRejectedValue(new CommandError("launch_hermes_dashboard", 500, "Invalid WSL distro name: x y")),
      { kind: "error", title: "Couldn't start the Hermes dashboard: Invalid WSL distro name: x y" }],
  ])("reports a dashboard launch that %s", async (_name, arrange, toast) => {
    arrange();
    await launchHermesDashboard();
    expect(api.launch).toHaveBeenCalledTimes(1);
    expect(shown).toEqual([toast]);
  });
});

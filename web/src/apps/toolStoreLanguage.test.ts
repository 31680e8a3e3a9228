// A failed install reads in the page's language; what the installer printed stays under Details.
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { createToolStore, type ToolStoreApi } from "./toolStore";

beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("a failed tool action", () => {
  it("shows the page's words and keeps the application's under Details", async () => {
    const failure = "安装命令失败 (exit code: 1)\nnpm error code E403";
    const api: ToolStoreApi = {
      getToolVersions: async (tools) => tools.map((name) => ({ name, version: null, latest_version: null, error: null,
        installed_but_broken: false, env_type: "linux", wsl_distro: null, update_blocked_by_node: null })),
      listToolInstallations: async () => [],
      probeToolInstallations: async () => [],
      runToolLifecycleAction: async () => { throw new Error(failure); },
    };
    const notices: { kind: string; description?: string; details?: string }[] = [];
    const store = createToolStore({
      api, t: (k) => i18next.t(k), managed: ["codex"], log: () => {},
      notify: (kind, _title, description, details) => notices.push({ kind, description, details }),
    });
    await store.runAction(["codex"], "install");
    const last = notices.at(-1)!;
    expect(last.kind).toBe("error");
    expect(last.description).not.toMatch(/[\u3400-\u9fff]/);
    expect(last.details).toBe(failure);
  });
});

const shown = vi.hoisted(() => [] as { kind: string; title: string; description?: string; details?: string }[]);
const failing = vi.hoisted(() => ({ error: null as unknown }));
vi.mock("../components/toast", () => {
  const of = (kind: string) => (title: string, o: { description?: string; details?: string } = {}) =>
    shown.push({ kind, title, description: o.description, details: o.details });
  return { toast: { success: of("success"), warning: of("warning"), error: of("error"), info: of("info") } };
});
vi.mock("../lib/api/settings", () => ({
  settingsApi: {
    getToolVersions: async (tools: string[]) => tools.map((name) => ({ name, version: null, latest_version: null, error: null,
      installed_but_broken: false, env_type: "linux", wsl_distro: null, update_blocked_by_node: null })),
    listToolInstallations: async () => [],
    probeToolInstallations: async () => [],
    runToolLifecycleAction: async () => { throw failing.error; },
  },
}));

describe("the page's tool store", () => {
  it("judges a failed action by the application's whole text, not its first line", async () => {
    const { toolStore } = await import("./useToolStore");
    // The bridge's error value: npm's output, the colliding file on a later line.
    failing.error = { message: "npm error code EEXIST\nnpm error path /home/u/.npm-global/bin/claude\nnpm error File exists: /home/u/.npm-global/bin/claude" };
    await toolStore().runAction(["claude"], "install");
    const last = shown.at(-1)!;
    expect(last.kind).toBe("error");
    expect(last.description).toContain("/home/u/.npm-global/bin/claude");
    expect(last.description).toBe(i18next.t("settings.toolActionBinCollision", { path: "/home/u/.npm-global/bin/claude" }));
    expect(last.details).toContain("File exists:");
  });
});

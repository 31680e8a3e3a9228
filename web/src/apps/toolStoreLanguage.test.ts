// A failed install reads in the page's language; what the installer printed stays under Details.
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { createToolStore, type ToolStoreApi } from "./toolStore";
import { failureDetails, progressMessage } from "./setupCard";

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

describe("a tool's failed progress on the setup card", () => {
  const t = (k: string, v?: Record<string, unknown>) => i18next.t(k, v as Record<string, string>);
  it("reads in the page's language and keeps the application's words for Details", () => {
    const failure = "需要 Node.js 18+ 和 npm；当前平台没有可用的系统安装器";
    expect(progressMessage("failed", failure, t)).not.toMatch(/[\u3400-\u9fff]/);
    expect(failureDetails(failure)).toBe(failure);
    // A running stage's line passes as it comes; a network report says all in its own lines.
    expect(progressMessage("installing-tool", "正在安装 Codex", t)).toBe("正在安装 Codex");
    expect(progressMessage("failed", 'CLAUDE_UPDATE_NETWORK:{"target":"npm","reason":"dns"}', t)).toContain("npm");
    expect(failureDetails('CLAUDE_UPDATE_NETWORK:{"target":"npm"}')).toBeNull();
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

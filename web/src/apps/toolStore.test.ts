import { describe, expect, it } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import type { ToolVersion } from "./toolRows";
import { binCollisionPath, createToolStore, type InstallReport, type NoticeKind, type ToolStoreApi } from "./toolStore";
import { MANAGED_TOOLS } from "./useToolStore";

const rec = (name: string, o: Partial<ToolVersion> = {}): ToolVersion => ({
  name, version: null, latest_version: null, error: null, installed_but_broken: false, env_type: "linux", wsl_distro: null,
  update_blocked_by_node: null, ...o,
});

const report = (tool: string, o: Partial<InstallReport> = {}): InstallReport => ({
  tool, installs: [{ path: `/bin/${tool}`, version: "1.0.0", runnable: true, error: null, source: "system", is_path_default: true }],
  is_conflict: false, needs_confirmation: false, command: `npm i -g ${tool}`, anchored: false, unmanaged: false, ...o,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

/** A store whose commands answer from the test's tables; every call is recorded. */
function setup(o: {
  versions?: Record<string, Partial<ToolVersion>>;
  reports?: Record<string, Partial<InstallReport>>;
  run?: (tool: string, action: string) => void;
  managed?: string[];
} = {}) {
  const versions = { ...(o.versions ?? {}) };
  const calls: { name: string; tools: string[]; action?: string }[] = [];
  // Each `run_tool_lifecycle_action` call's arguments as the store handed them over.
  const runArgs: unknown[][] = [];
  const notices: { kind: NoticeKind; title: string; description?: string; details?: string }[] = [];
  let clock = 1_000_000;
  const api: ToolStoreApi = {
    getToolVersions: async (tools) => {
      calls.push({ name: "versions", tools });
      return tools.map((t) => rec(t, versions[t]));
    },
    listToolInstallations: async (tools) => {
      calls.push({ name: "list", tools });
      return tools.map((t) => report(t, o.reports?.[t]));
    },
    probeToolInstallations: async (tools) => {
      calls.push({ name: "probe", tools });
      return tools.map((t) => report(t, o.reports?.[t]));
    },
    runToolLifecycleAction: async (tools, action, shells, plan) => {
      calls.push({ name: "run", tools, action });
      runArgs.push([tools, action, shells, plan]);
      o.run?.(tools[0], action);
    },
  };
  const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
  const store = createToolStore({
    api, t, notify: (kind, title, description, details) => notices.push({ kind, title, description, details }), now: () => clock,
    managed: o.managed ?? ["claude", "codex"], log: () => {},
  });
  return { store, calls, runArgs, notices, versions, advance: (ms: number) => { clock += ms; } };
}

describe("tool store: reloads", () => {
  it("looks after the tools of the apps this build shows, in the catalogue's order", () => {
    expect(MANAGED_TOOLS).toEqual(["claude", "codex", "gemini", "grok", "opencode", "dsh"]);
  });

  it("drops the answer of a reload overtaken by a newer one for the same tool", async () => {
    const first = deferred<ToolVersion[]>();
    const second = deferred<ToolVersion[]>();
    const answers = [first, second];
    const store = createToolStore({
      api: {
        getToolVersions: () => answers.shift()!.promise,
        listToolInstallations: async () => [], probeToolInstallations: async () => [], runToolLifecycleAction: async () => null,
      },
      t: (k) => k, notify: () => {}, log: () => {},
    });
    const older = store.reload(["codex", "claude"]);
    const newer = store.reload(["codex"]);
    second.resolve([rec("codex", { version: "2.0.0" })]);
    await newer;
    // The older answer still brings claude, which no newer reload asked about.
    first.resolve([rec("codex", { version: "1.0.0" }), rec("claude", { version: "0.9.0" })]);
    await older;
    const versions = store.getState().versions;
    expect(versions.find((v) => v.name === "codex")?.version).toBe("2.0.0");
    expect(versions.find((v) => v.name === "claude")?.version).toBe("0.9.0");
    expect(store.getState().reloading).toEqual([]);
  });

  it("asks the versions again only when the cache is older than ten minutes or forced", async () => {
    const { store, calls, advance } = setup();
    await store.loadAll();
    expect(calls.filter((c) => c.name === "versions").map((c) => c.tools)).toEqual([["claude"], ["codex"]]);
    advance(9 * 60 * 1000);
    await store.loadAll();
    await store.backgroundCheck();
    expect(calls.length).toBe(2);
    await store.loadAll(true);
    expect(calls.length).toBe(4);
    advance(11 * 60 * 1000);
    await store.backgroundCheck();
    expect(calls[4]).toEqual({ name: "versions", tools: ["claude", "codex"] });
  });
});

describe("tool store: background check", () => {
  it("asks only the given tools, and a reload started meanwhile keeps its newer answer", async () => {
    const slow = deferred<ToolVersion[]>();
    const asked: string[][] = [];
    const store = createToolStore({
      api: {
        getToolVersions: (tools) => {
          asked.push(tools);
          return asked.length === 1 ? slow.promise : Promise.resolve(tools.map((t) => rec(t, { version: "2.0.0" })));
        },
        listToolInstallations: async () => [], probeToolInstallations: async () => [], runToolLifecycleAction: async () => null,
      },
      t: (k) => k, notify: () => {}, log: () => {},
    });
    const background = store.backgroundCheck(["codex", "gemini"]);
    await store.reload(["codex"]);
    slow.resolve([rec("codex", { version: "1.0.0" }), rec("gemini", { version: "0.1.0", latest_version: "0.2.0" })]);
    await background;
    expect(asked[0]).toEqual(["codex", "gemini"]);
    expect(store.getState().versions.find((v) => v.name === "codex")?.version).toBe("2.0.0");
    expect(store.updateAvailable()).toBe(true);
    expect(store.getState().checkedAt).not.toBeNull();
  });
});

describe("tool store: busy tools and progress", () => {
  it("runs nothing for a tool already busy, and frees it at the end", async () => {
    const { store, calls } = setup({ versions: { codex: { version: "1.0.0" } } });
    const first = store.runAction(["codex"], "install");
    expect(store.getState().busy).toEqual({ codex: "install" });
    // The first run's call has not answered yet when the second one comes.
    await store.runAction(["codex"], "install");
    await first;
    expect(calls.filter((c) => c.name === "run").length).toBe(1);
    expect(store.getState().busy).toEqual({});
    expect(store.getState().progress).toEqual({});
  });

  it("shares a busy tool with the setup card's own run, both ways, and takes the card's record as newest", async () => {
    const { store, calls } = setup({ versions: { codex: { version: "1.0.0" } } });
    // The card's run: the Apps page starts nothing on the tool meanwhile.
    expect(store.hold("codex", "install")).toBe(true);
    expect(store.getState().busy).toEqual({ codex: "install" });
    await store.runAction(["codex"], "update");
    expect(calls.filter((c) => c.name === "run" || c.name === "probe")).toEqual([]);
    // A reload asked before the card's run ended answers after it: the card's probe is newer.
    const older = store.reload(["codex"]);
    store.release("codex", rec("codex", { version: "2.0.0" }));
    await older;
    expect(store.getState().busy).toEqual({});
    expect(store.getState().versions.find((v) => v.name === "codex")?.version).toBe("2.0.0");
    // The Apps page's run: the card cannot take the tool until it ends.
    const running = store.runAction(["codex"], "install");
    expect(store.hold("codex", "install")).toBe(false);
    await running;
    expect(store.hold("codex", "install")).toBe(true);
  });

  it.each([
    ["install", {}, undefined],
    ["update", {}, undefined],
    ["uninstall", { plan: { tool: "codex", path: "/bin/codex" } }, { tool: "codex", path: "/bin/codex" }],
  ] as const)("hands the uninstall plan over with an uninstall alone (%s)", async (action, options, plan) => {
    const { store, runArgs } = setup({ versions: { codex: { version: "1.0.0", latest_version: "2.0.0" } }, managed: ["codex"] });
    await store.setShell("codex", { wslShell: "bash", wslShellFlag: null });
    await store.runAction(["codex"], action, options);
    // Left out, not null, for an install or update: the call then carries no plan key at all.
    expect(runArgs).toEqual([[["codex"], action, { codex: { wslShell: "bash", wslShellFlag: null } }, plan]]);
  });

  it("sets queued, then running with the last line; events of idle tools are ignored", () => {
    const hold = deferred<void>();
    const store = createToolStore({
      api: {
        getToolVersions: async () => [], listToolInstallations: async () => [], probeToolInstallations: async () => [],
        runToolLifecycleAction: () => hold.promise,
      },
      t: (k) => k, notify: () => {}, now: () => 42, log: () => {},
    });
    void store.runAction(["codex"], "install");
    store.onProgress({ tools: ["codex", "claude"], stage: "queued" });
    expect(store.getState().progress).toEqual({ codex: { kind: "queued" } });
    store.onProgress({ tools: ["codex"], stage: "output", line: "fetching" });
    expect(store.getState().progress.codex).toEqual({ kind: "running", started: 42, line: "fetching" });
    store.onProgress({ tools: ["codex"], stage: "output", line: "added 1 package" });
    store.onProgress({ tools: ["codex"], stage: "output", line: null });
    expect(store.getState().progress.codex).toEqual({ kind: "running", started: 42, line: "added 1 package" });
    expect(store.getState().progress.claude).toBeUndefined();
    hold.resolve();
  });
});

describe("tool store: outcome rules", () => {
  it("reports a partial update when one tool's version stayed behind", async () => {
    const { store, notices, versions } = setup({
      versions: { claude: { version: "1.0.0", latest_version: "1.1.0" }, codex: { version: "0.5.0", latest_version: "0.6.0" } },
      run: (tool) => { if (tool === "claude") versions.claude = { version: "1.1.0", latest_version: "1.1.0" }; },
    });
    await store.reload(["claude", "codex"]);
    await store.runAction(["claude", "codex"], "update");
    const last = notices[notices.length - 1];
    expect(last.kind).toBe("warning");
    expect(last.title).toBe(`settings.toolActionPartial ${JSON.stringify({ success: 1, failed: 1, action: "settings.toolUpdate" })}`);
    expect(last.description).toBe(`Codex: settings.toolActionVersionUnchanged ${JSON.stringify({ version: "0.5.0", latest: "0.6.0" })}`);

    // The registry check after the update failing (no newest version read) does not turn an
    // update that changed nothing into a success: the newest known before the update counts.
    const lost = setup({
      versions: { codex: { version: "0.5.0", latest_version: "0.6.0" } },
      run: () => { lost.versions.codex = { version: "0.5.0", latest_version: null }; },
    });
    await lost.store.reload(["codex"]);
    await lost.store.runAction(["codex"], "update");
    expect(lost.notices.at(-1)).toEqual({ kind: "warning", title: "settings.toolActionVersionUnchangedTitle",
      description: `settings.toolActionVersionUnchanged ${JSON.stringify({ version: "0.5.0", latest: "0.6.0" })}` });
  });

  it("names the bin collision of an npm EEXIST failure and titles each kind of failure", async () => {
    const eexist = "npm ERR! code EEXIST\nnpm ERR! path /p/bin/codex\nnpm ERR! File exists: /p/bin/codex\nnpm ERR! Remove the file";
    expect(binCollisionPath(eexist)).toBe("/p/bin/codex");
    expect(binCollisionPath("File exists: /x")).toBeNull();
    expect(binCollisionPath("npm ERR! code EEXIST\nnpm ERR! File exists:\nnpm ERR! Remove the file")).toBeNull();

    const runError = (text: string) => setup({ versions: {}, run: () => { throw new Error(text); } });
    const hard = runError(eexist);
    await hard.store.runAction(["codex"], "install");
    expect(hard.notices.at(-1)).toEqual({ kind: "error", title: "settings.toolActionFailed",
      description: `settings.toolActionBinCollision ${JSON.stringify({ path: "/p/bin/codex" })}`, details: eexist });

    const busy = runError("TOOL_ACTION_IN_PROGRESS");
    await busy.store.runAction(["codex"], "install");
    expect(busy.notices.map((n) => n.kind)).toEqual(["info"]);

    // Installed but no version afterwards: not runnable, with the probe's error when there is one.
    const failing = setup({ versions: { codex: {} } });
    await failing.store.runAction(["codex"], "install");
    expect(failing.notices.at(-1)).toEqual({ kind: "warning", title: "settings.toolActionInstalledNotRunnable", description: "settings.toolNotRunnable" });

    const gone = setup({ versions: { codex: { version: "1.0.0" } }, run: () => { gone.versions.codex = {}; } });
    await gone.store.runAction(["codex"], "uninstall", { plan: { tool: "codex" } });
    expect(gone.notices.at(-1)).toEqual({ kind: "success", description: undefined,
      title: `settings.toolActionDone ${JSON.stringify({ action: "settings.toolUninstall", count: 1 })}` });
    expect(gone.calls.map((c) => c.name)).toEqual(["run", "versions", "probe"]);

    const stays = setup({ versions: { codex: { version: "1.0.0" } } });
    await stays.store.runAction(["codex"], "uninstall", { plan: { tool: "codex" } });
    expect(stays.notices[0]).toEqual({ kind: "warning", title: `settings.toolUninstallRemaining ${JSON.stringify({ name: "Codex" })}`,
      description: undefined });
  });

  it("an uninstall whose version check fails says it could not check, whatever the cache held before", async () => {
    let removed = false;
    const notices: { kind: NoticeKind; title: string; description?: string }[] = [];
    const store = createToolStore({
      api: {
        getToolVersions: async (tools) => {
          if (removed) throw new Error("probe timed out");
          return tools.map((t) => rec(t, { version: "1.0.0" }));
        },
        listToolInstallations: async () => [], probeToolInstallations: async (tools) => tools.map((t) => report(t)),
        runToolLifecycleAction: async () => { removed = true; },
      },
      t: (k, v) => (v ? `${k} ${JSON.stringify(v)}` : k), notify: (kind, title, description) => notices.push({ kind, title, description }),
      managed: ["codex"], log: () => {},
    });
    await store.reload(["codex"]);
    await store.runAction(["codex"], "uninstall", { plan: { tool: "codex" } });
    // The record cached before the uninstall is no evidence that it stayed.
    expect(notices).toEqual([{ kind: "warning", title: "settings.toolUninstallWarningTitle", description: "settings.toolUninstallCheckFailed" }]);
  });

  it.each([
    ["on Windows outside WSL", "windows", {}, "settings.toolUninstallHermesWindowsHint"],
    ["in WSL", "windows", { wsl_distro: "Ubuntu" }, undefined],
    ["elsewhere", "linux", {}, undefined],
  ] as const)("says Hermes may leave files behind after an uninstall %s", async (_where, envType, plan, note) => {
    const { store, notices, versions } = setup({ versions: { hermes: { version: "1.0.0", env_type: envType } },
      run: () => { versions.hermes = { env_type: envType }; }, managed: ["hermes"] });
    await store.reload(["hermes"]);
    await store.runAction(["hermes"], "uninstall", { plan: { tool: "hermes", ...plan } });
    const last = notices.at(-1)!;
    if (note) expect(last).toEqual({ kind: "warning", title: "settings.toolUninstallWarningTitle", description: note });
    else expect(last.kind).toBe("success");
  });

  it("skips unmanaged updates and holds several-install updates for a confirmation", async () => {
    const { store, calls, notices } = setup({
      versions: { claude: { version: "1.0.0", latest_version: "2.0.0" }, codex: { version: "1.0.0", latest_version: "2.0.0" } },
      reports: { codex: { unmanaged: true, command: "" }, claude: { needs_confirmation: true } },
    });
    await store.reload(["claude", "codex"]);
    await store.runAction(["claude", "codex"], "update", { batch: true });
    expect(notices[0].title).toBe("settings.toolUpgradeUnmanagedTitle");
    expect(notices[0].description).toBe(`settings.toolUpgradeUnmanagedDetail ${JSON.stringify({ name: "Codex", path: "/bin/codex" })}`);
    expect(calls.some((c) => c.name === "run")).toBe(false);
    expect(store.getState().pending.map((p) => p.tools)).toEqual([["claude"]]);
    expect(store.getState().busy).toEqual({ claude: "update" });
    // The update-all run ended with the question; its confirmation runs as a batch again.
    expect([store.getState().batch, store.getState().pending[0].batch]).toEqual([null, true]);

    store.cancelPending();
    expect(store.getState()).toMatchObject({ pending: [], busy: {}, batch: null });

    await store.runAction(["claude"], "update");
    await store.confirmPending();
    expect(calls.filter((c) => c.name === "run")).toEqual([{ name: "run", tools: ["claude"], action: "update" }]);
    expect(store.getState().busy).toEqual({});
  });
});

describe("tool store: version order", () => {
  it("offers an update only for a release ahead of the installed one, never for a dev build or a blocked tool", async () => {
    const { store } = setup({
      managed: ["claude", "codex", "gemini", "grok", "dsh"],
      versions: {
        claude: { version: "1.0.0-rc.2", latest_version: "1.0.0" },
        codex: { version: "1.10.0", latest_version: "1.9.9" },
        gemini: { version: "0.5.0+1.g1234abc", latest_version: "0.6.0" },
        grok: { version: "1.0.0", latest_version: "1.0.1", update_blocked_by_node: { required: ">=20", current: "18.0.0" } },
        dsh: { version: "0.9.9", latest_version: "0.10.0" },
      },
    });
    await store.reload(["claude", "codex", "gemini", "grok", "dsh"]);
    expect(store.updatable()).toEqual(["claude", "dsh"]);
    expect(store.updateAvailable()).toBe(true);
  });
});

describe("tool store: the application's failure text", () => {
  it("is put in the page's language, a text no rule knows as the general failure", async () => {
    await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const chinese = setup({ versions: {}, run: () => { throw new Error("无法连接 npm 源 https://r.example：没有更新 Codex，已安装的版本仍是 1.0.0"); } });
    await chinese.store.runAction(["codex"], "install");
    const shown = chinese.notices.at(-1)?.description ?? "";
    expect(shown).toContain("https://r.example");
    expect(shown).not.toMatch(/[\u3400-\u9fff]/);
    const unknown = setup({ versions: {}, run: () => { throw new Error("某个没有规则的错误"); } });
    await unknown.store.runAction(["codex"], "install");
    expect(unknown.notices.at(-1)?.description).toBe(en.appErrors.failedPlain);
    // Installed, but the version check failed: its words are no headline either, only Details.
    const broken = setup({ versions: {}, run: () => { broken.versions.codex = { installed_but_broken: true, error: "某个没有规则的错误" }; } });
    await broken.store.runAction(["codex"], "install");
    expect(broken.notices.at(-1)).toEqual({ kind: "warning", title: "settings.toolActionInstalledNotRunnable",
      description: en.appErrors.failedPlain, details: "某个没有规则的错误" });
  });
});

describe("tool store: diagnosis and the Apps page visit", () => {
  it("expands the conflicting tools' lists and says how many; leaving the page collapses them and forgets the shells", async () => {
    const two = [
      { path: "/usr/bin/claude", version: "1.0.0", runnable: true, error: null, source: "system", is_path_default: true },
      { path: "/home/u/.npm/bin/claude", version: "0.9.0", runnable: true, error: null, source: "npm", is_path_default: false },
    ];
    const { store, calls, notices } = setup({ reports: { claude: { is_conflict: true, installs: two } } });
    await store.diagnoseAll();
    expect(Object.keys(store.getState().expanded)).toEqual(["claude"]);
    expect(notices.at(-1)).toEqual({ kind: "warning", title: 'settings.toolDiagnoseConflicts {"count":1}', description: undefined });

    await store.setShell("codex", { wslShell: "zsh", wslShellFlag: "-lc" });
    store.endVisit();
    expect(store.getState().expanded).toEqual({});
    expect(store.getState().shells).toEqual({});
    // The reports are the page's: the next visit still shows what the diagnosis found.
    expect(store.getState().reports.claude.is_conflict).toBe(true);
    expect(calls.filter((c) => c.name === "probe")).toHaveLength(1);
  });

  it("one tool's check keeps an open list open while it conflicts, closes it after, and opens none", async () => {
    const two = [
      { path: "/usr/bin/claude", version: "1.0.0", runnable: true, error: null, source: "system", is_path_default: true },
      { path: "/opt/claude", version: "0.9.0", runnable: true, error: null, source: "npm", is_path_default: false },
    ];
    const reports: Record<string, Partial<InstallReport>> = { claude: { is_conflict: true, installs: two } };
    const { store } = setup({ reports });
    await store.diagnoseOne("claude");
    expect(store.getState().expanded).toEqual({});
    expect(store.getState().reports.claude.is_conflict).toBe(true);

    await store.diagnoseAll();
    reports.claude = { is_conflict: true, installs: [two[1], two[0]] };
    await store.diagnoseOne("claude");
    expect(store.getState().expanded.claude?.map((i) => i.path)).toEqual(["/opt/claude", "/usr/bin/claude"]);

    reports.claude = {};
    await store.diagnoseOne("claude");
    expect(store.getState().expanded).toEqual({});
  });

  it("says when no tool has several installations, and a failed probe with its words", async () => {
    const { store, notices } = setup();
    await store.diagnoseAll();
    expect(notices.at(-1)).toEqual({ kind: "info", title: "settings.toolDiagnoseNoConflict", description: undefined });

    const failing = createToolStore({
      api: {
        getToolVersions: async () => [], listToolInstallations: async () => [], runToolLifecycleAction: async () => null,
        probeToolInstallations: async () => { throw new Error("probe broke"); },
      },
      t: (k) => k, notify: (kind, title, description) => notices.push({ kind, title, description }), log: () => {},
    });
    await failing.diagnoseAll();
    expect(notices.at(-1)).toEqual({ kind: "error", title: "settings.toolDiagnoseFailed", description: "probe broke" });
    expect(failing.getState().diagnosing).toBe(false);
  });
});

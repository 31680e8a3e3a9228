// The setup card: when it hides, what its tool part shows, and its check when the Quvix account
// or the tool's probe cannot be read.
import { afterEach, describe, expect, it } from "vitest";
import { CommandError, setInvoker } from "../lib/transport";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import {
  afterVerification, BACKGROUND_TOOLS, inspectSetup, knownToolStatus, probeInBackground, probeToolShared, progressMessage, resetToolStatusesForTests, setupCardTitle, setupCardView,
  verifyCompleted, type AccountCheck,
} from "./setupCard";
import type { ToolVersion } from "./toolRows";

const tool = (over: Partial<ToolVersion>): ToolVersion => ({
  name: "codex", version: "0.46.0", latest_version: "0.46.0", error: null, installed_but_broken: false, env_type: "linux",
  wsl_distro: null, update_blocked_by_node: null, ...over,
});

let restore: (() => void) | null = null;
afterEach(() => {
  restore?.();
  restore = null;
  resetToolStatusesForTests();
});

describe("setup card view", () => {
  const cases: [string, ToolVersion | null | undefined, boolean, AccountCheck, { hidden: boolean; tool: string; account: boolean }][] = [
    ["healthy and signed in", tool({}), false, "connected", { hidden: true, tool: "healthy", account: false }],
    ["healthy, account check running", tool({}), false, "checking", { hidden: true, tool: "healthy", account: false }],
    ["healthy, signed out", tool({}), false, "disconnected", { hidden: false, tool: "healthy", account: true }],
    ["newer release", tool({ latest_version: "0.47.0" }), false, "connected", { hidden: false, tool: "updateAvailable", account: false }],
    ["its own beta is older", tool({ version: "1.0.0", latest_version: "1.0.0-beta.9" }), false, "connected",
      { hidden: true, tool: "healthy", account: false }],
    ["a development build compares equal", tool({ latest_version: "0.47.0+dirty" }), false, "connected",
      { hidden: true, tool: "healthy", account: false }],
    ["broken", tool({ installed_but_broken: true, error: "exit 1" }), false, "connected", { hidden: false, tool: "missing", account: false }],
    ["not installed", tool({ version: null }), false, "connected", { hidden: false, tool: "missing", account: false }],
    ["first probe", undefined, false, "connected", { hidden: false, tool: "checking", account: false }],
    ["action running", tool({}), true, "connected", { hidden: false, tool: "busy", account: false }],
  ];
  it.each(cases)("%s", (_name, status, busy, account, expected) => {
    const view = setupCardView(status, busy, account);
    expect({ hidden: view.hidden, tool: view.tool, account: view.account }).toEqual(expected);
  });

  it.each([
    ["the first probe, an install started meanwhile", undefined, true, "checking-environment", "dashboard.tool.checking"],
    ["a completed run not yet verified", null, true, "completed", "dashboard.tool.finalizing"],
    ["a run under way", null, true, "downloading", "dashboard.tool.updating"],
    ["a failed run", tool({ version: null }), false, "failed", "dashboard.tool.title"],
    ["not installed", null, false, null, "dashboard.tool.title"],
  ] as [string, ToolVersion | null | undefined, boolean, string | null, string][])("titles %s", (_name, status, busy, stage, key) => {
    expect(setupCardTitle(status, busy, stage)).toBe(key);
  });

  it("shows a broken install's probe error unless it only says the tool is missing", () => {
    expect(setupCardView(tool({ installed_but_broken: true, error: "SyntaxError: x" }), false, "connected").probeError).toBe("SyntaxError: x");
    expect(setupCardView(tool({ installed_but_broken: true, error: "codex is not installed or not executable" }), false, "connected")
      .probeError).toBeNull();
    expect(setupCardView(tool({ installed_but_broken: true, error: "probe: command_unavailable" }), false, "connected").probeError).toBeNull();
    expect(setupCardView(tool({ installed_but_broken: true, error: "Codex: NOT INSTALLED OR NOT EXECUTABLE" }), false, "connected")
      .probeError).toBe("Codex: NOT INSTALLED OR NOT EXECUTABLE");
  });
});

describe("setup card check", () => {
  const answer = (replies: Record<string, () => unknown>) => {
    restore = setInvoker(async (command) => {
      const reply = replies[command];
      if (!reply) throw new CommandError(command, 404, `Command ${command} not found`);
      return reply();
    });
  };

  it("keeps the account part hidden and reports the check failed while the Quvix account cannot be read", async () => {
    answer({ get_tool_versions: () => [tool({ name: "other" }), tool({ name: "codex", version: "0.40.0" })],
      get_quvix_account_status: () => { throw new CommandError("get_quvix_account_status", 500, "读取账号失败"); } });
    const seen = await inspectSetup("codex");
    expect(seen).toEqual({ status: tool({ version: "0.40.0" }), account: "connected", inspectFailed: true });
    expect(setupCardView(seen.status, false, seen.account)).toMatchObject({ tool: "updateAvailable", account: false });
  });

  it("asks for the sign-in when signed out, and reports any other failure", async () => {
    answer({ get_tool_versions: () => [tool({})], get_quvix_account_status: () => ({ connected: false }) });
    expect((await inspectSetup("codex")).account).toBe("disconnected");
    answer({
      get_tool_versions: () => { throw new CommandError("get_tool_versions", 500, "probe task join error: x"); },
      get_quvix_account_status: () => ({ connected: true }),
    });
    expect(await inspectSetup("codex")).toEqual({ status: null, account: "connected", inspectFailed: true });
  });

  it("has its texts in English and Chinese", () => {
    expect(en.dashboard.tool.install).toBe("Install");
    expect(zh.dashboard.tool.install).toBe("安装");
    expect(en.deployment.wizard.environment.inspectFailed).toBe("Failed to inspect the local setup");
  });
});

describe("the tools' probes over the page's life", () => {
  // Each probe is held until the test answers it, so the order of the answers is the test's.
  const held: { tools: string[]; answer: (v: ToolVersion[]) => void }[] = [];
  const hold = () => {
    held.length = 0;
    restore = setInvoker((command, args) => {
      expect(command).toBe("get_tool_versions");
      return new Promise((answer) => held.push({ tools: (args as { tools: string[] }).tools, answer: answer as (v: ToolVersion[]) => void }));
    });
  };

  it("shares a running probe, and a forced newer probe wins over a later answer of the older", async () => {
    hold();
    const first = probeToolShared("codex");
    const shared = probeToolShared("codex");
    expect(held).toHaveLength(1);
    const forced = probeToolShared("codex", true);
    expect(held).toHaveLength(2);
    held[1].answer([tool({ version: "0.47.0" })]);
    await forced;
    held[0].answer([tool({ version: "0.46.0" })]);
    // The card that waited on the older probe shows the newer answer, not the late one.
    expect((await Promise.all([first, shared])).map((v) => v?.version)).toEqual(["0.47.0", "0.47.0"]);
    expect(knownToolStatus("codex")?.version).toBe("0.47.0");
    expect(knownToolStatus("claude")).toBeUndefined();
  });

  it("an older probe that answers before a newer one keeps its own answer", async () => {
    hold();
    const first = probeToolShared("gemini");
    const forced = probeToolShared("gemini", true);
    held[0].answer([tool({ name: "gemini", version: "1.0.0" })]);
    expect((await first)?.version).toBe("1.0.0");
    held[1].answer([tool({ name: "gemini", version: "1.1.0" })]);
    expect((await forced)?.version).toBe("1.1.0");
    expect(knownToolStatus("gemini")?.version).toBe("1.1.0");
  });

  it("probes in the background only the five tools that have no status yet", async () => {
    hold();
    const codex = probeToolShared("codex");
    held[0].answer([tool({})]);
    await codex;
    probeInBackground();
    expect(held.slice(1).map((h) => h.tools)).toEqual(BACKGROUND_TOOLS.filter((t) => t !== "codex").map((t) => [t]));
    probeInBackground(); // they are running: not asked twice
    expect(held).toHaveLength(BACKGROUND_TOOLS.length);
  });

  it.each([
    ["answers on the third probe", [null, tool({ installed_but_broken: true }), tool({})], 3, "0.46.0"],
    ["never answers: ten probes, then nothing", [], 10, null],
  ] as const)("verifies a completed action: %s", async (_name, answers, probes, version) => {
    let asked = 0;
    const waits: number[] = [];
    const found = await verifyCompleted(async () => answers[asked++] ?? null, async (ms) => void waits.push(ms));
    expect(asked).toBe(probes);
    expect(waits).toEqual(Array(probes - 1).fill(500));
    expect(found?.version ?? null).toBe(version);
  });

  it("a completed action whose tool never answers ends as a failure where its bar stood, unless a newer run came meanwhile", async () => {
    const found = await verifyCompleted(async () => tool({ version: null }), async () => undefined);
    const completed = { stage: "completed", percent: 100, message: "Codex installed" };
    expect(afterVerification(found, completed, "The tool did not answer after the action"))
      .toEqual({ stage: "failed", percent: 100, message: "The tool did not answer after the action" });
    const newer = { stage: "checking-environment", percent: 0, message: "Preparing" };
    expect(afterVerification(found, newer, "x")).toBe(newer);
    expect(afterVerification(tool({}), completed, "x")).toBeNull();
    expect(en.dashboard.tool.verificationFailed).toBe("The tool did not answer after the action");
  });

  it("names the network check and explains a network error in the progress line", () => {
    const t = (key: string, values?: Record<string, unknown>) => `${key}${values ? JSON.stringify(values) : ""}`;
    expect(progressMessage("checking-network", "whatever", t)).toBe("toolNetwork.checking");
    expect(progressMessage("failed", 'CLAUDE_UPDATE_NETWORK:{"target":"npm","reason":"wsl"}', t).split("\n")).toHaveLength(4);
    expect(progressMessage("installing", "Downloading", t)).toBe("Downloading");
    expect(en.toolNetwork.checking).toBe("Checking the update source…");
    expect(zh.toolNetwork.checking).toBe("正在检查更新源…");
  });
});

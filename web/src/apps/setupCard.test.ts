// The setup card: when it hides, what its tool part shows, and its check against a build that
// answers the Quvix or tool commands with "not found".
import { afterEach, describe, expect, it } from "vitest";
import { CommandError, setInvoker } from "../lib/transport";
import en from "../i18n/locales/en";
import zh from "../i18n/locales/zh";
import { inspectSetup, setupCardView, type AccountCheck } from "./setupCard";
import type { ToolVersion } from "./toolRows";

const tool = (over: Partial<ToolVersion>): ToolVersion => ({
  name: "codex", version: "0.46.0", latest_version: "0.46.0", error: null, installed_but_broken: false, env_type: "linux",
  wsl_distro: null, update_blocked_by_node: null, ...over,
});

let restore: (() => void) | null = null;
afterEach(() => {
  restore?.();
  restore = null;
});

describe("setup card view", () => {
  const cases: [string, ToolVersion | null | undefined, boolean, AccountCheck, { hidden: boolean; tool: string; account: boolean }][] = [
    ["healthy and signed in", tool({}), false, "connected", { hidden: true, tool: "healthy", account: false }],
    ["healthy, account check running", tool({}), false, "checking", { hidden: true, tool: "healthy", account: false }],
    ["healthy, account not offered", tool({}), false, "unavailable", { hidden: true, tool: "healthy", account: false }],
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

  it("shows a broken install's probe error unless it only says the tool is missing", () => {
    expect(setupCardView(tool({ installed_but_broken: true, error: "SyntaxError: x" }), false, "connected").probeError).toBe("SyntaxError: x");
    expect(setupCardView(tool({ installed_but_broken: true, error: "codex is not installed or not executable" }), false, "connected")
      .probeError).toBeNull();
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

  it("keeps the account part hidden and quiet while the Quvix commands are not found", async () => {
    answer({ get_tool_versions: () => [tool({ name: "other" }), tool({ name: "codex", version: "0.40.0" })] });
    await expect(inspectSetup("codex")).resolves.toEqual({ status: tool({ version: "0.40.0" }), account: "unavailable", inspectFailed: false });
    answer({});
    const seen = await inspectSetup("codex");
    expect(seen).toEqual({ status: null, account: "unavailable", inspectFailed: false });
    expect(setupCardView(seen.status, false, seen.account)).toMatchObject({ hidden: false, tool: "missing", account: false });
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

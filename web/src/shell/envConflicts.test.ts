import { describe, expect, it } from "vitest";
import { envConflictChecker, mergeConflicts, readConflicts, sourceTextKey, toggleAll, type EnvConflict } from "./envConflicts";
import type { AppId } from "../lib/apps";

const USER = "HKEY_CURRENT_USER\\Environment";
const MACHINE = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const c = (varName: string, sourcePath = USER, sourceType = "system", varValue = "x"): EnvConflict =>
  ({ varName, varValue, sourceType, sourcePath });

describe("environment conflicts", () => {
  it("merges the apps' answers without repeating a variable set in the same place", () => {
    const first = [c("ANTHROPIC_API_KEY"), c("OPENAI_API_KEY")];
    const merged = mergeConflicts(first, [c("ANTHROPIC_API_KEY", USER, "system", "other"), c("ANTHROPIC_API_KEY", MACHINE), c("GEMINI_API_KEY")]);
    expect(merged.map((x) => `${x.varName}@${x.sourcePath === USER ? "user" : "machine"}`))
      .toEqual(["ANTHROPIC_API_KEY@user", "OPENAI_API_KEY@user", "ANTHROPIC_API_KEY@machine", "GEMINI_API_KEY@user"]);
  });

  it("names each place by its kind, and a file by its path", () => {
    expect([c("A", USER), c("A", MACHINE), c("A", "/etc/environment"), c("A", "/home/u/.bashrc", "file")].map(sourceTextKey))
      .toEqual(["env.source.userRegistry", "env.source.systemRegistry", "env.source.systemEnv", null]);
  });

  it("selects all, and clears when all were chosen", () => {
    const list = [c("A"), c("B")];
    const all = toggleAll(list, new Set(["A:" + USER]));
    expect([...all].sort()).toEqual([`A:${USER}`, `B:${USER}`]);
    expect(toggleAll(list, all).size).toBe(0);
  });

  it("reads an answer of another shape as no conflict", () => {
    expect(readConflicts(null)).toEqual([]);
    expect(readConflicts({ varName: "A" })).toEqual([]);
    expect(readConflicts([{ varName: "A" }, c("B")])).toEqual([c("B")]);
  });
});

describe("the conflict checker of one page load", () => {
  const NOT_SUPPORTED = "当前平台不支持 Windows 环境变量 (Windows environment variables are not supported on this platform)";

  it("counts a failing app as none and still asks the others, then and later", async () => {
    const asked: AppId[] = [];
    const check = envConflictChecker(async (app) => {
      asked.push(app);
      if (app === "claude") throw new Error("registry read failed");
      return app === "codex" ? [c("OPENAI_API_KEY")] : [];
    });
    expect((await check(["claude", "codex", "gemini"])).map((x) => x.varName)).toEqual(["OPENAI_API_KEY"]);
    await check(["claude"]);
    await check(["codex"]);
    expect(asked).toEqual(["claude", "codex", "gemini", "claude", "codex"]);
  });

  it("asks a host without such an environment once, whatever is selected after", async () => {
    const asked: AppId[] = [];
    const check = envConflictChecker(async (app) => {
      asked.push(app);
      throw NOT_SUPPORTED;
    });
    expect(await check(["claude", "codex", "gemini", "grokbuild"])).toEqual([]);
    expect(await check(["opencode"])).toEqual([]);
    expect(asked).toEqual(["claude"]);
  });
});

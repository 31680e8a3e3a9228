import { describe, expect, it } from "vitest";
import { mergeConflicts, readConflicts, sourceTextKey, toggleAll, type EnvConflict } from "./envConflicts";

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

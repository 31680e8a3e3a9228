import { describe, expect, it } from "vitest";
import {
  CLAUDE_SWITCHES, quickSetModels, roleDisplay, roleModel, setRoleDisplay, setRoleModel, setRoleOneM, setSwitch, switchOn,
} from "./claudeEnv";

const cfg = (env: Record<string, string>, extra: Record<string, unknown> = {}) => JSON.stringify({ ...extra, env });
const envOf = (text: string) => (JSON.parse(text) as { env?: Record<string, string> }).env;

describe("claude model roles", () => {
  it("reads every role from ANTHROPIC_MODEL alone; an edit writes the role and drops the small-fast model", () => {
    const text = cfg({ ANTHROPIC_MODEL: "m1", ANTHROPIC_SMALL_FAST_MODEL: "fast" });
    expect((["sonnet", "opus", "haiku", "fable"] as const).map((r) => roleModel(text, r))).toEqual(["m1", "m1", "fast", "m1"]);
    const alone = cfg({ ANTHROPIC_MODEL: "m1" });
    expect((["sonnet", "opus", "haiku", "fable"] as const).map((r) => roleModel(alone, r))).toEqual(["m1", "m1", "m1", "m1"]);
    expect(envOf(setRoleModel(text, "opus", " big "))).toEqual({
      ANTHROPIC_MODEL: "m1", ANTHROPIC_DEFAULT_OPUS_MODEL: "big", ANTHROPIC_DEFAULT_OPUS_MODEL_NAME: "big",
    });
  });

  it("the display name follows the model only while it was empty or the old bare name", () => {
    const named = cfg({ ANTHROPIC_DEFAULT_SONNET_MODEL: "a", ANTHROPIC_DEFAULT_SONNET_MODEL_NAME: "My A" });
    expect(roleDisplay(setRoleModel(named, "sonnet", "b"), "sonnet")).toBe("My A");
    const plain = cfg({ ANTHROPIC_DEFAULT_SONNET_MODEL: "a", ANTHROPIC_DEFAULT_SONNET_MODEL_NAME: "a" });
    expect(roleDisplay(setRoleModel(plain, "sonnet", "b"), "sonnet")).toBe("b");
  });

  it("a display name keeps the spaces typed into it, one key at a time", () => {
    let text = cfg({ ANTHROPIC_DEFAULT_SONNET_MODEL: "s-4", ANTHROPIC_DEFAULT_SONNET_MODEL_NAME: "C" });
    for (const key of "laude S 4") text = setRoleDisplay(text, "sonnet", roleDisplay(text, "sonnet") + key);
    expect(envOf(text)?.ANTHROPIC_DEFAULT_SONNET_MODEL_NAME).toBe("Claude S 4");
    expect(envOf(setRoleDisplay(text, "sonnet", "  "))?.ANTHROPIC_DEFAULT_SONNET_MODEL_NAME).toBeUndefined();
  });

  it("1M appends [1M] to the bare model and removes it again; the display name stays bare", () => {
    const on = setRoleOneM(cfg({ ANTHROPIC_DEFAULT_SONNET_MODEL: "s-4" }), "sonnet", true);
    expect(envOf(on)).toMatchObject({ ANTHROPIC_DEFAULT_SONNET_MODEL: "s-4[1M]", ANTHROPIC_DEFAULT_SONNET_MODEL_NAME: "s-4" });
    expect(envOf(setRoleOneM(on, "sonnet", false))?.ANTHROPIC_DEFAULT_SONNET_MODEL).toBe("s-4");
    // A role without a model has nothing to declare: "[1M]" alone is no model name.
    expect(setRoleOneM(cfg({}), "sonnet", true)).toBe(cfg({}));
  });

  it("quick set copies the first model to every role", () => {
    const out = quickSetModels(cfg({ ANTHROPIC_DEFAULT_HAIKU_MODEL: "h[1m]" }))!;
    expect((["sonnet", "opus", "fable", "haiku", "subagent"] as const).map((r) => roleModel(out, r))).toEqual(Array(5).fill("h[1m]"));
    expect(roleDisplay(out, "opus")).toBe("h");
    expect(quickSetModels(cfg({}))).toBeNull();
  });
});

describe("claude switches", () => {
  it("each switch round-trips, and unticking the last leaves no empty env", () => {
    let text = cfg({}, { model: "x" });
    for (const s of CLAUDE_SWITCHES) text = setSwitch(text, s, true);
    expect(CLAUDE_SWITCHES.map((s) => switchOn(text, s))).toEqual(Array(5).fill(true));
    expect(JSON.parse(text)).toEqual({
      model: "x", attribution: { commit: "", pr: "", sessionUrl: false },
      env: { ENABLE_TOOL_SEARCH: "true", DISABLE_AUTOUPDATER: "1", CLAUDE_CODE_DISABLE_ARTIFACT: "1", CLAUDE_CODE_AUTO_MODE_SERVER: "0" },
    });
    for (const s of CLAUDE_SWITCHES) text = setSwitch(text, s, false);
    expect(JSON.parse(text)).toEqual({ model: "x" });
  });

  it("tool search also reads as on with 1; attribution only when all three hold", () => {
    expect(switchOn(cfg({ ENABLE_TOOL_SEARCH: "1" }), "enableToolSearch")).toBe(true);
    expect(switchOn(cfg({}, { attribution: { commit: "", pr: "x", sessionUrl: false } }), "hideAttribution")).toBe(false);
  });
});

import { expect, it } from "vitest";
import { editStart, liveSettings } from "./editStart";

it.each([
  ["claude", false, "editorView"], ["codex", true, "editorView"], ["gemini", false, "editorView"], ["grokbuild", true, "editorView"],
  ["opencode", true, "stored"], ["pi", true, "stored"], ["copilot", true, "stored"], ["kimi", true, "stored"],
  ["openclaw", false, "openclawLive"],
  ["hermes", true, "currentLive"], ["agy", true, "currentLive"], ["claude-desktop", true, "currentLive"],
  ["hermes", false, "stored"], ["agy", false, "stored"],
] as const)("editing a %s provider (current: %s) starts from %s", (app, current, expected) => {
  expect(editStart(app, current)).toBe(expected);
});

it.each([[null, null], [[1], null], ["x", null], [{ a: 1 }, { a: 1 }]])("live answer %j", (answer, expected) => {
  expect(liveSettings(answer)).toEqual(expected);
});

import { describe, expect, it } from "vitest";
import { clientNames, notWrittenDetails, readPartialWrite } from "./partialWrite";

describe("readPartialWrite", () => {
  it("reads the clients written and not written, by their page names", () => {
    const partial = readPartialWrite({
      saved: true, written: ["claude", "codex"], notWritten: [{ app: "gemini", error: "bad JSON" }], warning: "w",
    });
    expect(partial).toEqual({ written: ["claude", "codex"], notWritten: [{ app: "gemini", error: "bad JSON" }] });
    expect(clientNames(partial!.written, "none")).toBe("Claude Code, Codex");
    expect(clientNames([], "none")).toBe("none");
    expect(notWrittenDetails(partial!)).toBe("Gemini CLI: bad JSON");
  });

  it.each([null, true, "name.db", [], { saved: true, notWritten: [] }, { notWritten: [{ app: "gemini" }] }, { saved: true, notWritten: [{ error: "e" }] }])(
    "takes %j as a save every client took", (answer) => {
      expect(readPartialWrite(answer)).toBeNull();
    });
});

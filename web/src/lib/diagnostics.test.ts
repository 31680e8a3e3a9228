import { afterEach, describe, expect, it, vi } from "vitest";
import { blockContextMenu, callerLocation, logInterfaceError } from "./diagnostics";
import { setInvoker } from "./transport";

describe("interface errors reach the application's log", () => {
  let restore: (() => void) | undefined;
  afterEach(() => restore?.());

  it("writes the redacted entry at the error level through the log command", async () => {
    const calls: Array<[string, unknown]> = [];
    restore = setInvoker(async (command, args) => {
      calls.push([command, args]);
      throw new Error("no log here");
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => logInterfaceError("react.render", new Error("token=sk-abcdef123456 broke"))).not.toThrow();
    await Promise.resolve();
    expect(calls).toHaveLength(1);
    const [command, args] = calls[0] as [string, { level: number; message: string; file: string }];
    expect(command).toBe("plugin:log|log");
    expect(args.level).toBe(5);
    expect(args.file).toBe("frontend");
    expect(args.message.startsWith("[frontend] react.render")).toBe(true);
    expect(args.message).not.toContain("sk-abcdef123456");
  });

  it("names the function that called the logger as the location", async () => {
    const calls: Array<{ location?: string }> = [];
    restore = setInvoker(async (_command, args) => {
      calls.push(args as { location?: string });
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    function reportFromHere() {
      logInterfaceError("probe", "x");
    }
    function outerFrame() {
      reportFromHere();
    }
    outerFrame();
    await Promise.resolve();
    expect(calls[0]?.location).toMatch(/^reportFromHere@.*diagnostics\.test\.ts:\d+:\d+$/);
  });

  it.each([
    ["Error\n    at callerLocation (d.js:1:1)\n    at logInterfaceError (d.js:2:2)\n    at render (app.js:3:4)", "render@app.js:3:4"],
    ["Error\n    at a (d.js:1:1)\n    at b (d.js:2:2)\n    at app.js:5:6", "<anonymous>@app.js:5:6"],
    ["callerLocation@d.js:1:1\nlogInterfaceError@d.js:2:2\n[native code]\nrender@app.js:3:4", "render@app.js:3:4"],
    ["callerLocation@d.js:1:1\nlogInterfaceError@d.js:2:2\n@app.js:7:8", "<anonymous>@app.js:7:8"],
    ["callerLocation@d.js:1:1", undefined],
  ])("the caller of %j is %s", (stack, location) => {
    expect(callerLocation(stack)).toBe(location);
  });
});

describe("the browser menu", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["a button, nothing selected", null, "", true],
    ["a button over selected text", null, "some words", false],
    ["an input", "input", "", false],
    ["a code editor", ".cm-editor", "", false],
  ])("on %s", (_what, field, selected, suppressed) => {
    let handler: ((e: unknown) => void) | undefined;
    vi.stubGlobal("document", { addEventListener: (_type: string, h: (e: unknown) => void) => (handler = h) });
    vi.stubGlobal("window", { getSelection: () => ({ toString: () => selected }) });
    blockContextMenu();
    const preventDefault = vi.fn();
    const target = { closest: (sel: string) => (field !== null && sel.split(", ").includes(field) ? {} : null) };
    handler?.({ target, preventDefault });
    expect(preventDefault).toHaveBeenCalledTimes(suppressed ? 1 : 0);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { base64Of, nativeDialog, noNativeDialog } from "./files";
import { CommandError, resetTokenForTests } from "./transport";

describe("files without a native dialog", () => {
  it.each([
    ["the save dialog", "当前平台不支持save dialog (save dialog is not supported on this platform)", true],
    ["the file picker",
      "当前平台不支持file picker (no window toolkit or no display) (file picker (no window toolkit or no display) is not supported on this platform)", true],
    ["a prefixed folder picker", "弹出目录选择器失败: 当前平台不支持folder picker (folder picker is not supported on this platform)", true],
    ["a failed write", "Failed to write: permission denied", false],
    ["no text", null, false],
  ])("%s", (_name, text, expected) => {
    expect(noNativeDialog(new CommandError("save_file_dialog", 500, text))).toBe(expected);
  });

  describe("asking for a native dialog", () => {
    afterEach(() => {
      vi.unstubAllGlobals();
      resetTokenForTests();
    });
    it.each([
      ["the program's own window asks", "#token=0123456789abcdef&window=native", true],
      ["a browser tab is refused without a call, as a missing dialog", "#token=0123456789abcdef", false],
    ])("%s", async (_name, hash, asks) => {
      vi.stubGlobal("location", { hash });
      resetTokenForTests();
      const ask = vi.fn(async () => "/chosen");
      const result = await nativeDialog(ask).then((v) => ({ v }), (e: unknown) => ({ e }));
      expect(ask).toHaveBeenCalledTimes(asks ? 1 : 0);
      if (asks) expect(result).toEqual({ v: "/chosen" });
      else expect("e" in result && noNativeDialog(result.e)).toBe(true);
    });
  });

  it("encodes bytes as base64 across its slices", () => {
    for (const size of [0, 1, 2, 3, 0x8000 - 1, 0x8000, 0x8000 * 2 + 7]) {
      const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 131 + 7) & 0xff);
      expect(base64Of(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    }
  });
});

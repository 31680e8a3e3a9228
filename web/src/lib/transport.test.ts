import { describe, expect, it, vi } from "vitest";
import { createBridgeInvoker, EventStream, nativeWindowFromFragment, SseParser, tokenFromFragment } from "./transport";

describe("token from the address fragment", () => {
  it.each([
    ["#token=0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"],
    ["#x=1&token=abcdefabcdefabcd", "abcdefabcdefabcd"],
    ["", null],
    ["#token=", null],
    ["#token=not-hex<script>", null],
    // The whole value is the token or there is none: junk after the digits is no token.
    ["#token=0123456789abcdef<script>", null],
    ["#token=0123456789abcdefxyz", null],
    ["#token=0123456789abcdef%0A", null],
    ["#token=0123456789abcdef%20", null],
    ["#token=0123456789abcdef%26x=1", null],
    ["#token=%200123456789abcdef", null],
    ["#token=0123456789abcde", null],
    [`#token=${"a".repeat(129)}`, null],
    [`#token=${"a".repeat(128)}`, "a".repeat(128)],
    ["#token=0123456789abcdef&x=<script>", "0123456789abcdef"],
    ["#token=%ZZ", null],
  ])("%s gives %s", (fragment, token) => {
    expect(tokenFromFragment(fragment)).toBe(token);
  });
});

describe("the program's own window from the address fragment", () => {
  it.each([
    ["#token=0123456789abcdef&window=native", true],
    ["#window=native&token=0123456789abcdef", true],
    // A browser tab opened from the ready line has the token alone.
    ["#token=0123456789abcdef", false],
    ["#token=0123456789abcdef&window=nativex", false],
    ["#token=window=native", false],
    ["", false],
  ])("%s gives %s", (fragment, native) => {
    expect(nativeWindowFromFragment(fragment)).toBe(native);
  });
});

describe("server-sent events", () => {
  it("splits frames across chunk boundaries and drops comments", () => {
    const p = new SseParser();
    expect(p.push(": connected\n\nevent: a\nda")).toEqual([]);
    expect(p.push('ta: {"x":1}\n\nevent: b\r\ndata: 2\r\n\r\n')).toEqual([
      { event: "a", data: '{"x":1}' },
      { event: "b", data: "2" },
    ]);
  });

  it("reconnects after the stream drops and keeps the listeners", async () => {
    const bodies = ["event: ping\ndata: 1\n\n", "event: ping\ndata: 2\n\n"];
    let opened = 0;
    const fetchImpl = vi.fn(async () => {
      const text = bodies[opened++] ?? "";
      if (!text) return new Promise<Response>(() => {});
      return new Response(new Blob([text]).stream(), { status: 200 });
    }) as unknown as typeof fetch;
    const stream = new EventStream({ fetchImpl, token: () => "t", initialDelayMs: 1, maxDelayMs: 2 });
    const got: unknown[] = [];
    stream.listen("ping", (p) => got.push(p));
    await vi.waitFor(() => expect(got).toEqual([1, 2]));
    stream.stop();
    const init = (fetchImpl as unknown as ReturnType<typeof vi.fn>).mock.calls[0][1] as RequestInit;
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer t");
  });
});

describe("bridge calls", () => {
  it("takes a binary answer as its bytes and every other answer as JSON", async () => {
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255, 123, 34]);
    const fetchImpl = vi.fn(async (input: RequestInfo | URL) =>
      String(input).endsWith("/get_session_image")
        ? new Response(bytes, { status: 200, headers: { "Content-Type": "application/octet-stream" } })
        : new Response("[137,80]", { status: 200, headers: { "Content-Type": "application/json" } })) as unknown as typeof fetch;
    const invoke = createBridgeInvoker({ fetchImpl, token: () => "t" });
    const image = await invoke("get_session_image", {});
    expect(image).toBeInstanceOf(Uint8Array);
    expect(Array.from(image as Uint8Array)).toEqual(Array.from(bytes));
    await expect(invoke("get_settings")).resolves.toEqual([137, 80]);
  });

  it("asks once for a command the application does not know, and keeps asking for known ones", async () => {
    const fetchImpl = vi.fn(async (input: RequestInfo | URL) => {
      const missing = /\/(tray_app_page_seen|switch_quvix_managed_group)$/.test(String(input));
      return new Response(JSON.stringify(missing ? "command tray_app_page_seen not found" : { ok: true }), { status: missing ? 404 : 200 });
    }) as unknown as typeof fetch;
    const invoke = createBridgeInvoker({ fetchImpl, token: () => "t" });
    for (let i = 0; i < 3; i++) {
      await expect(invoke("tray_app_page_seen", { appType: "claude" })).rejects.toMatchObject({ status: 404, value: "command tray_app_page_seen not found" });
      await expect(invoke("get_settings")).resolves.toEqual({ ok: true });
      // An action the user takes is sent every time.
      await expect(invoke("switch_quvix_managed_group")).rejects.toMatchObject({ status: 404 });
    }
    const asked = (fetchImpl as unknown as ReturnType<typeof vi.fn>).mock.calls.map((c) => String(c[0]));
    expect(asked.filter((u) => u.endsWith("/tray_app_page_seen"))).toHaveLength(1);
    expect(asked.filter((u) => u.endsWith("/get_settings"))).toHaveLength(3);
    expect(asked.filter((u) => u.endsWith("/switch_quvix_managed_group"))).toHaveLength(3);
  });
});

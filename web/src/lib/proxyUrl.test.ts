import { describe, expect, it } from "vitest";
import { effectiveProxyUrl, splitProxyUrl } from "./proxyUrl";

describe("global proxy form", () => {
  it.each([
    "http://127.0.0.1:7890",
    "socks5://alice:s%40cret@127.0.0.1:1080",
    "http://bob@proxy.example:8080",
  ])("saving %s without edits writes the same address back", (stored) => {
    expect(effectiveProxyUrl(splitProxyUrl(stored))).toBe(stored);
  });

  it("shows the user name and password in their own fields, decoded", () => {
    expect(splitProxyUrl("socks5://alice:s%40cret@127.0.0.1:1080")).toEqual({
      url: "socks5://127.0.0.1:1080", username: "alice", password: "s@cret",
    });
  });

  it("drops a password given without a user name", () => {
    expect(effectiveProxyUrl({ url: "http://127.0.0.1:7890", username: " ", password: "pw" })).toBe("http://127.0.0.1:7890");
  });

  it("keeps an unparsable address whole and still inserts credentials after its scheme", () => {
    expect(splitProxyUrl("http://[bad")).toEqual({ url: "http://[bad", username: "", password: "" });
    expect(effectiveProxyUrl({ url: "http://[bad", username: "a b", password: "" })).toBe("http://a%20b@[bad");
    expect(effectiveProxyUrl({ url: "", username: "a", password: "b" })).toBe("");
  });

  it("sends the address as typed when no user name is given", () => {
    expect(effectiveProxyUrl({ url: " http://127.0.0.1:7890 ", username: "", password: "" })).toBe(" http://127.0.0.1:7890 ");
    expect(effectiveProxyUrl({ url: "   ", username: "", password: "pw" })).toBe("   ");
  });
});

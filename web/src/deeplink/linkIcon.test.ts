import { describe, expect, it, vi } from "vitest";
import { loadLinkIcon, providerImportRequest } from "./linkIcon";

const png = "data:image/png;base64,AAAA";

describe("link icon", () => {
  it("fetches only a provider's iconUrl and keeps the normalised icon", async () => {
    const fetchIcon = vi.fn(async () => png);
    const normalise = vi.fn(async () => "data:image/png;base64,NORMALISED");
    const deps = { fetchIcon, normalise };
    expect(await loadLinkIcon({ resource: "provider", iconUrl: "https://x.example/i.png" }, deps))
      .toBe("data:image/png;base64,NORMALISED");
    expect(await loadLinkIcon({ iconUrl: "https://x.example/i.png" }, deps)).toBeDefined(); // provider by default
    expect(await loadLinkIcon({ resource: "mcp", iconUrl: "https://x.example/i.png" }, deps)).toBeUndefined();
    expect(await loadLinkIcon({ resource: "provider" }, deps)).toBeUndefined();
    expect(fetchIcon).toHaveBeenCalledTimes(2);
    expect(normalise).toHaveBeenCalledWith(png);
  });

  it.each([
    ["a null answer", async () => null, async (s: string) => s],
    ["a failed command", async () => { throw new Error("gone"); }, async (s: string) => s],
    ["an image that will not redraw", async () => png, async () => { throw new Error("decodeFailed"); }],
  ])("leaves the icon unset after %s", async (_label, fetchIcon, normalise) => {
    expect(await loadLinkIcon({ iconUrl: "https://x.example/i.png" }, { fetchIcon, normalise })).toBeUndefined();
  });

  it("imports the fetched icon, else the link's own, and never the address", () => {
    const request = { name: "P", icon: "openai", iconUrl: "https://x.example/i.png" };
    expect(providerImportRequest(request, png)).toEqual({ name: "P", icon: png });
    expect(providerImportRequest(request, undefined)).toEqual({ name: "P", icon: "openai" });
    expect(providerImportRequest({ name: "P", iconUrl: "https://x.example/i.png" }, undefined)).toEqual({ name: "P" });
  });
});

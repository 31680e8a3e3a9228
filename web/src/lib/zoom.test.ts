// The zoom reaches the native window's web view, and a browser tab zooms the page itself.
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: [string, unknown][] = [];
let native = false;
let failing = false;
vi.mock("./transport", () => ({
  inNativeWindow: () => native,
  invoke: (command: string, args?: unknown) => {
    calls.push([command, args]);
    return failing ? Promise.reject(new Error("no window")) : Promise.resolve(null);
  },
}));

const root = { attrs: new Map<string, string>(), style: { zoom: "" }, setAttribute(k: string, v: string) { this.attrs.set(k, v); } };

async function loadWithStoredZoom(zoom: string | null) {
  const store = new Map<string, string>(zoom === null ? [] : [["tandro-zoom", zoom]]);
  vi.stubGlobal("localStorage", { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) });
  vi.stubGlobal("document", { documentElement: root });
  vi.resetModules();
  return { theme: await import("./theme"), store };
}

describe("zoom", () => {
  beforeEach(() => {
    calls.length = 0;
    root.style.zoom = "";
    native = false;
    failing = false;
  });
  afterEach(() => vi.unstubAllGlobals());
  // The files share one worker's modules: the next file gets the real transport and a theme
  // module built on it, not the ones made here.
  afterAll(() => {
    vi.doUnmock("./transport");
    vi.resetModules();
  });

  it("at start asks the native window for a stored zoom other than 1, and for nothing at 1", async () => {
    native = true;
    const { theme } = await loadWithStoredZoom("1.25");
    theme.applyDisplay();
    expect(calls).toEqual([["plugin:webview|set_webview_zoom", { value: 1.25 }]]);
    expect(root.style.zoom).toBe("");

    calls.length = 0;
    const plain = await loadWithStoredZoom("1");
    plain.theme.applyDisplay();
    expect(calls).toEqual([]);
  });

  it("sends every chosen step to the window, 1 included, and a failure changes nothing", async () => {
    native = true;
    const { theme, store } = await loadWithStoredZoom("1.1");
    failing = true;
    theme.displayStore.set({ zoom: 1 });
    await Promise.resolve();
    expect(calls).toEqual([["plugin:webview|set_webview_zoom", { value: 1 }]]);
    expect(store.get("tandro-zoom")).toBe("1");
    expect(root.style.zoom).toBe("");
  });

  it("in a browser tab zooms the page itself and asks no window", async () => {
    const { theme } = await loadWithStoredZoom("0.9");
    theme.applyDisplay();
    expect(root.style.zoom).toBe("0.9");
    theme.displayStore.set({ zoom: 1 });
    expect(root.style.zoom).toBe("");
    expect(calls).toEqual([]);
  });
});

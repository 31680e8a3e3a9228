// The development server: pages from the sources, the bridge's paths forwarded to a running
// program, which must take the forwarded calls as its own page's and nothing else.
import { createServer as createHttpServer, request, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createServer, type ViteDevServer } from "vite";
import config, { bridgeProxy, forwardedOrigin } from "../vite.config";

describe("development server", () => {
  it("listens on 127.0.0.1:3000 only, and fails rather than move to another port", () => {
    const server = (config as { server?: { host?: string; port?: number; strictPort?: boolean; proxy?: object } }).server;
    expect(server).toMatchObject({ host: "127.0.0.1", port: 3000, strictPort: true });
    expect(Object.keys(server?.proxy ?? {}).sort()).toEqual(["/download", "/events", "/ipc"]);
  });

  it.each([
    ["the server's own page", "http://127.0.0.1:3000", "http://127.0.0.1:17890"],
    ["the same page by name", "http://LOCALHOST:3000", "http://127.0.0.1:17890"],
    ["another site", "https://example.test", "https://example.test"],
    ["another port of this machine", "http://127.0.0.1:3001", "http://127.0.0.1:3001"],
    ["no origin", undefined, undefined],
  ])("passes %s on to the bridge as the right origin", (_name, origin, expected) => {
    expect(forwardedOrigin(origin, "http://127.0.0.1:17890")).toBe(expected);
  });

  describe("forwarding", () => {
    let bridge: Server;
    let vite: ViteDevServer;
    let bridgeUrl = "";
    let vitePort = 0;
    const seen: { path: string; headers: IncomingHttpHeaders; body: string }[] = [];

    beforeAll(async () => {
      bridge = createHttpServer((req, res) => {
        let body = "";
        req.on("data", (chunk: Buffer) => (body += chunk.toString()));
        req.on("end", () => {
          seen.push({ path: req.url ?? "", headers: req.headers, body });
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end('"from the bridge"');
        });
      });
      await new Promise<void>((resolve) => bridge.listen(0, "127.0.0.1", resolve));
      bridgeUrl = `http://127.0.0.1:${(bridge.address() as AddressInfo).port}`;
      vite = await createServer({
        configFile: false,
        root: new URL("./", import.meta.url).pathname,
        logLevel: "silent",
        // Only the forwarding is under test: no dependency scan of the sources.
        optimizeDeps: { noDiscovery: true, include: [] },
        server: { host: "127.0.0.1", port: 0, strictPort: true, hmr: false, ws: false, proxy: bridgeProxy(bridgeUrl) },
      });
      await vite.listen();
      vitePort = (vite.httpServer?.address() as AddressInfo).port;
    });

    afterAll(async () => {
      await vite?.close();
      await new Promise((resolve) => bridge?.close(resolve));
    });

    const post = (path: string, headers: Record<string, string>) =>
      new Promise<{ status: number; body: string }>((resolve, reject) => {
        const req = request({ host: "127.0.0.1", port: vitePort, path, method: "POST", headers }, (res) => {
          let body = "";
          res.on("data", (chunk: Buffer) => (body += chunk.toString()));
          res.on("end", () => resolve({ status: res.statusCode ?? 0, body }));
        });
        req.on("error", reject);
        req.end("{}");
      });

    it("hands a call to the program with the program's host and origin, token and body intact", async () => {
      const answer = await post("/ipc/get_settings", {
        Origin: "http://127.0.0.1:3000",
        Authorization: "Bearer 0123456789abcdef0123456789abcdef",
        "Content-Type": "application/json",
      });
      expect(answer).toEqual({ status: 200, body: '"from the bridge"' });
      const call = seen.at(-1);
      expect(call?.path).toBe("/ipc/get_settings");
      expect(call?.headers.host).toBe(bridgeUrl.slice("http://".length));
      expect(call?.headers.origin).toBe(bridgeUrl);
      expect(call?.headers.authorization).toBe("Bearer 0123456789abcdef0123456789abcdef");
      expect(call?.body).toBe("{}");
    });

    it("leaves another site's origin for the program to refuse", async () => {
      await post("/events", { Origin: "https://example.test" });
      expect(seen.at(-1)).toMatchObject({ path: "/events", headers: { origin: "https://example.test" } });
    });
  });
});

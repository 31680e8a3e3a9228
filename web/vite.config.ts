/// <reference types="vitest/config" />
import { defineConfig, type ProxyOptions } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";

const version = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")).version as string;

// Development: a program built with QUVIX_DEV_SERVER opens its windows at this server, which
// serves the pages from the sources and forwards the bridge's paths to the running program
// (its default port, or QUVIX_BRIDGE_PORT when it was started with --port).
export const DEV_SERVER_PORT = 3000;
const DEV_SERVER_ORIGINS = [`http://127.0.0.1:${DEV_SERVER_PORT}`, `http://localhost:${DEV_SERVER_PORT}`];
export const BRIDGE_PATHS = ["/ipc", "/events", "/download"];

/**
 * The Origin a forwarded request carries to the bridge. The bridge takes calls only from its
 * own origin, so a call from a page this server served is passed on as one from the bridge's;
 * any other origin goes on unchanged and the bridge refuses it as before.
 */
export function forwardedOrigin(origin: string | undefined, bridge: string): string | undefined {
  if (origin === undefined) return undefined;
  return DEV_SERVER_ORIGINS.includes(origin.trim().toLowerCase()) ? bridge : origin;
}

export function bridgeProxy(bridge: string): Record<string, ProxyOptions> {
  const forward: ProxyOptions = {
    target: bridge,
    changeOrigin: true,
    configure: (proxy) => {
      proxy.on("proxyReq", (request) => {
        const origin = forwardedOrigin(request.getHeader("origin") as string | undefined, bridge);
        if (origin !== undefined) request.setHeader("origin", origin);
      });
    },
  };
  return Object.fromEntries(BRIDGE_PATHS.map((path) => [path, forward]));
}

const bridgePort = Number(process.env.QUVIX_BRIDGE_PORT ?? 17890);

// The executable embeds dist/ and serves it from memory, so the output must not depend on
// anything outside it: relative asset paths, no source maps in the shipped files.
export default defineConfig({
  base: "./",
  define: { __APP_VERSION__: JSON.stringify(version) },
  plugins: [react(), tailwindcss()],
  server: {
    host: "127.0.0.1",
    port: DEV_SERVER_PORT,
    strictPort: true,
    proxy: bridgeProxy(`http://127.0.0.1:${bridgePort}`),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    target: "es2022",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // Two pages: the application window and the tray panel window, whose entry files are
    // named after their pages.
    rollupOptions: { input: { main: "index.html", "tray-panel": "tray-panel.html" } },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // The suite runs beside the browser tests and the compiler; on a busy machine a case that
    // takes 50 ms alone can take seconds, and the 5-second default then fails it at random.
    testTimeout: 30000,
    // Each file gets its own module registry. Sharing one worker's modules across files was
    // faster, but a file's module mocks then reached whichever file the scheduler put after it,
    // so the suite passed or failed by the number of cores and the order files were dealt.
    isolate: true,
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
  },
});

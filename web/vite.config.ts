/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";

const version = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")).version as string;

// The executable embeds dist/ and serves it from memory, so the output must not depend on
// anything outside it: relative asset paths, no source maps in the shipped files.
export default defineConfig({
  base: "./",
  define: { __APP_VERSION__: JSON.stringify(version) },
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    target: "es2022",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // Two pages: the application window and the tray panel window.
    rollupOptions: { input: { main: "index.html", trayPanel: "tray-panel.html" } },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // The suite runs beside the browser tests and the compiler; on a busy machine a case that
    // takes 50 ms alone can take seconds, and the 5-second default then fails it at random.
    testTimeout: 30000,
    // The files share one worker's module cache instead of a fresh process each: starting a
    // worker and importing the modules again for each of the sixty-odd files cost five times
    // what the tests themselves take. They hold no state across files (the suite passes with
    // files and cases shuffled), and spies, stubbed globals and variables are undone after each
    // case so that none reaches the next file.
    isolate: false,
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
  },
});

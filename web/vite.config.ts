/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { resolve } from "node:path";

const root = import.meta.dirname;

// One document per route. Each has its own entry in src/documents/, which loads that route's page
// up front and every other page only when a push goes there (src/routing/lazyPages.ts); what
// all pages share lands in shared chunks. 404.html also answers as _not-found.html so either
// name the shell asks for exists.
const documents = [
  "index",
  "capture",
  "import",
  "headphones",
  "generate",
  "audition",
  "404",
  "_not-found",
  "plugin-mockup",
];

// The development server resolves paths the way the shell does, so a route typed into an
// ordinary browser lands on its own document and an unknown one on index.html.
function shellResolution(): Plugin {
  return {
    name: "sonmerith-shell-resolution",
    configureServer(server) {
      server.middlewares.use((req, _res, next) => {
        const [path = "/", query] = (req.url ?? "/").split("?", 2);
        if (path.startsWith("/@") || path.startsWith("/src/") || path.startsWith("/node_modules/")) return next();
        let p = path.endsWith("/") ? path.slice(0, -1) : path;
        if (p === "") p = "/index.html";
        const candidates = [p, `${p}.html`, `${p}/index.html`];
        const found = candidates.find(
          (c) => existsSync(resolve(root, `.${c}`)) || existsSync(resolve(root, `public${c}`)),
        );
        req.url = (found ?? "/index.html") + (query ? `?${query}` : "");
        next();
      });
    },
  };
}

// Vitest keeps the modules it transforms in a folder of the system's temporary folder and
// removes it only when it closes: a run stopped by Ctrl-C or a time-out left it behind (a
// `<random>/web/` of some 200 files each time). Its run gets a temporary folder of its own in the
// build tree instead, removed as the process leaves, also on an interrupt or a termination (the
// signal then ends the process as it would have); what a killed run leaves stays in the build
// tree.
function testRunTemporaryFolder(): void {
  if (!process.env.VITEST) return;
  const folder = resolve(root, "..", "build", "vitest-tmp", String(process.pid));
  mkdirSync(folder, { recursive: true });
  process.env.TMPDIR = folder;
  const remove = () => rmSync(folder, { recursive: true, force: true });
  // Before Vitest's own listeners, which leave at once (process.exit) and skip the rest.
  process.prependListener("exit", remove);
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"] as const) {
    process.prependOnceListener(signal, () => {
      remove();
      // Nobody else takes the signal: it ends the process as it would have.
      if (process.listenerCount(signal) === 0) process.kill(process.pid, signal);
    });
  }
}
testRunTemporaryFolder();

export default defineConfig({
  plugins: [react(), shellResolution()],
  server: { port: 3007, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: Object.fromEntries(documents.map((d) => [d, resolve(root, `${d}.html`)])),
      // Plain names: the pages are embedded in the program, so there is no cache to bust, and a
      // chunk keeps its name from one build to the next (a page's chunk is named after the page's
      // module). Vite's warning about chunks above 500 kB stays on.
      output: {
        entryFileNames: "assets/[name].js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    // jsdom, with Node's abort signals so fetch and Request take them on any Node build.
    environment: "./vitest.environment.ts",
    globals: true,
    // A safety limit, not a judgement of speed: every case runs on fake timers, so how long it
    // takes in real time says only how busy the machine is. Rendering a whole page in jsdom takes
    // well under a second alone and several on two cores shared with builds; Vitest's own 5 s
    // then failed cases that were right.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    setupFiles: ["./vitest.setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
  },
});

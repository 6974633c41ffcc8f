// Page loads through the test bridge: the home page's first contentful paint beside a minimal
// page the same bridge serves the same way (/__bridge/minimal.html: one line painted by a module
// script), in one run, loads interleaved, each in a fresh browser context. Also the script each
// document loads before its own page is shown.
//
//   node browser/bench-pages.mjs            (SONMERITH_BENCH_LOADS=N loads of each, default 11)
//
// Debian's chromium through playwright-core, as the browser suites drive it.
//
// Everything the run puts in the temporary folder (the browser's profile, its traces and
// artifacts, the bridge's HOME) goes into one folder of the run's own, the temporary folder the
// browser and the bridge are given, removed on every way out: the end, a failure, an interrupt.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Bridge, launchBrowser, openPage } from "./bench.mjs";

const work = mkdtempSync(join(tmpdir(), "sonmerith-bench-pages-"));
process.env.TMPDIR = work;

const LOADS = Math.max(3, Number(process.env.SONMERITH_BENCH_LOADS ?? 11));
const HOME = "/";
const MINIMAL = "/__bridge/minimal.html";
const DOCUMENTS = ["/", "/capture", "/import", "/headphones", "/generate", "/audition", "/404"];
const LIMIT_MS = 30_000;

/** The document's first contentful paint, in ms from its navigation start. */
function firstContentfulPaint(page) {
  return page.evaluate(
    (limit) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no first contentful paint")), limit);
        new PerformanceObserver((list, observer) => {
          const entry = list.getEntriesByName("first-contentful-paint")[0];
          if (!entry) return;
          observer.disconnect();
          clearTimeout(timer);
          resolve(entry.startTime);
        }).observe({ type: "paint", buffered: true });
      }),
    LIMIT_MS,
  );
}

/** Bytes of script the document has fetched so far, and how many files. */
function scriptLoaded(page) {
  return page.evaluate(() => {
    const scripts = performance.getEntriesByType("resource").filter((e) => new URL(e.name).pathname.endsWith(".js"));
    return { bytes: scripts.reduce((sum, e) => sum + e.decodedBodySize, 0), files: scripts.length };
  });
}

async function load(browser, origin, path) {
  const page = await openPage(browser);
  try {
    await page.goto(origin + path, { waitUntil: "load" });
    const fcp = await firstContentfulPaint(page);
    const scripts = await scriptLoaded(page);
    if (page.record.errors.length > 0) throw new Error(`${path}: ${page.record.errors.join("; ")}`);
    const csp = await page.cspViolations();
    if (csp.length > 0) throw new Error(`${path}: content security policy: ${csp.join("; ")}`);
    return { fcp, scripts };
  } finally {
    await page.context().close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const ms = (v) => `${v.toFixed(0)} ms`;
const spread = (values) => `[${Math.min(...values).toFixed(0)}..${Math.max(...values).toFixed(0)}]`;
const kb = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;

let bridge = null;
let browser = null;
let ended = null;
/** Ends the browser and the bridge, then removes the run's folder; once, whichever way out comes first. */
const end = () =>
  (ended ??= (async () => {
    await browser?.close().catch(() => undefined);
    await bridge?.stop().catch(() => undefined);
    rmSync(work, { recursive: true, force: true });
  })());
// An interrupt ends the run as its end would, then exits as interrupted.
for (const [signal, code] of [
  ["SIGINT", 130],
  ["SIGTERM", 143],
  ["SIGHUP", 129],
]) {
  process.on(signal, () => void end().finally(() => process.exit(code)));
}
// The last resort (an exit from anywhere): whatever is left of the folder goes.
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

try {
  bridge = await Bridge.start();
  browser = await launchBrowser();
  // The sidecar's start-up would otherwise compete with the first loads.
  await bridge.engineBase();
  // One load of each first, not counted: the browser's own first-use costs.
  await load(browser, bridge.origin, HOME);
  await load(browser, bridge.origin, MINIMAL);

  const home = [];
  const minimal = [];
  for (let i = 0; i < LOADS; i += 1) {
    // Alternate which goes first, so neither always follows the other.
    const order = i % 2 ? [MINIMAL, HOME] : [HOME, MINIMAL];
    for (const path of order) {
      const { fcp } = await load(browser, bridge.origin, path);
      (path === HOME ? home : minimal).push(fcp);
    }
  }

  console.log(`Page loads through the test bridge (${LOADS} loads each, interleaved; median [min..max])`);
  console.log(`  home page first contentful paint     ${ms(median(home))} ${spread(home)}`);
  console.log(`  minimal page first contentful paint  ${ms(median(minimal))} ${spread(minimal)}`);
  const ratio = median(home) / median(minimal);
  console.log(
    `  home ÷ minimal                       ${ratio.toFixed(2)}× (goal ≤ 2×: ${ratio <= 2 ? "met" : "missed"})`,
  );

  console.log("Script each document loads before its page is shown");
  for (const path of DOCUMENTS) {
    const { scripts } = await load(browser, bridge.origin, path);
    console.log(
      `  ${path.padEnd(12)} ${kb(scripts.bytes).padStart(9)} in ${scripts.files} file${scripts.files === 1 ? "" : "s"}`,
    );
  }
} finally {
  await end();
}

// The browser bench: one test bridge (the program on the headless shell, with the test sidecar)
// and one HOME per test, Debian's chromium driven through playwright-core. Never a downloaded
// browser.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { it as nodeIt } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

// ---- Control Surface library suites: the test sidecar's control interface -------------------
/** The test sidecar's control interface at `base` (its README lists the controls). */
export class SidecarControl {
  constructor(base) {
    this.base = base;
  }

  async post(path, body = {}) {
    const res = await fetch(this.base + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`${path}: ${JSON.stringify(answer)}`);
    return answer;
  }

  reset = () => this.post("/test/ui/reset");
  fault = (fault) => this.post("/test/ui/fault", fault);
  seed = (seeds) => this.post("/test/ui/seed", seeds);
  release = (hold) => this.post("/test/ui/release", { hold });
  allDown = (down = true) => this.post("/test/ui/all-down", { down });

  /** The logged page requests, optionally only those with this method and path. */
  async requests(method, path) {
    const { requests } = await (await fetch(this.base + "/test/ui/requests")).json();
    return method ? requests.filter((r) => r.method === method && r.path === path) : requests;
  }
}
// ---- end of the Control Surface library block ------------------------------------------------

export const CHROMIUM = "/usr/bin/chromium";
const ROOT = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..");
export const FOREIGN_SERVER = join(ROOT, "testing", "sidecar", "foreign_server.py");

const BRIDGE =
  process.env.SONMERITH_UI_BRIDGE ?? join(ROOT, "build", "dev", "testing", "ui-bridge", "sonmerith_ui_bridge");
const WRITE_PROFILE =
  process.env.SONMERITH_WRITE_PROFILE ?? join(ROOT, "build", "dev", "testing", "ui-bridge", "sonmerith_write_profile");
/** Where a failed case leaves its record and its pages' Playwright traces (CTest names the build tree's). */
export const ARTIFACTS = process.env.SONMERITH_BROWSER_ARTIFACTS ?? join(ROOT, "build", "dev", "browser-artifacts");

/**
 * A case of node:test with a limit of its own, set for a machine busy with other work: the only
 * clock a case answers to, as its waits wait on events, not on time. `options.timeout` raises it
 * for a case that does a lot of work in real time.
 */
export const CASE_LIMIT_MS = 300_000;
const PLAYWRIGHT_CALL_LIMIT_MS = 150_000;
export function it(name, options, fn) {
  const [opts, body] = typeof options === "function" ? [{}, options] : [options, fn];
  const limit = opts.timeout ?? CASE_LIMIT_MS;
  return nodeIt(name, { ...opts, timeout: limit }, (t) => traced(name, limit, () => body(t)));
}

// ---- What a case that fails leaves behind ---------------------------------------------------
// A case that fails (an assertion, a Playwright call at its limit, or the case at its own) writes
// down, before its browser and bridges go: what it still waited for, each live bridge's calls
// not yet answered, open streams and busy workers, its invocation log and output, and each live
// page's address, text, calls under way and last answers (the status among them), with the
// page's Playwright trace. All of it goes to ARTIFACTS/<suite>/<case>/, and the record to the
// case's output.
const liveBridges = new Set();
const liveContexts = new Set();
const RECORD_MARGIN_MS = 30_000;
// The traces of pages a case closed itself (in a finally, say) wait here until the case ends.
let closedTraces = null;

async function traced(name, limit, body) {
  closedTraces = mkdtempSync(join(tmpdir(), "sonmerith-case-traces-"));
  const mine = closedTraces;
  let passed = false;
  let expire;
  const expired = new Promise((resolve) => {
    expire = setTimeout(resolve, Math.max(limit - RECORD_MARGIN_MS, limit / 2));
  });
  const run = Promise.resolve().then(body);
  try {
    const ended = await Promise.race([run.then(() => null), expired.then(() => "limit")]);
    if (ended === "limit") {
      const where = await recordFailure(name, "it reached its limit");
      const error = new Error(`the case reached its limit while still waiting for ${stillWaiting()}; ${where}`);
      error.recorded = true;
      throw error;
    }
    passed = true;
  } catch (error) {
    if (!error?.recorded) {
      const where = await recordFailure(name, String(error?.stack ?? error));
      if (error instanceof Error) {
        error.message += `\n${where}`;
        error.recorded = true;
      }
    }
    throw error;
  } finally {
    clearTimeout(expire);
    if (passed) rmSync(mine, { recursive: true, force: true });
  }
}

function stillWaiting() {
  return waiting.size === 0 ? "nothing it named" : [...waiting].map(String).join("; ");
}

/** `promise`, or what kept it from answering within `ms`: a record is written even from a stuck page. */
function bounded(promise, ms = 15_000) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ unavailable: `no answer within ${ms} ms` }), ms);
  });
  return Promise.race([Promise.resolve(promise).catch((error) => ({ unavailable: String(error) })), late]).finally(() =>
    clearTimeout(timer),
  );
}

const shown = (value, limit = 4000) => {
  const text = typeof value === "string" ? value : JSON.stringify(value);
  return text.length > limit ? `${text.slice(0, limit)}… (${text.length} characters)` : text;
};

async function recordFailure(name, reason) {
  const suite = basename(process.argv.find((a) => a.endsWith(".test.mjs")) ?? "browser", ".test.mjs");
  const dir = join(ARTIFACTS, suite, `${name.replace(/[^A-Za-z0-9]+/g, "-").slice(0, 80)}-${Date.now()}`);
  mkdirSync(dir, { recursive: true });
  const out = [`case: ${name}`, `ended: ${reason}`, `still waiting for: ${stillWaiting()}`];
  let n = 0;
  for (const bridge of liveBridges) {
    n += 1;
    const pending = await bounded(bridge.json("/__bridge/pending"));
    const calls = await bounded(bridge.json("/__bridge/invocations"));
    out.push(
      `bridge ${n} (${bridge.origin}):`,
      `  calls not yet answered: ${shown(pending.calls ?? pending)}`,
      `  open streams: ${shown(pending.streams ?? null)}; workers: ${shown(pending.workers ?? null)}`,
      `  last calls (of ${Array.isArray(calls) ? calls.length : "?"}):`,
      ...(Array.isArray(calls) ? calls.slice(-25).map((c) => `    ${shown(c, 400)}`) : [`    ${shown(calls)}`]),
      `  output: bridge-${n}.log`,
    );
    writeFileSync(join(dir, `bridge-${n}.log`), bridge.output);
  }
  n = 0;
  for (const context of liveContexts) {
    for (const page of context.pages()) {
      n += 1;
      const seen = await bounded(page.evaluate(PAGE_STATE));
      out.push(
        `page ${n} (${page.url()}):`,
        ...Object.entries(seen).map(([key, value]) => `  ${key}: ${shown(value)}`),
        `  errors: ${shown(page.record?.errors ?? [])}`,
        `  console (last 20): ${shown((page.record?.console ?? []).slice(-20))}`,
      );
    }
    const trace = join(dir, `trace-${n}.zip`);
    context.keptTrace = true;
    const stopped = await bounded(context.tracing.stop({ path: trace }), 60_000);
    out.push(`  Playwright trace: ${stopped?.unavailable ?? trace} (npx playwright-core show-trace ${trace})`);
  }
  for (const closed of closedTraces ? readdirSync(closedTraces) : []) {
    renameSync(join(closedTraces, closed), join(dir, closed));
    out.push(`the trace of a page the case closed: ${join(dir, closed)}`);
  }
  const text = out.join("\n");
  writeFileSync(join(dir, "record.txt"), text + "\n");
  console.error(`---- what the case left behind ----\n${text}\n----`);
  return `its record: ${join(dir, "record.txt")}`;
}

// Runs in the page: what it shows and what it has asked the native side.
const PAGE_STATE = () => {
  const trace = window.__bridgeTrace;
  const brief = (value) => {
    const text = JSON.stringify(value);
    return text && text.length > 1500 ? `${text.slice(0, 1500)}…` : text;
  };
  return {
    title: document.title,
    text: (document.body?.innerText ?? "").slice(0, 3000),
    calls_under_way: trace ? Object.values(trace.pending) : "no bridge transport",
    last_status: trace?.last.systemwide_status ?? null,
    last_answers: trace
      ? Object.fromEntries(
          Object.entries(trace.last).map(([command, e]) => [command, { ...e, answer: brief(e.answer) }]),
        )
      : null,
    stream: trace?.stream ?? null,
  };
};

// Waits end on what they wait for, never on a clock: how long something takes in real time says
// only how busy the machine is. The one limit is each case's own (`it` above), and a wait its
// case has left behind ends with it, naming what it still waited for. Cases in a file run one
// after another, so "the case now running" is one signal.
let caseEnd = new AbortController();
let waiting = new Set();
if (process.env.NODE_TEST_CONTEXT) {
  const { afterEach } = await import("node:test");
  afterEach(() => {
    for (const what of waiting) console.error(`the case ended while still waiting for ${what}`);
    caseEnd.abort();
    caseEnd = new AbortController();
    waiting = new Set();
  });
}

/**
 * Waits for `predicate` (sync or async) to hold, asking again after each answer: for states no
 * event announces (the bridge's and the sidecar's logs, the rig's levels). No budget of its own.
 * `what` names the wait; a function gives the name as things stand when the case ends.
 */
export async function until(predicate, what) {
  const signal = caseEnd.signal;
  const mine = waiting;
  const token = { toString: () => (typeof what === "function" ? what() : what) };
  mine.add(token);
  try {
    for (;;) {
      const value = await predicate();
      if (value) return value;
      if (signal.aborted) throw new Error(`gave up waiting for ${token}: its case ended`);
      // A pause between questions only spares the machine; what is judged is the answer.
      await new Promise((r) => setTimeout(r, 25));
    }
  } finally {
    mine.delete(token);
  }
}

export class Bridge {
  /**
   * Starts a bridge in a HOME of its own. `args` go to the bridge as they are; `mirrorUrl`,
   * `manifestUrl` and `extraCa` point catalog_refresh and fetch_update_manifest elsewhere.
   */
  static async start({ env = {}, resources, rig, args: extraArgs = [], mirrorUrl, manifestUrl, extraCa } = {}) {
    const home = mkdtempSync(join(tmpdir(), "sonmerith-web-"));
    for (const d of ["home", "runtime", "config", "data", "cache"]) mkdirSync(join(home, d), { mode: 0o700 });
    const rigFile = join(home, "rig.json");
    writeFileSync(
      rigFile,
      JSON.stringify(
        rig ?? {
          devices: [
            { uid: "builtin.out", name: "Built-in Output", outputs: [2], transport: "built_in" },
            { uid: "usb", name: "USB Audio", inputs: [2], outputs: [4], transport: "usb" },
          ],
          default_output: "builtin.out",
        },
      ),
    );
    const args = resources ? ["--resources", resources] : [];
    if (mirrorUrl) args.push("--mirror-url", mirrorUrl);
    if (manifestUrl) args.push("--manifest-url", manifestUrl);
    if (extraCa) args.push("--extra-ca", extraCa);
    args.push(...extraArgs);
    const child = spawn(BRIDGE, args, {
      env: {
        ...process.env,
        HOME: join(home, "home"),
        XDG_RUNTIME_DIR: join(home, "runtime"),
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_DATA_HOME: join(home, "data"),
        XDG_CACHE_HOME: join(home, "cache"),
        SONMERITH_SIM_AUDIO: rigFile,
        SONMERITH_SYSTEMWIDE: "1",
        SONMERITH_TEST_SIDECAR_CONTROL: "1",
        ...env,
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    const bridge = new Bridge(child, home);
    try {
      bridge.port = await until(() => {
        // A bridge that refused its options ends at once: say why instead of waiting.
        if (bridge.closed) throw new Error(`the bridge exited with ${child.exitCode}: ${bridge.output}`);
        return bridge.listeningPort();
      }, "the bridge to listen");
    } catch (error) {
      child.kill();
      rmSync(home, { recursive: true, force: true });
      throw error;
    }
    bridge.origin = `http://127.0.0.1:${bridge.port}`;
    liveBridges.add(bridge);
    return bridge;
  }

  constructor(child, home) {
    this.child = child;
    this.home = home;
    this.output = "";
    child.stdout.on("data", (d) => (this.output += d.toString()));
    child.stderr.on("data", (d) => (this.output += d.toString()));
    this.closed = false;
    child.on("close", () => (this.closed = true));
  }

  listeningPort() {
    const m = /LISTENING (\d+)/.exec(this.output);
    return m ? Number(m[1]) : null;
  }

  async json(path, init) {
    const res = await fetch(this.origin + path, init);
    return res.json();
  }

  /** The program's profiles folder in this bridge's HOME. */
  get profilesDir() {
    return join(this.home, "home", "Library", "Application Support", "Sonmerith", "profiles");
  }

  /** Writes a real profile file (a gain ladder) with the test writer. */
  writeProfile(slug, options = []) {
    const done = spawnSync(WRITE_PROFILE, [this.profilesDir, slug, ...options], { encoding: "utf8" });
    if (done.status !== 0) throw new Error(`profile writer failed: ${done.stderr}`);
  }

  /** The test HOME (what the program sees as ~). */
  get homeDir() {
    return join(this.home, "home");
  }

  post(path, body) {
    return this.json(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  }

  /** Runs a command as a page of `document` would: {ok, value}. */
  invoke(command, args = {}, document = "test") {
    return this.post("/__bridge/invoke", { document, command, args });
  }

  /** Opened addresses, emitted events, window, tray clicks, launch at login, save panels. */
  shell() {
    return this.json("/__bridge/shell");
  }

  /** The tray icon: {exists, id, menu: [{id, label, kind, enabled, checked, children}], icon}. */
  tray() {
    return this.json("/__bridge/tray");
  }

  /** The user clicks tray item `id`: {ok} or {ok: false, error}. */
  clickTray(id) {
    return this.post("/__bridge/tray/click", { id });
  }

  /** What the next save panel does: {choose: pathInsideHome}, "cancel" or "drop". */
  scriptSavePanel(script) {
    return this.post("/__bridge/save-panel", { script });
  }

  /**
   * The first item of `document`'s stream ({kind: "event"|"channel", id, payload}) that
   * `predicate` accepts, reading the stream from its start.
   */
  async streamItem(document, predicate) {
    const controller = new AbortController();
    const ended = caseEnd.signal;
    const stop = () => controller.abort();
    ended.addEventListener("abort", stop);
    try {
      const res = await fetch(`${this.origin}/__bridge/stream?document=${encodeURIComponent(document)}`, {
        signal: controller.signal,
      });
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) throw new Error(`the stream of ${document} ended`);
        buffer += decoder.decode(value, { stream: true });
        for (let at = buffer.indexOf("\n\n"); at >= 0; at = buffer.indexOf("\n\n")) {
          const block = buffer.slice(0, at);
          buffer = buffer.slice(at + 2);
          if (!block.startsWith("data: ")) continue;
          const item = JSON.parse(block.slice("data: ".length));
          if (predicate(item)) return item;
        }
      }
    } catch (error) {
      if (ended.aborted) throw new Error(`gave up waiting for an item on the stream of ${document}: its case ended`);
      throw error;
    } finally {
      ended.removeEventListener("abort", stop);
      controller.abort();
    }
  }

  /** A rig control (testing/ui-bridge/src/rig_controls.hpp): {action, …}. */
  rig(body) {
    return this.post("/__bridge/rig", body);
  }

  /**
   * Holds back every call of `command` (before the program sees it) until `releaseCommand`:
   * {ok: true}, or {ok: false, error} when it is already held.
   */
  holdCommand(command) {
    return this.post("/__bridge/hold", { command });
  }

  /** Lets `command`'s held calls go on, in the order they came: {ok: true, released: n}. */
  releaseCommand(command) {
    return this.post("/__bridge/release", { command });
  }

  /** The held commands and how many calls of each wait: [{command, waiting}]. */
  async heldCommands() {
    return (await this.json("/__bridge/hold")).held;
  }

  /** The commands the program received from pages (the rig's own controls left out). */
  async invocations() {
    return (await this.json("/__bridge/invocations")).filter((c) => c.document !== "rig");
  }

  /** The arguments of each `command` the program received from pages, in order. */
  async sent(command) {
    return (await this.invocations()).filter((c) => c.command === command).map((c) => c.args);
  }

  /** The level an output of the rig plays on one channel now, in dBFS (−180 for silence). */
  async heardDb(uid = "usb", channel = 0) {
    const { rms } = await this.rig({ action: "output_rms", uid, channel, frames: 4800 });
    return 20 * Math.log10(Math.max(rms, 1e-9));
  }

  /** Waits for `uid` to play at `db` (±0.5 dB); fails naming the level last heard. */
  async hears(db, what, uid = "usb") {
    let last = null;
    const told = () => `${what}: expected ${db.toFixed(2)} dBFS on ${uid}, last heard ${last?.toFixed(2)}`;
    await until(async () => Math.abs((last = await this.heardDb(uid)) - db) < 0.5, told);
  }

  /** Waits for `uid` to fall silent (under −90 dBFS); fails naming the level last heard. */
  async silent(what, uid = "usb") {
    let last = null;
    await until(
      async () => (last = await this.heardDb(uid)) < -90,
      () => `${what}: expected silence on ${uid}, last heard ${last?.toFixed(2)}`,
    );
  }

  /** The sidecar's base address once the program has published it. */
  async engineBase() {
    const emitted = await until(async () => {
      const { emitted } = await this.shell();
      return emitted.find((e) => e.event === "engine-ready" || e.event === "engine-error");
    }, "the sidecar's start-up outcome");
    if (emitted.event !== "engine-ready") throw new Error(`sidecar failed: ${JSON.stringify(emitted.payload)}`);
    return emitted.payload;
  }

  async stop() {
    liveBridges.delete(this);
    try {
      await fetch(this.origin + "/__bridge/quit", { method: "POST" });
    } catch {
      // already gone
    }
    this.child.stdin.end();
    await new Promise((r) => (this.child.exitCode !== null ? r() : this.child.once("exit", r)));
    rmSync(this.home, { recursive: true, force: true });
  }
}

// The page's way to the native side when its document comes from the bridge: the desktop
// shell's own page-side core (one script for both), carried over HTTP and one event stream.
const PAGE_BRIDGE_CORE = readFileSync(new URL("../../platform/shell/page_bridge.js", import.meta.url), "utf8");
const TRANSPORT = String.raw`(() => {
  if (window.top !== window) return;
  const documentId = crypto.randomUUID();
  // The desktop shell hands a message on before the document that sent it goes away. Over HTTP,
  // only a request marked keepalive outlives its document, so calls made while leaving use it
  // (only then: keepalive bodies are limited to 64 KiB).
  let leaving = false;
  let sent = 0;
  window.addEventListener("pagehide", () => {
    leaving = true;
    // The calls made so far may be dropped with the document; those made from now on are not.
    post("/__bridge/leaving", { document: documentId, through: sent }).catch(() => undefined);
  });
  window.addEventListener("pageshow", () => (leaving = false));
  // What a failed case reads back: the calls under way, each command's last answer (the
  // page's last status among them) and the stream's life, in the page's time.
  const trace = { pending: {}, last: {}, stream: { opened: 0, errors: 0, items: 0, lastItemAt: null } };
  Object.defineProperty(window, "__bridgeTrace", { value: trace });
  // The desktop shell takes a page's messages in order; here each call is a request of its own,
  // so each carries its number and the bridge starts them in that order. A request that fails
  // is reported lost, so that the calls after it do not wait for it.
  const post = (path, body) =>
    fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      keepalive: leaving,
    });
  const deliver = (${PAGE_BRIDGE_CORE})(async ({ command, args }) => {
    const seq = ++sent;
    trace.pending[seq] = { command, args, at: Date.now() };
    let res;
    try {
      try {
        res = await post("/__bridge/invoke", { document: documentId, seq, command, args });
      } catch (error) {
        post("/__bridge/lost", { document: documentId, seq }).catch(() => undefined);
        throw error;
      }
      const answer = await res.json();
      trace.last[command] = { at: Date.now(), answer };
      return answer;
    } catch (error) {
      trace.last[command] = { at: Date.now(), error: String(error) };
      throw error;
    } finally {
      delete trace.pending[seq];
    }
  });
  const stream = new EventSource("/__bridge/stream?document=" + documentId);
  stream.onopen = () => (trace.stream.opened += 1);
  stream.onerror = () => (trace.stream.errors += 1);
  stream.onmessage = (message) => {
    trace.stream.items += 1;
    trace.stream.lastItemAt = Date.now();
    const item = JSON.parse(message.data);
    deliver(item.kind, item.id, item.name, item.payload);
  };
})();`;

const WATCH_CSP = `(() => {
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__cspViolations.push(e.violatedDirective + " " + e.blockedURI));
})();`;

export async function launchBrowser() {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
    "--no-first-run",
    "--headless",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  // The browser gets a home of its own in the run's temporary folder: beside its profile,
  // chromium writes its crash reports under the user's configuration folder, the font cache and
  // GSettings' dconf file under the user's cache folder, and its certificate store under HOME,
  // whatever the profile folder. None of that belongs in the home of the person running the tests.
  const home = mkdtempSync(join(tmpdir(), "sonmerith-browser-home-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_DATA_HOME: join(home, ".local", "share"),
  };
  args.push(`--crash-dumps-dir=${join(home, "crash-reports")}`);
  // No time limit on the launch: a busy machine starts the browser late, not wrongly.
  const browser = await chromium
    .launch({ executablePath: CHROMIUM, headless: true, args, env, timeout: 0 })
    .catch((error) => {
      rmSync(home, { recursive: true, force: true });
      throw error;
    });
  browser.on("disconnected", () => rmSync(home, { recursive: true, force: true }));
  return browser;
}

/** A fresh context and page with the shell's interface; it records errors and CSP reports. */
export async function openPage(browser, { shell = true, initScripts = [] } = {}) {
  const context = await browser.newContext();
  liveContexts.add(context);
  context.on("close", () => liveContexts.delete(context));
  // A context the case closes itself keeps its trace until the case ends.
  const close = context.close.bind(context);
  context.close = async (options) => {
    const into = closedTraces;
    if (into && !context.keptTrace && liveContexts.has(context)) {
      context.keptTrace = true;
      await context.tracing.stop({ path: join(into, `closed-${Date.now()}.zip`) }).catch(() => undefined);
    }
    return close(options);
  };
  // Kept only when the case fails (written by its record, dropped with the context otherwise).
  // DOM snapshots show the page at each step; screenshots would cost a suite a fifth more time.
  await context.tracing.start({ screenshots: false, snapshots: true });
  // Playwright's waits (an element's state, a navigation, an action's target) end on what they
  // wait for; its 30 s default judged the machine's speed. This limit is far beyond any busy
  // machine's delay and below the case's own, so a call that never ends names what it waited for.
  context.setDefaultTimeout(PLAYWRIGHT_CALL_LIMIT_MS);
  if (shell) await context.addInitScript(TRANSPORT);
  await context.addInitScript(WATCH_CSP);
  for (const script of initScripts) await context.addInitScript(script);
  const page = await context.newPage();
  const record = { errors: [], console: [], csp: [] };
  page.on("pageerror", (e) => record.errors.push(String(e)));
  page.on("console", (m) => {
    record.console.push(`${m.type()}: ${m.text()}`);
    if (/Content Security Policy/i.test(m.text())) record.csp.push(m.text());
  });
  page.record = record;
  page.cspViolations = async () => [...record.csp, ...(await page.evaluate(() => window.__cspViolations ?? []))];
  return page;
}

// ---- What a page sends, judged on its own paused clock -------------------------------------
/**
 * An init script recording what the page sends as it goes out, stamped with the page's clock and
 * path: `window.__sends` holds {at, where, method, url, body}, or {at, where, command, args} for
 * an invocation, and `window.__answered` the same entries with `answeredAt` once the whole body
 * is in. With the page clock paused, "nothing yet" is exact rather than a guess about latency.
 */
export const RECORD_SENDS = String.raw`(() => {
  if (window.top !== window) return;
  const sends = [];
  const answered = [];
  const plain = window.fetch.bind(window);
  window.fetch = (input, init = {}) => {
    const url = typeof input === "string" ? input : input.url;
    const method = (init.method ?? "GET").toUpperCase();
    let entry = { at: Date.now(), where: location.pathname, method, url, body: null };
    if (typeof init.body === "string") {
      try { entry.body = JSON.parse(init.body); } catch { entry.body = init.body; }
    }
    if (url.endsWith("/__bridge/invoke") && entry.body) {
      entry = { at: entry.at, where: entry.where, command: entry.body.command, args: entry.body.args };
    }
    sends.push(entry);
    const done = plain(input, init);
    // Answered once the whole body is in, so the page's own reading of it is a task away.
    const answer = () => answered.push({ ...entry, answeredAt: Date.now() });
    done.then((res) => res.clone().text().then(answer, answer), answer);
    return done;
  };
  Object.defineProperty(window, "__sends", { value: sends });
  Object.defineProperty(window, "__answered", { value: answered });
})();`;

/**
 * Pauses an installed page clock `aheadMs` past the page's time. The clock runs on while the
 * target travels to the page, and a target it has already passed is refused: on a busy machine
 * the page's time is read again and the pause asked again, for as long as its case runs.
 */
export async function pauseClockAhead(page, aheadMs) {
  const ended = caseEnd.signal;
  for (;;) {
    const at = (await page.evaluate(() => Date.now())) + aheadMs;
    try {
      return await page.clock.pauseAt(at);
    } catch (error) {
      if (ended.aborted || !String(error).includes("Cannot fast-forward to the past")) throw error;
    }
  }
}

/** Helpers for a page opened with RECORD_SENDS and an installed page clock. */
export function pageProbe(page) {
  return {
    /** The page's time, in ms. */
    now: () => page.evaluate(() => Date.now()),
    /** Pauses the page clock `aheadMs` from now (it runs on its own until then). */
    pauseClock: (aheadMs = 250) => pauseClockAhead(page, aheadMs),
    /** Lets the page finish what it was doing (tasks, renders) without moving its paused clock. */
    settle: () =>
      page.evaluate(async () => {
        for (let i = 0; i < 5; i += 1) {
          await new Promise((r) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = r;
            channel.port2.postMessage(0);
          });
        }
      }),
    /** The page's own record of its sends of `command` (args and page-clock time). */
    pageSent: (command) => page.evaluate((c) => window.__sends.filter((e) => e.command === c), command),
    /** How many of the page's sends of `command` have had their whole answer. */
    pageAnswered: (command) => page.evaluate((c) => window.__answered.filter((e) => e.command === c).length, command),
    /** The page's sends for which the JavaScript expression `source` (over `e`) holds. */
    pageSends: (source) => page.evaluate((src) => window.__sends.filter(new Function("e", `return ${src}`)), source),
  };
}

// Runs browser suites, one file after another: the suites hold the sidecar's port range. With
// file names (as CTest gives them, one suite per test) it runs those; without, every suite.
//
// Everything the suites put in the temporary folder (each case's HOME, the browser's profile,
// artifacts and traces, the loopback servers' files) goes into one folder of this run's, removed
// when the run ends, also when it is interrupted: a case stopped half-way never removes its own.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { constants, tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const named = process.argv.slice(2);
const all = readdirSync(here).filter((f) => f.endsWith(".test.mjs"));
const unknown = named.filter((f) => !all.includes(basename(f)));
if (unknown.length > 0) {
  console.error(`no such browser suite: ${unknown.join(", ")} (the suites: ${all.sort().join(", ")})`);
  process.exit(2);
}
const files = (named.length > 0 ? named.map((f) => basename(f)) : all).sort().map((f) => join(here, f));
const work = mkdtempSync(join(tmpdir(), "sonmerith-browser-"));
// The suites run in a process group of their own (their bridges and browsers with them), so
// that what this run leaves can be ended and removed as a whole: an interrupt, or a signal sent
// to this process alone, is passed on to the group.
const child = spawn(process.execPath, ["--test", "--test-concurrency=1", ...files], {
  stdio: "inherit",
  env: { ...process.env, TMPDIR: work },
  detached: true,
});
const signalGroup = (signal) => {
  try {
    process.kill(-child.pid, signal);
    return true;
  } catch {
    return false; // the group is gone
  }
};
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => signalGroup(signal));
// Ends what is left of the group with `signal`, waiting up to `limitMs` for it to go.
async function endGroup(signal, limitMs) {
  const last = Date.now() + limitMs;
  while (signalGroup(signal) && Date.now() < last) await new Promise((r) => setTimeout(r, 100));
}
child.on("exit", async (code, signal) => {
  // A bridge or browser still running once the runner ended is ended too, before its files go.
  await endGroup("SIGTERM", 30_000);
  await endGroup("SIGKILL", 10_000);
  rmSync(work, { recursive: true, force: true });
  process.exit(code ?? 128 + (constants.signals[signal] ?? 0));
});

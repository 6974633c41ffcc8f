// Runs browser suites, one file after another: the suites hold the sidecar's port range. With
// file names (as CTest gives them, one suite per test) it runs those; without, every suite.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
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
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(result.status ?? 1);

// Where a file sits in src/: its top folder, and whether it is a test or test support. Shared by
// the lint rules that guard the front end's structure.
import { relative, sep } from "node:path";

/** The layers every feature may use; they import no feature themselves. */
export const sharedLayers = new Set(["api", "native", "shared", "systemwide", "testing"]);
/** The folders that assemble the application from the features. */
export const assembly = new Set(["documents", "routing", "pages"]);

/** The src/ folder a file belongs to (the last one on its path), or null outside any. */
export function srcRootOf(file) {
  const marker = `${sep}src${sep}`;
  const at = file.lastIndexOf(marker);
  return at < 0 ? null : file.slice(0, at + marker.length - 1);
}

/** The top folder of `file` under `srcRoot`; null for files directly in src/ or outside it. */
export function topFolder(srcRoot, file) {
  const rel = relative(srcRoot, file);
  if (rel.startsWith("..")) return null;
  const parts = rel.split(sep);
  return parts.length > 1 ? parts[0] : null;
}

/** A test file: its name ends in .test.ts(x) (or names one, without the extension). */
export const isTestFile = (file) => /\.test(\.[cm]?[jt]sx?)?$/.test(file);

/** Test support: a test file, or any file under a folder named testing/. */
export const isTestSupport = (file) => isTestFile(file) || file.split(sep).includes("testing");

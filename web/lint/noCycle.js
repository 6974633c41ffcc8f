// No import cycles in src/. A cycle ties modules into one unit that can only be understood, tested
// and loaded together, and decides which of them runs first by accident. Type-only imports count:
// they tie the files together just the same. The other files' imports are read with TypeScript's
// pre-processor (imports only, no type-check) and kept per file until the file changes.
import ts from "typescript";
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { srcRootOf } from "./srcLayout.js";

const EXTENSIONS = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

/** The file a relative specifier names, or null for a package or a file that is not there. */
function resolveSpecifier(from, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  for (const ending of EXTENSIONS) {
    const candidate = ending.startsWith("/") ? join(base, ending.slice(1)) : base + ending;
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

const known = new Map(); // file → { mtimeMs, imports }

/** The files `file` imports (static, re-exports and dynamic), as read from disk. */
function importsOf(file) {
  let mtimeMs;
  try {
    mtimeMs = statSync(file).mtimeMs;
  } catch {
    return [];
  }
  const cached = known.get(file);
  if (cached && cached.mtimeMs === mtimeMs) return cached.imports;
  const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
  const imports = info.importedFiles.map((i) => resolveSpecifier(file, i.fileName)).filter((f) => f !== null);
  known.set(file, { mtimeMs, imports });
  return imports;
}

/** A path of imports from `start` back to `target`, or null when there is none. */
function pathBack(start, target, srcRoot) {
  const seen = new Set();
  const trail = [];
  const walk = (file) => {
    if (file === target) return true;
    if (seen.has(file) || srcRootOf(file) !== srcRoot) return false;
    seen.add(file);
    trail.push(file);
    for (const next of importsOf(file)) if (walk(next)) return true;
    trail.pop();
    return false;
  };
  return walk(start) ? trail : null;
}

const rule = {
  meta: {
    type: "problem",
    docs: { description: "no import cycles between the files of src/" },
    schema: [],
    messages: { cycle: "Import cycle: {{cycle}}. Move what both sides need below them." },
  },
  create(context) {
    const file = context.filename;
    const srcRoot = srcRootOf(file);
    if (srcRoot === null) return {};
    const name = (f) => relative(srcRoot, f);

    function check(node, source) {
      if (typeof source !== "string") return;
      const target = resolveSpecifier(file, source);
      if (target === null || target === file) return;
      const back = pathBack(target, file, srcRoot);
      if (back)
        context.report({ node, messageId: "cycle", data: { cycle: [file, ...back, file].map(name).join(" → ") } });
    }
    return {
      ImportDeclaration: (node) => check(node, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source.value),
      ExportAllDeclaration: (node) => check(node, node.source.value),
      ImportExpression: (node) => node.source.type === "Literal" && check(node, node.source.value),
    };
  },
};

export default rule;

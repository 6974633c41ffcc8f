// Every stylesheet of the pages ends up in one document, so a class that two stylesheets both
// define gets the rules of both: the wizard's header once drew its step caption in a 6 px box
// because a capture screen styled its progress bar under the same name.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(import.meta.dirname, "..");
const CAPTURE = import.meta.dirname;

function stylesheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return stylesheets(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

/**
 * The classes a stylesheet defines: those that open a compound selector (".a.b" defines "a";
 * "b" only qualifies it), in every selector list, nested at-rules included.
 */
function definedClasses(css: string): Set<string> {
  const withoutComments = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const classes = new Set<string>();
  // Selector text is whatever stands before a "{"; declarations never contain one.
  for (const match of withoutComments.matchAll(/([^{}]*)\{/g)) {
    const selectors = (match[1] ?? "").trim();
    if (selectors.startsWith("@")) continue;
    for (const m of selectors.matchAll(/(^|[\s,>+~])\.(-?[A-Za-z_][\w-]*)/g)) classes.add(m[2] ?? "");
  }
  return classes;
}

describe("the capture wizard's stylesheets", () => {
  it("reads the defining class of each compound selector", () => {
    const css = "/* .note */ .a.b, .c > .d:hover { x: 1 } @media (max-width: 9px) { .e { y: 2 } } .f::after{}";
    expect([...definedClasses(css)].sort()).toEqual(["a", "c", "d", "e", "f"]);
  });

  it("define no class that another stylesheet of the pages defines too", () => {
    const all = stylesheets(SRC).map((path) => ({
      path: relative(SRC, path),
      classes: definedClasses(readFileSync(path, "utf8")),
    }));
    const clashes: string[] = [];
    for (const own of all.filter((s) => s.path.startsWith(relative(SRC, CAPTURE)))) {
      for (const other of all) {
        if (other.path === own.path) continue;
        for (const name of own.classes)
          if (other.classes.has(name)) clashes.push(`.${name}: ${own.path} and ${other.path}`);
      }
    }
    expect(clashes).toEqual([]);
  });
});

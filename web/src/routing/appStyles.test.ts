import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Vitest runs in web/.
const src = resolve(process.cwd(), "src");
const here = join(src, "routing");

function styleSheetsUnder(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(".css"))
    .map((entry) => relative(src, join(entry.parentPath, entry.name)));
}

describe("the one style sheet", () => {
  const listed = [
    ...readFileSync(join(here, "appStyles.ts"), "utf8").matchAll(/^import "(\.\.?\/[^"]+\.css)";$/gm),
  ].map((match) => relative(src, join(here, match[1] ?? "")));

  it("takes in every style sheet of the pages once, styles.css last", () => {
    expect(new Set(listed).size).toBe(listed.length);
    expect([...listed].sort()).toEqual(styleSheetsUnder(src).sort());
    expect(listed.at(-1)).toBe("styles.css");
  });
});

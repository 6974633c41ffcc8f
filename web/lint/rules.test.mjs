// The structure rules on planted faults: each fault is linted with the project's own config, as
// `npm run lint` lints src/, and must be refused with its rule's message; the same import from
// where it is allowed must pass. The fixtures' src/ stands in for web/src. The tooling's own
// scripts are held to the oldest Node.js the set-up admits, which this file runs on too.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";

const web = fileURLToPath(new URL("..", import.meta.url));
const fixtures = join(web, "lint", "fixtures");
const eslint = new ESLint({ cwd: fixtures, overrideConfigFile: join(web, "eslint.config.js"), ignore: false });

/** The messages of the project's own rules for `code` placed at src/`file`, as "rule: message". */
async function verdict(file, code) {
  const [result] = await eslint.lintText(code, { filePath: join(fixtures, "src", file) });
  return result.messages.filter((m) => m.ruleId?.startsWith("sonmerith/")).map((m) => `${m.ruleId}: ${m.message}`);
}

const importPage = 'import { pageName } from "../generate/page";\nexport const planted = pageName;\n';

describe("the feature boundary", () => {
  for (const layer of ["api", "native", "shared", "systemwide"]) {
    it(`refuses ${layer}/ importing a feature`, async () => {
      assert.deepEqual(await verdict(`${layer}/planted.ts`, importPage), [
        `sonmerith/feature-boundary: The shared layer '${layer}' may not import from 'generate': the features build on it, not the other way round.`,
      ]);
    });
  }

  it("refuses a feature importing another feature", async () => {
    assert.deepEqual(await verdict("audition/planted.ts", importPage), [
      "sonmerith/feature-boundary: 'audition' may not import from the 'generate' feature: move what both need to api/, native/, shared/ or systemwide/.",
    ]);
  });

  it("lets a feature import the shared layers, and the assembling folders import a feature", async () => {
    const shared =
      'import { api } from "../api/client";\nimport { invoke } from "../native/commands";\nexport { api, invoke };\n';
    assert.deepEqual(await verdict("generate/planted.ts", shared), []);
    assert.deepEqual(await verdict("routing/planted.ts", importPage), []);
  });
});

describe("import cycles", () => {
  it("refuses both ends of a cycle, type-only imports included", async () => {
    const results = await eslint.lintFiles([join(fixtures, "src", "targets")]);
    const found = results
      .flatMap((r) => r.messages.filter((m) => m.ruleId === "sonmerith/no-cycle").map((m) => m.message))
      .sort();
    assert.deepEqual(found, [
      "Import cycle: targets/cycleA.ts → targets/cycleB.ts → targets/cycleA.ts. Move what both sides need below them.",
      "Import cycle: targets/cycleB.ts → targets/cycleA.ts → targets/cycleB.ts. Move what both sides need below them.",
    ]);
  });

  it("lets a one-way import through", async () => {
    assert.deepEqual(
      await verdict("routing/oneWay.ts", 'import type { A } from "../targets/cycleA";\nexport type { A };\n'),
      [],
    );
  });
});

describe("test support", () => {
  const vitest = 'import { vi } from "vitest";\nexport const spy = vi.fn();\n';
  const library = 'import { render } from "@testing-library/react";\nexport { render };\n';
  const rig = 'import { rig } from "./testing/rig";\nexport { rig };\n';

  it("refuses a product file importing a test framework or test support", async () => {
    assert.deepEqual(await verdict("systemwide/rig.ts", vitest), [
      "sonmerith/test-support: 'vitest' is a test framework: only test files and testing/ folders may import it.",
    ]);
    assert.deepEqual(await verdict("capture/screens/rig.tsx", library), [
      "sonmerith/test-support: '@testing-library/react' is a test framework: only test files and testing/ folders may import it.",
    ]);
    assert.deepEqual(await verdict("systemwide/planted.ts", rig), [
      "sonmerith/test-support: './testing/rig' is test support: only test files and testing/ folders may import it.",
    ]);
  });

  it("lets test files and testing/ folders import them", async () => {
    assert.deepEqual(await verdict("systemwide/testing/rig.ts", vitest), []);
    assert.deepEqual(await verdict("systemwide/monitoring.test.ts", vitest + rig), []);
  });
});

describe("the tooling's own scripts", () => {
  /** The messages of the Node.js version rules for `code` in a script of the tooling's own. */
  async function onOldestNode(code) {
    const [result] = await eslint.lintText(code, { filePath: join(fixtures, "planted.mjs") });
    return result.messages.filter((m) => m.ruleId?.startsWith("n/")).map((m) => m.ruleId);
  }

  it("are held to the oldest Node.js the set-up admits", async () => {
    const installDeps = await readFile(join(web, "..", "scripts", "install-deps"), "utf8");
    const needed = /^node_needed=([0-9.]+)$/m.exec(installDeps)?.[1];
    assert.ok(needed, "scripts/install-deps names the oldest Node.js it admits");
    const { engines } = JSON.parse(await readFile(join(web, "package.json"), "utf8"));
    assert.equal(engines.node, `>=${needed}`);
  });

  const cases = [
    ["a path from the module's own folder", "export const web = import.meta.dirname;\n", ["node-builtins"]],
    [
      "a built-in module's newer function",
      'import { styleText } from "node:util";\nstyleText("red", "x");\n',
      ["node-builtins"],
    ],
    [
      "a newer language built-in",
      "export const byKind = Object.groupBy([], (x) => x);\n",
      ["es-builtins", "es-syntax"],
    ],
    ["newer syntax", "export const letters = /[\\p{L}--[a-z]]/v;\n", ["es-syntax"]],
  ];
  for (const [what, code, rules] of cases) {
    it(`refuses ${what} newer than that`, async () => {
      assert.deepEqual(
        await onOldestNode(code),
        rules.map((rule) => `n/no-unsupported-features/${rule}`),
      );
    });
  }

  it("lets through what that Node.js has", async () => {
    const code =
      'import { fileURLToPath } from "node:url";\nexport const web = fileURLToPath(new URL("..", import.meta.url));\n' +
      "export const last = [1, 2].at(-1);\n";
    assert.deepEqual(await onOldestNode(code), []);
  });
});

// The accessibility audit of a page as it stands: axe-core (from the npm registry, locked in
// package-lock.json) injected into the page under test and run over the whole document. Only the
// two highest impacts count; what they are and where they sit comes back as text a failure can
// show whole.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

/** The impacts a page may not have. */
export const BLOCKING_IMPACTS = ["critical", "serious"];

/**
 * Waits for the page's entrances to end (fades, slides, transitions): colours are judged as they
 * stay, not half-way in. Animations that never end (a pulse, the wordmark's shimmer) are not
 * waited for.
 */
export function settleAnimations(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

/**
 * The page's violations of `impacts`, each {id, impact, help, nodes: [{target, summary}]}, once
 * its entrances have ended. The script is injected once per document; a navigation brings a
 * fresh one.
 */
export async function axeViolations(page, { impacts = BLOCKING_IMPACTS } = {}) {
  await settleAnimations(page);
  if (!(await page.evaluate(() => typeof window.axe === "object"))) {
    await page.evaluate(AXE_SOURCE);
  }
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(" "), impact: n.impact, summary: n.failureSummary })),
    }));
  });
  return violations
    .map((v) => ({ ...v, nodes: v.nodes.filter((n) => impacts.includes(n.impact ?? v.impact)) }))
    .filter((v) => v.nodes.length > 0);
}

/** One line per violation and one indented line per element it names. */
export function describeViolations(violations) {
  return violations
    .map(
      (v) =>
        `${v.impact} ${v.id}: ${v.help}\n` +
        v.nodes.map((n) => `    ${n.target}: ${String(n.summary ?? "").replace(/\s+/g, " ")}`).join("\n"),
    )
    .join("\n");
}

/** Fails, naming every violation, unless the page has none of a blocking impact. */
export async function assertNoBlockingViolations(page, where) {
  const violations = await axeViolations(page);
  assert.equal(violations.length, 0, `${where}:\n${describeViolations(violations)}`);
}

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { setDocumentVisibility } from "../testing/visibility";
import { documentVisibility, HIDDEN_PAGE_CLASS, pauseAnimationsWhileHidden } from "./pageVisibility";

describe("page visibility", () => {
  afterEach(() => setDocumentVisibility("visible"));

  it("reports hiding and showing, and stops reporting once unsubscribed", () => {
    const seen: boolean[] = [];
    const unsubscribe = documentVisibility.subscribe((v) => seen.push(v));
    setDocumentVisibility("hidden");
    expect(documentVisibility.visible()).toBe(false);
    setDocumentVisibility("visible");
    unsubscribe();
    setDocumentVisibility("hidden");
    expect(seen).toEqual([false, true]);
  });

  it("marks the root while hidden, so the stylesheet pauses every animation, and unmarks it when shown", () => {
    const root = document.createElement("div");
    setDocumentVisibility("hidden");
    const undo = pauseAnimationsWhileHidden(root);
    expect(root.classList.contains(HIDDEN_PAGE_CLASS)).toBe(true);
    setDocumentVisibility("visible");
    expect(root.classList.contains(HIDDEN_PAGE_CLASS)).toBe(false);
    setDocumentVisibility("hidden");
    expect(root.classList.contains(HIDDEN_PAGE_CLASS)).toBe(true);
    undo();
    expect(root.classList.contains(HIDDEN_PAGE_CLASS)).toBe(false);
  });

  it("the stylesheet pauses every animation under the mark", () => {
    const css = readFileSync(resolve(process.cwd(), "src/styles.css"), "utf8");
    const rule = new RegExp(
      `\\.${HIDDEN_PAGE_CLASS} \\*,\\s*\\.${HIDDEN_PAGE_CLASS} \\*::before,\\s*\\.${HIDDEN_PAGE_CLASS} \\*::after\\s*\\{\\s*animation-play-state: paused !important;\\s*\\}`,
    );
    expect(css).toMatch(rule);
  });
});

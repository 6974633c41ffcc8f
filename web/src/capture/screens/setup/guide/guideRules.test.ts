import { afterEach, describe, expect, it } from "vitest";
import { clampPage, readGuideDismissed, writeGuideDismissed } from "./guideRules";

const KEY = "sonmerith.capture.guideDismissed.v1";

describe("guide page index", () => {
  it.each([
    [0, 0],
    [1, 1],
    [5, 1],
    [-3, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("%s clamps to %s of two pages", (index, page) => {
    expect(clampPage(index, 2)).toBe(page);
  });
});

describe("guide dismissal flag", () => {
  afterEach(() => localStorage.clear());

  it.each([
    ["1", true],
    ["true", false],
    ["0", false],
    [null, false],
  ])("stored %s reads %s", (stored, dismissed) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    expect(readGuideDismissed()).toBe(dismissed);
  });

  it("writes 1 when set and removes the key when cleared", () => {
    writeGuideDismissed(true);
    expect(localStorage.getItem(KEY)).toBe("1");
    writeGuideDismissed(false);
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

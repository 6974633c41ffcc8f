import { describe, expect, it } from "vitest";
import { nextPosition } from "../../../flow/flowState";
import {
  capturedTexts,
  failureLines,
  failureText,
  isCancellation,
  placeText,
  progressStep,
  reviewTexts,
} from "./captureRules";

describe("positions", () => {
  it.each([
    ["P1", "at the centre sweet-spot", "P2"],
    ["P2", "10 cm LEFT of centre", "P3"],
    ["P3", "10 cm RIGHT of centre", null],
  ] as const)("%s is %s, then %s", (p, place, next) => {
    expect(placeText(p)).toBe(place);
    expect(nextPosition(p)).toBe(next);
  });

  it.each([
    ["P1", "Move mic to 10 cm LEFT of centre when ready.", "Next → P2", "Keep & continue → P2"],
    ["P2", "Move mic to 10 cm RIGHT of centre when ready.", "Next → P3", "Keep & continue → P3"],
    [
      "P3",
      "All 3 positions captured — continue to qualification.",
      "Continue to qualification →",
      "Keep & continue to qualification →",
    ],
  ] as const)("%s's result and review texts", (p, moveOn, nextButton, keep) => {
    expect(capturedTexts(p)).toEqual({ heading: `✓ ${p} captured`, moveOn, nextButton });
    expect(reviewTexts(p)).toEqual({ heading: `✓ ${p} already captured`, keepButton: keep });
  });
});

describe("capture failures", () => {
  it.each([
    ["cancelled", true],
    ["Capture CANCELLED by user", true],
    [{ kind: "cancelled" }, true],
    [{ kind: "device", message: "was Cancelled" }, true],
    [new Error("capture cancelled"), true],
    [{ kind: "device", detail: "cancelled" }, false],
    ["device gone", false],
    [null, false],
  ])("%o is a cancellation: %s", (failure, yes) => {
    expect(isCancellation(failure)).toBe(yes);
  });

  it.each([
    [new Error("upload failed 500"), "upload failed 500"],
    [new Error(""), "capture failed"],
    [{ kind: "device", detail: "x" }, "capture failed"],
    ["plain text", "capture failed"],
  ])("%o reads %s", (failure, text) => {
    expect(failureText(failure, "capture failed")).toBe(text);
  });

  it("lists the error and each side that did not pass, with its reason or failed", () => {
    expect(failureLines("boom", null)).toEqual(["boom"]);
    expect(
      failureLines(null, { l: { passed: false, reason: "long sweep not found after its start" }, r: { passed: true } }),
    ).toEqual(["L: long sweep not found after its start"]);
    expect(failureLines(null, { l: { passed: false }, r: { passed: false, reason: "" } })).toEqual([
      "L: failed",
      "R: failed",
    ]);
  });
});

describe("capture progress bar", () => {
  it("eases 6 % of the way toward elapsed ÷ 52.2 s, capped at 97 %", () => {
    expect(progressStep(0, 5220)).toBeCloseTo(0.6, 9);
    expect(progressStep(50, 26100)).toBeCloseTo(50, 9);
    expect(progressStep(96, 120_000)).toBeCloseTo(96.06, 9);
    let shown = 0;
    for (let t = 50; t <= 300_000; t += 50) shown = progressStep(shown, t);
    expect(shown).toBeCloseTo(97, 6);
  });
});

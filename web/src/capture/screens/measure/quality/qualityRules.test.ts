import { describe, expect, it } from "vitest";
import { isMissingRefusal, missingNote, missingPositions, readQualification, shownScores } from "./qualityRules";

describe("quality rows", () => {
  it("shows known scores in table order, skipping absent and unknown keys", () => {
    const rows = shownScores({ repeatability: 0.5, other: 1, completeness: 1 });
    expect(rows.map((r) => r.label)).toEqual(["Completeness", "Repeatability"]);
  });

  it.each([
    [1.3, 100, "1.30"],
    [-0.2, 0, "-0.20"],
    [0.456, 45.6, "0.46"],
    [0, 0, "0.00"],
  ])("a score of %d fills %d %% and reads %s", (value, fill, text) => {
    const [row] = shownScores({ signal_quality: value });
    expect(row?.fill).toBeCloseTo(fill, 9);
    expect(row?.text).toBe(text);
  });

  it("all seven rows in order", () => {
    const all = Object.fromEntries(
      [
        "capture_noise_score",
        "lr_consistency",
        "signal_quality",
        "timing_integrity",
        "repeatability",
        "mic_calibration",
        "completeness",
      ].map((k) => [k, 0.5]),
    );
    expect(shownScores(all).map((r) => r.label)).toEqual([
      "Completeness",
      "Mic calibration",
      "Repeatability",
      "Timing integrity",
      "Signal quality",
      "L/R consistency",
      "Capture noise",
    ]);
  });

  it("reads the answer's fields with their types only", () => {
    expect(
      readQualification({ capability: "full", confidence: 0.8, dimensions: { a: 1, b: "x" }, warnings: ["w"] }),
    ).toEqual({
      capability: "full",
      confidence: 0.8,
      dimensions: { a: 1 },
      warnings: ["w"],
    });
    expect(readQualification(null).warnings).toEqual([]);
  });
});

describe("missing positions", () => {
  it.each([
    [
      ["P1", "P3"],
      ["P2"],
      "Position P2 was cleared for a retake and hasn't been captured yet. Capture it to finish — the other positions are kept.",
    ],
    [
      ["P1"],
      ["P2", "P3"],
      "Positions P2, P3 haven't been captured yet. Capture them to finish — the other positions are kept.",
    ],
  ])("completed %o leaves %o missing: %s", (completed, missing, note) => {
    expect(missingPositions(completed)).toEqual(missing);
    expect(missingNote(missingPositions(completed))).toBe(note);
  });

  it("recognises the refusal only by its words and only with a position missing", () => {
    const text = "complete all 3 positions before qualifying (missing: P2)";
    expect(isMissingRefusal(text, ["P2"])).toBe(true);
    expect(isMissingRefusal(text, [])).toBe(false);
    expect(isMissingRefusal("session not found", ["P2"])).toBe(false);
  });
});

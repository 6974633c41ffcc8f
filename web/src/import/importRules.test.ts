import { describe, expect, it } from "vitest";
import { autoAssign, slotFromName, type Measurement } from "./autoAssign";
import { dropOnSlot, type SlotKey } from "./slots";
import {
  buildSummary,
  calFailureNote,
  collectNotes,
  dimensionLabel,
  isSessionFileName,
  qualifyWarnings,
  sizeText,
  timingWarnings,
} from "./summary";

const m = (id: string, name = id, extra: Partial<Measurement> = {}): Measurement => ({ id, name, ...extra });

describe("names to slots", () => {
  it.each([
    ["L_P1", "P1_L"],
    ["R_P1", "P1_R"],
    ["L-P2", "P2_L"],
    ["R P2", "P2_R"],
    ["P3L", "P3_L"],
    ["P3_R", "P3_R"],
    ["L1", "P1_L"],
    ["r3", "P3_R"],
    ["R2 sweep", "P2_R"],
    ["r1 p3", "P3_R"],
    ["left p2", "P2_L"],
    ["Sweep P1 right", "P1_R"],
    ["L12", null],
    ["Sweep 1", null],
    ["P2", null],
    ["centre L", null],
  ])("%s reads as %s", (name, slot) => {
    expect(slotFromName(name)).toBe(slot);
  });

  it("fills all six slots from the measuring program's names", () => {
    const list = ["L_P1", "R_P1", "L-P2", "R P2", "P3L", "P3_R"].map((name, i) => m(`m${i}`, name));
    expect([...autoAssign(list)]).toEqual([
      ["m0", "P1_L"],
      ["m1", "P1_R"],
      ["m2", "P2_L"],
      ["m3", "P2_R"],
      ["m4", "P3_L"],
      ["m5", "P3_R"],
    ]);
  });

  it("leaves the second claimant of a slot unassigned", () => {
    const assignment = autoAssign([m("a", "L_P1"), m("b", "L1"), m("c", "noise")]);
    expect([...assignment]).toEqual([["a", "P1_L"]]);
  });
});

describe("dropping a chip", () => {
  const start = new Map<string, SlotKey>([
    ["a", "P1_L"],
    ["b", "P1_R"],
  ]);

  it.each<[string, string, SlotKey, Array<[string, SlotKey]>]>([
    [
      "an assigned chip on an occupied slot swaps them",
      "a",
      "P1_R",
      [
        ["a", "P1_R"],
        ["b", "P1_L"],
      ],
    ],
    [
      "an unassigned chip on an occupied slot unassigns the holder",
      "c",
      "P1_L",
      [
        ["b", "P1_R"],
        ["c", "P1_L"],
      ],
    ],
    [
      "a chip on an empty slot moves there",
      "a",
      "P3_R",
      [
        ["a", "P3_R"],
        ["b", "P1_R"],
      ],
    ],
    [
      "a chip on its own slot changes nothing",
      "a",
      "P1_L",
      [
        ["a", "P1_L"],
        ["b", "P1_R"],
      ],
    ],
  ])("%s", (_, id, slot, expected) => {
    const next = dropOnSlot(start, id, slot);
    expect([...next].sort()).toEqual(expected);
    expect([...start]).toEqual([
      ["a", "P1_L"],
      ["b", "P1_R"],
    ]);
  });
});

const FULL_ANSWER = {
  confidence: { overall: 0.8765, completeness: 1 },
  capability: "full",
  repeatability_l: { num_repeats: 3, passed: true },
  repeatability_r: { num_repeats: 3, passed: true },
  validation: { timing_coherent: true },
  mic_calibration: 0.5,
  repeatability: 0.9,
  timing_integrity: 0.75,
  signal_quality: 0.66,
  lr_consistency: 0.42,
  warnings: ["Low SNR on R_P1"],
};

describe("the summary", () => {
  it("reads the answer's top-level dimensions and labels them", () => {
    const s = buildSummary(FULL_ANSWER, 6);
    expect(s).toMatchObject({
      confidence: 0.8765,
      capability: "Full",
      positions: "3L + 3R",
      measurementCount: 6,
      repeatability: "Passed",
      frequencyRange: "20–24k Hz",
      sampleRate: "48 kHz",
      speakerRolloff: "—",
    });
    expect(s.dimensions.map((d) => [d.label, d.value])).toEqual([
      ["Completeness", 1],
      ["Mic Cal", 0.5],
      ["Repeatability", 0.9],
      ["Timing", 0.75],
      ["Signal Quality", 0.66],
      ["L/R consistency", 0.42],
    ]);
  });

  it("counts a missing side as 0 with warnings and flags incoherent timing", () => {
    const s = buildSummary({ ...FULL_ANSWER, repeatability_l: undefined, validation: { timing_coherent: false } }, 5);
    expect(s.positions).toBe("0L + 3R");
    expect(s.repeatability).toBe("Warnings");
    expect(s.frequencyRange).toBe("Timing warning");
    expect(buildSummary({ ...FULL_ANSWER, repeatability_r: { num_repeats: 3, passed: false } }, 6).repeatability).toBe(
      "Warnings",
    );
  });

  it("shows an unknown capability key as it came", () => {
    expect(buildSummary({ ...FULL_ANSWER, capability: "magnitude_first" }, 6).capability).toBe("Tone");
    expect(buildSummary({ ...FULL_ANSWER, capability: "odd" }, 6).capability).toBe("odd");
  });

  it("splits keys into capitalised words", () => {
    expect(dimensionLabel("lr_consistency")).toBe("L/R consistency");
  });

  it("fails on answers without their warnings", () => {
    expect(timingWarnings({ timing_pattern: { warnings: ["w"] } })).toEqual(["w"]);
    expect(() => timingWarnings({})).toThrow();
    expect(() => timingWarnings({ timing_pattern: {} })).toThrow();
    expect(qualifyWarnings(FULL_ANSWER)).toEqual(["Low SNR on R_P1"]);
    expect(() => qualifyWarnings({ ...FULL_ANSWER, warnings: undefined })).toThrow();
  });

  it("orders notes: geometry, calibration, qualify", () => {
    expect(collectNotes(["g1", "g2"], "Mic cal upload failed: x", ["q1"])).toEqual([
      "g1",
      "g2",
      "Mic cal upload failed: x",
      "q1",
    ]);
    expect(collectNotes([], null, ["q1"])).toEqual(["q1"]);
  });
});

describe("small texts", () => {
  it.each([
    ["Unsupported format", "Mic cal upload failed: Unsupported format"],
    ["Mic cal upload failed: 500", "Mic cal upload failed: 500"],
  ])("a calibration failure %j becomes the note %j", (message, note) => {
    expect(calFailureNote(message)).toBe(note);
  });

  it.each([
    ["room.mdat", true],
    ["ROOM.MDAT", true],
    ["notes.txt", false],
    ["room.mdat.txt", false],
  ])("%s is a session file: %s", (name, ok) => {
    expect(isSessionFileName(name)).toBe(ok);
  });

  it("prints sizes in MiB with one decimal", () => {
    expect(sizeText(3 * 1024 * 1024 + 200 * 1024)).toBe("3.2 MB");
  });
});

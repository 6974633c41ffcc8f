import { describe, expect, it } from "vitest";
import {
  ACCENT,
  AMBER,
  RED,
  captureMode,
  chevronXs,
  graphicCaption,
  graphicLabel,
  micColour,
  micX,
  offsetToX,
} from "./graphicRules";

describe("position graphic geometry", () => {
  it.each([
    [0, 160],
    [-10, 160 - 10 / 0.15],
    [10, 160 + 10 / 0.15],
    [21.9, 306],
    [-21.9, 14],
    [-40, 14],
    [Number.NaN, 160],
  ])("offset %d cm draws the mic at x %d", (cm, x) => {
    expect(micX(cm)).toBeCloseTo(x, 9);
  });

  it("maps one centimetre to 6⅔ units without clamping the target", () => {
    expect(offsetToX(3)).toBeCloseTo(180, 9);
    expect(offsetToX(-30)).toBeCloseTo(-40, 9);
  });

  it.each([
    [0, ACCENT],
    [2, ACCENT],
    [2.01, AMBER],
    [10, AMBER],
    [10.5, RED],
  ])("a mic %d cm from the target is %s", (d, colour) => {
    expect(micColour(d)).toBe(colour);
  });

  it("runs chevrons 14 units apart toward the target, none when within tolerance or short of room", () => {
    expect(chevronXs(100, 160, 9)).toEqual([114, 128, 142, 156]);
    expect(chevronXs(200, 160, 6)).toEqual([186, 172]);
    expect(chevronXs(100, 160, 1.5)).toEqual([]);
    expect(chevronXs(14, 18, 30)).toEqual([]);
  });
});

describe("position graphic words", () => {
  it.each([
    [0, 0, "centered", "Mic on target"],
    [0.04, 0, "centered", "Mic on target"],
    [-10.02, -10, "on target", "Mic on target"],
    [1.26, 0, "1.3 cm to go", "Mic right of target by 1.3 cm"],
    [-9, -10, "1.0 cm to go", "Mic right of target by 1.0 cm"],
    [-12, -10, "2.0 cm to go", "Mic left of target by 2.0 cm"],
  ])("centering at %d cm for target %d reads %s / %s", (mic, target, caption, label) => {
    expect(graphicCaption("centering", mic, target)).toBe(caption);
    expect(graphicLabel("centering", mic, target)).toBe(label);
  });

  it.each([
    ["P1", "P1 — the sweet-spot", "Capture position capture-p1"],
    ["P2", "P2 — 10 cm left of the sweet-spot", "Capture position capture-p2"],
    ["P3", "P3 — 10 cm right of the sweet-spot", "Capture position capture-p3"],
  ] as const)("capture mode of %s reads %s", (position, caption, label) => {
    const mode = captureMode(position);
    expect(graphicCaption(mode, 0, 0)).toBe(caption);
    expect(graphicLabel(mode, 0, 0)).toBe(label);
  });
});

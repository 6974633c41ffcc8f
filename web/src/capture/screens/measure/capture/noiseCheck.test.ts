import { describe, expect, it } from "vitest";
import {
  DEAD_MIC_TEXT,
  closeMarginNote,
  dbToAmplitude,
  judgeNoise,
  noiseLevelDb,
  noisePanelHeading,
  noiseSample,
} from "./noiseCheck";

const levelOf = (db: number, count = 30) => noiseLevelDb(Array.from({ length: count }, () => dbToAmplitude(db)));

describe("noise level", () => {
  it("is the RMS of the sampled amplitudes in dBFS", () => {
    expect(levelOf(-30)).toBeCloseTo(-30, 6);
    // Half the samples at −20 dBFS and half silent: the power halves, 3 dB down.
    const mixed = [...Array(15).fill(dbToAmplitude(-20)), ...Array(15).fill(0)] as number[];
    expect(noiseLevelDb(mixed)).toBeCloseTo(-20 - 10 * Math.log10(2), 6);
  });

  it("reads −240 dBFS with no samples or only −120 dBFS samples folded to nothing", () => {
    expect(noiseLevelDb([])).toBeCloseTo(-240, 6);
    expect(levelOf(-120)).toBeCloseTo(-120, 3);
  });
});

describe("noise sample", () => {
  it("is the latest reading's amplitude, or nothing when its window heard nothing", () => {
    expect(noiseSample({ rmsDb: -20, heard: true })).toBeCloseTo(0.1, 12);
    // Digital silence was heard: it is a level.
    expect(noiseSample({ rmsDb: -120, heard: true })).toBeCloseTo(1e-6, 12);
    expect(noiseSample({ rmsDb: -120, heard: false })).toBeNull();
  });
});

describe("noise verdict", () => {
  it.each([
    // [noise, reference, meter failed, verdict, margin]
    [-120, -21, false, "dead", null],
    [-91, -21, false, "dead", null],
    [-50, -21, true, "dead", null],
    [-30, -21, false, "close", 9],
    [-25, -21, false, "noisy", 4],
    [-19, -21, false, "noisy", -2],
    [-36, -21, false, "quiet", 15],
    [-45, null, false, "quiet", null],
    [-35, null, false, "noisy", null],
    [-35, Number.NaN, false, "noisy", null],
  ] as const)("noise %d against %s (meter failed %s) is %s", (noise, ref, failed, kind, margin) => {
    const v = judgeNoise(noise, ref, failed);
    expect(v.kind).toBe(kind);
    if (margin === null) expect(v.marginDb).toBeNull();
    else expect(v.marginDb).toBeCloseTo(margin, 9);
  });

  it("a silent meter's −120 dBFS samples are a dead microphone", () => {
    expect(judgeNoise(levelOf(-120), -21, false).kind).toBe("dead");
    expect(DEAD_MIC_TEXT).toBe(
      "The mic isn't delivering any signal. Check it's connected and selected as the input, then retake.",
    );
  });
});

describe("noise texts", () => {
  it.each([
    [-25, -21, "Background noise is within 4 dB of the test signal."],
    [-19, -21, "Background noise is 2 dB louder than the test signal."],
    [-18.5, -21, "Background noise is 3 dB louder than the test signal."],
    [-26.7, -21, "Background noise is within 5 dB of the test signal."],
    [-35.4, null, "Background noise is high (-35 dBFS)."],
  ] as const)("noise %d against %s reads %s", (noise, ref, text) => {
    // The level goes through the meter's amplitudes, as on the screen.
    expect(noisePanelHeading(judgeNoise(levelOf(noise), ref, false))).toBe(text);
  });

  it("names the close margin rounded down", () => {
    const v = judgeNoise(levelOf(-30), -21, false);
    expect(v.kind).toBe("close");
    expect(closeMarginNote(v.marginDb as number)).toBe(
      "Noise floor is only 9 dB under the test signal (15 or more is ideal). Capturing anyway; the noise score will show it. If the room is quiet, that is the mic's own hiss: a little more monitor volume and a redo of the mic-gain step lifts it.",
    );
    expect(closeMarginNote(14.9)).toMatch(/^Noise floor is only 14 dB under/);
  });
});

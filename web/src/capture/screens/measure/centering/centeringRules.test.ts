import { describe, expect, it } from "vitest";
import {
  FRESH_JUDGEMENT,
  centeringHeading,
  holdPlace,
  judgeReading,
  pingErrorText,
  primaryLabel,
  statusText,
  streakText,
  type Judgement,
} from "./centeringRules";

function run(offsets: number[], target = 0) {
  let j: Judgement = FRESH_JUDGEMENT;
  return offsets.map((o) => {
    const v = judgeReading(j, o, target);
    j = v;
    return v;
  });
}

describe("centering judgement", () => {
  it("three readings within 0.05 cm advance after the third", () => {
    const v = run([0.4, 0.42, 0.44]);
    expect(v.map((x) => x.advance)).toEqual([false, false, true]);
    expect(v[2]?.streak).toBe(3);
    expect(v[2]?.spread).toBeCloseTo(0.04, 9);
  });

  it("three readings in position but spread 0.8 cm only reach the streak", () => {
    const v = run([0.4, 0.45, 1.2]);
    expect(v.map((x) => x.advance)).toEqual([false, false, false]);
    expect(v[2]?.streak).toBe(3);
    expect(v[2]?.spread).toBeCloseTo(0.8, 9);
  });

  it.each([
    [2.0, true, 1],
    [-2.0, true, 1],
    [2.01, false, 0],
    [-2.01, false, 0],
  ])("a reading %d cm from target: in position %s, streak %d", (offset, inPos, streak) => {
    const prev = judgeReading(judgeReading(FRESH_JUDGEMENT, 0, 0), 0, 0);
    const v = judgeReading({ ...prev, streak: inPos ? 0 : 2 }, offset, 0);
    expect(v.inPosition).toBe(inPos);
    expect(v.streak).toBe(streak);
  });

  it("an out-of-position reading resets the streak, a long run keeps only the last three offsets", () => {
    const v = run([0, 0, 5, 0.1, 0.1, 0.12, 0.11]);
    expect(v.map((x) => x.streak)).toEqual([1, 2, 0, 1, 2, 3, 4]);
    expect(v[6]?.lastOffsets).toEqual([0.1, 0.12, 0.11]);
    expect(v[6]?.advance).toBe(true);
  });

  it("judges against the target, not the centre", () => {
    const v = run([-10.01, -10.02, -10.03], -10);
    expect(v[2]?.advance).toBe(true);
    expect(run([0, 0, 0], -10)[2]?.streak).toBe(0);
  });
});

describe("centering texts", () => {
  it.each([
    [null, 0, "pending", "Measuring…"],
    [0.36, 0, "good", "✓ in position (0.36 cm)"],
    [-1.234, 0, "good", "✓ in position (-1.23 cm)"],
    // The status line and the streak share one notion of "in position" (2 cm either side), so
    // the direction is shown only beyond it.
    [-9, -10, "good", "✓ in position (-9.00 cm)"],
    [-7, -10, "off", "Move mic left by 3.0 cm"],
    [-13, -10, "off", "Move mic right by 3.0 cm"],
    [-12.01, -10, "off", "Move mic right by 2.0 cm"],
    [4.26, 0, "off", "Move mic left by 4.3 cm"],
    [-3, 10, "off", "Move mic right by 13.0 cm"],
  ] as const)("reading %s at target %d reads %s %s", (offset, target, tone, text) => {
    expect(statusText(offset, target)).toEqual({ tone, text });
  });

  it("names the streak, the heading, the hold place and the primary button", () => {
    expect(streakText(2)).toBe("streak 2/3");
    expect(centeringHeading(0)).toBe("Centre your mic");
    expect(centeringHeading(-10, "10 cm left of centre")).toBe("Position the mic — 10 cm left of centre");
    expect(centeringHeading(-10)).toBe("Position the mic — 10 cm left of centre");
    expect(centeringHeading(7.5)).toBe("Position the mic — 7.5 cm right of centre");
    expect(holdPlace(0)).toBe("in the centre");
    expect(holdPlace(10, "10 cm right of centre")).toBe("at 10 cm right of centre");
    expect(primaryLabel(0, false)).toBe("Start capture →");
    expect(primaryLabel(-10, false)).toBe("Capture this point →");
    expect(primaryLabel(0, true)).toBe("Releasing audio…");
  });

  it.each([
    [new Error("session not found"), "session not found"],
    [new Error(""), "centering ping failed"],
    [{ kind: "device", detail: "gone" }, "centering ping failed"],
    ["centering ping timed out", "centering ping failed"],
  ])("a failed ping %o reads %s", (error, text) => {
    expect(pingErrorText(error)).toBe(text);
  });
});

import { describe, expect, it } from "vitest";
import { INITIAL_GAIN_HOLD, nextGainHold, shownLevel, tooHot, type GainHold } from "./gainRules";

function feed(readings: Array<[number, number]>, start: GainHold = INITIAL_GAIN_HOLD): GainHold {
  return readings.reduce((hold, [db, at]) => nextGainHold(hold, db, at), start);
}

const steady = (db: number, fromMs: number, toMs: number, everyMs = 40): Array<[number, number]> => {
  const out: Array<[number, number]> = [];
  for (let t = fromMs; t <= toMs; t += everyMs) out.push([db, t]);
  return out;
};

describe("mic gain smoothing", () => {
  it("shows −120 before the first reading and starts at the first reading", () => {
    expect(shownLevel(INITIAL_GAIN_HOLD)).toBe(-120);
    expect(feed([[-30, 0]]).smoothed).toBe(-30);
  });

  it("moves 18 % of the way toward each new reading", () => {
    expect(
      feed([
        [-30, 0],
        [-20, 40],
      ]).smoothed,
    ).toBeCloseTo(0.18 * -20 + 0.82 * -30, 12);
  });

  it("keeps a steady reading exactly where it is", () => {
    expect(feed(steady(-18, 0, 4000)).smoothed).toBe(-18);
  });
});

describe("mic gain unlock", () => {
  it.each([
    ["a steady −18.0 for just under 3 s", steady(-18, 0, 2960), false],
    ["a steady −18.0 for 3 s", steady(-18, 0, 3000), true],
    ["a steady −24.0 for 3 s", steady(-24, 0, 3000), true],
    ["a steady −30 for 10 s", steady(-30, 0, 10000), false],
  ] as const)("%s → unlocked %s", (_name, readings, unlocked) => {
    expect(feed([...readings]).unlocked).toBe(unlocked);
  });

  it("one reading that pulls the level to −17.9 locks again and restarts the 3 s", () => {
    const held = feed(steady(-18, 0, 3000));
    expect(held.unlocked).toBe(true);
    const pulled = nextGainHold(held, -18 + 0.1 / 0.18, 3040);
    expect(pulled.smoothed).toBeCloseTo(-17.9, 9);
    expect(pulled).toMatchObject({ unlocked: false, enteredAt: null });
    const back = feed(steady(-18, 3080, 6040), { smoothed: -18, enteredAt: null, unlocked: false });
    expect(back.unlocked).toBe(false);
    expect(feed(steady(-18, 3080, 6080), { smoothed: -18, enteredAt: null, unlocked: false }).unlocked).toBe(true);
  });

  it("remembers when the band was entered and keeps it while inside", () => {
    const hold = feed([
      [-21, 100],
      [-21, 140],
      [-22, 180],
    ]);
    expect(hold.enteredAt).toBe(100);
  });

  it("judges clipping on the raw peak", () => {
    expect(tooHot(-3)).toBe(false);
    expect(tooHot(-2.9)).toBe(true);
  });
});

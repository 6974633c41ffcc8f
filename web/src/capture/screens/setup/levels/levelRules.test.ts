import { describe, expect, it } from "vitest";
import { barPercent, dbText, inTargetZone, levelReadout } from "./levelRules";

describe("level bar arithmetic", () => {
  it.each([
    [-75, 0],
    [-60, 0],
    [-30, 50],
    [-18, 70],
    [0, 100],
    [2, 100],
    [Number.NaN, 0],
  ])("%s dBFS sits at %s %%", (db, percent) => {
    expect(barPercent(db)).toBeCloseTo(percent, 10);
  });

  it.each([
    [-24.1, false],
    [-24, true],
    [-21, true],
    [-18, true],
    [-17.9, false],
  ])("%s dBFS in the target zone: %s", (db, inside) => {
    expect(inTargetZone(db)).toBe(inside);
  });

  it.each([
    [-18, 1, "\u221218.0"],
    [-0.04, 1, "0.0"],
    [3.25, 1, "3.3"],
    [-120, 0, "\u2212120"],
  ])("%s with %s decimals reads %s", (db, decimals, text) => {
    expect(dbText(db, decimals)).toBe(text);
  });

  it("reads level and peak with one decimal and the true minus sign", () => {
    expect(levelReadout(-21.04, -6.96)).toBe("level \u221221.0 · peak \u22127.0 dBFS");
  });
});

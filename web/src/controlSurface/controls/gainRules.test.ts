import { describe, expect, it } from "vitest";
import {
  entryText,
  gainFromEntry,
  gainText,
  gainToTravel,
  keepGainEntry,
  quantiseGain,
  rotorAngle,
  travelToGain,
} from "./gainRules";

describe("output gain arithmetic", () => {
  it.each([
    [0, 0],
    [100, -10],
    [200, -20],
    [286, -60],
    [400, -60],
    [-5, 0],
  ])("travel %d px gives %d dB", (px, db) => {
    expect(travelToGain(px)).toBe(db);
  });

  it("travel and gain are each other's inverse", () => {
    for (const db of [0, -3.5, -12.1, -20, -25, -40, -55.5, -60]) {
      expect(travelToGain(gainToTravel(db))).toBeCloseTo(db, 6);
    }
  });

  it.each([
    [-19.8 - 0.5, -20.5],
    [-12.34, -12.3],
    [-12.35, -12.3],
    [-20.25, -20],
    [-21.3, -21.5],
    [-75, -60],
    [2, 0],
  ])("quantises %d to %d", (db, out) => {
    expect(quantiseGain(db)).toBe(out);
  });

  it.each([
    [-60, "\u2212∞ dB"],
    [-3.5, "-3.5 dB"],
    [-20, "-20.0 dB"],
    [0, "0.0 dB"],
  ])("shows %d as %s", (db, text) => {
    expect(gainText(db)).toBe(text);
  });

  it("turns the rotor from +135° at unity to −135° at the floor", () => {
    expect(rotorAngle(0)).toBe(135);
    expect(rotorAngle(286)).toBe(-135);
  });

  it("typed entry keeps digits and the first point and applies a negative gain", () => {
    expect(keepGainEntry("1.2.3")).toBe("1.23");
    expect(keepGainEntry("-a12.5")).toBe("12.5");
    expect(gainFromEntry("12.5")).toBe(-12.5);
    expect(gainFromEntry(".")).toBeNull();
    expect(gainFromEntry("")).toBeNull();
    expect(entryText(-60)).toBe("");
    expect(entryText(-3.5)).toBe("3.5");
  });
});

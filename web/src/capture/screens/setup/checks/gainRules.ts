// The mic input gain step: the smoothed level and the 3 s hold that unlocks Next.
//
// Both run at every meter reading, not only when the level changes: a preamp that holds
// perfectly still produces identical readings, and that is exactly the case that must unlock.

import { inTargetZone } from "../levels/levelRules";

export const SMOOTHING_WEIGHT = 0.18;
export const UNLOCK_HOLD_MS = 3000;
export const LEVEL_BEFORE_READING_DB = -120;
export const TOO_HOT_PEAK_DB = -3;

export interface GainHold {
  /** The smoothed level in dBFS, or null before the first reading. */
  smoothed: number | null;
  /** When the smoothed level entered the target band (ms), or null outside it. */
  enteredAt: number | null;
  unlocked: boolean;
}

export const INITIAL_GAIN_HOLD: GainHold = { smoothed: null, enteredAt: null, unlocked: false };

/** The smoothed level to show: −120 before any reading. */
export const shownLevel = (hold: GainHold): number => hold.smoothed ?? LEVEL_BEFORE_READING_DB;

/**
 * One meter reading. The smoothing is written as a step toward the reading — the same weights as
 * 0.18 × reading + 0.82 × previous — so a steady reading leaves the level exactly where it is and
 * a steady −18.0 stays inside the band instead of drifting out by a rounding error.
 */
export function nextGainHold(hold: GainHold, rmsDb: number, nowMs: number): GainHold {
  const reading = Number.isFinite(rmsDb) ? rmsDb : LEVEL_BEFORE_READING_DB;
  const smoothed = hold.smoothed === null ? reading : hold.smoothed + SMOOTHING_WEIGHT * (reading - hold.smoothed);
  if (!inTargetZone(smoothed)) return { smoothed, enteredAt: null, unlocked: false };
  const enteredAt = hold.enteredAt ?? nowMs;
  return { smoothed, enteredAt, unlocked: nowMs - enteredAt >= UNLOCK_HOLD_MS };
}

/** The raw peak says the preamp clips, whatever the smoothed level shows. */
export const tooHot = (peakDb: number): boolean => peakDb > TOO_HOT_PEAK_DB;

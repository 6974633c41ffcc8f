// How the centering screen judges each reading: within 2 cm of the target counts, three in a
// row enable the primary button, and three that also agree within 0.05 cm advance by themselves.

import { TOLERANCE_CM } from "../graphic/graphicRules";

export const STREAK_GOAL = 3;
export const STABILITY_LIMIT_CM = 0.05;
export const PING_GAP_MS = 400;
export const STOP_POLL_MS = 50;
export const STOP_WAIT_MS = 3000;
export const HELP_AFTER_MS = 30_000;
export const PING_FAILED = "centering ping failed";

export interface Judgement {
  streak: number;
  /** The last three readings' offsets, oldest first. */
  lastOffsets: number[];
}

export const FRESH_JUDGEMENT: Judgement = { streak: 0, lastOffsets: [] };

export interface Verdict extends Judgement {
  deviation: number;
  inPosition: boolean;
  spread: number;
  advance: boolean;
}

export function judgeReading(prev: Judgement, offsetCm: number, targetCm: number): Verdict {
  const deviation = offsetCm - targetCm;
  const inPosition = Math.abs(deviation) <= TOLERANCE_CM;
  const streak = inPosition ? prev.streak + 1 : 0;
  const lastOffsets = [...prev.lastOffsets, offsetCm].slice(-STREAK_GOAL);
  const spread = lastOffsets.length < STREAK_GOAL ? Infinity : Math.max(...lastOffsets) - Math.min(...lastOffsets);
  // The spread is compared with a hair of slack: 0.44 − 0.40 is 0.04000000000000004 in binary.
  const advance = inPosition && streak >= STREAK_GOAL && spread <= STABILITY_LIMIT_CM + 1e-9;
  return { streak, lastOffsets, deviation, inPosition, spread, advance };
}

export type StatusLine = { tone: "pending"; text: string } | { tone: "good" | "off"; text: string };

export function statusText(offsetCm: number | null, targetCm: number): StatusLine {
  if (offsetCm === null) return { tone: "pending", text: "Measuring…" };
  const deviation = offsetCm - targetCm;
  if (Math.abs(deviation) <= TOLERANCE_CM) return { tone: "good", text: `✓ in position (${offsetCm.toFixed(2)} cm)` };
  const direction = deviation > 0 ? "left" : "right";
  return { tone: "off", text: `Move mic ${direction} by ${Math.abs(deviation).toFixed(1)} cm` };
}

export const streakText = (streak: number): string => `streak ${streak}/${STREAK_GOAL}`;

/** The target's words: the given label, else its distance and side of centre. */
export function targetLabel(targetCm: number, label?: string | null): string {
  if (label) return label;
  return `${Math.abs(targetCm)} cm ${targetCm < 0 ? "left" : "right"} of centre`;
}

export function centeringHeading(targetCm: number, label?: string | null): string {
  return targetCm === 0 ? "Centre your mic" : `Position the mic — ${targetLabel(targetCm, label)}`;
}

/** The emphasised part of the instruction line, after "holds ". */
export function holdPlace(targetCm: number, label?: string | null): string {
  return targetCm === 0 ? "in the centre" : `at ${targetLabel(targetCm, label)}`;
}

export function primaryLabel(targetCm: number, releasing: boolean): string {
  if (releasing) return "Releasing audio…";
  return targetCm === 0 ? "Start capture →" : "Capture this point →";
}

/** Turns a failed ping into its line: an error's own message, else the fixed text. */
export function pingErrorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return PING_FAILED;
}

// Words and small rules of the position capture screen: where each position is, what comes
// next, how a failed capture reads, and the time-based progress bar.

import { nextPosition, type PositionName } from "../../../flow/flowState";

export const COUNTDOWN_FROM = 10;
export const CAPTURE_TIMEOUT_MS = 70_200;
/** Nominal length of one capture (tone, two 25 s sweeps and their tails), for the bar only. */
export const NOMINAL_CAPTURE_S = 52.2;
export const PROGRESS_TICK_MS = 50;
export const PROGRESS_CEILING = 97;
export const PROGRESS_EASE = 0.06;
export const LONG_SWEEP_S = 25;

export const CAPTURE_TIMEOUT_TEXT =
  "Capture timed out — the audio device stopped responding. Check your interface and retake.";
export const CAPTURE_FAILED = "capture failed";
export const UPLOAD_FAILED = "upload failed";

export type CapturePhase =
  | "review"
  | "preflight"
  | "preSweepNoise"
  | "countdown"
  | "capturing"
  | "uploading"
  | "captured"
  | "failed"
  | "repositioning";

const PLACES: Record<PositionName, string> = {
  P1: "at the centre sweet-spot",
  P2: "10 cm LEFT of centre",
  P3: "10 cm RIGHT of centre",
};

export const placeText = (position: PositionName): string => PLACES[position];

/** A failed capture that is really the user's Stop or Retake. */
export function isCancellation(failure: unknown): boolean {
  if (typeof failure === "string") return failure.toLowerCase().includes("cancelled");
  if (typeof failure !== "object" || failure === null) return false;
  const { kind, message } = failure as { kind?: unknown; message?: unknown };
  if (kind === "cancelled") return true;
  return typeof message === "string" && message.toLowerCase().includes("cancelled");
}

/** An error's own message, else the caller's fallback (audio error objects read the fallback). */
export function failureText(failure: unknown, fallback: string): string {
  if (failure instanceof Error && failure.message) return failure.message;
  return fallback;
}

/** One 50 ms step of the bar: 6 % of the way toward elapsed ÷ 52.2 s, never past 97 %. */
export function progressStep(shown: number, elapsedMs: number): number {
  const goal = Math.min(PROGRESS_CEILING, (elapsedMs / 1000 / NOMINAL_CAPTURE_S) * 100);
  return shown + PROGRESS_EASE * (goal - shown);
}

export interface Verdict {
  passed: boolean;
  reason?: string | null;
}

export interface Verdicts {
  l: Verdict;
  r: Verdict;
}

export const bothPassed = (v: Verdicts | null): boolean => !!v && v.l.passed === true && v.r.passed === true;

/** The lines under "Capture failed.": the error, then each side that did not pass. */
export function failureLines(error: string | null, verdicts: Verdicts | null): string[] {
  const lines: string[] = [];
  if (error) lines.push(error);
  if (verdicts && verdicts.l.passed !== true) lines.push(`L: ${verdicts.l.reason || "failed"}`);
  if (verdicts && verdicts.r.passed !== true) lines.push(`R: ${verdicts.r.reason || "failed"}`);
  return lines;
}

export function capturedTexts(position: PositionName) {
  const next = nextPosition(position);
  return {
    heading: `✓ ${position} captured`,
    moveOn: next
      ? `Move mic to ${placeText(next)} when ready.`
      : "All 3 positions captured — continue to qualification.",
    nextButton: next ? `Next → ${next}` : "Continue to qualification →",
  };
}

export function reviewTexts(position: PositionName) {
  const next = nextPosition(position);
  return {
    heading: `✓ ${position} already captured`,
    keepButton: next ? `Keep & continue → ${next}` : "Keep & continue to qualification →",
  };
}

export const QUALITY_FLAGGED = "Quality flagged — noise during this sweep will count against your confidence score.";
export const REVIEW_NOTE = "You stepped back to a point you've already measured. Keep it as-is, or retake it.";
export const RETURN_TO_CENTRE =
  " — if you're coming from the previous point, return the mic to centre first, then offset 10 cm.";

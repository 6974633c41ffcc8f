// The quality screen's rows and notes: seven known scores in a fixed order, each bar filled to
// its score clamped to 0..1, and the wording when positions are still missing.

import { POSITIONS, type PositionName } from "../../../flow/flowState";

export const QUALIFY_FAILED = "qualify failed";
export const MISSING_MARKER = "complete all 3 positions";

export interface ScoreRow {
  key: string;
  label: string;
  tip: string;
}

export const SCORE_ROWS: readonly ScoreRow[] = [
  {
    key: "completeness",
    label: "Completeness",
    tip: "Whether every speaker and position made it into the capture — gaps cap how far the correction can go.",
  },
  {
    key: "mic_calibration",
    label: "Mic calibration",
    tip: "Whether a cal file is evening out your mic's own quirks — without one the app trusts the capture less.",
  },
  {
    key: "repeatability",
    label: "Repeatability",
    tip: "How closely your three positions agree — low means something moved between sweeps.",
  },
  {
    key: "timing_integrity",
    label: "Timing integrity",
    tip: "Whether each sweep arrived exactly when it should — slips here make the deeper fixes unsafe.",
  },
  {
    key: "signal_quality",
    label: "Signal quality",
    tip: "How cleanly the mic heard the sweep above the room's background — noise buries the fine detail.",
  },
  {
    key: "lr_consistency",
    label: "L/R consistency",
    tip: "How closely your two speakers match each other — a big gap points at placement or wiring, not the room.",
  },
  {
    key: "capture_noise_score",
    label: "Capture noise",
    tip: "How quiet your room stayed during the sweeps — traffic, fans and footsteps eat into the detail.",
  },
];

export interface Qualification {
  capability: string;
  confidence: number;
  dimensions: Record<string, number>;
  warnings: string[];
}

/** Reads the sidecar's answer defensively: only the fields the screen shows, with their types. */
export function readQualification(answer: unknown): Qualification {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const dims =
    typeof a.dimensions === "object" && a.dimensions !== null ? (a.dimensions as Record<string, unknown>) : {};
  const dimensions: Record<string, number> = {};
  for (const [k, v] of Object.entries(dims)) if (typeof v === "number") dimensions[k] = v;
  return {
    capability: typeof a.capability === "string" ? a.capability : "",
    confidence: typeof a.confidence === "number" ? a.confidence : Number.NaN,
    dimensions,
    warnings: Array.isArray(a.warnings) ? a.warnings.map((w) => String(w)) : [],
  };
}

export interface ShownScore extends ScoreRow {
  value: number;
  /** Bar fill in per cent. */
  fill: number;
  text: string;
}

export function shownScores(dimensions: Record<string, number>): ShownScore[] {
  return SCORE_ROWS.filter((row) => Object.prototype.hasOwnProperty.call(dimensions, row.key)).map((row) => {
    const value = dimensions[row.key] as number;
    const clamped = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
    return { ...row, value, fill: 100 * clamped, text: value.toFixed(2) };
  });
}

export const missingPositions = (completed: readonly string[]): PositionName[] =>
  POSITIONS.filter((p) => !completed.includes(p));

/** The amber note for a refusal over missing positions. */
export function missingNote(missing: readonly PositionName[]): string {
  const head =
    missing.length === 1
      ? `Position ${missing[0]} was cleared for a retake and hasn't been captured yet.`
      : `Positions ${missing.join(", ")} haven't been captured yet.`;
  return `${head} Capture ${missing.length === 1 ? "it" : "them"} to finish — the other positions are kept.`;
}

export const isMissingRefusal = (text: string, missing: readonly PositionName[]): boolean =>
  text.includes(MISSING_MARKER) && missing.length > 0;

export const RETAKE_HINTS: Record<PositionName, string> = {
  P1: "centre",
  P2: "+10 cm toward L",
  P3: "+10 cm toward R",
};

export const REDO_NOTE =
  "This capture can't produce a correction — retake a position (or start over) before continuing.";
export const QUALITY_INTRO = "How trustworthy your capture is — higher confidence means a more accurate correction.";

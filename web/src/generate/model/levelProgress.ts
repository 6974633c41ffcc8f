// What the level-by-level progress shows for one answer of the sidecar's progress endpoint.

import type { ProgressRecord } from "../../api/sessions";

export const INTENSITY_NAMES = [
  "Subtle",
  "Gentle",
  "Light",
  "Moderate",
  "Balanced",
  "Firm",
  "Strong",
  "Tight",
  "Precise",
  "Full",
] as const;

export const GENERATION_MESSAGES = [
  "Generating…",
  "Crunching the numbers…",
  "Tuning your room…",
  "Smoothing the peaks…",
  "Taming resonances…",
  "Shaping the curve…",
  "Building your levels…",
  "Polishing the sound…",
] as const;

export const GENERATION_MESSAGE_MS = 2000;

export type { ProgressRecord } from "../../api/sessions";

export const STARTING_PROGRESS: ProgressRecord = { status: "generating", level: 0, total_levels: 10 };

const count = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) && value !== 0 ? value : null;

export interface LevelProgressView {
  level: number;
  total: number;
  /** Where the bar is heading, percent (never 100: the last step is the file being written). */
  percent: number;
  label: string;
}

export function levelProgressView(record: ProgressRecord): LevelProgressView {
  const total = count(record.total_levels) ?? 10;
  const level = count(record.level) ?? 0;
  const done = record.phase === "completed" ? 0 : 1;
  const percent = Math.min(99, Math.round((Math.max(0, level - done) / total) * 100));
  const named = Math.min(total - 1, Math.max(0, (count(record.level) ?? 1) - 1));
  const label =
    typeof record.label === "string" && record.label !== ""
      ? record.label
      : (INTENSITY_NAMES[named] ?? INTENSITY_NAMES[9]);
  return { level, total, percent, label };
}

export const BAR_STEP_MS = 50;

/** One 50 ms step of the bar: 6% of the remaining way, snapping once within 0.4. */
export function barStep(shown: number, target: number): number {
  if (Math.abs(target - shown) <= 0.4) return target;
  return shown + (target - shown) * 0.06;
}

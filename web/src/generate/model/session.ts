// The session summary and the speaker-alignment record as the sidecar answers them, and what
// the page shows of them.

import type { AlignmentRecord, SessionRecord } from "../../api/sessions";

export type { AlignmentRecord, SessionRecord };

/** A session still being filled is not analysed on entry. */
export const sessionReadyForAnalysis = (session: SessionRecord): boolean =>
  session.status !== "created" && session.status !== "uploaded";

export function measurementsText(session: SessionRecord | null): string {
  const all = Array.isArray(session?.measurements) ? session.measurements : [];
  const paired = all.filter((m) => m?.channel === "L" || m?.channel === "R").length;
  return paired > 0 ? `${paired} L+R` : `${all.length} total`;
}

export function confidenceText(session: SessionRecord | null): string {
  const overall = session?.qualification?.confidence?.overall;
  return typeof overall === "number" && Number.isFinite(overall) ? overall.toFixed(2) : "—";
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export interface AlignmentView {
  polarityInverted: boolean;
  delayText: string;
  delayOverThreshold: boolean;
  delaySide: "R later" | "L later" | "aligned";
  confidenceText: string;
  needsCorrection: boolean;
  /** "(delay L by n samples)" when timing can be aligned, else null. */
  timingNote: string | null;
}

export function alignmentView(alignment: AlignmentRecord): AlignmentView {
  const delay = num(alignment.delay_ms);
  const over = Math.abs(delay) > num(alignment.threshold_ms);
  const samples = Math.abs(num(alignment.delay_samples));
  return {
    polarityInverted: alignment.polarity_inverted === true,
    delayText: `${delay.toFixed(2)} ms`,
    delayOverThreshold: over,
    delaySide: delay > 0 ? "R later" : delay < 0 ? "L later" : "aligned",
    confidenceText: num(alignment.confidence).toFixed(2),
    needsCorrection: alignment.needs_polarity_correction === true || alignment.needs_delay_correction === true,
    timingNote: over ? `(delay ${delay > 0 ? "L" : "R"} by ${samples} samples)` : null,
  };
}

// The position capture screen's phases as one table: what each phase does on entry and which
// phases it may go to. One reducer moves the screen; an event that does not fit the phase the
// screen is in (a late capture answer after the time-out, a noise verdict after a cancel) is
// dropped here, so no async step can move the screen from a phase it no longer belongs to.
// Entering a phase bumps `entry`, which is what the screen runs the entry action on: a phase
// entered again (the noise check's Retry) runs its action again.

import { DEAD_MIC_TEXT, type NoiseVerdict } from "./noiseCheck";
import { CAPTURE_TIMEOUT_TEXT, COUNTDOWN_FROM, progressStep, type CapturePhase, type Verdicts } from "./captureRules";

/** What the screen does when a phase is entered. */
export type EntryAction =
  /** Samples the meter for the noise check, then judges it. */
  | "listen"
  /** One countdown step a second. */
  | "count-down"
  /** The capture's time-out and progress bar; the capture itself once the driver is ready. */
  | "capture"
  /** Uploads the recording with the noise check's results. */
  | "upload"
  /** Asks the flow to go back to the centring. */
  | "ask-retake";

export interface PhaseRow {
  entry: EntryAction | null;
  next: readonly CapturePhase[];
}

export const PHASE_TABLE: Record<CapturePhase, PhaseRow> = {
  review: { entry: null, next: ["repositioning"] },
  preflight: { entry: null, next: ["preSweepNoise"] },
  preSweepNoise: { entry: "listen", next: ["preSweepNoise", "countdown", "failed"] },
  countdown: { entry: "count-down", next: ["capturing", "preflight"] },
  capturing: { entry: "capture", next: ["uploading", "failed", "preflight", "repositioning"] },
  uploading: { entry: "upload", next: ["captured", "failed"] },
  captured: { entry: null, next: ["repositioning"] },
  failed: { entry: null, next: ["repositioning"] },
  repositioning: { entry: "ask-retake", next: [] },
};

export interface CaptureState {
  phase: CapturePhase;
  /** Counts phase entries; the entry action runs once per entry. */
  entry: number;
  countdown: number;
  noise: NoiseVerdict | null;
  noiseWarning: boolean;
  closeMargin: boolean;
  /** The noisy-room panel is up: the check waits for Retry or Use anyway. */
  noisePanel: boolean;
  error: string | null;
  verdicts: Verdicts | null;
  progress: number;
}

export type CaptureEvent =
  | { type: "start" }
  | { type: "noise-judged"; verdict: NoiseVerdict }
  | { type: "noise-retry" }
  | { type: "use-anyway" }
  | { type: "countdown-tick" }
  | { type: "cancel-countdown" }
  | { type: "progress-tick"; elapsedMs: number }
  | { type: "timed-out" }
  | { type: "recorded" }
  /** The user's Stop (back to the start) or Retake (back to the centring) ended the capture. */
  | { type: "capture-cancelled"; retake: boolean }
  | { type: "capture-failed"; error: string }
  | { type: "uploaded"; verdicts: Verdicts }
  | { type: "upload-failed"; error: string }
  | { type: "retake" };

const FRESH = {
  countdown: COUNTDOWN_FROM,
  noise: null,
  noiseWarning: false,
  closeMargin: false,
  noisePanel: false,
  error: null,
  verdicts: null,
  progress: 0,
} as const;

/**
 * A visit to a position already captured starts at its review; any other starts listening at
 * once: the flow always asks for a start by itself, once per visit.
 */
export function initialCaptureState(completedAtEntry: boolean): CaptureState {
  const idle: CaptureState = { phase: completedAtEntry ? "review" : "preflight", entry: 0, ...FRESH };
  return completedAtEntry ? idle : captureReducer(idle, { type: "start" });
}

/** Enters `phase` with `patch`, or drops the move when the table does not allow it. */
function go(state: CaptureState, phase: CapturePhase, patch: Partial<CaptureState> = {}): CaptureState {
  if (!PHASE_TABLE[state.phase].next.includes(phase)) return state;
  return { ...state, ...patch, phase, entry: state.entry + 1 };
}

/** Changes values within the phase the event belongs to, or drops it. */
function within(state: CaptureState, phase: CapturePhase, patch: Partial<CaptureState>): CaptureState {
  return state.phase === phase ? { ...state, ...patch } : state;
}

export function captureReducer(state: CaptureState, event: CaptureEvent): CaptureState {
  switch (event.type) {
    case "start":
      return go(state, "preSweepNoise", FRESH);
    case "noise-judged": {
      if (state.phase !== "preSweepNoise" || state.noisePanel) return state;
      const verdict = event.verdict;
      if (verdict.kind === "dead") return go(state, "failed", { noise: verdict, error: DEAD_MIC_TEXT });
      if (verdict.kind === "noisy")
        return within(state, "preSweepNoise", { noise: verdict, noiseWarning: true, noisePanel: true });
      return go(state, "countdown", {
        noise: verdict,
        noiseWarning: false,
        closeMargin: verdict.kind === "close",
        countdown: COUNTDOWN_FROM,
      });
    }
    case "noise-retry":
      return state.noisePanel ? go(state, "preSweepNoise", { noisePanel: false }) : state;
    case "use-anyway":
      return state.noisePanel ? go(state, "countdown", { noisePanel: false, countdown: COUNTDOWN_FROM }) : state;
    case "countdown-tick": {
      if (state.phase !== "countdown") return state;
      const countdown = state.countdown - 1;
      return countdown <= 0 ? go(state, "capturing", { countdown, progress: 0 }) : { ...state, countdown };
    }
    case "cancel-countdown":
      return state.phase === "countdown" ? go(state, "preflight") : state;
    case "progress-tick":
      return within(state, "capturing", { progress: progressStep(state.progress, event.elapsedMs) });
    case "timed-out":
      return state.phase === "capturing" ? go(state, "failed", { error: CAPTURE_TIMEOUT_TEXT }) : state;
    case "recorded":
      return state.phase === "capturing" ? go(state, "uploading") : state;
    case "capture-cancelled":
      if (state.phase !== "capturing") return state;
      return go(state, event.retake ? "repositioning" : "preflight", { error: null, verdicts: null });
    case "capture-failed":
      return state.phase === "capturing" ? go(state, "failed", { error: event.error }) : state;
    case "uploaded":
      return state.phase === "uploading" ? go(state, "captured", { verdicts: event.verdicts }) : state;
    case "upload-failed":
      return state.phase === "uploading" ? go(state, "failed", { error: event.error }) : state;
    case "retake":
      return go(state, "repositioning");
  }
}

/** The entry action of the phase the screen is in. */
export const entryAction = (state: CaptureState): EntryAction | null => PHASE_TABLE[state.phase].entry;

// The room-noise check before each sweep: 1.5 s of meter readings folded into one RMS level and
// compared with the level the mic-gain step accepted (the test signal's level at the mic).

export const NOISE_SAMPLE_MS = 50;
export const NOISE_LISTEN_MS = 1500;
export const CLEAN_MARGIN_DB = 15;
export const WARNING_MARGIN_DB = 6;
/** Without a reference level a room louder than this is too noisy to sweep in. */
export const NOISY_WITHOUT_REFERENCE_DB = -40;
/** Below this the microphone is not delivering anything at all. */
export const DEAD_MIC_DB = -90;

export const DEAD_MIC_TEXT =
  "The mic isn't delivering any signal. Check it's connected and selected as the input, then retake.";
export const NOISE_ADVICE =
  "Quiet room? Then this is the mic's own hiss: turn the monitors up a little and redo the mic-gain step. Loud room (HVAC, traffic, talking)? Wait for quiet and retry. Or proceed at lower confidence.";

export type NoiseVerdictKind = "dead" | "noisy" | "close" | "quiet";

export interface NoiseVerdict {
  kind: NoiseVerdictKind;
  noiseDb: number;
  /** Reference level minus noise level, or null without a finite reference. */
  marginDb: number | null;
}

export const dbToAmplitude = (db: number): number => 10 ** (db / 20);

/**
 * One sample of the check from the meter's latest reading: its amplitude, or null when that
 * reading's window heard nothing. Such a window reads −120 without having listened to the room;
 * counting it as silence would report a quieter room, and a better margin, than there is. When
 * no sample is left the level is that of silence, so a meter that never delivers is still dead.
 */
export const noiseSample = (latest: { rmsDb: number; heard: boolean }): number | null =>
  latest.heard ? dbToAmplitude(latest.rmsDb) : null;

export function noiseLevelDb(amplitudes: readonly number[]): number {
  const sumSquares = amplitudes.reduce((sum, a) => sum + a * a, 0);
  return 20 * Math.log10(Math.sqrt(sumSquares / Math.max(amplitudes.length, 1)) + 1e-12);
}

export function judgeNoise(noiseDb: number, referenceDb: number | null, meterFailed: boolean): NoiseVerdict {
  if (meterFailed || noiseDb < DEAD_MIC_DB) {
    return { kind: "dead", noiseDb, marginDb: null };
  }
  if (referenceDb === null || !Number.isFinite(referenceDb)) {
    return { kind: noiseDb > NOISY_WITHOUT_REFERENCE_DB ? "noisy" : "quiet", noiseDb, marginDb: null };
  }
  const marginDb = referenceDb - noiseDb;
  const kind = marginDb < WARNING_MARGIN_DB ? "noisy" : marginDb < CLEAN_MARGIN_DB ? "close" : "quiet";
  return { kind, noiseDb, marginDb };
}

// A level read back from its amplitude lands a hair off the whole number it came from (−30 dBFS
// returns as −29.99999999973), which would turn a 9 dB margin into "8"; whole-dB wording forgives
// that much.
const SLACK = 1e-6;
const wholeDown = (x: number) => Math.floor(x + SLACK);
const wholeUp = (x: number) => Math.ceil(x - SLACK);
const wholeNearest = (x: number) => Math.round(x);

export function noisePanelHeading(verdict: NoiseVerdict): string {
  const { marginDb, noiseDb } = verdict;
  if (marginDb === null) return `Background noise is high (${wholeNearest(noiseDb)} dBFS).`;
  if (marginDb < 0) return `Background noise is ${wholeUp(-marginDb)} dB louder than the test signal.`;
  return `Background noise is within ${wholeDown(marginDb)} dB of the test signal.`;
}

export function closeMarginNote(marginDb: number): string {
  return `Noise floor is only ${wholeDown(marginDb)} dB under the test signal (15 or more is ideal). Capturing anyway; the noise score will show it. If the room is quiet, that is the mic's own hiss: a little more monitor volume and a redo of the mic-gain step lifts it.`;
}

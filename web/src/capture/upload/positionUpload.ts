// A position's upload: the recording as a WAV file with its sweep offsets and the noise check
// that preceded it, as one multipart form, fields in the order the sidecar reads them.

import type { PositionName } from "../flow/flowState";
import type { FullCapture } from "../audio/measurementDriver";
import { postPosition, type PositionAnswer, type SanityVerdict } from "../../api/captureSessions";
import { wavBlob } from "./wavFile";

/** What the noise check before the sweep found. */
export interface NoiseCheck {
  /** dBFS, or null when none was measured. */
  preSweepNoiseDb: number | null;
  /** The user went on despite a noisy verdict. */
  noiseWarning: boolean;
  /** Mic-gain level minus noise level in dB, or null when there is none. */
  preSweepSnrDb: number | null;
}

export interface SanityVerdicts {
  l: SanityVerdict;
  r: SanityVerdict;
}

/** Shortest decimal text that reads back to the same number. */
const numberText = (value: number): string => String(value);

export function positionForm(position: PositionName, capture: FullCapture, noise: NoiseCheck): FormData {
  const form = new FormData();
  form.append("capture", wavBlob(capture.samples, capture.sr), `${position}.wav`);
  form.append("short_start", numberText(capture.short_start));
  form.append("long_l_start", numberText(capture.long_l_start));
  form.append("long_r_start", numberText(capture.long_r_start));
  form.append("short_duration_s", numberText(capture.short_duration_s));
  form.append("long_duration_s", numberText(capture.long_duration_s));
  form.append("start_hz", numberText(capture.start_hz));
  form.append("end_hz", numberText(capture.end_hz));
  form.append("pre_sweep_noise_db", numberText(noise.preSweepNoiseDb ?? -120));
  form.append("noise_warning", noise.noiseWarning ? "true" : "false");
  if (noise.preSweepSnrDb !== null && Number.isFinite(noise.preSweepSnrDb)) {
    form.append("pre_sweep_snr_db", numberText(noise.preSweepSnrDb));
  }
  return form;
}

/** The console line about the sweeps the sidecar found, or null when it sent no delay. */
export function diagnosticLine(position: PositionName, answer: PositionAnswer): string | null {
  const delay = answer.inter_speaker_delay_ms;
  if (typeof delay !== "number") return null;
  const prominence = answer.anchor_prominence_db;
  const anchor = typeof prominence === "number" ? prominence.toFixed(1) : "?";
  return `[capture] ${position}: inter-speaker delay ${delay.toFixed(2)} ms, anchor prominence ${anchor} dB`;
}

const isVerdict = (v: unknown): v is SanityVerdict =>
  typeof v === "object" && v !== null && typeof (v as { passed?: unknown }).passed === "boolean";

/**
 * Uploads a position's recording and answers the sidecar's verdicts on the left and right
 * sweeps. Failures carry the sidecar's message; the caller shows "upload failed" for an empty one.
 */
export async function uploadPosition(
  sessionId: string,
  position: PositionName,
  capture: FullCapture | null,
  noise: NoiseCheck,
): Promise<SanityVerdicts> {
  if (!capture) throw new Error("no capture to upload");
  const answer = await postPosition(sessionId, position, positionForm(position, capture, noise));
  const line = diagnosticLine(position, answer);
  if (line !== null) console.info(line);
  if (!isVerdict(answer?.l_sanity) || !isVerdict(answer?.r_sanity)) {
    throw new Error("the sidecar's answer has no sanity verdicts");
  }
  return { l: answer.l_sanity, r: answer.r_sanity };
}

// The measurement wizard's capture session on the sidecar, one call per step: created when the
// page opens, the stage-1 save, a centering ping, a position's upload or retake, the quality
// verdict. Its answers are parsed from the text, so an empty or non-JSON body fails with the
// parser's own message; a refusal is worded "{detail}", else the status text, else
// "API error {status}" ("upload failed {status}" for an upload).

import { formInit, jsonInit, path, readRefusal, refusalText, send } from "./http";

export type PositionName = "P1" | "P2" | "P3";

/** The stage-1 save: both objects with their keys in the order the sidecar expects. */
export interface StageOneBody {
  audio_config: {
    input_device: string;
    output_device: string;
    sample_rate: number;
    input_channel: number;
    output_channel_l: number;
    output_channel_r: number;
  };
  stage_1_state: {
    mic_cal_path: string;
    mic_input_channel: number;
    mic_model_detected: string;
    mic_id: string;
    mic_cal_source: string;
    mic_gain_level_db: number | null;
  };
}

export interface CreatedSession {
  session_id: string;
}

export interface StageOneAnswer {
  completed_positions: PositionName[];
}

export interface CenteringBody {
  capture: number[];
  separation_samples: number;
  sr: number;
}

export interface CenteringAnswer {
  /** Centimetres; positive means the microphone is right of centre. */
  offset_cm: number;
}

export interface SanityVerdict {
  passed: boolean;
  reason?: string;
}

export interface PositionAnswer {
  l_sanity: SanityVerdict;
  r_sanity: SanityVerdict;
  inter_speaker_delay_ms?: number;
  anchor_prominence_db?: number;
}

export interface QualifyAnswer {
  capability: string;
  confidence: number;
  dimensions: Record<string, number>;
  warnings: string[];
}

async function captureCall<T>(to: string, init: RequestInit, prefix: string): Promise<T> {
  const res = await send(to, init);
  if (!res.ok) throw new Error(refusalText.capture(await readRefusal(res), prefix));
  return JSON.parse(await res.text()) as T;
}

// Session ids come from the sidecar's answers and are kept in session storage, so they go
// through the path builder like every other id. Each call is async, so an id the builder
// refuses rejects the call like any other failure.

export const createSession = async (): Promise<CreatedSession> =>
  captureCall<CreatedSession>("/api/v1/capture/sessions", jsonInit("POST"), "API error");

export const putStage1 = async (sessionId: string, body: StageOneBody): Promise<StageOneAnswer> =>
  captureCall<StageOneAnswer>(path`/api/v1/capture/sessions/${sessionId}/stage1`, jsonInit("PUT", body), "API error");

export const postCentering = async (sessionId: string, body: CenteringBody): Promise<CenteringAnswer> =>
  captureCall<CenteringAnswer>(
    path`/api/v1/capture/sessions/${sessionId}/centering/measure`,
    jsonInit("POST", { capture: body.capture, separation_samples: body.separation_samples, sr: body.sr }),
    "API error",
  );

/** Uploads a position's form; the form sets its own multipart content type. */
export const postPosition = async (
  sessionId: string,
  position: PositionName,
  form: FormData,
): Promise<PositionAnswer> =>
  captureCall<PositionAnswer>(
    path`/api/v1/capture/sessions/${sessionId}/positions/${position}`,
    formInit("POST", form),
    "upload failed",
  );

export const deletePosition = async (sessionId: string, position: PositionName): Promise<unknown> =>
  captureCall<unknown>(
    path`/api/v1/capture/sessions/${sessionId}/positions/${position}`,
    jsonInit("DELETE"),
    "API error",
  );

export const postQualify = async (sessionId: string): Promise<QualifyAnswer> =>
  captureCall<QualifyAnswer>(path`/api/v1/capture/sessions/${sessionId}/qualify`, jsonInit("POST"), "API error");

/** Every call of the capture session, as one object. */
export const captureSessions = { createSession, putStage1, postCentering, postPosition, deletePosition, postQualify };

// The capture wizard's client for its capture session on the analysis sidecar, plus the
// microphone calls it shares with the settings (those go through the common client's micApi).
//
// Session ids come from the sidecar's answers and are kept in session storage, so they are
// percent-encoded into paths: a "/", "?" or ".." inside one must not send the request to
// another resource.

import { apiBase } from "../../engine/boot";
import { micApi } from "../../api/client";
import type { PositionName, StageOneBody } from "../flow/flowState";

const SESSIONS = "/api/v1/capture/sessions";

function seg(part: string): string {
  if (part === "" || part === "." || part === "..") throw new Error(`Not a valid id: "${part}"`);
  return encodeURIComponent(part);
}

const sessionPath = (id: string): string => `${SESSIONS}/${seg(id)}`;

/** The message a refused request fails with: `detail`, else the status text when the body is not JSON, else "{prefix} {status}". */
async function refusalMessage(res: Response, prefix: string): Promise<string> {
  let text = "";
  try {
    text = await res.text();
  } catch {
    // an unreadable body is treated like one that is not JSON
  }
  let detail: unknown;
  let parsed = false;
  try {
    const body = JSON.parse(text) as unknown;
    parsed = true;
    if (typeof body === "object" && body !== null && !Array.isArray(body)) detail = (body as { detail?: unknown }).detail;
  } catch {
    parsed = false;
  }
  let message = "";
  if (parsed) {
    if (typeof detail === "string") message = detail;
    else if (detail !== undefined && detail !== null) message = JSON.stringify(detail);
  } else {
    message = res.statusText;
  }
  return message !== "" ? message : `${prefix} ${res.status}`;
}

/** Parses a successful answer; an empty or non-JSON body fails with the parser's message. */
async function answerJson<T>(res: Response): Promise<T> {
  return JSON.parse(await res.text()) as T;
}

async function jsonCall<T>(path: string, method: string, body?: unknown): Promise<T> {
  const res = await fetch(apiBase() + path, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(await refusalMessage(res, "API error"));
  return answerJson<T>(res);
}

// ---- answers ----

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

export interface KnownMic {
  id: string;
  brand: string;
  model: string;
  trusted: boolean;
  cal_source: string;
  acquire_hint: string;
  angle_note?: string | null;
}

export interface MicList {
  mics: KnownMic[];
}

export interface MicLibraryEntry {
  mic_id: string;
  model_label: string;
  cal_source: string;
  cal_filename: string | null;
  serial: string | null;
  freq_range: string | null;
  angle: number | string | null;
  warnings?: Array<{ code: string; message: string }>;
}

/** The library read: empty, unreadable, or the saved entry. */
export type MicLibraryAnswer = { empty: true } | { status: "unreadable" } | { entry: MicLibraryEntry };

export interface MicLibraryWrite {
  micId: string;
  useGeneric?: boolean;
  file?: Blob;
}

// ---- the calls ----

export async function createSession(): Promise<CreatedSession> {
  return await jsonCall<CreatedSession>(SESSIONS, "POST");
}

export async function putStage1(sessionId: string, body: StageOneBody): Promise<StageOneAnswer> {
  return await jsonCall<StageOneAnswer>(`${sessionPath(sessionId)}/stage1`, "PUT", body);
}

export async function postCentering(sessionId: string, body: CenteringBody): Promise<CenteringAnswer> {
  return await jsonCall<CenteringAnswer>(`${sessionPath(sessionId)}/centering/measure`, "POST", {
    capture: body.capture,
    separation_samples: body.separation_samples,
    sr: body.sr,
  });
}

/** Uploads a position's form; the form sets its own multipart content type. */
export async function postPosition(sessionId: string, position: PositionName, form: FormData): Promise<PositionAnswer> {
  const res = await fetch(apiBase() + `${sessionPath(sessionId)}/positions/${seg(position)}`, { method: "POST", body: form });
  if (!res.ok) throw new Error(await refusalMessage(res, "upload failed"));
  return answerJson<PositionAnswer>(res);
}

export async function deletePosition(sessionId: string, position: PositionName): Promise<unknown> {
  return await jsonCall<unknown>(`${sessionPath(sessionId)}/positions/${seg(position)}`, "DELETE");
}

export async function postQualify(sessionId: string): Promise<QualifyAnswer> {
  return await jsonCall<QualifyAnswer>(`${sessionPath(sessionId)}/qualify`, "POST");
}

export const getMics = (): Promise<MicList> => micApi.getMics<MicList>();
export const getMicLibrary = (): Promise<MicLibraryAnswer> => micApi.getMicLibrary<MicLibraryAnswer>();
export const putMicLibrary = (write: MicLibraryWrite): Promise<MicLibraryEntry> =>
  micApi.putMicLibrary<MicLibraryEntry>(write.micId, write.useGeneric === true, write.file);
export const attachMic = (sessionId: string): Promise<unknown> => micApi.attachMic<unknown>(sessionId);

/** Every call of the capture session client, for screens that prefer one object. */
export const captureApi = {
  createSession,
  putStage1,
  postCentering,
  postPosition,
  deletePosition,
  postQualify,
  getMics,
  getMicLibrary,
  putMicLibrary,
  attachMic,
};

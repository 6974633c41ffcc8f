// The one client of the analysis sidecar. Every address is apiBase() + path, taken when the
// call is made. No call has a time-out, a retry or credentials.
//
// Every path part and query value is percent-encoded: ids come from addresses and answers, and
// a "/", "?" or ".." inside one would otherwise send the request somewhere else.

import { apiBase } from "./boot";
import {
  ApiError,
  ImportConflictError,
  NameConflictError,
  RetargetConflictError,
  TargetNameConflictError,
  errorDetailText,
  type ConflictDetail,
} from "./errors";

import type { SessionListAnswer, SessionRecord, IntensitySummary, PreviewAnswer } from "../audition/results/types";
import type { PositionName, StageOneBody } from "../capture/flow/flowState";
import type { ProgressRecord } from "../generate/model/levelProgress";
import type { AlignmentRecord } from "../generate/model/session";
import type { SavedTarget } from "../targets/library/useTargetLibrary";
import type { StoredTarget } from "../targets/model/storedTarget";
import type { TargetCurve } from "../targets/model/types";

type Json = unknown;

// ---- Paths ----------------------------------------------------------------------------------------

// Encoding cannot help "", "." or "..": URL parsing drops or folds them, so
// such an id would reach another resource. They are refused before anything is sent.
function seg(part: string | number): string {
  const text = String(part);
  if (text === "" || text === "." || text === "..") {
    throw new Error(`Not a valid id: "${text}"`);
  }
  return encodeURIComponent(text);
}

/**
 * The one path builder: the literal parts are kept as written, every interpolated part is one
 * percent-encoded path segment. `path\`/api/v1/sessions/${id}/qualify\``.
 */
export function path(literals: TemplateStringsArray, ...parts: Array<string | number>): string {
  let built = literals[0] ?? "";
  parts.forEach((part, i) => {
    built += seg(part) + (literals[i + 1] ?? "");
  });
  return built;
}

/** A query string of the pairs that have a value, keys and values percent-encoded; "" for none. */
export function query(pairs: Array<[string, string | number | undefined | null]>): string {
  const kept = pairs.filter((p): p is [string, string | number] => p[1] !== undefined && p[1] !== null);
  if (kept.length === 0) return "";
  return "?" + kept.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`).join("&");
}

// ---- Refusals -------------------------------------------------------------------------------------

/** What a refused request's answer said, read once. */
export interface Refusal {
  status: number;
  statusText: string;
  /** Whether the body was JSON at all (an empty or unreadable body is not). */
  json: boolean;
  /** The JSON body's `detail`, when it is an object that has one. */
  detail: unknown;
}

/** The one error reader: reads the body of a refused answer. */
export async function readRefusal(res: Response): Promise<Refusal> {
  let json = false;
  let detail: unknown;
  try {
    const body = JSON.parse(await res.text()) as Json;
    json = true;
    if (typeof body === "object" && body !== null && "detail" in body) detail = (body as { detail: unknown }).detail;
  } catch {
    // an unreadable body is treated like one that is not JSON
  }
  return { status: res.status, statusText: res.statusText, json, detail };
}

const detailObject = (detail: unknown): ConflictDetail | undefined =>
  typeof detail === "object" && detail !== null && !Array.isArray(detail) ? (detail as ConflictDetail) : undefined;

/**
 * How each kind of call words a refusal. The sidecar's routes grew different habits and the
 * pages show these texts as they are, so each kind keeps its own wording over the one reader.
 */
export const refusalText = {
  /** The common request: the detail in words, the status text for a body that is not JSON. */
  common: (r: Refusal): string => errorDetailText(r.json ? r.detail : r.statusText, r.status),
  /** A JSON post: the detail in words, else "API error: {status}". */
  post: (r: Refusal): string =>
    r.detail === undefined ? `API error: ${r.status}` : errorDetailText(r.detail, r.status),
  /** An upload: a text detail, the status text for a body that is not JSON, else the fallback. */
  upload: (r: Refusal, fallback: string): string => {
    if (!r.json) return r.statusText || fallback;
    return typeof r.detail === "string" ? r.detail : fallback;
  },
  /** A file import: a text detail, else the fallback. */
  import: (r: Refusal, fallback: string): string => (typeof r.detail === "string" ? r.detail : fallback),
  /** The microphone calls: the detail as text (JSON when it is not a text), else "HTTP {status}". */
  mic: (r: Refusal): string => {
    if (!r.json || r.detail === undefined || r.detail === null) return `HTTP ${r.status}`;
    return typeof r.detail === "string" ? r.detail : JSON.stringify(r.detail);
  },
  /** The capture session: the detail as text, the status text for a body that is not JSON, else "{prefix} {status}". */
  capture: (r: Refusal, prefix: string): string => {
    let message = "";
    if (!r.json) message = r.statusText;
    else if (typeof r.detail === "string") message = r.detail;
    else if (r.detail !== undefined && r.detail !== null) message = JSON.stringify(r.detail);
    return message !== "" ? message : `${prefix} ${r.status}`;
  },
} as const;

// ---- Exchanges ------------------------------------------------------------------------------------

/** The request as every call sends it: JSON header, body as JSON when there is one. */
const jsonInit = (method: string, body?: Json): RequestInit => ({
  method,
  headers: { "Content-Type": "application/json" },
  body: body === undefined ? undefined : JSON.stringify(body),
});

/** A form: the browser sets its multipart content type. */
const formInit = (method: string, form: FormData): RequestInit => ({ method, body: form });

function send(to: string, init?: RequestInit): Promise<Response> {
  return init === undefined ? fetch(apiBase() + to) : fetch(apiBase() + to, init);
}

/** The common request: JSON header on every call; 204 or an empty answer is no value. */
export async function request<T>(to: string, init: { method?: string; body?: Json } = {}): Promise<T> {
  const res = await send(to, jsonInit(init.method ?? "GET", init.body));
  if (res.ok) {
    if (res.status === 204 || res.headers.get("Content-Length") === "0") return undefined as T;
    return (await res.json()) as T;
  }
  const refusal = await readRefusal(res);
  throw new ApiError(refusalText.common(refusal), res.status);
}

/** The JSON post: conflicts of the naming kinds become their own classes. */
export async function postJson<T>(to: string, payload: Json): Promise<T> {
  const res = await send(to, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(payload),
  });
  if (res.ok) return (await res.json()) as T;
  const refusal = await readRefusal(res);
  if (res.status === 409) {
    const d = refusal.detail as ConflictDetail;
    const code = detailObject(refusal.detail)?.code;
    if (code === "name_conflict") throw new NameConflictError(d);
    if (code === "retarget_conflict") throw new RetargetConflictError(d);
    if (code === "target_name_conflict") throw new TargetNameConflictError(d);
  }
  throw new Error(refusalText.post(refusal));
}

/** A form upload; a refusal is handed to the caller's wording. */
async function upload<T>(to: string, form: FormData, refused: (r: Refusal) => Error, method = "POST"): Promise<T> {
  const res = await send(to, formInit(method, form));
  if (res.ok) return (await res.json()) as T;
  throw refused(await readRefusal(res));
}

/** A microphone call: the request exactly as given, JSON answer, the mic wording on refusal. */
async function micCall<T>(to: string, init: RequestInit = {}): Promise<T> {
  const res = await send(to, init);
  if (res.ok) return (await res.json()) as T;
  throw new Error(refusalText.mic(await readRefusal(res)));
}

/**
 * A capture session call. Its answer is parsed from the text, so an empty or non-JSON body
 * fails with the parser's own message.
 */
async function captureCall<T>(to: string, init: RequestInit, prefix: string): Promise<T> {
  const res = await send(to, init);
  if (!res.ok) throw new Error(refusalText.capture(await readRefusal(res), prefix));
  return JSON.parse(await res.text()) as T;
}

export interface CorrectOptions {
  filter_engine?: string | null;
  room_blend?: number | null;
  speaker_lf_hz?: number | null;
  boost_limit_db?: number | null;
  cut_limit_db?: number | null;
  correction_mode?: string | null;
  no_excess_phase?: boolean | null;
  apply_polarity_correction?: boolean | null;
  apply_delay_correction?: boolean | null;
  resolution?: string | null;
  profile_name?: string | null;
}

/** The correction options in their fixed order, each defaulted; false and 0 are kept. */
export function correctionBody(options: CorrectOptions = {}): Record<string, unknown> {
  const body: Record<string, unknown> = {
    filter_engine: options.filter_engine ?? "autonomous",
    room_blend: options.room_blend ?? 0.4,
    speaker_lf_hz: options.speaker_lf_hz ?? 30,
    boost_limit_db: options.boost_limit_db ?? 6,
    cut_limit_db: options.cut_limit_db ?? 20,
    correction_mode: options.correction_mode ?? "studio_balanced",
    no_excess_phase: options.no_excess_phase ?? false,
    apply_polarity_correction: options.apply_polarity_correction ?? false,
    apply_delay_correction: options.apply_delay_correction ?? false,
  };
  if (options.resolution) body.resolution = options.resolution;
  if (options.profile_name) body.profile_name = options.profile_name;
  return body;
}

export interface ProfileEntry {
  slug: string;
  filename: string;
  size_bytes: number;
  file_path?: string;
  modified_at?: number;
  room_name?: string;
  target_curve?: string;
  custom_target_slug?: string;
  deployment_profile?: string;
  session_id?: string;
  headphone_id?: string;
  headphone_name?: string;
  parse_error?: string;
  [key: string]: unknown;
}

export interface ProfileList {
  profiles: ProfileEntry[];
  profile_count: number;
}

// ---- Answers --------------------------------------------------------------------------------------

/** What the sidecar answers a new import session: its id, read by the import flow. */
export interface CreatedSessionAnswer {
  id?: unknown;
}

export interface LastActiveAnswer {
  profile?: unknown;
}

export interface ImportedTarget {
  slug: string;
  name: string;
  domain: string;
}

export interface ImportedHeadphone {
  id: string;
  model: string;
}

export interface AnalyzeAnswer {
  alignment?: AlignmentRecord | null;
}

export interface CorrectAnswer {
  sonmerith_filename?: unknown;
  profile_name?: unknown;
}

export interface GenerateAnswer {
  profile_filename?: unknown;
}

// Answers typed `unknown` are read field by field by their callers' readers: the sidecar's
// records vary by version and by what a session holds.

export const api = {
  listSessions: async (): Promise<SessionListAnswer> => request<SessionListAnswer>("/api/v1/sessions"),
  getSession: async (id: string): Promise<SessionRecord> => request<SessionRecord>(path`/api/v1/sessions/${id}`),
  createSession: async (): Promise<CreatedSessionAnswer> =>
    request<CreatedSessionAnswer>("/api/v1/sessions", { method: "POST" }),
  setSessionMetadata: async (id: string, meta: Json): Promise<void> =>
    request<void>(path`/api/v1/sessions/${id}/metadata`, { method: "PUT", body: meta }),
  setMeasurementAssignments: async (id: string, assignments: Json[]): Promise<unknown> =>
    request<unknown>(path`/api/v1/sessions/${id}/measurements/assignments`, { method: "PUT", body: { assignments } }),
  async uploadMeasurements(id: string, files: Blob[]): Promise<unknown> {
    const form = new FormData();
    for (const file of files) form.append("files", file);
    return upload<unknown>(
      path`/api/v1/sessions/${id}/measurements`,
      form,
      (r) => new Error(refusalText.upload(r, `Upload failed: ${r.status}`)),
    );
  },
  async uploadMicCal(id: string, file: Blob): Promise<unknown> {
    const form = new FormData();
    form.append("file", file);
    return upload<unknown>(
      path`/api/v1/sessions/${id}/mic-cal`,
      form,
      (r) => new Error(refusalText.upload(r, `Mic cal upload failed: ${r.status}`)),
    );
  },
  qualify: async (id: string): Promise<unknown> =>
    request<unknown>(path`/api/v1/sessions/${id}/qualify`, { method: "POST" }),
  analyze: async (id: string): Promise<AnalyzeAnswer> =>
    request<AnalyzeAnswer>(path`/api/v1/sessions/${id}/analyze`, { method: "POST" }),
  getTargetData: async (name: string, domain?: string): Promise<TargetCurve> =>
    request<TargetCurve>(path`/api/v1/targets/${name}/data` + query([["domain", domain]])),
  selectTarget: async (id: string, name: string, slug?: string): Promise<unknown> =>
    request<unknown>(path`/api/v1/sessions/${id}/target`, {
      method: "PUT",
      body: slug ? { target_name: name, custom_target_slug: slug } : { target_name: name },
    }),
  correct: async (id: string, options?: CorrectOptions): Promise<CorrectAnswer> =>
    postJson<CorrectAnswer>(path`/api/v1/sessions/${id}/correct`, correctionBody(options)),
  preview: async (id: string, points = 200, level = 5): Promise<PreviewAnswer> =>
    request<PreviewAnswer>(
      path`/api/v1/sessions/${id}/preview` +
        query([
          ["points", points],
          ["level", level],
        ]),
    ),
  intensitySummary: async (id: string): Promise<IntensitySummary> =>
    request<IntensitySummary>(path`/api/v1/sessions/${id}/intensity`),
  correctProgress: async (id: string): Promise<ProgressRecord> =>
    request<ProgressRecord>(path`/api/v1/sessions/${id}/correct/progress`),
  listCustomTargets: async (domain?: string): Promise<unknown> =>
    request<unknown>("/api/v1/targets/custom" + query([["domain", domain]])),
  getCustomTarget: async (slug: string): Promise<StoredTarget> =>
    request<StoredTarget>(path`/api/v1/targets/custom/${slug}`),
  createCustomTarget: async (body: Json, resolution?: string): Promise<SavedTarget> =>
    postJson<SavedTarget>("/api/v1/targets/custom" + query([["resolution", resolution]]), body),
  updateCustomTarget: async (slug: string, body: Json): Promise<unknown> =>
    request<unknown>(path`/api/v1/targets/custom/${slug}`, { method: "PUT", body }),
  async importCustomTarget(
    file: Blob,
    options: { overwrite?: boolean; asCopy?: boolean } = {},
  ): Promise<ImportedTarget> {
    const form = new FormData();
    form.append("file", file);
    const q = query([
      ["overwrite", options.overwrite ? "true" : undefined],
      ["as_copy", options.asCopy ? "true" : undefined],
    ]);
    return upload<ImportedTarget>("/api/v1/targets/custom/import" + q, form, (r) => {
      const conflict = detailObject(r.detail);
      if (r.status === 409 && conflict) return new ImportConflictError(conflict);
      return new Error(refusalText.import(r, `Import failed: ${r.status}`));
    });
  },
  async exportCustomTarget(slug: string): Promise<ArrayBuffer> {
    const res = await send(path`/api/v1/targets/custom/${slug}/export`);
    if (!res.ok) throw new Error("Export failed");
    return res.arrayBuffer();
  },
  synthesizeCustomTarget: async (slug: string, frequencies: number[]): Promise<TargetCurve> =>
    request<TargetCurve>(path`/api/v1/targets/custom/${slug}/synthesize`, { method: "POST", body: { frequencies } }),
  listProfiles: async (): Promise<ProfileList> => request<ProfileList>("/api/v1/profiles"),
  deleteProfile: async (id: string): Promise<void> => request<void>(path`/api/v1/profiles/${id}`, { method: "DELETE" }),
  getProfileSettings: async (id: string): Promise<unknown> => request<unknown>(path`/api/v1/profiles/${id}/settings`),
  setProfileSettings: async (id: string, body: Json): Promise<void> =>
    request<void>(path`/api/v1/profiles/${id}/settings`, { method: "PUT", body }),
  getProfileResponse: async (id: string, level: number, points = 200): Promise<unknown> =>
    request<unknown>(
      path`/api/v1/profiles/${id}/response` +
        query([
          ["level", level],
          ["points", points],
        ]),
    ),
  listHeadphones: async (q?: string): Promise<unknown> =>
    request<unknown>("/api/v1/headphones" + query([["q", q || undefined]])),
  async importHeadphone(file: Blob): Promise<ImportedHeadphone> {
    const form = new FormData();
    form.append("file", file);
    return upload<ImportedHeadphone>(
      "/api/v1/headphones/import",
      form,
      (r) => new ApiError(refusalText.import(r, `Import failed: ${r.status}`), r.status),
    );
  },
  generateHeadphone: async (id: string, body: Json): Promise<GenerateAnswer> =>
    postJson<GenerateAnswer>(path`/api/v1/headphones/${id}/generate`, body),
  getPresence: async (): Promise<unknown> => request<unknown>("/api/v1/presence"),
  getLastActive: async (): Promise<LastActiveAnswer> => request<LastActiveAnswer>("/api/v1/presence/last-active"),
  postLastActive: async (body: Json): Promise<void> =>
    request<void>("/api/v1/presence/last-active", { method: "POST", body }),
  postAppState: async (body: Json): Promise<void> =>
    request<void>("/api/v1/presence/app-state", { method: "POST", body }),
};

// ---- Microphones ----------------------------------------------------------------------------------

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

/** The microphone client shared by the settings and the measurement wizard. */
export const micApi = {
  getMics: async (): Promise<MicList> => micCall<MicList>("/api/v1/mics"),
  getMicLibrary: async (): Promise<MicLibraryAnswer> => micCall<MicLibraryAnswer>("/api/v1/mic-library"),
  putMicLibrary(micId: string, useGeneric: boolean, file?: Blob): Promise<MicLibraryEntry> {
    const form = new FormData();
    form.append("mic_id", micId);
    if (useGeneric) form.append("use_generic", "true");
    if (file) form.append("file", file);
    return micCall<MicLibraryEntry>("/api/v1/mic-library", { method: "PUT", body: form });
  },
  deleteMicLibrary: async (): Promise<unknown> => micCall<unknown>("/api/v1/mic-library", { method: "DELETE" }),
  attachMic: async (sessionId: string): Promise<unknown> =>
    micCall<unknown>(path`/api/v1/capture/sessions/${sessionId}/attach-mic`, { method: "POST" }),
};

// ---- Capture sessions -----------------------------------------------------------------------------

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

// Session ids come from the sidecar's answers and are kept in session storage, so they go
// through the path builder like every other id.
const SESSIONS = "/api/v1/capture/sessions";

/** The capture wizard's session on the sidecar. */
export const captureSessions = {
  create: async (): Promise<CreatedSession> => captureCall<CreatedSession>(SESSIONS, jsonInit("POST"), "API error"),
  putStage1: async (sessionId: string, body: StageOneBody): Promise<StageOneAnswer> =>
    captureCall<StageOneAnswer>(path`/api/v1/capture/sessions/${sessionId}/stage1`, jsonInit("PUT", body), "API error"),
  postCentering: async (sessionId: string, body: CenteringBody): Promise<CenteringAnswer> =>
    captureCall<CenteringAnswer>(
      path`/api/v1/capture/sessions/${sessionId}/centering/measure`,
      jsonInit("POST", { capture: body.capture, separation_samples: body.separation_samples, sr: body.sr }),
      "API error",
    ),
  /** Uploads a position's form; the form sets its own multipart content type. */
  postPosition: async (sessionId: string, position: PositionName, form: FormData): Promise<PositionAnswer> =>
    captureCall<PositionAnswer>(
      path`/api/v1/capture/sessions/${sessionId}/positions/${position}`,
      formInit("POST", form),
      "upload failed",
    ),
  deletePosition: async (sessionId: string, position: PositionName): Promise<unknown> =>
    captureCall<unknown>(
      path`/api/v1/capture/sessions/${sessionId}/positions/${position}`,
      jsonInit("DELETE"),
      "API error",
    ),
  postQualify: async (sessionId: string): Promise<QualifyAnswer> =>
    captureCall<QualifyAnswer>(path`/api/v1/capture/sessions/${sessionId}/qualify`, jsonInit("POST"), "API error"),
};

// ---- Headphone catalog status (Settings dialog) ----
// A plain read on the base address, outside the common request: any failure, error status or
// unreadable body answers null, and no error text is taken from it.
export async function getCatalogStatus(): Promise<unknown> {
  try {
    const res = await send("/api/v1/headphones/catalog/status");
    if (!res.ok) return null;
    return (await res.json()) as unknown;
  } catch {
    return null;
  }
}

// The one client of the analysis sidecar. Every address is apiBase() + path, taken when the
// call is made. No call has a time-out, a retry or credentials.
//
// Every path part and query value is percent-encoded: ids come from addresses and answers, and
// a "/", "?" or ".." inside one would otherwise send the request somewhere else.

import { apiBase } from "../engine/boot";
import {
  ApiError,
  ImportConflictError,
  NameConflictError,
  RetargetConflictError,
  TargetNameConflictError,
  errorDetailText,
  type ConflictDetail,
} from "./errors";

type Json = unknown;

// Encoding cannot help "", "." or "..": URL parsing drops or folds them, so
// such an id would reach another resource. They are refused before anything is sent.
function seg(part: string | number): string {
  const text = String(part);
  if (text === "" || text === "." || text === "..") {
    throw new Error(`Not a valid id: "${text}"`);
  }
  return encodeURIComponent(text);
}

function query(pairs: Array<[string, string | number | undefined | null]>): string {
  const kept = pairs.filter((p): p is [string, string | number] => p[1] !== undefined && p[1] !== null);
  if (kept.length === 0) return "";
  return "?" + kept.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`).join("&");
}

async function readJson(res: Response): Promise<{ ok: true; value: Json } | { ok: false }> {
  try {
    const text = await res.text();
    return { ok: true, value: JSON.parse(text) as Json };
  } catch {
    return { ok: false };
  }
}

const detailOf = (body: Json): unknown =>
  typeof body === "object" && body !== null && "detail" in body ? (body as { detail: unknown }).detail : undefined;

/** The common request: JSON header on every call; 204 or an empty answer is no value. */
export async function request<T>(path: string, init: { method?: string; body?: Json } = {}): Promise<T> {
  const res = await fetch(apiBase() + path, {
    method: init.method ?? "GET",
    headers: { "Content-Type": "application/json" },
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  });
  if (res.ok) {
    if (res.status === 204 || res.headers.get("Content-Length") === "0") return undefined as T;
    return (await res.json()) as T;
  }
  const body = await readJson(res);
  const detail = body.ok ? detailOf(body.value) : res.statusText;
  throw new ApiError(errorDetailText(detail, res.status), res.status);
}

/** The JSON post: conflicts of the naming kinds become their own classes. */
export async function postJson<T>(path: string, payload: Json): Promise<T> {
  const res = await fetch(apiBase() + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(payload),
  });
  if (res.ok) return (await res.json()) as T;
  const body = await readJson(res);
  const detail = body.ok ? detailOf(body.value) : undefined;
  const code =
    typeof detail === "object" && detail !== null && !Array.isArray(detail) ? (detail as ConflictDetail).code : undefined;
  if (res.status === 409) {
    const d = detail as ConflictDetail;
    if (code === "name_conflict") throw new NameConflictError(d);
    if (code === "retarget_conflict") throw new RetargetConflictError(d);
    if (code === "target_name_conflict") throw new TargetNameConflictError(d);
  }
  throw new Error(detail === undefined ? `API error: ${res.status}` : errorDetailText(detail, res.status));
}

async function uploadFailure(res: Response, fallback: string): Promise<string> {
  const body = await readJson(res);
  if (!body.ok) return res.statusText || fallback;
  const detail = detailOf(body.value);
  return typeof detail === "string" ? detail : fallback;
}

async function upload<T>(path: string, form: FormData, method = "POST"): Promise<{ res: Response; value?: T }> {
  const res = await fetch(apiBase() + path, { method, body: form });
  if (res.ok) return { res, value: (await res.json()) as T };
  return { res };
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

export const api = {
  listSessions: async <T = Json>() => request<T>("/api/v1/sessions"),
  getSession: async <T = Json>(id: string) => request<T>(`/api/v1/sessions/${seg(id)}`),
  createSession: async <T = { id: string }>() => request<T>("/api/v1/sessions", { method: "POST" }),
  setSessionMetadata: async (id: string, meta: Json) =>
    request<void>(`/api/v1/sessions/${seg(id)}/metadata`, { method: "PUT", body: meta }),
  setMeasurementAssignments: async <T = Json>(id: string, assignments: Json[]) =>
    request<T>(`/api/v1/sessions/${seg(id)}/measurements/assignments`, { method: "PUT", body: { assignments } }),
  async uploadMeasurements<T = Json>(id: string, files: Blob[]): Promise<T> {
    const form = new FormData();
    for (const file of files) form.append("files", file);
    const { res, value } = await upload<T>(`/api/v1/sessions/${seg(id)}/measurements`, form);
    if (res.ok) return value as T;
    throw new Error(await uploadFailure(res, `Upload failed: ${res.status}`));
  },
  async uploadMicCal<T = Json>(id: string, file: Blob): Promise<T> {
    const form = new FormData();
    form.append("file", file);
    const { res, value } = await upload<T>(`/api/v1/sessions/${seg(id)}/mic-cal`, form);
    if (res.ok) return value as T;
    throw new Error(await uploadFailure(res, `Mic cal upload failed: ${res.status}`));
  },
  qualify: async <T = Json>(id: string) => request<T>(`/api/v1/sessions/${seg(id)}/qualify`, { method: "POST" }),
  analyze: async <T = Json>(id: string) => request<T>(`/api/v1/sessions/${seg(id)}/analyze`, { method: "POST" }),
  getTargetData: async <T = Json>(name: string, domain?: string) =>
    request<T>(`/api/v1/targets/${seg(name)}/data${query([["domain", domain]])}`),
  selectTarget: async <T = Json>(id: string, name: string, slug?: string) =>
    request<T>(`/api/v1/sessions/${seg(id)}/target`, {
      method: "PUT",
      body: slug ? { target_name: name, custom_target_slug: slug } : { target_name: name },
    }),
  correct: async <T = Json>(id: string, options?: CorrectOptions) =>
    postJson<T>(`/api/v1/sessions/${seg(id)}/correct`, correctionBody(options)),
  preview: async <T = Json>(id: string, points = 200, level = 5) =>
    request<T>(`/api/v1/sessions/${seg(id)}/preview${query([["points", points], ["level", level]])}`),
  intensitySummary: async <T = Json>(id: string) => request<T>(`/api/v1/sessions/${seg(id)}/intensity`),
  correctProgress: async <T = Json>(id: string) => request<T>(`/api/v1/sessions/${seg(id)}/correct/progress`),
  listCustomTargets: async <T = Json>(domain?: string) => request<T>(`/api/v1/targets/custom${query([["domain", domain]])}`),
  getCustomTarget: async <T = Json>(slug: string) => request<T>(`/api/v1/targets/custom/${seg(slug)}`),
  createCustomTarget: async <T = Json>(body: Json, resolution?: string) =>
    postJson<T>(`/api/v1/targets/custom${query([["resolution", resolution]])}`, body),
  updateCustomTarget: async <T = Json>(slug: string, body: Json) =>
    request<T>(`/api/v1/targets/custom/${seg(slug)}`, { method: "PUT", body }),
  async importCustomTarget<T = Json>(file: Blob, options: { overwrite?: boolean; asCopy?: boolean } = {}): Promise<T> {
    const form = new FormData();
    form.append("file", file);
    const q = query([
      ["overwrite", options.overwrite ? "true" : undefined],
      ["as_copy", options.asCopy ? "true" : undefined],
    ]);
    const { res, value } = await upload<T>(`/api/v1/targets/custom/import${q}`, form);
    if (res.ok) return value as T;
    const body = await readJson(res);
    const detail = body.ok ? detailOf(body.value) : undefined;
    if (res.status === 409 && typeof detail === "object" && detail !== null && !Array.isArray(detail)) {
      throw new ImportConflictError(detail as ConflictDetail);
    }
    throw new Error(typeof detail === "string" ? detail : `Import failed: ${res.status}`);
  },
  async exportCustomTarget(slug: string): Promise<ArrayBuffer> {
    const res = await fetch(apiBase() + `/api/v1/targets/custom/${seg(slug)}/export`);
    if (!res.ok) throw new Error("Export failed");
    return res.arrayBuffer();
  },
  synthesizeCustomTarget: async <T = Json>(slug: string, frequencies: number[]) =>
    request<T>(`/api/v1/targets/custom/${seg(slug)}/synthesize`, { method: "POST", body: { frequencies } }),
  listProfiles: async () => request<ProfileList>("/api/v1/profiles"),
  deleteProfile: async (id: string) => request<void>(`/api/v1/profiles/${seg(id)}`, { method: "DELETE" }),
  getProfileSettings: async <T = Json>(id: string) => request<T>(`/api/v1/profiles/${seg(id)}/settings`),
  setProfileSettings: async (id: string, body: Json) =>
    request<void>(`/api/v1/profiles/${seg(id)}/settings`, { method: "PUT", body }),
  getProfileResponse: async <T = Json>(id: string, level: number, points = 200) =>
    request<T>(`/api/v1/profiles/${seg(id)}/response${query([["level", level], ["points", points]])}`),
  listHeadphones: async <T = Json>(q?: string) => request<T>(`/api/v1/headphones${query([["q", q || undefined]])}`),
  async importHeadphone<T = { id: string; model: string }>(file: Blob): Promise<T> {
    const form = new FormData();
    form.append("file", file);
    const { res, value } = await upload<T>("/api/v1/headphones/import", form);
    if (res.ok) return value as T;
    const body = await readJson(res);
    const detail = body.ok ? detailOf(body.value) : undefined;
    throw new ApiError(typeof detail === "string" ? detail : `Import failed: ${res.status}`, res.status);
  },
  generateHeadphone: async <T = Json>(id: string, body: Json) =>
    postJson<T>(`/api/v1/headphones/${seg(id)}/generate`, body),
  getPresence: async <T = Json>() => request<T>("/api/v1/presence"),
  getLastActive: async <T = Json>() => request<T>("/api/v1/presence/last-active"),
  postLastActive: async (body: Json) => request<void>("/api/v1/presence/last-active", { method: "POST", body }),
  postAppState: async (body: Json) => request<void>("/api/v1/presence/app-state", { method: "POST", body }),
};

async function micCall<T>(path: string, init: RequestInit = {}): Promise<T> {
  const res = await fetch(apiBase() + path, init);
  if (res.ok) return (await res.json()) as T;
  let message = `HTTP ${res.status}`;
  const body = await readJson(res);
  if (body.ok) {
    const detail = detailOf(body.value);
    if (detail !== undefined && detail !== null) message = typeof detail === "string" ? detail : JSON.stringify(detail);
  }
  throw new Error(message);
}

/** The microphone client shared by the settings and the measurement wizard. */
export const micApi = {
  getMics: async <T = Json>() => micCall<T>("/api/v1/mics"),
  getMicLibrary: async <T = Json>() => micCall<T>("/api/v1/mic-library"),
  putMicLibrary<T = Json>(micId: string, useGeneric: boolean, file?: Blob): Promise<T> {
    const form = new FormData();
    form.append("mic_id", micId);
    if (useGeneric) form.append("use_generic", "true");
    if (file) form.append("file", file);
    return micCall<T>("/api/v1/mic-library", { method: "PUT", body: form });
  },
  deleteMicLibrary: async <T = Json>() => micCall<T>("/api/v1/mic-library", { method: "DELETE" }),
  attachMic: async <T = Json>(sessionId: string) =>
    micCall<T>(`/api/v1/capture/sessions/${seg(sessionId)}/attach-mic`, { method: "POST" }),
};

// ---- Headphone catalog status (Settings dialog) ----
// A plain read on the base address, outside the common request: any failure, error status or
// unreadable body answers null, and no error text is taken from it.
export async function getCatalogStatus(): Promise<unknown> {
  try {
    const res = await fetch(apiBase() + "/api/v1/headphones/catalog/status");
    if (!res.ok) return null;
    return (await res.json()) as unknown;
  } catch {
    return null;
  }
}

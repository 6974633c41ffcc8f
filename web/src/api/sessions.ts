// The analysis sessions on the sidecar: an imported measurement session, its analysis and
// target, the correction run with its progress, and the preview and level summary the audition
// page draws. Every key of an answer is optional: an older or partial session leaves a page's
// figures at their defaults instead of breaking it.

import { path, postJson, query, refusalText, request, upload, type Json } from "./http";

// ---- Answers --------------------------------------------------------------------------------------

export interface SessionListAnswer {
  sessions?: Array<{ id?: string; status?: string }>;
}

export interface Verification {
  rmse_after_db?: number | null;
  rmse_improvement_db?: number | null;
  tonal_tilt_after_db_per_oct?: number | null;
  modal_peak_reduction_db?: number | null;
}

/** One session as the pages read it: the import's measurements, the audition's figures. */
export interface SessionRecord {
  status?: string;
  measurements?: Array<{ channel?: unknown }>;
  filters?: Array<{ tap_length?: number | null }>;
  verification_l?: Verification | null;
  verification?: Verification | null;
  correction_plans?: Array<{ max_cut_db?: number | null; max_boost_db?: number | null }>;
  target?: { name?: string | null } | null;
  qualification?: {
    confidence?: { overall?: number | null; lr_consistency?: number | null } | null;
    capability?: string | null;
  } | null;
  analysis_results?: Array<{ tonal_tilt_db_per_octave?: number | null }>;
}

/** What the sidecar answers a new import session: its id, read by the import flow. */
export interface CreatedSessionAnswer {
  id?: unknown;
}

/** The speaker alignment the analysis found. */
export interface AlignmentRecord {
  detected?: boolean;
  polarity_inverted?: boolean;
  delay_ms?: number;
  threshold_ms?: number;
  confidence?: number;
  needs_polarity_correction?: boolean;
  needs_delay_correction?: boolean;
  delay_samples?: number;
}

export interface AnalyzeAnswer {
  alignment?: AlignmentRecord | null;
}

export interface CorrectAnswer {
  sonmerith_filename?: unknown;
  profile_name?: unknown;
}

/** One answer of the correction's progress; every field may be missing. */
export interface ProgressRecord {
  status?: string | null;
  phase?: string | null;
  level?: number | null;
  total_levels?: number | null;
  label?: string | null;
}

export interface IntensityLevel {
  level?: number;
  label?: string | null;
  rmse_l?: number | null;
  rmse_r?: number | null;
}

export interface IntensitySummary {
  levels?: IntensityLevel[];
}

export interface LevelMetrics {
  rmse_l?: number | null;
  rmse_r?: number | null;
  rmse_improvement_l?: number | null;
  rmse_improvement_r?: number | null;
  restore_bypass_gain_db?: number | null;
  clip_safe_gain_db?: number | null;
  label?: string | null;
}

export interface Curve {
  avg?: Array<number | null> | null;
  l?: Array<number | null> | null;
}

export interface PreviewAnswer {
  session_id?: string | null;
  freqs?: number[];
  room?: Curve | null;
  corrected?: Curve | null;
  target?: { values?: Array<number | null> | null } | null;
  level_metrics?: LevelMetrics | null;
}

// ---- The correction's options ---------------------------------------------------------------------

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

// ---- Calls ----------------------------------------------------------------------------------------

// Answers typed `unknown` are read field by field by their callers' readers.
export const sessionsApi = {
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
};

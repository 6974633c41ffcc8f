// What the audition page reads of the sidecar's answers. Every key is optional: an older or
// partial session leaves its figures at their defaults instead of breaking the page.

export interface SessionListAnswer {
  sessions?: Array<{ id?: string; status?: string }>;
}

export interface Verification {
  rmse_after_db?: number | null;
  rmse_improvement_db?: number | null;
  tonal_tilt_after_db_per_oct?: number | null;
  modal_peak_reduction_db?: number | null;
}

export interface SessionRecord {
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

/** One point of the chart, in dB, the frequency in Hz. */
export interface ChartRow {
  freq: number;
  room: number | null;
  corrected: number | null;
  target: number | null;
}

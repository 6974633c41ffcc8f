// What the native commands answer and send on their channels, as the pages read them. The
// system-wide family's records are the command layer's shared types; the pages pass them
// through unchanged.

// ---- System-wide ----

export type RoutingState = "idle" | "engaging" | "engaged" | "reverting";

export interface OutputSel {
  device_uid: string;
  ch_l: number;
  ch_r: number;
}

export interface OutputOption extends OutputSel {
  device_label: string;
  pair_label: string;
}

export interface RoutingRecord {
  state: RoutingState;
  data?: { saved_output?: OutputSel | null };
}

export interface SavedSystemwideState {
  enabled: boolean;
  active_profile: string | null;
  current_output: OutputSel | null;
  intensity: number;
  [key: string]: unknown;
}

export interface SystemwideStatus {
  flag_enabled: boolean;
  is_engaged: boolean;
  routing: RoutingRecord;
  intensity: number;
  bypass: boolean;
  mono: boolean;
  output_gain_db: number | null;
  dim: boolean;
  dim_amount_db: number | null;
  bypass_trim_db: number | null;
  bypass_trim_max_db: number | null;
  mute: boolean;
  engine_degraded?: unknown;
  last_bridge_fault?: unknown;
  state: SavedSystemwideState;
  /** Each profile's remembered output, by profile id. */
  profile_outputs: Record<string, ProfileOutputRecord>;
}

/** A profile's remembered output: its device, and its channels when they were chosen. */
export interface ProfileOutputRecord {
  output_device_uid: string;
  output_ch_l?: number;
  output_ch_r?: number;
}

export interface DriverStatus {
  installed: boolean;
  healthy: boolean;
  detail?: string | null;
  [key: string]: unknown;
}

export type OutputResolution =
  | ({ kind: "resolved" } & OutputSel)
  | { kind: "unavailable"; requested?: OutputSel | null; fallback?: OutputSel | null }
  | { kind: "needs_selection" };

export interface SelectProfileOutcome {
  resolution: OutputResolution;
  status: SystemwideStatus;
  [key: string]: unknown;
}

export type SystemwideMeters = Record<string, unknown>;

// ---- Measurement audio ----

/** One reading of the microphone meter, sent on `on_event`. */
export interface MeterReading {
  rms_db: number;
  peak_db: number;
  signal_detected: boolean;
  /**
   * How many input samples the reading's 40 ms held. 0 means the meter heard nothing in that
   * window (the device delivered late or not at all); its −120 levels measure nothing.
   */
  sample_count: number;
}

/** The answer naming a running pink-noise, meter or centering stream. */
export interface PlaybackHandle {
  handle: number;
}

/** One centering recording, sent on `on_capture`. */
export interface CenteringCapture {
  capture: number[];
  separation_samples: number;
  sr: number;
}

/** The answer of a position capture. */
export interface CaptureResult {
  samples: number[];
  sr: number;
  short_start: number;
  long_l_start: number;
  long_r_start: number;
  short_duration_s: number;
  long_duration_s: number;
  start_hz: number;
  end_hz: number;
}

// ---- Catalog ----

/** The catalog refresh's report; every field may be missing. */
export interface RefreshResult {
  status?: unknown;
  version?: unknown;
  assets_failed?: unknown;
}

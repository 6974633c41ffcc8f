// The command layer's shared types as the pages see them; the layer passes them through.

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
  [key: string]: unknown;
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

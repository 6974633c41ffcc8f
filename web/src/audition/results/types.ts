// What the audition page reads of the sidecar's answers (their types are the sidecar client's)
// and the chart's own rows.

export type {
  Curve,
  IntensityLevel,
  IntensitySummary,
  LevelMetrics,
  PreviewAnswer,
  SessionListAnswer,
  SessionRecord,
  Verification,
} from "../../api/sessions";

/** One point of the chart, in dB, the frequency in Hz. */
export interface ChartRow {
  freq: number;
  room: number | null;
  corrected: number | null;
  target: number | null;
}

// What the native measurement commands answer and send on their channels.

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

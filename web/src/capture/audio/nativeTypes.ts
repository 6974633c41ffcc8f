// What the native measurement commands answer and send on their channels; declared beside the
// commands in the native command module.

export type { CaptureResult, CenteringCapture, MeterReading, PlaybackHandle } from "../../native/types";

// The capture screens' audio routines. Each is a hook owned by the screen that uses it: its
// native stream runs while that screen is mounted and is stopped when the screen is left.

export { audioErrorText } from "./audioErrorText";
export type { CaptureResult, CenteringCapture, MeterReading, PlaybackHandle } from "./nativeTypes";
export { SILENT_METER, startMeterSubscription, useMicMeter, type MeterState } from "./micMeter";
export { PinkNoisePlayer, usePinkNoisePlayer, type PinkNoiseControls, type PinkNoiseState } from "./pinkNoisePlayer";
export {
  CENTERING_TIMEOUT_MS,
  MeasurementDriver,
  useMeasurementDriver,
  type CenteringRecording,
  type DriverSettings,
  type FullCapture,
  type MeasurementControls,
} from "./measurementDriver";

// The routines under their plain names; they are hooks and follow the hook rules.
export { useMicMeter as micMeter } from "./micMeter";
export { usePinkNoisePlayer as pinkNoisePlayer } from "./pinkNoisePlayer";
export { useMeasurementDriver as measurementDriver } from "./measurementDriver";

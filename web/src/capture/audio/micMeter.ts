// The microphone meter: one native meter stream per (device, channel) while the screen that
// shows it is mounted. The stream is stopped on release; a handle that arrives after the
// release is stopped the moment it arrives, so no meter outlives its screen.

import { useEffect, useState } from "react";
import { createChannel } from "../../native/bridge";
import { startMicMeter } from "../../native/commands";
import { audioErrorText } from "./audioErrorText";
import type { MeterReading } from "./nativeTypes";
import { stopStream, trackStream } from "./stopStream";

export interface MeterState {
  rmsDb: number;
  peakDb: number;
  signalDetected: boolean;
  /**
   * Whether the latest reading's window held any samples. A window that held none reads −120
   * without having heard the room, so rules that fold readings into a level (the gain hold, the
   * noise check) pass it over; the bar still shows it, as the meter sent it.
   */
  heard: boolean;
  error: string | null;
  /**
   * How many readings have arrived in this subscription. It changes with every reading, also
   * when the levels repeat, so rules that run per reading can key on it.
   */
  readings: number;
}

export const SILENT_METER: Readonly<MeterState> = Object.freeze({
  rmsDb: -120,
  peakDb: -120,
  signalDetected: false,
  heard: false,
  error: null,
  readings: 0,
});

export interface MeterSink {
  reading(reading: MeterReading): void;
  failed(text: string): void;
}

/** The reading's window held samples: its levels are a measurement of what the mic heard. */
const heardSomething = (reading: MeterReading): boolean => reading.sample_count !== 0;

/** Starts a meter stream; returns its release. Messages after the release are dropped. */
export function startMeterSubscription(inputId: string, inputChannel: number, sink: MeterSink): () => void {
  let released = false;
  let handle: number | null = null;
  try {
    const onEvent = createChannel<MeterReading>((reading) => {
      if (!released) sink.reading(reading);
    });
    startMicMeter(inputId, inputChannel, onEvent).then(
      (answer) => {
        if (released) {
          stopStream("stop_mic_meter", answer.handle);
        } else {
          handle = answer.handle;
          trackStream("stop_mic_meter", handle);
        }
      },
      (error: unknown) => {
        if (!released) sink.failed(audioErrorText(error));
      },
    );
  } catch (error) {
    sink.failed(audioErrorText(error));
  }
  return () => {
    if (released) return;
    released = true;
    if (handle !== null) stopStream("stop_mic_meter", handle);
    handle = null;
  };
}

/** The meter of one input channel, running while the calling screen is mounted. */
export function useMicMeter(inputId: string, inputChannel: number): MeterState {
  const [state, setState] = useState<MeterState>(SILENT_METER);
  useEffect(() => {
    if (inputId === "") return undefined;
    return startMeterSubscription(inputId, inputChannel, {
      reading: (r) =>
        setState((s) => ({
          rmsDb: r.rms_db,
          peakDb: r.peak_db,
          signalDetected: r.signal_detected,
          heard: heardSomething(r),
          error: null,
          readings: s.readings + 1,
        })),
      failed: (text) => setState((s) => ({ ...s, error: text })),
    });
  }, [inputId, inputChannel]);
  return inputId === "" ? { ...state, signalDetected: false } : state;
}

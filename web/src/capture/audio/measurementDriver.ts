// The measurement driver: centering pings and position captures on the chosen devices.
//
// A centering ping runs the native centering stream for exactly one recording. The stream is
// stopped as soon as the ping ends, whatever ended it: the recording, the time-out or a
// release. A handle that arrives after its ping has ended is stopped the moment it arrives,
// because the native side keeps pinging until it is told to stop.

import { useEffect, useMemo, useRef, useState } from "react";
import { createChannel } from "../../native/bridge";
import { cancelCapture, capturePosition, startCentering } from "../../native/commands";
import type { CaptureResult, CenteringCapture } from "./nativeTypes";
import { stopStream, trackStream } from "./stopStream";

export const CENTERING_TIMEOUT_MS = 6000;

export interface DriverSettings {
  inputId: string;
  outputId: string;
  /** Long-sweep duration in seconds. */
  longDurationS?: number;
  startHz?: number;
  endHz?: number;
  inputChannel?: number;
  chL?: number;
  chR?: number;
}

type FullSettings = Required<DriverSettings>;

export const withDriverDefaults = (s: DriverSettings): FullSettings => ({
  inputId: s.inputId,
  outputId: s.outputId,
  longDurationS: s.longDurationS ?? 25,
  startHz: s.startHz ?? 20,
  endHz: s.endHz ?? 22000,
  inputChannel: s.inputChannel ?? 0,
  chL: s.chL ?? 0,
  chR: s.chR ?? 1,
});

export interface CenteringRecording {
  capture: Float32Array;
  sr: number;
  separationSamples: number;
}

export interface FullCapture extends Omit<CaptureResult, "samples"> {
  samples: Float32Array;
}

function devicesMissing(s: FullSettings): Error | null {
  if (s.inputId === "") return new Error("no input device selected");
  if (s.outputId === "") return new Error("no output device selected");
  return null;
}

/** One ping in flight: ends once, stopping whatever stream it started. */
class Ping {
  private ended = false;
  private handle: number | null = null;

  constructor(private readonly onEnd: () => void) {}

  get over(): boolean {
    return this.ended;
  }

  handleArrived(handle: number): void {
    if (this.ended) {
      stopStream("stop_centering", handle);
    } else {
      this.handle = handle;
      trackStream("stop_centering", handle);
    }
  }

  end(): void {
    if (this.ended) return;
    this.ended = true;
    if (this.handle !== null) stopStream("stop_centering", this.handle);
    this.handle = null;
    this.onEnd();
  }
}

export class MeasurementDriver {
  private isReady = false;
  private ping: Ping | null = null;
  private failPing: ((error: Error) => void) | null = null;

  constructor(
    private readonly settings: () => FullSettings,
    private readonly readyChanged: (ready: boolean) => void = () => undefined,
  ) {}

  get ready(): boolean {
    return this.isReady;
  }

  /** The screen is shown (or its settings changed): the driver may be used. */
  activate(): void {
    this.setReady(true);
  }

  playAndCaptureCentering(): Promise<CenteringRecording> {
    const s = this.settings();
    const missing = devicesMissing(s);
    if (missing) return Promise.reject(missing);
    return new Promise<CenteringRecording>((resolve, reject) => {
      const ping = new Ping(() => {
        clearTimeout(timer);
        if (this.ping === ping) {
          this.ping = null;
          this.failPing = null;
        }
      });
      const fail = (error: unknown) => {
        if (ping.over) return;
        ping.end();
        reject(error);
      };
      // A previous ping still in flight is superseded: its stream stops now.
      this.failPing?.(new Error("centering ping superseded"));
      this.ping = ping;
      this.failPing = fail;
      const timer = setTimeout(() => fail(new Error("centering ping timed out")), CENTERING_TIMEOUT_MS);
      try {
        const onCapture = createChannel<CenteringCapture>((message) => {
          if (ping.over) return;
          ping.end();
          resolve({
            capture: Float32Array.from(message.capture ?? []),
            sr: message.sr,
            separationSamples: message.separation_samples,
          });
        });
        startCentering({
          inputId: s.inputId,
          inputChannel: s.inputChannel,
          outputId: s.outputId,
          chL: s.chL,
          chR: s.chR,
          onCapture,
        }).then((answer) => ping.handleArrived(answer.handle), fail);
      } catch (error) {
        fail(error);
      }
    });
  }

  async playAndCaptureFull(): Promise<FullCapture> {
    const s = this.settings();
    const missing = devicesMissing(s);
    if (missing) throw missing;
    // Progress messages are not read: the capture screen shows a time-based progress.
    const onProgress = createChannel<unknown>(() => undefined);
    // The command refuses an answer without samples.
    const result = await capturePosition({
      inputId: s.inputId,
      outputId: s.outputId,
      inputChannel: s.inputChannel,
      chL: s.chL,
      chR: s.chR,
      longDurationS: s.longDurationS,
      startHz: s.startHz,
      endHz: s.endHz,
      onProgress,
    });
    return { ...result, samples: Float32Array.from(result.samples) };
  }

  cancelFullCapture(): void {
    cancelCapture().catch(() => undefined);
  }

  /** Not ready any more; a live centering stream is stopped and its ping ends. */
  release(): void {
    this.setReady(false);
    this.failPing?.(new Error("centering ping released"));
  }

  private setReady(ready: boolean): void {
    if (this.isReady === ready) return;
    this.isReady = ready;
    this.readyChanged(ready);
  }
}

export interface MeasurementControls {
  ready: boolean;
  playAndCaptureCentering(): Promise<CenteringRecording>;
  playAndCaptureFull(): Promise<FullCapture>;
  cancelFullCapture(): void;
  release(): void;
}

/**
 * The driver of the calling screen: ready while it is mounted, released when it is left and
 * whenever the output, the duration or the sweep band changes (then ready again).
 */
export function useMeasurementDriver(settings: DriverSettings): MeasurementControls {
  const full = withDriverDefaults(settings);
  const current = useRef(full);
  current.current = full;
  const [ready, setReady] = useState(false);
  const [driver] = useState(() => new MeasurementDriver(() => current.current, setReady));
  const { outputId, longDurationS, startHz, endHz } = full;
  useEffect(() => {
    driver.activate();
    return () => driver.release();
  }, [driver, outputId, longDurationS, startHz, endHz]);
  // The same functions on every render, so screens can list them as effect dependencies.
  const actions = useMemo(
    () => ({
      playAndCaptureCentering: () => driver.playAndCaptureCentering(),
      playAndCaptureFull: () => driver.playAndCaptureFull(),
      cancelFullCapture: () => driver.cancelFullCapture(),
      release: () => driver.release(),
    }),
    [driver],
  );
  return { ready, ...actions };
}

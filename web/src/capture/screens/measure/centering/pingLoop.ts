// The centering ping loop: one ping at a time, the next 400 ms after the last one ended. Each
// ping runs the native centering stream for a single recording, so pausing or leaving never
// leaves a stream playing; stopping waits (at most 3 s) for a ping in flight before the audio
// device is released, so the next screen's capture never meets a busy device.

import { PING_GAP_MS, STOP_POLL_MS, STOP_WAIT_MS, pingErrorText } from "./centeringRules";

export interface PingLoopDeps {
  /** Whether a ping may run now: a session, an input device and a ready driver. */
  canPing(): boolean;
  /** One ping: play, record, and have the sidecar measure it; resolves with `offset_cm`. */
  ping(): Promise<number>;
  onResult(offsetCm: number): void;
  onError(text: string): void;
  /** Hands the audio device back. */
  release(): void;
}

export class CenteringPingLoop {
  private active = false;
  private stopped = false;
  private inFlight = false;
  private chain = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: PingLoopDeps) {}

  get isActive(): boolean {
    return this.active;
  }

  get pingInFlight(): boolean {
    return this.inFlight;
  }

  /** Starts (or restarts) the chain with a ping at once. */
  resume(): void {
    this.stopped = false;
    this.active = true;
    this.chain += 1;
    this.clearTimer();
    void this.tick(this.chain);
  }

  /** Ends the chain; a ping in flight still completes and its result still counts. */
  pause(): void {
    this.active = false;
    this.clearTimer();
  }

  /** Ends the loop for good, waits for a ping in flight (at most 3000 ms), then releases. */
  async stop(): Promise<void> {
    this.halt();
    let waited = 0;
    while (this.inFlight && waited < STOP_WAIT_MS) {
      await new Promise<void>((resolve) => setTimeout(resolve, STOP_POLL_MS));
      waited += STOP_POLL_MS;
    }
    this.deps.release();
  }

  /** The screen went away without a stop: nothing more counts, the device is released now. */
  leave(): void {
    this.halt();
    this.deps.release();
  }

  /** Asks for a ping now, outside the chain (a ping in flight or a stopped loop skips it). */
  async pingOnce(): Promise<void> {
    if (this.stopped || this.inFlight || !this.deps.canPing()) return;
    this.inFlight = true;
    let outcome: { offset: number } | { error: unknown };
    try {
      outcome = { offset: await this.deps.ping() };
    } catch (error) {
      outcome = { error };
    } finally {
      // Cleared before the result is told, so a result that leaves the screen does not wait
      // for its own ping.
      this.inFlight = false;
    }
    if (this.stopped) return;
    if ("offset" in outcome) this.deps.onResult(outcome.offset);
    else this.deps.onError(pingErrorText(outcome.error));
  }

  private halt(): void {
    this.stopped = true;
    this.active = false;
    this.chain += 1;
    this.clearTimer();
  }

  private running(chain: number): boolean {
    return chain === this.chain && this.active && !this.stopped;
  }

  private async tick(chain: number): Promise<void> {
    if (!this.running(chain)) return;
    await this.pingOnce();
    if (!this.running(chain)) return;
    this.timer = setTimeout(() => void this.tick(chain), PING_GAP_MS);
  }

  private clearTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}

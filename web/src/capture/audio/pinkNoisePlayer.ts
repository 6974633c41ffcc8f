// The pink-noise player. A generation counter decides between a start still waiting for its
// handle and a later stop: the later request wins, and a handle that arrives for an outdated
// start is stopped at once.

import { useEffect, useMemo, useRef, useState } from "react";
import { playPinkNoise } from "../../native/commands";
import { audioErrorText } from "./audioErrorText";
import { stopStream, trackStream } from "./stopStream";

export interface NoiseOutput {
  outputId: string;
  chL: number;
  chR: number;
}

export interface PinkNoiseState {
  playing: boolean;
  error: string | null;
}

export class PinkNoisePlayer {
  private generation = 0;
  private handle: number | null = null;
  private current: PinkNoiseState = { playing: false, error: null };

  constructor(
    private readonly output: () => NoiseOutput,
    private readonly changed: (state: PinkNoiseState) => void,
  ) {}

  get state(): PinkNoiseState {
    return this.current;
  }

  start(): void {
    if (this.handle !== null) return;
    const { outputId, chL, chR } = this.output();
    if (outputId === "") {
      this.set({ error: "no output device selected" });
      return;
    }
    const mine = ++this.generation;
    playPinkNoise(outputId, chL, chR).then(
      (answer) => {
        if (mine !== this.generation) {
          stopStream("stop_playback", answer.handle);
          return;
        }
        this.handle = answer.handle;
        trackStream("stop_playback", answer.handle);
        this.set({ playing: true, error: null });
      },
      (error: unknown) => {
        if (mine === this.generation) this.set({ error: audioErrorText(error) });
      },
    );
  }

  stop(): void {
    this.generation += 1;
    const dropped = this.handle;
    this.handle = null;
    this.set({ playing: false });
    if (dropped !== null) stopStream("stop_playback", dropped);
  }

  toggle(): void {
    if (this.handle !== null) this.stop();
    else this.start();
  }

  private set(patch: Partial<PinkNoiseState>): void {
    this.current = { ...this.current, ...patch };
    this.changed(this.current);
  }
}

export interface PinkNoiseControls extends PinkNoiseState {
  start(): void;
  stop(): void;
  toggle(): void;
}

/** Pink noise on an output pair; leaving the screen stops it. */
export function usePinkNoisePlayer(outputId: string, chL: number, chR: number): PinkNoiseControls {
  const output = useRef<NoiseOutput>({ outputId, chL, chR });
  output.current = { outputId, chL, chR };
  const [state, setState] = useState<PinkNoiseState>({ playing: false, error: null });
  const [player] = useState(() => new PinkNoisePlayer(() => output.current, setState));
  useEffect(() => () => player.stop(), [player]);
  // The same functions on every render, so screens can list them as effect dependencies.
  const actions = useMemo(
    () => ({ start: () => player.start(), stop: () => player.stop(), toggle: () => player.toggle() }),
    [player],
  );
  return { ...state, ...actions };
}

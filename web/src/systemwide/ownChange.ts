// The one routine every change of a page's own takes to the native side, shared by the pages that
// run system-wide correction (the Control Surface, the audition page).
//
// While a change of the page's own is out (counted in flight), or an enable or disable runs (busy),
// a polled status may predate it: the page adopts the status the change answers instead. Every
// request carries a mark on the page's change stamps (changeStamps), so an answer to a request that
// went out before a value's latest change never moves that value; and a value the user holds (a
// drag, a send waiting in its held control) is not moved by any answer.

import { createRequestClock, type RequestClock } from "./monitoring/monitoring";
import type { StampedValue } from "./monitoring/changeStamps";

/** What a command answered, with the mark of its request. */
export interface Marked<T> {
  answer: T;
  issuedAt: number;
}

export interface OwnChanges {
  /** The change stamps shared with the status poll's requests. */
  readonly clock: RequestClock;
  /** The value changes now: the user moved it, or a command that sets it is going out. */
  touch(value: StampedValue): void;
  /** Whether an answer marked `issuedAt` must leave `value` alone: the user holds it, or it changed since. */
  keeps(value: StampedValue, issuedAt: number, held?: boolean): boolean;
  /** Changes of the page's own now out. */
  inFlight(): number;
  /** An enable or disable of the page's own is running. */
  busy(): boolean;
  /** Neither: a polled status may be adopted. */
  quiet(): boolean;
  /**
   * Runs one change of the page's own, counted in flight (or, with `busy`, as the enable or disable)
   * from start to end, its failure handling included; `run` sends its commands through `send`.
   */
  change<T>(run: (send: Send) => Promise<T>, options?: { busy?: boolean }): Promise<T>;
}

/** Sends one command now, stamping `touches` as it goes out; answers it with its request's mark. */
export type Send = <T>(command: () => Promise<T>, touches?: StampedValue) => Promise<Marked<T>>;

export function createOwnChanges(options: { onBusy?: (busy: boolean) => void } = {}): OwnChanges {
  const clock = createRequestClock();
  let inFlight = 0;
  let busy = false;
  const setBusy = (on: boolean) => {
    busy = on;
    options.onBusy?.(on);
  };
  const send: Send = async (command, touches) => {
    if (touches) clock.touch(touches);
    const { answer, issuedAt } = clock.issue(command);
    return { answer: await answer, issuedAt };
  };
  return {
    clock,
    touch: (value) => clock.touch(value),
    keeps: (value, issuedAt, held = false) => held || clock.predates(value, issuedAt),
    inFlight: () => inFlight,
    busy: () => busy,
    quiet: () => inFlight === 0 && !busy,
    async change(run, { busy: asBusy = false } = {}) {
      if (asBusy) setBusy(true);
      else inFlight += 1;
      try {
        return await run(send);
      } finally {
        if (asBusy) setBusy(false);
        else inFlight -= 1;
      }
    },
  };
}

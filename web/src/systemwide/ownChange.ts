// The one routine every change of a page's own takes to the native side, shared by the pages that
// run system-wide correction (the Control Surface, the audition page).
//
// While a change of the page's own is out (counted in flight), or an enable or disable runs (busy,
// counted too, so that one ending never clears another still running), a polled status may
// predate it: the page adopts the status the change answers instead. Every request carries a
// mark on the page's change stamps (changeStamps), so an answer to a request that went out before
// a value's latest change never moves that value; and a value the user holds (a drag, a send
// waiting in its held control) is not moved by any answer.

import { createRequestClock, type RequestClock } from "./monitoring/monitoring";
import { STAMPED_VALUES, type StampedValue } from "./monitoring/changeStamps";

export type { StampedValue } from "./monitoring/changeStamps";

/**
 * Which values an answer must leave alone: the user holds them, or they changed after its
 * request went out. Worked out when the answer arrives; the pages' reducers take it as is.
 */
export type Holds = Record<StampedValue, boolean>;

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
  /** `keeps` of every value for an answer marked `issuedAt`; `held` names the values the user holds now. */
  holdsAt(issuedAt: number, held?: Partial<Holds>): Holds;
  /** Changes of the page's own now out. */
  inFlight(): number;
  /** An enable or disable of the page's own is running (one or more). */
  busy(): boolean;
  /** Neither: a polled status may be adopted. */
  quiet(): boolean;
  /**
   * Runs one change of the page's own, counted in flight (or, with `busy`, as an enable or disable)
   * from start to end, its failure handling included; `run` sends its commands through `send`.
   * The count is taken before `change` returns, so a caller that checks `busy()` first and calls
   * `change` in the same turn shuts out a second press.
   */
  change<T>(run: (send: Send) => Promise<T>, options?: { busy?: boolean }): Promise<T>;
}

/** Sends one command now, stamping `touches` as it goes out; answers it with its request's mark. */
export type Send = <T>(command: () => Promise<T>, touches?: StampedValue) => Promise<Marked<T>>;

export function createOwnChanges(options: { onBusy?: (busy: boolean) => void } = {}): OwnChanges {
  const clock = createRequestClock();
  const count = { inFlight: 0, busy: 0 };
  // The page hears busy only when it starts and when the last enable or disable ends.
  const addBusy = (step: 1 | -1) => {
    const was = count.busy > 0;
    count.busy += step;
    if (count.busy > 0 !== was) options.onBusy?.(count.busy > 0);
  };
  const send: Send = async (command, touches) => {
    if (touches) clock.touch(touches);
    const { answer, issuedAt } = clock.issue(command);
    return { answer: await answer, issuedAt };
  };
  const keeps = (value: StampedValue, issuedAt: number, held = false) => held || clock.predates(value, issuedAt);
  return {
    clock,
    touch: (value) => clock.touch(value),
    keeps,
    holdsAt: (issuedAt, held = {}) =>
      Object.fromEntries(STAMPED_VALUES.map((value) => [value, keeps(value, issuedAt, held[value])])) as Holds,
    inFlight: () => count.inFlight,
    busy: () => count.busy > 0,
    quiet: () => count.inFlight === 0 && count.busy === 0,
    async change(run, { busy = false } = {}) {
      if (busy) addBusy(1);
      else count.inFlight += 1;
      try {
        return await run(send);
      } finally {
        if (busy) addBusy(-1);
        else count.inFlight -= 1;
      }
    },
  };
}

// The level meters' scale and polling: peak amplitude to bar height with each labelled mark a
// quarter of the height, read every 50 ms and eased 0.18 of the way per answer.

import { documentVisibility, type PageVisibility } from "../../shared/pageVisibility";
import type { SystemwideMeters } from "../../systemwide/types";

export const METER_INTERVAL_MS = 50;
export const METER_EASE = 0.18;
export const METER_MARKS = ["0", "-6", "-12", "-24", "-48"];
export const METER_IDLE_TEXT = "Idle — levels show when systemwide is engaged";

const POINTS: Array<[number, number]> = [
  [0, 1],
  [-6, 0.75],
  [-12, 0.5],
  [-24, 0.25],
  [-48, 0],
];

export function levelToHeight(amplitude: unknown): number {
  if (typeof amplitude !== "number" || !(amplitude > 0)) return 0;
  const db = 20 * Math.log10(amplitude);
  if (db >= 0) return 1;
  if (db <= -48) return 0;
  for (let i = 1; i < POINTS.length; i += 1) {
    const [dbHi, hHi] = POINTS[i - 1] as [number, number];
    const [dbLo, hLo] = POINTS[i] as [number, number];
    if (db >= dbLo) return hLo + ((db - dbLo) / (dbHi - dbLo)) * (hHi - hLo);
  }
  return 0;
}

export interface MeterValues {
  inL: number;
  inR: number;
  outL: number;
  outR: number;
}

export const ZERO_METERS: MeterValues = { inL: 0, inR: 0, outL: 0, outR: 0 };

export function easeMeters(prev: MeterValues, answer: SystemwideMeters): MeterValues {
  const step = (v: number, a: unknown) => v + METER_EASE * (levelToHeight(a) - v);
  return {
    inL: step(prev.inL, answer.in_l),
    inR: step(prev.inR, answer.in_r),
    outL: step(prev.outL, answer.out_l),
    outR: step(prev.outR, answer.out_r),
  };
}

/**
 * Polls while active and the page is shown. The first answer after polling (re)starts holds
 * peaks gathered since some earlier moment, so it is thrown away; stopping (leaving the active
 * state, or the page being hidden) drops everything to 0 and ignores answers still on their way.
 */
export function createMeterPoller(
  read: () => Promise<SystemwideMeters>,
  onValues: (values: MeterValues) => void,
  visibility: PageVisibility = documentVisibility,
) {
  let timer: ReturnType<typeof setInterval> | null = null;
  let session = 0;
  let values = ZERO_METERS;
  let first = true;
  let active = false;
  let unsubscribe: (() => void) | null = null;

  const halt = () => {
    session += 1;
    if (timer !== null) clearInterval(timer);
    timer = null;
    values = ZERO_METERS;
    onValues(values);
  };

  const begin = () => {
    session += 1;
    const mine = session;
    first = true;
    values = ZERO_METERS;
    timer = setInterval(() => {
      read().then(
        (answer) => {
          if (mine !== session) return;
          if (first) {
            first = false;
            values = ZERO_METERS;
          } else {
            values = easeMeters(values, answer ?? {});
          }
          onValues(values);
        },
        () => undefined,
      );
    }, METER_INTERVAL_MS);
  };

  // Polling runs exactly while active and shown.
  const settle = () => {
    const wanted = active && visibility.visible();
    if (wanted === (timer !== null)) return;
    if (wanted) begin();
    else halt();
  };

  return {
    setActive(on: boolean) {
      active = on;
      if (on && unsubscribe === null) unsubscribe = visibility.subscribe(settle);
      if (!on && unsubscribe !== null) {
        unsubscribe();
        unsubscribe = null;
      }
      settle();
    },
    stop() {
      active = false;
      unsubscribe?.();
      unsubscribe = null;
      halt();
    },
  };
}

// The first guess of the board, read from the measurement names the measuring program gave.

import { slotKey, type Assignment, type Channel, type Position, type SlotKey } from "./slots";

export interface Measurement {
  id: string;
  name: string;
  channel?: string | null;
  position?: string | null;
}

const POSITION = /p([123])/;
// "l1", "r3": the letter and the digit form a word of their own.
const CHANNEL_WITH_DIGIT = /^([lr])([123])(?![a-z0-9])/;
// "l_p1", "r-2", "l p3".
const CHANNEL_FIRST = /^([lr])[_ -]?(?:p|\d)/;
// "p1l", "p3_r".
const CHANNEL_AFTER_POSITION = /p\d+[_ -]?([lr])/;
const ANY_CHANNEL = /[lr]/;

const upper = (letter: string): Channel => (letter === "l" ? "L" : "R");

/** The slot a name reads as, or null when it names no position or no channel. */
export function slotFromName(name: string): SlotKey | null {
  const lower = name.toLowerCase();
  let position: Position | null = null;
  const p = POSITION.exec(lower);
  if (p) position = `P${p[1]}` as Position;

  let channel: Channel | null = null;
  const withDigit = CHANNEL_WITH_DIGIT.exec(lower);
  if (withDigit) {
    channel = upper(withDigit[1] as string);
    position ??= `P${withDigit[2]}` as Position;
  } else {
    const found = CHANNEL_FIRST.exec(lower) ?? CHANNEL_AFTER_POSITION.exec(lower) ?? ANY_CHANNEL.exec(lower);
    if (found) channel = upper(found[1] ?? found[0]);
  }
  return position !== null && channel !== null ? slotKey(position, channel) : null;
}

/** In list order, each measurement takes the slot its name reads as unless it is already held. */
export function autoAssign(measurements: readonly Measurement[]): Assignment {
  const taken = new Set<SlotKey>();
  const assignment = new Map<string, SlotKey>();
  for (const m of measurements) {
    const key = slotFromName(m.name);
    if (key === null || taken.has(key)) continue;
    taken.add(key);
    assignment.set(m.id, key);
  }
  return assignment;
}

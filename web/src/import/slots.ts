// The six capture slots, a position and a speaker each, and how chips move between them.

export type Position = "P1" | "P2" | "P3";
export type Channel = "L" | "R";
export type SlotKey = `${Position}_${Channel}`;

export const slotKey = (position: Position, channel: Channel): SlotKey => `${position}_${channel}`;

export function slotParts(key: SlotKey): { position: Position; channel: Channel } {
  const [position, channel] = key.split("_") as [Position, Channel];
  return { position, channel };
}

/** The positions as they stand on screen, left to right. */
export const POSITIONS_ON_SCREEN: ReadonlyArray<{ position: Position; label: string; sub: string; center: boolean }> = [
  { position: "P2", label: "+10 cm L", sub: "Toward L speaker", center: false },
  { position: "P1", label: "CENTER", sub: "Sweet-spot", center: true },
  { position: "P3", label: "+10 cm R", sub: "Toward R speaker", center: false },
];

export const CHANNELS: readonly Channel[] = ["L", "R"];
export const SLOT_COUNT = 6;

/** Which slot each measurement holds, by measurement id; an id not present is unassigned. */
export type Assignment = ReadonlyMap<string, SlotKey>;

export function holderOf(assignment: Assignment, key: SlotKey): string | null {
  for (const [id, slot] of assignment) if (slot === key) return id;
  return null;
}

/**
 * Gives a slot to a dropped measurement. The measurement that held the slot takes the dropped
 * one's previous slot, or becomes unassigned when the dropped one had none.
 */
export function dropOnSlot(assignment: Assignment, measurementId: string, key: SlotKey): Map<string, SlotKey> {
  const next = new Map(assignment);
  const previous = assignment.get(measurementId);
  const holder = holderOf(assignment, key);
  next.set(measurementId, key);
  if (holder !== null && holder !== measurementId) {
    if (previous === undefined) next.delete(holder);
    else next.set(holder, previous);
  }
  return next;
}

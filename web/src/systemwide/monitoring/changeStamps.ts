// When each value the page changes last changed, on one counter shared with the requests that
// read the native status. A status answers for the moment its request went out: a poll sent
// just before the user moved a control, but answered after the page's own change was adopted,
// still carries the old value, and adopting it would move the control back for a poll or two.
// So an answer to a request issued before a value's latest change never moves that value.

/** The values the page changes on its own, each stamped separately. */
export const STAMPED_VALUES = [
  "intensity",
  "outputGain",
  "bypass",
  "mono",
  "dim",
  "bypassTrim",
  "currentOutput",
] as const;
export type StampedValue = (typeof STAMPED_VALUES)[number];

export interface ChangeStamps {
  /** The value changes now: the user moved it, or a command that sets it is going out. */
  touch(value: StampedValue): void;
  /** The mark of a request going out now, to be handed back with its answer. */
  mark(): number;
  /** Whether an answer to a request marked `issuedAt` went out before `value` last changed. */
  predates(value: StampedValue, issuedAt: number): boolean;
}

export function createChangeStamps(): ChangeStamps {
  let counter = 0;
  const changedAt = new Map<StampedValue, number>();
  return {
    touch(value) {
      counter += 1;
      changedAt.set(value, counter);
    },
    mark: () => counter,
    predates: (value, issuedAt) => (changedAt.get(value) ?? 0) > issuedAt,
  };
}

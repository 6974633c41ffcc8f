// The pre-capture guide's page index and its "don't show again" flag.

import { readStored, removeStored, STORAGE_KEYS, writeStored } from "../../../../shared/storage";

/** Any index, clamped to the pages: not a finite number → 0, below 0 → 0, past the end → last. */
export function clampPage(index: number, count: number): number {
  if (!Number.isFinite(index) || index < 0 || count <= 0) return 0;
  return Math.min(Math.floor(index), count - 1);
}

/** Set only when the stored value is exactly "1". */
export const readGuideDismissed = (): boolean => readStored(STORAGE_KEYS.guideDismissed) === "1";

export function writeGuideDismissed(dismissed: boolean): void {
  if (dismissed) writeStored(STORAGE_KEYS.guideDismissed, "1");
  else removeStored(STORAGE_KEYS.guideDismissed);
}

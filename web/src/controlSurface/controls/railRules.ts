// The intensity rail's geometry: level 10 at the top, 1 at the bottom, one tenth of the height
// each.

/** The level under a pointer d pixels below the top of a rail h pixels high. */
export function levelAt(d: number, h: number): number {
  if (!(h > 0)) return 10;
  const f = Math.min(1, Math.max(0, d / h));
  return Math.min(10, Math.max(1, 10 - Math.floor(10 * f)));
}

/** Where the drag bands sit, as a percentage of the height (0 .. 90). */
export function dragPosition(d: number, h: number): number {
  if (!(h > 0)) return 0;
  const f = Math.min(1, Math.max(0, d / h));
  return Math.min(90, Math.max(0, 100 * f - 5));
}

/** The upper band's end for a resting level. */
export const restPosition = (level: number): number => (10 - level) * 10;

export const STEP_LABELS: Record<number, string> = { 10: "FULL", 5: "BALANCED", 1: "SUBTLE" };

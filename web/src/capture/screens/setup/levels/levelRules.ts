// The level bar's arithmetic and texts, shared by the mic check and the mic input gain screens.

export const BAR_FLOOR_DB = -60;
export const BAR_CEILING_DB = 0;
export const TARGET_LOW_DB = -24;
export const TARGET_HIGH_DB = -18;
export const BAR_TICKS_DB = [-60, -40, -24, -18, -6, 0] as const;

export const ZONE_OK_TEXT = "✓ in target zone";
export const ZONE_AIM_TEXT = "aim for -24 to -18 dBFS";

/** Where a level sits on the bar, 0..100 %; a value that is not a number sits at the left edge. */
export function barPercent(db: number): number {
  if (!Number.isFinite(db)) return db === Infinity ? 100 : 0;
  const clamped = Math.min(BAR_CEILING_DB, Math.max(BAR_FLOOR_DB, db));
  return ((clamped - BAR_FLOOR_DB) / (BAR_CEILING_DB - BAR_FLOOR_DB)) * 100;
}

/** Inside the green band, both edges included. */
export function inTargetZone(db: number): boolean {
  return db >= TARGET_LOW_DB && db <= TARGET_HIGH_DB;
}

/** A dB figure as the user reads it: U+2212 for negatives, never a "−0". */
export function dbText(db: number, decimals: number): string {
  if (!Number.isFinite(db)) return "—";
  const text = Math.abs(db).toFixed(decimals);
  const isZero = Number(text) === 0;
  return db < 0 && !isZero ? `\u2212${text}` : text;
}

/** The readout under the ticks, without the zone verdict. */
export function levelReadout(level: number, peak: number): string {
  return `level ${dbText(level, 1)} · peak ${dbText(peak, 1)} dBFS`;
}

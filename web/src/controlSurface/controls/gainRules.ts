// The output gain knob's arithmetic: 0 dB (unity) down to −60 dB, shown as "−∞ dB". The first
// 200 px of travel cover 0 to −20 dB evenly; the last 86 px cover −20 to −60 dB on a curve
// that starts shallow and ends steep, so the useful range gets most of the hand's travel.

export const GAIN_MIN_DB = -60;
export const GAIN_MAX_DB = 0;
export const TRAVEL_MAX_PX = 286;
const LINEAR_PX = 200;
const CURVE_PX = TRAVEL_MAX_PX - LINEAR_PX;
const LINEAR_FLOOR_DB = -20;
const CURVE_SPAN_DB = 40;
const A = 0.215;
const B = 0.785;

export const GAIN_INFINITY_TEXT = "\u2212∞ dB";

export const clampGain = (db: number): number => Math.min(GAIN_MAX_DB, Math.max(GAIN_MIN_DB, db));

/** Clamped, then to 0.1 dB at −20 dB and above and to 0.5 dB below; halves go toward 0 dB. */
export function quantiseGain(db: number): number {
  if (Number.isNaN(db)) return Number.NaN;
  const g = clampGain(db);
  const step = g >= LINEAR_FLOOR_DB ? 0.1 : 0.5;
  const q = Number((Math.round(g / step) * step).toFixed(1));
  const clamped = clampGain(q);
  return clamped === 0 ? 0 : clamped;
}

export function gainToTravel(db: number): number {
  const g = clampGain(db);
  if (g >= LINEAR_FLOOR_DB) return (-g / -LINEAR_FLOOR_DB) * LINEAR_PX;
  const inner = A * A + ((LINEAR_FLOOR_DB - g) / CURVE_SPAN_DB) * (2 * B * 2);
  return LINEAR_PX + ((Math.sqrt(inner) - A) / (2 * B)) * CURVE_PX;
}

export function travelToGain(px: number): number {
  const t = Math.min(TRAVEL_MAX_PX, Math.max(0, Number.isFinite(px) ? px : 0));
  if (t <= LINEAR_PX) return quantiseGain((-t / LINEAR_PX) * -LINEAR_FLOOR_DB);
  const s = (t - LINEAR_PX) / CURVE_PX;
  return quantiseGain(LINEAR_FLOOR_DB - CURVE_SPAN_DB * (A * s + B * s * s));
}

/** "−∞ dB" at the floor, else one decimal with a plain hyphen: "-3.5 dB". */
export function gainText(db: number): string {
  if (db <= GAIN_MIN_DB) return GAIN_INFINITY_TEXT;
  const text = db.toFixed(1);
  return `${text === "-0.0" ? "0.0" : text} dB`;
}

/** Unity points at +135°, −60 dB at −135°. */
export const rotorAngle = (travel: number): number => -135 + (1 - travel / TRAVEL_MAX_PX) * 270;

/** What a typed entry keeps: digits and the first decimal point. */
export function keepGainEntry(text: string): string {
  let seenPoint = false;
  let out = "";
  for (const ch of text) {
    if (ch >= "0" && ch <= "9") out += ch;
    else if (ch === "." && !seenPoint) {
      seenPoint = true;
      out += ch;
    }
  }
  return out;
}

/** The gain a typed entry applies (minus its absolute value), or null for no number. */
export function gainFromEntry(text: string): number | null {
  if (!/[0-9]/.test(text)) return null;
  const n = Number(text);
  return Number.isFinite(n) ? -Math.abs(n) : null;
}

/** The entry's prefilled text: the absolute gain to one decimal, empty at the floor. */
export const entryText = (db: number): string => (db <= GAIN_MIN_DB ? "" : Math.abs(db).toFixed(1));

// Value rules of the monitoring controls (bypass trim, dim, mono): limits, rounding, the texts
// they show and what a page takes over from a status. Shared by every page that offers them.

import type { SystemwideStatus } from "../types";

export const BYPASS_TRIM_MIN_DB = -6;
export const BYPASS_TRIM_MAX_DB = 3;
export const BYPASS_TRIM_STEP_DB = 0.1;
export const DIM_MIN_DB = -60;
export const DIM_MAX_DB = 0;
export const DIM_DEFAULT_DB = -20;

export const BYPASS_TRIM_CAPTION =
  "The levels are matched, but correction off can still feel louder or quieter — every ear reads loudness differently. Adjust until it matches for you.";
export const TRIM_HINT_NO_RANGE = "No + range on this profile — its bypass is already at full level.";
export const TRIM_HINT_UNKNOWN = "+ range narrows to this profile’s headroom once systemwide audio is running.";
export const trimHintLimited = (ceiling: number): string =>
  `+ range limited to +${ceiling.toFixed(1)} dB by this profile's headroom.`;

const MINUS = "\u2212";
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const clamp = (value: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, value));
// -0 would print as "-0.0"; every rounded value goes through this.
const noNegativeZero = (value: number): number => (value === 0 ? 0 : value);

/** Rounded to a tenth, halves toward plus infinity. */
export const roundTenth = (db: number): number => noNegativeZero(Math.round(db * 10) / 10);

/** The engine's headroom ceiling as a trim limit: 0 .. 3, floored to a tenth. */
export function trimCeiling(value: unknown): number {
  if (!isFiniteNumber(value)) return 0;
  // The small allowance keeps 2.3 (22.999… after scaling) at 2.3.
  return noNegativeZero(Math.floor(clamp(value, 0, BYPASS_TRIM_MAX_DB) * 10 + 1e-9) / 10);
}

export function clampBypassTrim(db: unknown, ceiling: unknown): number {
  if (!isFiniteNumber(db)) return 0;
  return roundTenth(clamp(db, BYPASS_TRIM_MIN_DB, trimCeiling(ceiling)));
}

export const trimLoadPaintDb = (db: unknown): number => clampBypassTrim(db, BYPASS_TRIM_MAX_DB);

export interface TrimLoad {
  slug: string;
  db: number;
}

export function trimLoadAfterEdit(load: TrimLoad | null, slug: string, db: number): TrimLoad | null {
  return load && load.slug === slug ? { slug, db } : load;
}

export function formatTrimDb(db: number): string {
  const r = roundTenth(db);
  if (r > 0) return `+${r.toFixed(1)} dB`;
  if (r < 0) return `${MINUS}${(-r).toFixed(1)} dB`;
  return "0.0 dB";
}

/** The line under the trim slider, or null when the full range is offered. */
export function bypassTrimHint(known: boolean, ceiling: number): string | null {
  if (!known) return TRIM_HINT_UNKNOWN;
  const c = trimCeiling(ceiling);
  if (c >= BYPASS_TRIM_MAX_DB) return null;
  if (c <= 0) return TRIM_HINT_NO_RANGE;
  return trimHintLimited(c);
}

export function clampDimAmountDb(db: unknown): number {
  if (!isFiniteNumber(db)) return DIM_DEFAULT_DB;
  return noNegativeZero(Math.round(clamp(db, DIM_MIN_DB, DIM_MAX_DB)));
}

export function formatDimAmountDb(db: number): string {
  const v = clampDimAmountDb(db);
  return v === 0 ? "0 dB" : `${MINUS}${-v} dB`;
}

/** Whether an event closes an open popover: Escape, or a press outside it. */
export function popoverDismissed(
  event: { type: string; key?: string; target?: unknown },
  popover: { contains(node: Node | null): boolean } | null,
): boolean {
  if (event.type === "keydown") return event.key === "Escape";
  if (event.type === "pointerdown" || event.type === "mousedown") {
    return !popover || !popover.contains((event.target as Node | null) ?? null);
  }
  return false;
}

export interface MonitorHolds {
  trimHeld?: boolean;
  dimAmountHeld?: boolean;
}

export interface MonitorAdoption {
  dim: boolean;
  dimAmountDb: number;
  bypassTrimDb: number | null;
  bypassTrimMaxDb: number;
  bypassTrimLimitKnown: boolean;
}

export function monitorAdoptPlan(status: SystemwideStatus, holds: MonitorHolds = {}): MonitorAdoption {
  const engaged = status.is_engaged === true;
  const ceiling = engaged ? trimCeiling(status.bypass_trim_max_db) : BYPASS_TRIM_MAX_DB;
  return {
    dim: status.dim === true,
    dimAmountDb: typeof status.dim_amount_db === "number" ? clampDimAmountDb(status.dim_amount_db) : DIM_DEFAULT_DB,
    bypassTrimDb: holds.trimHeld ? null : clampBypassTrim(status.bypass_trim_db ?? 0, ceiling),
    bypassTrimMaxDb: ceiling,
    bypassTrimLimitKnown: engaged,
  };
}

export function dimAmountOnStatus(status: SystemwideStatus, holds: MonitorHolds = {}): number | null {
  return holds.dimAmountHeld ? null : monitorAdoptPlan(status).dimAmountDb;
}

// The eight frequency zones a custom target's bands live in. A zone covers [fLowHz, fHighHz).

import type { TargetZone, ZoneName } from "./types";

export const ZONE_ORDER: readonly ZoneName[] = [
  "sub",
  "bass_punch",
  "warmth",
  "body",
  "vocals",
  "presence",
  "air",
  "sheen",
];

export const TARGET_ZONES: Readonly<Record<ZoneName, TargetZone>> = {
  sub: { name: "sub", label: "Sub", fLowHz: 20, fHighHz: 60, centerHz: 35, filterType: "low_shelf" },
  bass_punch: { name: "bass_punch", label: "Bass Punch", fLowHz: 60, fHighHz: 120, centerHz: 85, filterType: "bell" },
  warmth: { name: "warmth", label: "Warmth", fLowHz: 120, fHighHz: 250, centerHz: 175, filterType: "bell" },
  body: { name: "body", label: "Body", fLowHz: 250, fHighHz: 500, centerHz: 355, filterType: "bell" },
  vocals: { name: "vocals", label: "Vocals", fLowHz: 500, fHighHz: 2000, centerHz: 1000, filterType: "bell" },
  presence: { name: "presence", label: "Presence", fLowHz: 2000, fHighHz: 5000, centerHz: 3160, filterType: "bell" },
  air: { name: "air", label: "Air", fLowHz: 5000, fHighHz: 10000, centerHz: 7070, filterType: "bell" },
  sheen: { name: "sheen", label: "Sheen", fLowHz: 10000, fHighHz: 20000, centerHz: 14140, filterType: "high_shelf" },
};

export const MAX_BANDS = 8;

/** The zone a frequency falls in; 20 kHz and above count as "sheen", below 20 Hz there is none. */
export function zoneForFrequency(f: number): ZoneName | null {
  if (!(f >= 20)) return null;
  if (f >= 20000) return "sheen";
  return ZONE_ORDER.find((z) => TARGET_ZONES[z].fLowHz <= f && f < TARGET_ZONES[z].fHighHz) ?? null;
}

export const bandCentreHz = (band: { zone: ZoneName; fcHz?: number }): number =>
  band.fcHz ?? TARGET_ZONES[band.zone].centerHz;

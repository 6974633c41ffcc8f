// The local synthesis of a target curve: the frequency grid, the band shapes and the resampling
// of the sidecar's curves onto the grid. It runs on every pointer move of a drag, so it stays
// plain arithmetic over arrays.

import type { TargetBand, TargetCurve } from "./types";
import { TARGET_ZONES } from "./zones";

export const GRID_POINTS = 256;

/** n frequencies spaced evenly in log10 from 20 Hz to 20 kHz, both ends included. */
export function logFrequencyGrid(n = GRID_POINTS): number[] {
  const lo = Math.log10(20);
  const hi = Math.log10(20000);
  if (n <= 1) return n === 1 ? [20] : [];
  return Array.from({ length: n }, (_, i) => 10 ** (lo + (i * (hi - lo)) / (n - 1)));
}

/** The grid every curve of the editor lives on. */
export const TARGET_GRID: readonly number[] = logFrequencyGrid();

/** A shelf of `gainDb` turning over at `cornerHz`: full gain far below, or far above when mirrored. */
export function shelfResponse(
  frequencies: readonly number[],
  cornerHz: number,
  gainDb: number,
  q: number,
  mirrored: boolean,
): number[] {
  return frequencies.map((f) => {
    const r = Math.log2(f / cornerHz) * (mirrored ? -1 : 1);
    return 0.5 * (1 - Math.tanh(4 * q * r)) * gainDb;
  });
}

/** A bell on a log-frequency axis whose width at half gain is 1/q octaves. */
export function bellResponse(frequencies: readonly number[], centreHz: number, gainDb: number, q: number): number[] {
  const sigma = 1 / q / (2 * Math.sqrt(2 * Math.LN2));
  return frequencies.map((f) => gainDb * Math.exp(-0.5 * (Math.log2(f / centreHz) / sigma) ** 2));
}

/** One band's contribution on the given frequencies, shaped by its zone's filter type. */
export function bandResponse(band: TargetBand, frequencies: readonly number[]): number[] {
  const zone = TARGET_ZONES[band.zone];
  switch (zone.filterType) {
    case "low_shelf":
      return shelfResponse(frequencies, zone.fHighHz, band.gainDb, band.q, false);
    case "high_shelf":
      return shelfResponse(frequencies, zone.fLowHz, band.gainDb, band.q, true);
    default:
      return bellResponse(frequencies, band.fcHz ?? zone.centerHz, band.gainDb, band.q);
  }
}

/** The base values plus every band's response, on the grid. */
export function synthesizeTargetCurve(
  bands: readonly TargetBand[],
  baseDb: readonly number[],
  grid: readonly number[] = TARGET_GRID,
): TargetCurve {
  const magnitude = grid.map((_, i) => baseDb[i] ?? 0);
  for (const band of bands) {
    const response = bandResponse(band, grid);
    for (let i = 0; i < magnitude.length; i++) magnitude[i] = (magnitude[i] ?? 0) + (response[i] ?? 0);
  }
  return { frequencies: [...grid], magnitude_db: magnitude };
}

/**
 * A curve brought onto the grid: linear in log frequency between the source points, extended
 * along the first segment below the first point, and held at the last value beyond the last.
 */
export function resampleToGrid(
  sourceFrequencies: readonly number[],
  sourceValues: readonly number[],
  grid: readonly number[] = TARGET_GRID,
): number[] {
  const count = Math.min(sourceFrequencies.length, sourceValues.length);
  if (count === 0) return grid.map(() => 0);
  const logs = sourceFrequencies.slice(0, count).map((f) => Math.log10(f));
  const last = count - 1;
  return grid.map((g) => {
    const lg = Math.log10(g);
    let n = 0;
    while (n < last && (logs[n + 1] ?? Infinity) < lg) n++;
    if (n >= last) return sourceValues[last] ?? 0;
    const l0 = logs[n] ?? 0;
    const l1 = logs[n + 1] ?? l0;
    const v0 = sourceValues[n] ?? 0;
    const v1 = sourceValues[n + 1] ?? v0;
    if (l1 === l0) return v0;
    return v0 + ((lg - l0) / (l1 - l0)) * (v1 - v0);
  });
}

/** A sidecar curve on the grid. */
export const curveOnGrid = (curve: TargetCurve, grid: readonly number[] = TARGET_GRID): TargetCurve => ({
  frequencies: [...grid],
  magnitude_db: resampleToGrid(curve.frequencies, curve.magnitude_db, grid),
});

/** How far the curve's highest point sits above 0 dB, as a non-positive headroom. */
export function targetHeadroomDb(preview: TargetCurve | null): number {
  if (!preview) return 0;
  let peak = 0;
  for (const v of preview.magnitude_db) if (v > peak) peak = v;
  return peak === 0 ? 0 : -peak;
}

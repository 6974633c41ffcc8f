// Geometry of the before/after chart: the plot area, the log-frequency axis, smooth paths that
// break at missing values, and the tooltip's texts.

import type { DisplayFrame } from "../../shared/displayFrame";

export const F_MIN = 20;
export const F_MAX = 20000;
export const MARGIN = { top: 16, right: 20, bottom: 0, left: 0 } as const;
export const Y_AXIS_WIDTH = 32;
export const X_AXIS_HEIGHT = 30;
export const X_TICKS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000] as const;
export const X_LABELS: Readonly<Record<number, string>> = { 100: "100", 1000: "1k", 10000: "10k" };

export interface PlotArea {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export const plotArea = (width: number, height: number): PlotArea => ({
  left: MARGIN.left + Y_AXIS_WIDTH,
  right: Math.max(MARGIN.left + Y_AXIS_WIDTH + 1, width - MARGIN.right),
  top: MARGIN.top,
  bottom: Math.max(MARGIN.top + 1, height - MARGIN.bottom - X_AXIS_HEIGHT),
});

export function xForHz(hz: number, area: PlotArea): number {
  const t = (Math.log10(Math.max(hz, 1e-9)) - Math.log10(F_MIN)) / (Math.log10(F_MAX) - Math.log10(F_MIN));
  return area.left + t * (area.right - area.left);
}

export function hzForX(x: number, area: PlotArea): number {
  const t = (x - area.left) / (area.right - area.left);
  return 10 ** (Math.log10(F_MIN) + t * (Math.log10(F_MAX) - Math.log10(F_MIN)));
}

export function yForDb(db: number, frame: DisplayFrame, area: PlotArea): number {
  const range = frame.hiDb - frame.loDb;
  if (!(range > 0)) return area.top;
  return area.top + ((frame.hiDb - db) / range) * (area.bottom - area.top);
}

type Point = [number, number];

/** Splits a series at missing values: each run of present points is drawn on its own. */
export function runsOf(points: Array<Point | null>): Point[][] {
  const runs: Point[][] = [];
  let run: Point[] = [];
  for (const p of points) {
    if (p === null) {
      if (run.length > 0) runs.push(run);
      run = [];
    } else run.push(p);
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

/** A monotone cubic through the points (no overshoot between samples). */
export function monotonePath(points: Point[]): string {
  const n = points.length;
  if (n === 0) return "";
  const f = (v: number) => Number(v.toFixed(2));
  const [x0, y0] = points[0] as Point;
  if (n === 1) return `M${f(x0)},${f(y0)}`;
  const dx: number[] = [];
  const slope: number[] = [];
  for (let i = 0; i < n - 1; i++) {
    const [xa, ya] = points[i] as Point;
    const [xb, yb] = points[i + 1] as Point;
    dx.push(xb - xa);
    slope.push(xb === xa ? 0 : (yb - ya) / (xb - xa));
  }
  const tangent: number[] = new Array<number>(n).fill(0);
  tangent[0] = slope[0] as number;
  tangent[n - 1] = slope[n - 2] as number;
  for (let i = 1; i < n - 1; i++) {
    const a = slope[i - 1] as number;
    const b = slope[i] as number;
    tangent[i] =
      a * b <= 0
        ? 0
        : (3 * ((dx[i - 1] as number) + (dx[i] as number))) /
          ((2 * (dx[i] as number) + (dx[i - 1] as number)) / a + ((dx[i] as number) + 2 * (dx[i - 1] as number)) / b);
  }
  let d = `M${f(x0)},${f(y0)}`;
  for (let i = 0; i < n - 1; i++) {
    const [xa, ya] = points[i] as Point;
    const [xb, yb] = points[i + 1] as Point;
    const h = (dx[i] as number) / 3;
    d += `C${f(xa + h)},${f(ya + h * (tangent[i] as number))},${f(xb - h)},${f(yb - h * (tangent[i + 1] as number))},${f(xb)},${f(yb)}`;
  }
  return d;
}

/** "1.5 k Hz" from 1000 Hz up, "250 Hz" below. */
export const tooltipFrequency = (hz: number): string => (hz >= 1000 ? `${(hz / 1000).toFixed(1)} k Hz` : `${hz} Hz`);

/** The index of the row nearest a frequency on the log axis. */
export function nearestIndex(freqs: number[], hz: number): number {
  let best = -1;
  let bestDistance = Infinity;
  const target = Math.log10(Math.max(hz, 1e-9));
  freqs.forEach((f, i) => {
    const distance = Math.abs(Math.log10(Math.max(f, 1e-9)) - target);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  });
  return best;
}

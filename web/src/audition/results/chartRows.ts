// The chart's rows: the preview's curves shifted into the display frame, or a made-up example
// response when there is nothing to show yet.

import { computeDisplayFrame, type DisplayFrame } from "../../shared/displayFrame";
import type { ChartRow, Curve, PreviewAnswer } from "./types";

const round2 = (v: number): number => {
  const r = Math.round(v * 100) / 100;
  return r === 0 ? 0 : r;
};
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A curve's averaged values when it has any, else its left channel. */
export function curveValues(curve: Curve | null | undefined): Array<number | null> {
  const avg = curve?.avg;
  if (Array.isArray(avg) && avg.length > 0) return avg;
  return Array.isArray(curve?.l) ? curve.l : [];
}

/** A smooth, plausible room response, its target and a near-perfect correction. */
export function exampleResponse(): ChartRow[] {
  const rows: ChartRow[] = [];
  for (let t = 0; t < 80; t++) {
    const f = 20 * 10 ** ((3 * t) / 79);
    const n = Math.log10(f);
    const room =
      -2 +
      9 * Math.exp(-((n - 1.7) ** 2) / 0.25) -
      6 * Math.exp(-((n - 2.4) ** 2) / 0.18) +
      4 * Math.exp(-((n - 3.1) ** 2) / 0.15) -
      9 * Math.max(0, n - 3.7);
    const target = 5 * Math.exp(-((n - 1.5) ** 2) / 0.5) - 2 * Math.max(0, n - 3.2);
    const corrected = target + 0.35 * Math.sin(7 * n);
    rows.push({ freq: Math.round(f), room: round2(room), corrected: round2(corrected), target: round2(target) });
  }
  return rows;
}

/** The example's frame: drawn without an offset, its range from its own values. */
export function exampleFrame(rows: ChartRow[]): DisplayFrame {
  const frame = computeDisplayFrame(
    rows.map((r) => r.freq),
    rows.map((r) => r.room),
    rows.map((r) => r.target),
    "room",
  );
  return {
    ...frame,
    offsetDb: 0,
    loDb: Math.min(frame.loDb, frameLow(rows)),
    hiDb: Math.max(frame.hiDb, frameHigh(rows)),
  };
}

function frameLow(rows: ChartRow[]): number {
  const values = rows.flatMap((r) => [r.room, r.corrected, r.target]).filter(isNumber);
  return Math.floor(Math.min(...values) / 3) * 3;
}
function frameHigh(rows: ChartRow[]): number {
  const values = rows.flatMap((r) => [r.room, r.corrected, r.target]).filter(isNumber);
  return Math.ceil(Math.max(...values) / 3) * 3;
}

export interface ChartData {
  rows: ChartRow[];
  frame: DisplayFrame;
  example: boolean;
}

export function chartData(preview: PreviewAnswer | null): ChartData {
  const room = curveValues(preview?.room);
  if (!preview || room.length === 0) {
    const rows = exampleResponse();
    return { rows, frame: exampleFrame(rows), example: true };
  }
  const freqs = Array.isArray(preview.freqs) ? preview.freqs : [];
  const corrected = curveValues(preview.corrected);
  const target = Array.isArray(preview.target?.values) ? preview.target.values : [];
  const frame = computeDisplayFrame(freqs, room, target, "room");
  const rows = freqs.map((freq, i): ChartRow => {
    const r = room[i];
    const c = corrected[i];
    const t = target[i];
    const roomDb = isNumber(r) ? r - frame.offsetDb : null;
    return {
      freq: Math.round(freq),
      room: roomDb === null ? null : round2(roomDb),
      corrected: isNumber(c) ? round2(c - frame.offsetDb) : roomDb === null ? null : round2(roomDb),
      target: isNumber(t) ? round2(t - frame.offsetDb) : null,
    };
  });
  return { rows, frame, example: false };
}

// Geometry and painting of the response graph. The pure parts (plot area, axes, the morphed
// curve, out-of-range marks, legend) are separate so they can be checked without a canvas.

import { computeDisplayFrame, gridLineDbs, lowcutLabel, yForDb, type DisplayFrame } from "../../shared/displayFrame";
import type { Level, ResponseData } from "./responseData";

export const FONT = "10px Inter, sans-serif";
export const F_MIN = 20;
export const F_MAX = 20000;
export const MORPH_MS = 450;
export const UNIT_DB = "dB";
export const UNIT_HZ = "Hz";

export const COLORS = {
  before: "rgba(150,156,170,0.75)",
  target: "rgba(205,209,218,0.7)",
  shown: "#479AFF",
  lowcut: "rgba(140,150,170,0.06)",
  // Labels read at 4.5:1 on the panel.
  label: "rgba(226,232,245,0.62)",
} as const;

export interface PlotArea {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export const plotArea = (width: number, height: number): PlotArea => ({
  left: 38,
  right: width - 14,
  top: 26,
  bottom: height - 30,
});

export function xForHz(hz: number, area: PlotArea): number {
  const t = (Math.log10(hz) - Math.log10(F_MIN)) / (Math.log10(F_MAX) - Math.log10(F_MIN));
  return area.left + t * (area.right - area.left);
}

/** Cubic ease-in-out over t in 0..1. */
export const easeInOutCubic = (t: number): number => (t < 0.5 ? 4 * t * t * t : 1 - (2 - 2 * t) ** 3 / 2);

/** The morph value `elapsed` ms into a glide from `from` to `to`. */
export function morphAt(from: number, to: number, elapsedMs: number): number {
  const t = Math.min(1, Math.max(0, elapsedMs / MORPH_MS));
  return from + (to - from) * easeInOutCubic(t);
}

/** The blue curve: `after` at m 0, else after + (before − after) × m, missing where either is. */
export function shownCurve(before: Level[], after: Level[], m: number): Level[] {
  if (m === 0) return after;
  return after.map((a, i) => {
    const b = before[i];
    return a === null || a === undefined || b === null || b === undefined ? null : a + (b - a) * m;
  });
}

/** The faint and the labelled vertical lines. */
export function verticalLines(): { faint: number[]; strong: Array<{ hz: number; label: string }> } {
  const faint: number[] = [];
  for (const decade of [10, 100, 1000, 10000]) {
    for (let k = 2; k <= 9; k++) {
      const hz = k * decade;
      if (hz > F_MIN && hz < F_MAX) faint.push(hz);
    }
  }
  return {
    faint,
    strong: [
      { hz: 100, label: "100" },
      { hz: 1000, label: "1k" },
      { hz: 10000, label: "10k" },
    ],
  };
}

export const gridLabel = (db: number): string => (db > 0 ? `+${db}` : `${db}`);

export interface RangeMark {
  hz: number;
  direction: "up" | "down";
}

/**
 * One mark per run of consecutive values beyond the frame, at the run's most extreme value;
 * a value back in range, a missing one or a frequency below the low cut ends a run. Values are
 * already relative to the frame's offset.
 */
export function outOfRangeMarks(freqs: number[], values: Level[], frame: DisplayFrame): RangeMark[] {
  const marks: RangeMark[] = [];
  let run: { direction: "up" | "down"; hz: number; extreme: number } | null = null;
  const close = () => {
    if (run) marks.push({ hz: run.hz, direction: run.direction });
    run = null;
  };
  freqs.forEach((hz, i) => {
    const v = values[i];
    if (hz < frame.lowcutHz || v === null || v === undefined || !Number.isFinite(v)) return close();
    const direction = v > frame.hiDb ? "up" : v < frame.loDb ? "down" : null;
    if (direction === null) return close();
    if (run && run.direction !== direction) close();
    if (!run) run = { direction, hz, extreme: v };
    else if (direction === "up" ? v > run.extreme : v < run.extreme) {
      run.hz = hz;
      run.extreme = v;
    }
  });
  close();
  return marks;
}

export interface LegendEntry {
  x: number;
  label: string;
  dashed: boolean;
  color: string;
}

export function legendEntries(width: number): LegendEntry[] {
  const entries: Array<Omit<LegendEntry, "x">> = [
    { label: "Before", dashed: false, color: COLORS.before },
    { label: "Corrected", dashed: false, color: COLORS.shown },
    { label: "Target", dashed: true, color: COLORS.target },
  ];
  let x = width - 245;
  return entries.map((e) => {
    const placed = { ...e, x };
    x += e.label.length * 5.6 + 44;
    return placed;
  });
}

/** The drawing calls the graph needs; a canvas 2D context provides them. */
export type Painter = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "stroke"
  | "fillRect"
  | "fillText"
  | "rect"
  | "clip"
  | "setLineDash"
  | "clearRect"
  | "setTransform"
> & {
  fillStyle: CanvasRenderingContext2D["fillStyle"];
  strokeStyle: CanvasRenderingContext2D["strokeStyle"];
  lineWidth: number;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
};

const relative = (values: Level[], offset: number): Level[] => values.map((v) => (v === null ? null : v - offset));

function strokeCurve(p: Painter, freqs: number[], values: Level[], area: PlotArea, frame: DisplayFrame): void {
  p.beginPath();
  let pen = false;
  freqs.forEach((hz, i) => {
    const v = values[i];
    if (v === null || v === undefined || !Number.isFinite(v) || !(hz > 0)) {
      pen = false;
      return;
    }
    const x = xForHz(hz, area);
    const y = yForDb(v, frame, area.top, area.bottom);
    if (pen) p.lineTo(x, y);
    else p.moveTo(x, y);
    pen = true;
  });
  p.stroke();
}

function chevron(p: Painter, mark: RangeMark, area: PlotArea, width: number, color: string): void {
  const x = Math.min(width - 19, Math.max(43, xForHz(mark.hz, area)));
  p.strokeStyle = color;
  p.lineWidth = 1.5;
  p.setLineDash([]);
  p.beginPath();
  if (mark.direction === "up") {
    const tip = 29.5;
    p.moveTo(x - 4, tip + 4);
    p.lineTo(x, tip);
    p.lineTo(x + 4, tip + 4);
  } else {
    const tip = area.bottom - 3.5;
    p.moveTo(x - 4, tip - 4);
    p.lineTo(x, tip);
    p.lineTo(x + 4, tip - 4);
  }
  p.stroke();
}

/** Paints the whole graph in CSS pixels; the caller has scaled the context to the pixel ratio. */
export function paintResponse(p: Painter, width: number, height: number, data: ResponseData, m: number): void {
  const area = plotArea(width, height);
  const domain = data.source === "headphone" ? "headphone" : "room";
  const frame = computeDisplayFrame(data.freqs, data.before, data.target, domain);
  const freqs = data.freqs;
  p.clearRect(0, 0, width, height);
  p.font = FONT;

  const band = freqs.length > 0 && frame.lowcutHz > (freqs[0] as number);
  if (band) {
    p.fillStyle = COLORS.lowcut;
    p.fillRect(area.left, area.top, xForHz(frame.lowcutHz, area) - area.left, area.bottom - area.top);
  }

  p.textAlign = "right";
  p.textBaseline = "middle";
  for (const db of gridLineDbs(frame.loDb, frame.hiDb)) {
    const y = yForDb(db, frame, area.top, area.bottom);
    p.strokeStyle = db === 0 ? "rgba(255,255,255,0.10)" : "rgba(255,255,255,0.05)";
    p.lineWidth = 1;
    p.beginPath();
    p.moveTo(area.left, y);
    p.lineTo(area.right, y);
    p.stroke();
    p.fillStyle = COLORS.label;
    p.fillText(gridLabel(db), area.left - 6, y);
  }
  // The units, beside the scales they belong to: above the level labels, left of the frequencies.
  p.fillStyle = COLORS.label;
  p.fillText(UNIT_DB, area.left - 6, area.top - 14);

  const lines = verticalLines();
  p.strokeStyle = "rgba(255,255,255,0.022)";
  for (const hz of lines.faint) {
    const x = xForHz(hz, area);
    p.beginPath();
    p.moveTo(x, area.top);
    p.lineTo(x, area.bottom);
    p.stroke();
  }
  p.textAlign = "right";
  p.textBaseline = "top";
  p.fillStyle = COLORS.label;
  p.fillText(UNIT_HZ, area.left - 6, area.bottom + 8);
  p.textAlign = "center";
  for (const { hz, label } of lines.strong) {
    const x = xForHz(hz, area);
    p.strokeStyle = "rgba(255,255,255,0.05)";
    p.beginPath();
    p.moveTo(x, area.top);
    p.lineTo(x, area.bottom);
    p.stroke();
    p.fillStyle = COLORS.label;
    p.fillText(label, x, area.bottom + 8);
  }

  if (band) {
    const x = xForHz(frame.lowcutHz, area);
    p.strokeStyle = "rgba(140,150,170,0.35)";
    p.setLineDash([2, 3]);
    p.beginPath();
    p.moveTo(x, area.top);
    p.lineTo(x, area.bottom);
    p.stroke();
    p.setLineDash([]);
    p.textAlign = "left";
    p.textBaseline = "bottom";
    p.fillStyle = COLORS.label;
    p.fillText(lowcutLabel(frame.lowcutHz), x + 4, area.bottom - 4);
  }

  const before = relative(data.before, frame.offsetDb);
  const target = relative(data.target, frame.offsetDb);
  const shown = relative(shownCurve(data.before, data.after, m), frame.offsetDb);
  p.save();
  p.beginPath();
  p.rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
  p.clip();
  p.strokeStyle = COLORS.before;
  p.lineWidth = 1.5;
  strokeCurve(p, freqs, before, area, frame);
  if (data.target.length > 0) {
    p.strokeStyle = COLORS.target;
    p.lineWidth = 1;
    p.setLineDash([4, 4]);
    strokeCurve(p, freqs, target, area, frame);
    p.setLineDash([]);
  }
  p.strokeStyle = COLORS.shown;
  p.lineWidth = 2;
  strokeCurve(p, freqs, shown, area, frame);
  p.restore();

  for (const [values, color] of [
    [before, COLORS.before],
    [target, COLORS.target],
    [shown, COLORS.shown],
  ] as const) {
    for (const mark of outOfRangeMarks(freqs, values, frame)) chevron(p, mark, area, width, color);
  }

  p.textAlign = "left";
  p.textBaseline = "middle";
  for (const entry of legendEntries(width)) {
    const y = 13;
    p.strokeStyle = entry.color;
    p.lineWidth = entry.label === "Corrected" ? 2 : 1.5;
    p.setLineDash(entry.dashed ? [4, 4] : []);
    p.beginPath();
    p.moveTo(entry.x, y);
    p.lineTo(entry.x + 14, y);
    p.stroke();
    p.setLineDash([]);
    p.fillStyle = COLORS.label;
    p.fillText(entry.label, entry.x + 20, y);
  }
}
